#include "platform/posix/posix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace plat {

namespace {

// One poll() waits at most this long, so that any deadline fits poll's int.
constexpr uint64_t kLongestPollMs = 60000;

// The GNU strerror_r returns the text (not always in buf); the XSI one fills buf.
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* StrerrorResult(int, const char* buf) {
    return buf;
}

}  // namespace

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFd::Signal() const {
    const uint64_t one = 1;
    // A full counter is readable already; nothing to do then.
    [[maybe_unused]] ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

void WakeFd::Clear() const {
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(fd_.Get(), &value, sizeof value);
}

uint64_t SteadyNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

WaitResult WaitFd(int fd, short events, int cancelFd, uint64_t deadlineMs) {
    for (;;) {
        const uint64_t now = SteadyNowMs();
        if (now >= deadlineMs) return WaitResult::kTimedOut;
        const uint64_t left = deadlineMs - now;
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};  // poll skips a negative fd
        const int rc =
            ::poll(fds, 2, static_cast<int>(left > kLongestPollMs ? kLongestPollMs : left));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kError;
        }
        if (fds[1].revents != 0) return WaitResult::kCancelled;
        if (fds[0].revents != 0) return WaitResult::kReady;
        // A slice of a long wait ended; the loop looks at the time.
    }
}

std::string ErrnoText(int err) {
    const int saved = errno;
    char buf[256] = {};
    std::string text = StrerrorResult(::strerror_r(err, buf, sizeof buf), buf);
    errno = saved;
    return text;
}

bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace plat
