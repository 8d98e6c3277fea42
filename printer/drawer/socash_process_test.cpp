// Drawer objects in processes of their own: posctl sessions driven line by line, on one
// simulated network printer (possim) that only one process can hold at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/programs.h"

namespace {

using testenv::Programs;

class DrawerProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        ctl = (p.dir / "sim.ctl").string();
        const std::string address = p.StartPossim(ctl, {"--log", log.string()});
        ASSERT_FALSE(address.empty());
        for (const char* lib : {"opos_generic", "SOKAVRO4"})
            ASSERT_EQ(
                p.Run("posreg", {"register", Programs::BinDir() + "/../lib/lib" + lib + ".so"})
                    .status,
                0);
        // The example pair of entries (a network printer and its drawer) at the
        // simulator's address; the simulator owns the status port there.
        std::string entries = testenv::ReadFile(std::string(KAVRO_SOURCE_DIR) +
                                                "/config/examples/network-printer.reg");
        ASSERT_FALSE(entries.empty());
        for (size_t at; (at = entries.find("192.0.2.10")) != std::string::npos;)
            entries.replace(at, 10, address);
        entries +=
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS "
            "KIT\\KAVRO1.6]\n\"StatusLocalPort\"=dword:00000000\n";
        const auto file = p.dir / "entries.reg";
        std::ofstream(file) << entries;
        ASSERT_EQ(p.Run("posreg", {"import", file.string()}).status, 0);
    }
    void Sim(const std::string& line) {
        EXPECT_EQ(p.Run("posctl", {"-e", "sim " + ctl + " " + line}).status, 0) << line;
    }
    // Opens the drawer in `s` and enables it; while another process holds the printer's
    // port (it lets it go once it has seen the drawer closed), enabling answers 111/10016.
    // The first event tells the drawer is closed.
    void Enabled(Programs::Session& s) {
        s.Send("open CashDrawer NetDrawer");
        ASSERT_EQ(s.WaitLine("open NetDrawer:"), "open NetDrawer: 0 (OPOS_SUCCESS)");
        std::string r;
        for (int i = 0; i < 100; ++i) {
            s.Send("set DeviceEnabled TRUE");
            r = s.WaitLine("DeviceEnabled <- 1:");
            if (r != "DeviceEnabled <- 1: 111 (OPOS_E_FAILURE) 10016 (KAVRO_E_INUSE)") break;
            s.Send("pump 50");
        }
        ASSERT_EQ(r, "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0") << s.Output();
        ASSERT_TRUE(s.WaitFor("event StatusUpdateEvent 0 (CASH_SUE_DRAWERCLOSED)"))
            << s.Output();  // closed
    }
    // Claims the drawer in `s` once both processes are enabled: the other one lets the
    // printer's port go only after its own first status, so until then the claim answers
    // 106/10016.
    void Claimed(Programs::Session& s) {
        std::string r;
        for (int i = 0; i < 100; ++i) {
            s.Send("claim 1000");
            r = s.WaitLine("claim:");
            if (r != "claim: 106 (OPOS_E_ILLEGAL) 10016 (KAVRO_E_INUSE)") break;
            s.Send("pump 50");
        }
        ASSERT_EQ(r, "claim: 0 (OPOS_SUCCESS) 0") << s.Output();
    }

    Programs p{"drawer-procs"};
    std::string ctl;
    std::filesystem::path log = p.dir / "received.bin";  // every byte the printer got
};

// A opens the drawer; both processes hear of it; B waits for it to close, which the
// simulator's drawer does by hand; both hear that too.
TEST_F(DrawerProcesses, BothProcessesFollowTheDrawer) {
    Programs::Session a(p, "posctl", "a"), b(p, "posctl", "b");
    Enabled(a);
    Enabled(b);

    Claimed(a);
    b.Send("claim 0");
    EXPECT_EQ(b.WaitLine("claim:"), "claim: 112 (OPOS_E_TIMEOUT) 0") << "held by the other process";
    a.Send("call OpenDrawer");
    ASSERT_EQ(a.WaitLine("OpenDrawer:"), "OpenDrawer: 0 (OPOS_SUCCESS) 0") << a.Output();
    // The event may come while OpenDrawer waits, before its result line.
    EXPECT_TRUE(a.WaitCount("event StatusUpdateEvent 1 (CASH_SUE_DRAWEROPEN)", 1)) << a.Output();
    EXPECT_TRUE(b.WaitCount("event StatusUpdateEvent 1 (CASH_SUE_DRAWEROPEN)", 1)) << b.Output();
    a.Send("release");
    ASSERT_EQ(a.WaitLine("release:"), "release: 0 (OPOS_SUCCESS) 0");

    b.Send("call WaitForDrawerClose 100 440 10 100");
    Sim("drawer close");
    EXPECT_EQ(b.WaitLine("WaitForDrawerClose:"), "WaitForDrawerClose: 0 (OPOS_SUCCESS) 0")
        << b.Output();
    // Closed at enabling, and closed again now (during the wait or after it).
    EXPECT_TRUE(a.WaitCount("event StatusUpdateEvent 0 (CASH_SUE_DRAWERCLOSED)", 2)) << a.Output();
    EXPECT_TRUE(b.WaitCount("event StatusUpdateEvent 0 (CASH_SUE_DRAWERCLOSED)", 2)) << b.Output();
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
}

