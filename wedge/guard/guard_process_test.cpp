// The guard as people run it: kavro-wedgeguard in a process of its own on the simulated
// hub, a second copy refused, and the registered message sent from a third process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace {

using testenv::Programs;

class GuardProcess : public testing::Test {
  protected:
    void SetUp() override {
        setenv("KAVRO_HOOK", "sim", 1);
        for (const char* example : {"wedge-reader.reg", "wedge-guard.reg"}) {
            const std::string file = std::string(KAVRO_SOURCE_DIR) + "/config/examples/" + example;
            ASSERT_EQ(p_.Run("posreg", {"import", file}).status, 0) << example;
        }
    }
    void TearDown() override { unsetenv("KAVRO_HOOK"); }

    // Starts the guard without a key prompt and waits until its window takes messages (a
    // message with wparam 1, which the guard ignores, is delivered).
    pid_t StartGuard(const std::string& name) {
        const pid_t pid = p_.Spawn("kavro-wedgeguard", {"-n"}, p_.dir / (name + ".out"),
                                   p_.dir / (name + ".err"));
        EXPECT_TRUE(Programs::WaitUntil([&] {
            return p_.Run("kavro-wedgeguard", {"--message", "1"}).status == 0;
        }));
        return pid;
    }

    Programs p_{"wedge-guard"};
};

TEST_F(GuardProcess, OneCopyAndTheStopMessage) {
    const pid_t guard = StartGuard("guard");

    // A second copy is refused with its box (ErrDialog 1); a headless process logs it.
    const Programs::Outcome second = p_.Run("kavro-wedgeguard", {"-n"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "message box: WedgeGuard: kavro-wedgeguard.EXE has been running!\nSo exit.\n");

    // The sender ends the first copy, which showed nothing.
    EXPECT_EQ(p_.Run("kavro-wedgeguard", {"--stop"}).status, 0);
    EXPECT_EQ(p_.Exited(guard), 0);
    EXPECT_EQ(testenv::ReadFile(p_.dir / "guard.err"), "");
    const Programs::Outcome none = p_.Run("kavro-wedgeguard", {"--stop"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kavro-wedgeguard: no guard is running\n");
}

TEST_F(GuardProcess, CopiesStartedTogetherLeaveOneRunning) {
    constexpr int kCopies = 4;
    std::vector<pid_t> guards;
    for (int i = 0; i < kCopies; ++i) {
        const std::string name = "guard" + std::to_string(i);
        guards.push_back(p_.Spawn("kavro-wedgeguard", {"-n"}, p_.dir / (name + ".out"),
                                  p_.dir / (name + ".err")));
    }
    std::vector<pid_t> ended;
    ASSERT_TRUE(Programs::WaitUntil([&] {
        for (pid_t pid : guards) {
            if (std::find(ended.begin(), ended.end(), pid) != ended.end()) continue;
            const int status = p_.ExitedNow(pid);
            if (status == -1) continue;
            EXPECT_EQ(status, 1) << "a refused copy";
            ended.push_back(pid);
        }
        return ended.size() == kCopies - 1;
    }));
    EXPECT_TRUE(
        Programs::WaitUntil([&] { return p_.Run("kavro-wedgeguard", {"--stop"}).status == 0; }));
    for (pid_t pid : guards) {
        if (std::find(ended.begin(), ended.end(), pid) == ended.end()) {
            EXPECT_EQ(p_.Exited(pid), 0) << "the copy that ran";
        }
    }
}

TEST_F(GuardProcess, SignalCloses) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const pid_t guard = StartGuard("guard");
        ::kill(guard, sig);
        EXPECT_EQ(p_.Exited(guard), 0);
    }
}

}  // namespace
