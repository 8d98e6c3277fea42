// Pieces both Linux backends share: the clock, the cancel signal, the waits, the status
// mapping and the open errors.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "ports/usb/linux_pipe_internal.h"

namespace usb::lx {

namespace {

// One poll() waits at most this long, so that huge time-outs fit poll's int.
constexpr uint64_t kLongestPollMs = 60000;

int PollMs(uint64_t deadlineMs) {
    const uint64_t now = NowMs();
    if (now >= deadlineMs) return 0;
    const uint64_t left = deadlineMs - now;
    return static_cast<int>(left > kLongestPollMs ? kLongestPollMs : left);
}

}  // namespace

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t DeadlineAfter(DWORD ms) {
    return NowMs() + ms;
}

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CancelSignal::~CancelSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void CancelSignal::Raise() {
    raised_ = true;
    // Never drained: the descriptor stays readable, so every later poll returns at once.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

bool CancelSignal::PauseUntil(uint64_t deadlineMs) const {
    for (;;) {
        if (raised_) return true;
        const int ms = PollMs(deadlineMs);
        if (ms == 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) < 0 && errno != EINTR) return raised_;
    }
}

Wait WaitFd(int fd, short events, const CancelSignal& cancel, uint64_t deadlineMs) {
    for (;;) {
        if (cancel.Raised()) return Wait::kCancelled;
        const int ms = PollMs(deadlineMs);
        if (ms == 0) return Wait::kTimeout;
        pollfd fds[2] = {{fd, events, 0}, {cancel.Fd(), POLLIN, 0}};
        const int rc = ::poll(fds, 2, ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            // poll itself failed: let the call on the descriptor report the trouble.
            return Wait::kReady;
        }
        if (rc == 0) continue;  // a slice of a long wait ended; the loop checks the time
        if (fds[1].revents & POLLIN) return Wait::kCancelled;
        if (fds[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) return Wait::kReady;
    }
}

uint16_t StatusWordFrom1284(uint8_t portStatus) {
    constexpr uint8_t kNotError = 0x08, kSelected = 0x10, kPaperEmpty = 0x20;
    const bool busy = !(portStatus & kSelected) || !(portStatus & kNotError) ||
                      (portStatus & kPaperEmpty);
    return busy ? kStatusBusy : 0;
}

OpenError OpenErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenError::kMissing;
        case EBUSY:
            return OpenError::kBusy;
        default:
            return OpenError::kFailed;
    }
}

}  // namespace usb::lx
