// The file hard totals as an application reaches them: posctl drives the hard totals
// control, which drives the FileTotals service on a folder mapped as drive D:; binary data
// with 00 bytes goes in and comes back identical, and the file is on the card. The example
// entry and script of config/examples do the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/programs.h"

namespace {

using testenv::Programs;

// The package registered and the entry "Daily" (named files) on drive D:, mapped to `card`.
void Daily(Programs& p, const std::filesystem::path& card) {
    ASSERT_EQ(p.Run("posreg", {"register-all"}).status, 0);
    std::filesystem::create_directories(card);
    std::ofstream(p.dir / "entries.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Daily]\n"
           "@=\"FileTotals.HardTotals\"\n\"DeviceDrive\"=\"D:\"\n"
           "\"CapSingleFile\"=dword:00000000\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\FileTotals\\Drives]\n\"D:\"=\""
        << card.string() << "\"\n";
    ASSERT_EQ(p.Run("posreg", {"import", (p.dir / "entries.reg").string()}).status, 0);
}

// Opens and enables "Daily" in session `s`.
void Enabled(Programs::Session& s) {
    s.Send("open HardTotals Daily");
    ASSERT_EQ(s.WaitLine("open Daily:"), "open Daily: 0 (OPOS_SUCCESS)") << s.Output();
    s.Send("set DeviceEnabled TRUE");
    ASSERT_EQ(s.WaitLine("DeviceEnabled"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0");
}

TEST(FileTotalsPosctl, BinaryDataThroughTheControl) {
    Programs p("totals-posctl");
    const std::filesystem::path card = p.dir / "card";
    ASSERT_NO_FATAL_FAILURE(Daily(p, card));

    Programs::Session s(p, "posctl", "totals");
    s.Send("open HardTotals Daily");
    ASSERT_EQ(s.WaitLine("open Daily:"), "open Daily: 0 (OPOS_SUCCESS)") << s.Output();
    s.Send("claim 1000");
    ASSERT_EQ(s.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0");
    s.Send("set DeviceEnabled TRUE");
    ASSERT_EQ(s.WaitLine("DeviceEnabled"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0");
    s.Send("call Create \"day\" &0 16 0");
    ASSERT_EQ(s.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << s.Output();
    const std::string handle = s.WaitLine("  ARG2 = ").substr(9);
    ASSERT_FALSE(handle.empty());
    s.Send("call Write " + handle + " \"a\\x00b\\x00\" 4 4");
    EXPECT_EQ(s.WaitLine("Write:"), "Write: 0 (OPOS_SUCCESS) 0") << s.Output();
    s.Send("call Read " + handle + " &\"\" 3 6");
    EXPECT_EQ(s.WaitLine("Read:"), "Read: 0 (OPOS_SUCCESS) 0") << s.Output();
    EXPECT_EQ(s.WaitLine("  ARG2 = "), "  ARG2 = \"\\x00a\\x00b\\x00\\x00\"") << s.Output();
    s.Send("close");
    EXPECT_EQ(s.WaitLine("close:"), "close: 0 (OPOS_SUCCESS)");
    EXPECT_EQ(s.Finish(), 0);

    // On the card: the name, then the 16 data bytes with what was written at offset 4.
    const std::string file = testenv::ReadFile(card / "KAVROHARDTOTALS" / (handle + ".TOT"));
    ASSERT_EQ(file.size(), 32u) << handle;
    EXPECT_EQ(file.substr(0, 3), "day");
    EXPECT_EQ(file.substr(16 + 4, 4), std::string("a\0b\0", 4));
}

// config/examples/totals.reg with its drive on a temporary folder, and totals.posctl run
// twice: each run ends with the bytes it wrote read back, and the second replaces the
// file the first left instead of failing on it or leaving two.
TEST(FileTotalsPosctl, ExampleScriptWritesAndReadsBack) {
    Programs p("totals-example");
    for (const char* module : {"libTally.so", "libFileTotals.so"})
        ASSERT_EQ(p.Run("posreg", {"register", Programs::BinDir() + "/../lib/" + module}).status, 0)
            << module;
    const std::filesystem::path card = p.dir / "card";
    std::filesystem::create_directories(card);
    const std::string examples = std::string(KAVRO_SOURCE_DIR) + "/config/examples/";
    std::string entries = testenv::ReadFile(examples + "totals.reg");
    const std::string folder = "\"/media/totals-card\"";
    const size_t at = entries.find(folder);
    ASSERT_NE(at, std::string::npos);
    entries.replace(at, folder.size(), "\"" + card.string() + "\"");
    std::ofstream(p.dir / "entries.reg") << entries;
    ASSERT_EQ(p.Run("posreg", {"import", (p.dir / "entries.reg").string()}).status, 0);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto r = p.Run("posctl", {"--script", examples + "totals.posctl"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Create: 0 (OPOS_SUCCESS) 0\n"), std::string::npos) << r.out;
        EXPECT_NE(
            r.out.find("Read: 0 (OPOS_SUCCESS) 0\n  ARG2 = \"TOTAL\\x00\\x04\\xd2\\x00\\x00\"\n"),
            std::string::npos)
            << r.out;
        if (run == 2) {
            EXPECT_NE(r.out.find("Delete: 0 (OPOS_SUCCESS) 0\n"), std::string::npos) << r.out;
        }
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(card / "KAVROHARDTOTALS"))
        files += e.path().extension() == ".TOT";
    EXPECT_EQ(files, 1u);
}

// Two processes on one card: a file one of them claims is out of the other's reach (and
// the other's first open leaves that claim alone); once the holder is killed, another
// process takes the file over. Two processes creating at once get two files.
TEST(FileTotalsPosctl, TwoProcesses) {
    Programs p("totals-procs");
    const std::filesystem::path card = p.dir / "card";
    ASSERT_NO_FATAL_FAILURE(Daily(p, card));
    Programs::Session a(p, "posctl", "a"), b(p, "posctl", "b");
    ASSERT_NO_FATAL_FAILURE(Enabled(a));
    a.Send("call Create \"day\" &0 16 0");
    ASSERT_EQ(a.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << a.Output();
    const std::string handle = a.WaitLine("  ARG2 = ").substr(9);
    a.Send("call ClaimFile $ARG2 1000");
    ASSERT_EQ(a.WaitLine("ClaimFile:"), "ClaimFile: 0 (OPOS_SUCCESS) 0") << a.Output();

    ASSERT_NO_FATAL_FAILURE(Enabled(b));
    b.Send("call Read " + handle + " &\"\" 0 4");
    EXPECT_EQ(b.WaitLine("Read:"), "Read: 102 (OPOS_E_CLAIMED) 0") << b.Output();
    b.Send("call ClaimFile " + handle + " 0");
    EXPECT_EQ(b.WaitLine("ClaimFile:"), "ClaimFile: 112 (OPOS_E_TIMEOUT) 0") << b.Output();

    ASSERT_EQ(::kill(a.pid, SIGKILL), 0);
    EXPECT_NE(p.Exited(a.pid), 0);
    Programs::Session c(p, "posctl", "c");
    ASSERT_NO_FATAL_FAILURE(Enabled(c));
    c.Send("call ClaimFile " + handle + " 1000");
    EXPECT_EQ(c.WaitLine("ClaimFile:"), "ClaimFile: 0 (OPOS_SUCCESS) 0") << c.Output();
    c.Send("call Read " + handle + " &\"\" 0 4");
    EXPECT_EQ(c.WaitLine("Read:"), "Read: 0 (OPOS_SUCCESS) 0") << c.Output();

    // Creates from two processes at once.
    c.Send("call ReleaseFile " + handle);
    ASSERT_EQ(c.WaitLine("ReleaseFile:"), "ReleaseFile: 0 (OPOS_SUCCESS) 0") << c.Output();
    b.Send("call Create \"bee\" &0 16 0");
    c.Send("call Create \"sea\" &0 16 0");
    EXPECT_EQ(b.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << b.Output();
    EXPECT_EQ(c.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << c.Output();
    const std::string bee = b.WaitLine("  ARG2 = ").substr(9),
                      sea = c.WaitLine("  ARG2 = ").substr(9);
    EXPECT_NE(bee, sea);
    for (const std::string& n : {handle, bee, sea})
        EXPECT_TRUE(std::filesystem::exists(card / "KAVROHARDTOTALS" / (n + ".TOT"))) << n;
    c.Send("get NumberOfFiles");
    EXPECT_EQ(c.WaitLine("NumberOfFiles"), "NumberOfFiles = 3") << c.Output();
    for (Programs::Session* s : {&b, &c}) {
        s->Send("close");
        EXPECT_EQ(s->Finish(), 0);
    }
}

}  // namespace
