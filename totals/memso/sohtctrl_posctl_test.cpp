// The memory hard totals as an application reaches them: posctl drives the hard totals
// control, which drives MemTotals (or MemTotalsAlt) on a simulated window. The example
// entry and script of config/examples run as they stand (with their folder moved), and
// two processes share one window.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/programs.h"
#include "totals/mem/check.h"

namespace {

using testenv::Programs;

const std::string kExamples = std::string(KAVRO_SOURCE_DIR) + "/config/examples/";

// config/examples/memtotals.reg (and a second entry for the other library on the same
// window) with its folder moved to `folder`.
void Entries(Programs& p, const std::filesystem::path& folder) {
    for (const char* module : {"libTally.so", "libMemTotals.so", "libMemTotalsAlt.so"}) {
        ASSERT_EQ(p.Run("posreg", {"register", Programs::BinDir() + "/../lib/" + module}).status, 0)
            << module;
    }
    std::string entries = testenv::ReadFile(kExamples + "memtotals.reg");
    for (size_t at; (at = entries.find("/var/tmp/kavro-memtotals")) != std::string::npos;) {
        entries.replace(at, std::string("/var/tmp/kavro-memtotals").size(), folder.string());
    }
    entries +=
        "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Alt]\n"
        "@=\"MemTotalsNT.HardTotals\"\n\"SimulatedWindow\"=\"" +
        folder.string() + "\"\n\"Service\"=\"" + folder.string() + "/0123456789\"\n" +
        "\"CapSingleFile\"=dword:00000000\n";
    std::ofstream(p.dir / "entries.reg") << entries;
    ASSERT_EQ(p.Run("posreg", {"import", (p.dir / "entries.reg").string()}).status, 0);
}

std::string Window(const std::filesystem::path& folder) {
    std::string w = testenv::ReadFile(folder / "window.bin");
    w.resize(totals::mem::kWindowBytes);
    return w;
}

void Enabled(Programs::Session& s, const std::string& entry) {
    s.Send("open HardTotals " + entry);
    ASSERT_EQ(s.WaitLine("open " + entry + ":"), "open " + entry + ": 0 (OPOS_SUCCESS)")
        << s.Output();
    s.Send("set DeviceEnabled TRUE");
    ASSERT_EQ(s.WaitLine("DeviceEnabled"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0");
}

// The example script twice: each run ends with its bytes read back and the window
// listed; the second replaces the first's file.
TEST(MemTotalsPosctl, ExampleScriptWritesAndReadsBack) {
    Programs p("memtotals-example");
    const std::filesystem::path folder = p.dir / "window";
    ASSERT_NO_FATAL_FAILURE(Entries(p, folder));
    std::string script = testenv::ReadFile(kExamples + "memtotals.posctl");
    const std::string listing = "/var/tmp/kavro-memtotals/window.txt";
    script.replace(script.find(listing), listing.size(), (folder / "window.txt").string());
    std::ofstream(p.dir / "script.posctl") << script;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto r = p.Run("posctl", {"--script", (p.dir / "script.posctl").string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Create: 0 (OPOS_SUCCESS) 0\n"), std::string::npos) << r.out;
        EXPECT_NE(
            r.out.find("Read: 0 (OPOS_SUCCESS) 0\n  ARG2 = \"TOTAL\\x00\\x04\\xd2\\x00\\x00\"\n"),
            std::string::npos)
            << r.out;
        // The second run's file comes from the big free block again; the first's freed
        // block waits at the end of the free list.
        EXPECT_NE(r.out.find(run == 1 ? "FreeData = 32352\n" : "FreeData = 32344\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(testenv::ReadFile(folder / "window.txt").size(), 2048u * 71);
    }
    const totals::mem::ImageCheck c = totals::mem::CheckImage(Window(folder));
    ASSERT_TRUE(c.ok()) << c.problem;
    ASSERT_EQ(c.directory.Count(), 1);
    EXPECT_EQ(c.data[0].substr(0, 8), std::string("TOTAL\0\x04\xd2", 8));
    EXPECT_EQ(testenv::ReadFile(folder / "port.bin"), "\x41") << "disabled after the last close";
}

// Two processes, one through each library, create files on one window at once; the
// window stays enabled until the last of them closes, and a killed holder does not keep
// the next process out.
TEST(MemTotalsPosctl, TwoProcessesOnOneWindow) {
    Programs p("memtotals-procs");
    const std::filesystem::path folder = p.dir / "window";
    ASSERT_NO_FATAL_FAILURE(Entries(p, folder));
    Programs::Session a(p, "posctl", "a"), b(p, "posctl", "b");
    ASSERT_NO_FATAL_FAILURE(Enabled(a, "Register"));
    ASSERT_NO_FATAL_FAILURE(Enabled(b, "Alt"));
    for (int i = 0; i < 4; ++i) {
        a.Send("call Create \"a" + std::to_string(i) + "\" &0 " + std::to_string(100 + i) + " 0");
        b.Send("call Create \"b" + std::to_string(i) + "\" &0 " + std::to_string(200 + i) + " 0");
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << a.Output();
        EXPECT_EQ(b.WaitLine("Create:"), "Create: 0 (OPOS_SUCCESS) 0") << b.Output();
    }
    b.Send("get NumberOfFiles");
    EXPECT_EQ(b.WaitLine("NumberOfFiles"), "NumberOfFiles = 8") << b.Output();
    const totals::mem::ImageCheck c = totals::mem::CheckImage(Window(folder));
    ASSERT_TRUE(c.ok()) << c.problem;
    EXPECT_TRUE(c.countExact());

    a.Send("close");
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(testenv::ReadFile(folder / "port.bin"), "\xc1") << "b still has it open";
    ASSERT_EQ(::kill(b.pid, SIGKILL), 0);
    EXPECT_NE(p.Exited(b.pid), 0);

    Programs::Session d(p, "posctl", "d");
    ASSERT_NO_FATAL_FAILURE(Enabled(d, "Register"));
    d.Send("call Find \"b3\" &0 &0");
    EXPECT_EQ(d.WaitLine("Find:"), "Find: 0 (OPOS_SUCCESS) 0") << d.Output();
    d.Send("close");
    EXPECT_EQ(d.Finish(), 0);
    EXPECT_EQ(testenv::ReadFile(folder / "port.bin"), "\x41");
}

}  // namespace