// A closes while the drawer it opened is still open: B takes the automatic status over
// and still hears the drawer close.
TEST_F(DrawerProcesses, CloseHandsTheWatchingOver) {
    Programs::Session a(p, "posctl", "a"), b(p, "posctl", "b");
    Enabled(a);
    Enabled(b);
    Claimed(a);
    a.Send("call OpenDrawer");
    ASSERT_EQ(a.WaitLine("OpenDrawer:"), "OpenDrawer: 0 (OPOS_SUCCESS) 0") << a.Output();
    ASSERT_TRUE(b.WaitCount("event StatusUpdateEvent 1 (CASH_SUE_DRAWEROPEN)", 1)) << b.Output();
    const size_t before = testenv::ReadFile(log).size();
    a.Send("close");
    ASSERT_EQ(a.WaitLine("close:"), "close: 0 (OPOS_SUCCESS)");
    EXPECT_EQ(a.Finish(), 0);
    // B takes the port over and switches the automatic status on again.
    const std::string statusOn("\x1b\x3d\x01\x1d\x61\xff", 6);
    ASSERT_TRUE(Programs::WaitUntil([&] {
        const std::string got = testenv::ReadFile(log);
        return got.size() > before && got.find(statusOn, before) != std::string::npos;
    })) << b.Output();
    Sim("drawer close");
    EXPECT_TRUE(b.WaitFor("event StatusUpdateEvent 0 (CASH_SUE_DRAWERCLOSED)")) << b.Output();
}

// A claim held by a process that is killed is free for the next one.
TEST_F(DrawerProcesses, AKilledHoldersClaimIsTakenOver) {
    Programs::Session a(p, "posctl", "a"), b(p, "posctl", "b");
    a.Send("open CashDrawer NetDrawer");
    ASSERT_EQ(a.WaitLine("open NetDrawer:"), "open NetDrawer: 0 (OPOS_SUCCESS)");
    a.Send("claim 1000");
    ASSERT_EQ(a.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0");
    b.Send("open CashDrawer NetDrawer");
    ASSERT_EQ(b.WaitLine("open NetDrawer:"), "open NetDrawer: 0 (OPOS_SUCCESS)");
    b.Send("claim 0");
    EXPECT_EQ(b.WaitLine("claim:"), "claim: 112 (OPOS_E_TIMEOUT) 0");
    ::kill(a.pid, SIGKILL);
    EXPECT_EQ(p.Exited(a.pid), 128 + SIGKILL);
    b.Send("claim 5000");
    EXPECT_EQ(b.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0") << b.Output();
    b.Send("set DeviceEnabled TRUE");
    EXPECT_EQ(b.WaitLine("DeviceEnabled <- 1:"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0")
        << b.Output();
    b.Send("call OpenDrawer");
    EXPECT_EQ(b.WaitLine("OpenDrawer:"), "OpenDrawer: 0 (OPOS_SUCCESS) 0") << b.Output();
}

// The example script: the drawer opens, and the script ends once it is closed by hand.
TEST_F(DrawerProcesses, TheExampleScriptOpensTheDrawerAndWaitsForItToClose) {
    const auto out = p.dir / "script.out";
    const pid_t pid =
        p.Spawn("posctl",
                {"--script", std::string(KAVRO_SOURCE_DIR) + "/config/examples/open-drawer.posctl"},
                out, p.dir / "script.err");
    ASSERT_TRUE(Programs::WaitUntil([&] {
        return testenv::ReadFile(out).find("release: 0 (OPOS_SUCCESS) 0") != std::string::npos;
    })) << testenv::ReadFile(out)
        << testenv::ReadFile(p.dir / "script.err");
    Sim("drawer close");
    EXPECT_EQ(p.Exited(pid), 0) << testenv::ReadFile(out);
    // Results in script order; events in their order, each wherever it was dispatched.
    std::string results, events;
    std::istringstream lines(testenv::ReadFile(out));
    for (std::string line; std::getline(lines, line);)
        (line.rfind("event ", 0) == 0 ? events : results) += line + "\n";
    EXPECT_EQ(results,
              "open NetDrawer: 0 (OPOS_SUCCESS)\n"
              "claim: 0 (OPOS_SUCCESS) 0\n"
              "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0\n"
              "OpenDrawer: 0 (OPOS_SUCCESS) 0\n"
              "release: 0 (OPOS_SUCCESS) 0\n"
              "WaitForDrawerClose: 0 (OPOS_SUCCESS) 0\n"
              "close: 0 (OPOS_SUCCESS)\n");
    EXPECT_EQ(events,
              "event StatusUpdateEvent 0 (CASH_SUE_DRAWERCLOSED)\n"
              "event StatusUpdateEvent 1 (CASH_SUE_DRAWEROPEN)\n"
              "event StatusUpdateEvent 0 (CASH_SUE_DRAWERCLOSED)\n");
}

}  // namespace
