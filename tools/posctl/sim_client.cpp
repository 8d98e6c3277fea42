#include "tools/posctl/sim_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace posctl {

namespace {

constexpr size_t kMaxAnswer = 1 << 20;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Errno() {
    return std::strerror(errno);
}

}  // namespace

bool SimRequest(const std::string& path, const std::string& line, std::string* answer,
                std::string* err, int waitMs) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) {
        *err = "bad control socket path '" + path + "'";
        return false;
    }
    if (line.find_first_of("\r\n") != std::string::npos) {
        *err = "a control line cannot hold a line break";
        return false;
    }
    std::memcpy(a.sun_path, path.data(), path.size());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        *err = "socket: " + Errno();
        return false;
    }
    // A local stream connect completes at once or fails (the listener's queue is full:
    // EAGAIN); it does not wait.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        *err = "cannot connect to " + path + ": " + Errno();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd.get(), events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    };

    const std::string request = line + "\n";
    for (size_t sent = 0; sent < request.size();) {
        if (!waitFor(POLLOUT)) {
            *err = path + ": the simulator takes no input";
            return false;
        }
        ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) {
            *err = path + ": " + Errno();
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    std::string got;
    for (;;) {
        const size_t eol = got.find('\n');
        if (eol != std::string::npos) {
            *answer = got.substr(0, eol);
            return true;
        }
        if (got.size() > kMaxAnswer) {
            *err = path + ": the answer is too long";
            return false;
        }
        if (!waitFor(POLLIN)) {
            *err = path + ": no answer";
            return false;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            *err = path + ": the simulator closed the connection without an answer";
            return false;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace posctl
