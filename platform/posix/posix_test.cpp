// The POSIX pieces: who closes an owned descriptor, what ends a wait on a descriptor, the
// wake-up descriptor, the real monotonic time and errno texts.
#include "platform/posix/posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/clock/clock.h"

namespace plat {
namespace {

// fcntl F_GETFD fails on a descriptor that is not open, which lets the tests see whether an owner
// closed it.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

struct Pipe {
    Pipe() {
        int fds[2];
        // Both ends are non-blocking, so a test never hangs on a read or write; both close when
        // the Pipe ends.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read.Reset(fds[0]);
        write.Reset(fds[1]);
    }
    UniqueFd read, write;
};

TEST(UniqueFd, ClosesWhatItOwnsAndNothingElse) {
    Pipe p;
    const int r = p.read.Get(), w = p.write.Get();
    {
        UniqueFd a(p.read.Release());
        EXPECT_FALSE(p.read.Valid());
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.Valid());
        EXPECT_EQ(b.Get(), r);
        EXPECT_TRUE(IsOpen(r));
    }
    EXPECT_FALSE(IsOpen(r)) << "the last owner closes at its end";

    UniqueFd c(p.write.Release());
    const int released = c.Release();
    EXPECT_EQ(released, w);
    EXPECT_TRUE(IsOpen(w)) << "a released descriptor stays open";
    c.Reset(released);
    UniqueFd d;
    d = std::move(c);
    EXPECT_TRUE(IsOpen(w));
    d.Reset();
    EXPECT_FALSE(IsOpen(w)) << "Reset closes the descriptor it held";
    EXPECT_FALSE(d.Valid());
}

TEST(UniqueFd, MoveAssignmentClosesTheTargetsOwnDescriptor) {
    Pipe p;
    const int r = p.read.Get();
    // The write end's descriptor moves into p.read, and the assignment must close the read end
    // that p.read held.
    p.read = std::move(p.write);
    EXPECT_FALSE(IsOpen(r));
    EXPECT_TRUE(p.read.Valid());
    EXPECT_FALSE(p.write.Valid());
}

TEST(WaitFd, EndsForTheFirstThingThatHappens) {
    enum Setup { kNothing, kData, kCancel, kDataAndCancel, kHangUp, kDeadlinePassed };
    struct Case {
        const char* name;
        Setup setup;
        bool withCancel;
        WaitResult want;
    };
    const Case cases[] = {
        {"data", kData, true, WaitResult::kReady},
        {"data, no cancel descriptor", kData, false, WaitResult::kReady},
        {"cancel", kCancel, true, WaitResult::kCancelled},
        {"both: the cancel wins", kDataAndCancel, true, WaitResult::kCancelled},
        {"writer gone", kHangUp, true, WaitResult::kReady},
        {"nothing", kNothing, true, WaitResult::kTimedOut},
        {"deadline passed, data there", kDeadlinePassed, true, WaitResult::kTimedOut},
    };
    for (const Case& c : cases) {
        Pipe p;
        WakeFd cancel;
        ASSERT_TRUE(cancel.Valid());
        // One byte in the pipe makes the read end readable; the kDeadlinePassed case writes it
        // too, to show that the deadline is checked before poll looks.
        if (c.setup == kData || c.setup == kDataAndCancel || c.setup == kDeadlinePassed) {
            ASSERT_EQ(::write(p.write.Get(), "x", 1), 1);
        }
        if (c.setup == kCancel || c.setup == kDataAndCancel) cancel.Signal();
        // Closing the only write end gives the read end a hang-up, which WaitFd reports as ready.
        if (c.setup == kHangUp) p.write.Reset();
        const uint64_t now = SteadyNowMs();
        // A deadline equal to now has already been reached, so WaitFd returns at once; the other
        // cases allow 30 ms.
        const uint64_t deadline = c.setup == kDeadlinePassed ? now : now + 30;
        EXPECT_EQ(WaitFd(p.read.Get(), POLLIN, c.withCancel ? cancel.Fd() : -1, deadline), c.want)
            << c.name;
        if (c.setup == kNothing) {
            EXPECT_GE(SteadyNowMs(), deadline) << "a time-out comes at the deadline, not before";
        }
    }
}

TEST(WaitFd, WaitsForWritability) {
    Pipe p;
    // An empty pipe has buffer room, so POLLOUT is ready at once; the 60 s deadline only bounds a
    // failure.
    EXPECT_EQ(WaitFd(p.write.Get(), POLLOUT, -1, SteadyNowMs() + 60000), WaitResult::kReady);
}

TEST(WaitFd, ASignalFromAnotherThreadEndsAWait) {
    Pipe p;
    WakeFd cancel;
    auto waiter = std::async(std::launch::async, [&] {
        return WaitFd(p.read.Get(), POLLIN, cancel.Fd(), SteadyNowMs() + 60000);
    });
    // The signal may come before or after the waiter reaches poll; the eventfd stays readable
    // either way, so both orders end in kCancelled.
    cancel.Signal();
    EXPECT_EQ(waiter.get(), WaitResult::kCancelled);
}

// Whether the thread of /proc/self/task/<tid>/stat sleeps (state S).
bool Sleeping(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string line;
    std::getline(in, line);
    // A stat line holds the pid, then the name in parentheses, then the state letter two
    // characters after the closing parenthesis.
    const size_t end = line.rfind(')');  // the name in parentheses may hold spaces
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

std::atomic<int> gInterrupts{0};
void CountInterrupt(int) {
    ++gInterrupts;
}

TEST(WaitFd, AnInterruptedWaitGoesOn) {
    struct sigaction sa {};
    sa.sa_handler = CountInterrupt;  // no SA_RESTART: poll returns EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    Pipe p;
    // The waiter reports its pthread handle for pthread_kill and its kernel thread id for the
    // /proc path.
    std::promise<std::pair<pthread_t, pid_t>> self;
    auto waiter = std::async(std::launch::async, [&] {
        self.set_value({::pthread_self(), ::gettid()});
        return WaitFd(p.read.Get(), POLLIN, -1, SteadyNowMs() + 60000);
    });
    const auto [thread, tid] = self.get_future().get();
    // The signal comes while the thread sleeps in the wait.
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    // Spins for up to 60 s until the waiter is seen sleeping, so the signal interrupts the wait
    // rather than arriving before it.
    for (const uint64_t end = SteadyNowMs() + 60000; !Sleeping(stat) && SteadyNowMs() < end;)
        std::this_thread::yield();
    ::pthread_kill(thread, SIGUSR1);
    // Waits until the handler has run. Only then is the byte written, so the wait must survive the
    // EINTR and still report kReady.
    for (const uint64_t end = SteadyNowMs() + 60000; gInterrupts == 0 && SteadyNowMs() < end;)
        std::this_thread::yield();
    EXPECT_EQ(gInterrupts, 1);
    ASSERT_EQ(::write(p.write.Get(), "x", 1), 1);
    EXPECT_EQ(waiter.get(), WaitResult::kReady);
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(WakeFd, SignalsAddUpAndOneClearTakesThemAll) {
    WakeFd wake;
    ASSERT_TRUE(wake.Valid());
    wake.Signal();
    wake.Signal();
    EXPECT_EQ(WaitFd(wake.Fd(), POLLIN, -1, SteadyNowMs() + 60000), WaitResult::kReady);
    wake.Clear();
    // After Clear the counter is zero, so a short wait times out.
    EXPECT_EQ(WaitFd(wake.Fd(), POLLIN, -1, SteadyNowMs() + 20), WaitResult::kTimedOut);
    wake.Clear();  // clearing a clear descriptor does not block
    wake.Signal();
    EXPECT_EQ(WaitFd(wake.Fd(), POLLIN, -1, SteadyNowMs() + 60000), WaitResult::kReady);
}

TEST(SteadyNowMs, IsRealTimeWhateverTheProcessClock) {
    // The manual clock stands still at 5 ms, and SteadyNowMs must ignore it. The bracket between
    // two steady_clock readings assumes that steady_clock counts from the same epoch as
    // CLOCK_MONOTONIC.
    ManualClock clock(5);
    ScopedClock scoped(clock);
    const auto ms = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    const uint64_t before = ms();
    const uint64_t now = SteadyNowMs();
    const uint64_t after = ms();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(ErrnoText, GivesTheSystemsTextAndKeepsErrno) {
    errno = EBADF;
    // The expected text is the English message of the default C locale.
    EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
    EXPECT_EQ(errno, EBADF);
    // An errno value with no known meaning still yields some text rather than an empty string.
    EXPECT_FALSE(ErrnoText(123456).empty());
}

}  // namespace
}  // namespace plat
