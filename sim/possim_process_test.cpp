// possim as a program: started with the network front on a free address and a control
// socket, driven with posctl's sim command and a TCP client, ended by a control line or
// a signal; what it printed written at the end.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/net_test_util.h"
#include "sim/sim_test_util.h"
#include "tests/support/model_profile.h"
#include "tests/support/programs.h"
#include "tests/support/testenv.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::StreamClient;
using testenv::ReadFile;
using Outcome = testenv::Programs::Outcome;

class PossimProcessTest : public ::testing::Test {
  protected:
    PossimProcessTest() : control((programs.dir / "ctl").string()), dir(programs.dir) {}

    Outcome Posctl(const std::vector<std::string>& args) { return programs.Run("posctl", args); }
    std::string StartPossim(const std::vector<std::string>& extra = {}) {
        const std::string address = programs.StartPossim(control, extra);
        EXPECT_NE(ReadFile(dir / "possim.out").find(", control " + control), std::string::npos);
        return address;
    }
    int EndPossim() {
        const int status = programs.Exited(programs.possim);
        programs.possim = -1;
        return status;
    }

    testenv::Programs programs{"possim-process"};
    const std::string control;
    const fs::path dir;
};

TEST_F(PossimProcessTest, ServesTheNetworkAndTheControlSocketUntilQuit) {
    const std::string address = StartPossim();
    EXPECT_NE(address, "127.0.0.1");
    StreamClient client;
    ASSERT_TRUE(client.ConnectTcp(address, 9100));
    ASSERT_TRUE(client.Send(Bytes("10 04 02")));
    EXPECT_EQ(ToHex(client.Read(1)), "12");

    // posctl's sim command: one line, its answer printed; end of possim's input (it reads
    // /dev/null) has not ended it.
    Outcome o =
        Posctl({"-e", "sim " + control + " cover open", "-e", "sim \"" + control + "\" net"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("sim cover open: ok\nsim net: address=" + address, 0), 0u) << o.out;
    EXPECT_NE(o.out.find("connected=yes"), std::string::npos) << o.out;
    ASSERT_TRUE(client.Send(Bytes("10 04 02")));
    EXPECT_EQ(ToHex(client.Read(1)), "16");

    // A refused line fails the run as a failed expect does; the rest still runs.
    std::ofstream(dir / "script.pos") << "sim " << control << " cover bogus\n"
                                      << "sim " << control << " cover close\n";
    o = Posctl({"--script", (dir / "script.pos").string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.rfind("sim cover bogus: error", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("sim cover close: ok\n"), std::string::npos) << o.out;

    // No simulator there: a script error.
    o = Posctl({"-e", "sim " + (dir / "nothing").string() + " status"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("posctl: line 1: sim: cannot connect to"), std::string::npos) << o.err;

    o = Posctl({"-e", "sim " + control + " quit"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "sim quit: ok\n");
    EXPECT_EQ(EndPossim(), 0);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_FALSE(fs::exists(control));
    // The console showed what the printer sent.
    const std::string shown = ReadFile(dir / "possim.out");
    EXPECT_NE(shown.find("< 12\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("< 16\n"), std::string::npos) << shown;
}

// --render writes what was printed when possim ends, from the console as well; a file
// that cannot be written fails the run.
TEST_F(PossimProcessTest, WritesTheRenderingAtTheEnd) {
    const fs::path rendering = dir / "printed.txt";
    const std::string address = StartPossim({"--render", rendering.string()});
    StreamClient client;
    ASSERT_TRUE(client.ConnectTcp(address, 9100));
    ASSERT_TRUE(client.Send("Hello\n" + Bytes("1B 61 02") + "12\n" + Bytes("10 04 02")));
    EXPECT_EQ(ToHex(client.Read(1)), "12") << "the text was taken before the answer";
    const Outcome o =
        Posctl({"-e", "sim " + control + " layout receipt 10", "-e", "sim " + control + " quit"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(EndPossim(), 0);
    EXPECT_EQ(ReadFile(rendering),
              "== receipt (10 columns) ==\n"
              "|Hello     |\n"
              "|        12|\n");

    const pid_t console = programs.Spawn("possim", {"--render", rendering.string()},
                                         dir / "console.out", dir / "console.err");
    EXPECT_EQ(programs.Exited(console), 0) << ReadFile(dir / "console.err");
    EXPECT_EQ(ReadFile(rendering), "(nothing printed)\n");

    StartPossim({"--render", (dir / "missing" / "printed.txt").string()});
    EXPECT_EQ(Posctl({"-e", "sim " + control + " quit"}).status, 0);
    EXPECT_EQ(EndPossim(), 1);
    EXPECT_NE(ReadFile(dir / "possim.err").find("possim: cannot write "), std::string::npos)
        << ReadFile(dir / "possim.err");
}

TEST_F(PossimProcessTest, EndsOnSigterm) {
    StartPossim();
    ASSERT_TRUE(fs::exists(control));
    ASSERT_EQ(::kill(programs.possim, SIGTERM), 0);
    EXPECT_EQ(EndPossim(), 0);
    EXPECT_FALSE(fs::exists(control));
}

// --device: a double-byte model answers the code page name of its character set, a
// model with label paper sets bit 2 of the type ID; a single-byte model keeps the defaults.
TEST(PossimDevice, AnswersAsTheModelOfTheDeviceEntry) {
    struct Case {
        const char* profile;
        const char* lines;
        const char* answer;  // to 1D 49 45 1D 49 02
    } cases[] = {
        {"m4-double-byte-label.reg", "\"CharacterSet\"=dword:000003a8\n",
         "5F 43 48 49 4E 41 20 47 42 32 33 31 32 00 06"},  // 936 CHINA GB2312
        {"m4-double-byte-label.reg", "\"CharacterSet\"=dword:0000036a\n\"Label\"=dword:00000000\n",
         "5F 54 48 41 49 20 33 20 50 41 53 53 00 02"},  // 874 THAI 3 PASS
        {"m1-receipt.reg", "", "5F 4B 41 4E 4A 49 20 4A 41 50 41 4E 45 53 45 00 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.lines);
        testenv::Registry reg;
        reg.Import(testenv::ModelProfile(c.profile, "Model", c.lines));
        testenv::Programs programs("possim-device", reg.dir() / "registry.reg");
        const std::string control = (programs.dir / "ctl").string();
        const std::string address = programs.StartPossim(control, {"--device", "Model"});
        ASSERT_FALSE(address.empty()) << testenv::ReadFile(programs.dir / "possim.err");
        StreamClient client;
        ASSERT_TRUE(client.ConnectTcp(address, 9100));
        ASSERT_TRUE(client.Send(Bytes("1D 49 45 1D 49 02")));
        const std::string expected = Bytes(c.answer);
        EXPECT_EQ(ToHex(client.Read(expected.size())), c.answer);
        EXPECT_EQ(programs.Run("posctl", {"-e", "sim " + control + " quit"}).status, 0);
        EXPECT_EQ(programs.Exited(programs.possim), 0);
    }
}

// --device: the stations and columns come from the entry, read by the simulator itself.
TEST(PossimDevice, TakesItsLayoutFromTheDeviceEntry) {
    struct Case {
        const char* profile;
        const char* layout;
    } cases[] = {
        {"m2-journal-receipt-slip.reg", "journal=40 receipt=40 slip=60"},
        {"m3-receipt-validation.reg", "journal=off receipt=42 slip=20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        testenv::Registry reg;
        reg.Import(testenv::ModelProfile(c.profile, "Model", ""));
        testenv::Programs programs("possim-layout", reg.dir() / "registry.reg");
        const std::string control = (programs.dir / "ctl").string();
        ASSERT_FALSE(programs.StartPossim(control, {"--device", "Model"}).empty())
            << testenv::ReadFile(programs.dir / "possim.err");
        const auto asked = programs.Run("posctl", {"-e", "sim " + control + " layout"});
        EXPECT_EQ(asked.out, std::string("sim layout: ") + c.layout + "\n");
        EXPECT_EQ(programs.Run("posctl", {"-e", "sim " + control + " quit"}).status, 0);
        EXPECT_EQ(programs.Exited(programs.possim), 0);
    }
}

}  // namespace
}  // namespace sim
