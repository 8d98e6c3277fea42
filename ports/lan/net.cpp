#include "ports/lan/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lan {

void Fd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFd::Signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

void WakeFd::Drain() const {
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(fd_.Get(), &value, sizeof value);
}

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool IsDotted(const std::string& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool Resolve(const std::string& host, in_addr* out) {
    if (host.empty()) return false;
    if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    *out = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

std::string Dotted(const in_addr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

namespace {

int RemainingMs(uint64_t deadlineMs) {
    const uint64_t now = NowMs();
    if (now >= deadlineMs) return 0;
    const uint64_t left = deadlineMs - now;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// Polls `fd` for `events` and `stop` for input. 1 ready, 0 time-out, -1 stopped.
int WaitFor(int fd, short events, int stop, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    const nfds_t n = stop >= 0 ? 2 : 1;
    for (;;) {
        const int rc = ::poll(fds, n, timeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return 0;
        if (n == 2 && (fds[1].revents & POLLIN)) return -1;
        return 1;
    }
}

}  // namespace

Fd ConnectTcp(const in_addr& addr, uint16_t port, int timeoutMs, int stop, int* error) {
    *error = 0;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = errno;
        return Fd();
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (errno != EINPROGRESS) {
        *error = errno;
        return Fd();
    }
    const int ready = WaitFor(fd.Get(), POLLOUT, stop, timeoutMs);
    if (ready <= 0) {
        *error = ready < 0 ? ECANCELED : ETIMEDOUT;
        return Fd();
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
        *error = soError;
        return Fd();
    }
    return fd;
}

size_t SendUntil(int fd, const void* data, size_t length, uint64_t deadlineMs, int stop,
                 int* error) {
    *error = 0;
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
            break;
        }
        const int left = RemainingMs(deadlineMs);
        if (left == 0 || WaitFor(fd, POLLOUT, stop, left) <= 0) break;
    }
    return sent;
}

bool WaitReadable(int fd, int wake, int timeoutMs) {
    return WaitFor(fd, POLLIN, wake, timeoutMs) > 0;
}

}  // namespace lan
