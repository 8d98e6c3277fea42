// Opening a serial line: the error table on real paths and pseudo terminals, exclusive
// use, and the port locks the partner rule is checked with.
#include "ports/serial/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "include/portdrv_codes.h"
#include "platform/section/section.h"
#include "ports/serial/settings.h"

namespace serial {
namespace {

// A private IPC prefix for the test's lock files.
class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = "serial-line-" + std::to_string(::getpid());
        ::setenv("KAVRO_IPC_PREFIX", prefix_.c_str(), 1);
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = ::ptsname(master_);
    }
    void TearDown() override {
        ::close(master_);
        plat::RemoveIpcFiles(prefix_);
        ::unsetenv("KAVRO_IPC_PREFIX");
    }
    std::string prefix_;
    int master_ = -1;
    std::string slave_;
};

TEST_F(SerialLine, OpenTable) {
    plat::UniqueFd line;
    EXPECT_EQ(OpenLine("/dev/ttyS-no-such", &line), PD_E_NOPORT);
    EXPECT_EQ(OpenLine("/dev/null/x", &line), PD_E_NOPORT);
    ASSERT_EQ(OpenLine(slave_, &line), PD_OK);
    EXPECT_TRUE(::fcntl(line.Get(), F_GETFD) & FD_CLOEXEC);
    plat::UniqueFd second;
    EXPECT_EQ(OpenLine(slave_, &second), PD_E_INUSE) << "held by the first";
    EXPECT_FALSE(second.Valid());
    line.Reset();
    EXPECT_EQ(OpenLine(slave_, &second), PD_OK) << "free again";
}

// The partner rule: COM1 open keeps COM3 out unless both may be open together; the lock
// goes with the object and with a process that ends.
TEST_F(SerialLine, PortLocksAndThePartnerRule) {
    PortLock com1;
    ASSERT_EQ(com1.Take(1), PD_OK);
    EXPECT_TRUE(PortLock::InUse(1));
    EXPECT_TRUE(PortLock::InUse(PartnerPort(3)));
    EXPECT_FALSE(PortLock::InUse(PartnerPort(4)));
    PortLock again;
    EXPECT_EQ(again.Take(1), PD_E_INUSE) << "one object per port, in this process too";
    com1.Release();
    EXPECT_FALSE(PortLock::InUse(1));

    // Held by a process that then dies: free at once.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PortLock held;
        ::_exit(held.Take(2) == PD_OK && PortLock::InUse(2) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(PortLock::InUse(2));
}

// The line seam on a pseudo terminal: the input queue is counted; a pty has no modem lines,
// and says so.
TEST_F(SerialLine, TheLineSeamOnAPseudoTerminal) {
    plat::UniqueFd fd;
    ASSERT_EQ(OpenLine(slave_, &fd), PD_OK);
    ASSERT_EQ(ApplyLineSettings(fd.Get(), Settings{}), PD_OK);  // raw: bytes, not lines
    TtyLine line(fd.Get());
    EXPECT_EQ(line.InputQueued(), 0u);
    ASSERT_EQ(::write(master_, "12345", 5), 5);
    ASSERT_TRUE(plat::WaitFd(fd.Get(), POLLIN, -1, plat::SteadyNowMs() + 10000) ==
                plat::WaitResult::kReady);
    EXPECT_EQ(line.InputQueued(), 5u);
    unsigned lines = 0;
    EXPECT_FALSE(line.Lines(&lines));
    EXPECT_FALSE(line.SetLine(kCts, true)) << "CTS is the device's, not ours to set";
}

}  // namespace
}  // namespace serial
