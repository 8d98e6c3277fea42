/*
 * Holds the plain socket steps of the network driver: resolving a printer's host text to one IPv4
 * address, turning an address back into dotted text, and connecting or sending on non-blocking TCP
 * sockets. Each wait goes through plat::WaitFd with a deadline and a stop descriptor, so a caller
 * can always cut a connect or send short by making `stop` readable.
 */
#include "ports/lan/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace lan {

bool IsDotted(const std::string& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// A dotted literal is taken directly; only otherwise is getaddrinfo asked, limited to IPv4, and
// the first result is used.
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

// The socket is non-blocking, so connect usually returns EINPROGRESS. The code then waits for
// writability, which also arrives when the connect fails, so SO_ERROR is read to get the connect's
// real outcome.
plat::UniqueFd ConnectTcp(const in_addr& addr, uint16_t port, int timeoutMs, int stop, int* error) {
    *error = 0;
    plat::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = errno;
        return {};
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (errno != EINPROGRESS) {
        *error = errno;
        return {};
    }
    const plat::WaitResult ready = plat::WaitFd(
        fd.Get(), POLLOUT, stop, plat::SteadyNowMs() + static_cast<uint64_t>(timeoutMs));
    if (ready != plat::WaitResult::kReady) {
        *error = ready == plat::WaitResult::kCancelled ? ECANCELED : ETIMEDOUT;
        return {};
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
        *error = soError;
        return {};
    }
    return fd;
}

// A partial send advances and loops again. EAGAIN waits for POLLOUT. A deadline or a stop ends the
// loop with *error still 0, so callers see a timeout as sent < length with no error. For example,
// 1000 bytes with 600 sent before the deadline returns 600 and error 0.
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
        if (plat::WaitFd(fd, POLLOUT, stop, deadlineMs) != plat::WaitResult::kReady) break;
    }
    return sent;
}

}  // namespace lan
