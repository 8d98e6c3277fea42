// Socket clients of the simulator's tests: a TCP client of the network front, a UDP
// status client and a local stream client of a control socket. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace sim::test {

// How long a client waits for bytes, a close or a datagram before it gives up.
inline constexpr int kClientWaitMs = 20000;

inline sockaddr_in InetAddress(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Waits until `fd` has one of `events`; false when the bound passed.
inline bool WaitFd(int fd, short events, int waitMs = kClientWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// A stream socket client (TCP or local); the socket is non-blocking after connecting.
class StreamClient {
  public:
    StreamClient() = default;
    ~StreamClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // sendBuffer > 0 sets a small send buffer before connecting.
    bool ConnectTcp(const std::string& address, uint16_t port, int sendBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sendBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        }
        const sockaddr_in a = InetAddress(address, port);
        return Connected(::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    }
    bool ConnectLocal(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
        return Connected(::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    }
    int fd() const { return fd_; }

    // Sends everything, waiting while the peer takes nothing; false on an error.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = TrySend(bytes);
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else if (!WaitFd(fd_, POLLOUT)) {
                return false;
            }
        }
        return true;
    }
    // One non-blocking send: bytes taken, or -1 with errno (EAGAIN: the peer takes no more).
    ssize_t TrySend(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Reads until `count` bytes came; fewer when the connection ended or the bound passed.
    std::string Read(size_t count) {
        while (got_.size() < count && !ended_ && Fill()) {
        }
        std::string out = got_.substr(0, std::min(count, got_.size()));
        got_.erase(0, out.size());
        return out;
    }
    // The next line without its "\n"; empty when none came.
    std::string Line() {
        size_t eol;
        while ((eol = got_.find('\n')) == std::string::npos && !ended_ && Fill()) {
        }
        if (eol == std::string::npos) return "";
        std::string line = got_.substr(0, eol);
        got_.erase(0, eol + 1);
        return line;
    }
    // True when the peer closed the connection (end or reset); what came before is in
    // *before.
    bool WaitClosed(std::string* before = nullptr) {
        while (!ended_ && Fill()) {
        }
        if (before) *before = got_;
        got_.clear();
        return ended_;
    }

  private:
    bool Connected(int r) {
        if (r != 0) return false;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }
    // Reads what comes next; false when nothing came within the bound.
    bool Fill() {
        if (!WaitFd(fd_, POLLIN)) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            got_.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ended_ = true;
        }
        return true;
    }

    int fd_ = -1;
    std::string got_;
    bool ended_ = false;
};

// A UDP client on 127.0.0.1 (any port).
class UdpClient {
  public:
    UdpClient() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = InetAddress("127.0.0.1", 0);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    ~UdpClient() { ::close(fd_); }
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    bool Send(const std::string& address, uint16_t port, std::string_view bytes) {
        const sockaddr_in a = InetAddress(address, port);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(bytes.size());
    }
    // The next datagram and where it came from ("A.B.C.D:PORT"); false when none came.
    bool Receive(std::string* data, std::string* from = nullptr) {
        if (!WaitFd(fd_, POLLIN)) return false;
        char buf[65536];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return false;
        data->assign(buf, static_cast<size_t>(n));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        if (from) *from = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
        return true;
    }

  private:
    int fd_ = -1;
};

}  // namespace sim::test
