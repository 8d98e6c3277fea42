/*
 * Sends one control line to a simulator over a Unix stream socket and reads back one newline-ended
 * answer. The path and line are checked first: the path must fit sun_path with its terminator, and
 * the line may hold no line break because the protocol is framed by newlines. After connecting, a
 * single deadline covers both sending and receiving. Sends and receives are non-blocking and wait
 * on the socket between tries. Anything after the first newline is dropped, and a buffer past
 * kMaxAnswer with no newline is an error.
 */
#include "tools/posctl/sim_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/posix.h"

namespace posctl {

namespace {

// Checked only while no newline has arrived, so the buffer may pass this by up to one chunk before
// the error.
constexpr size_t kMaxAnswer = 1 << 20;

std::string Errno() {
    return plat::ErrnoText(errno);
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
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *err = "socket: " + Errno();
        return false;
    }
    // A local stream connect completes at once or fails (the listener's queue is full:
    // EAGAIN); it does not wait.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        *err = "cannot connect to " + path + ": " + Errno();
        return false;
    }
    // Set once after connecting; a negative waitMs counts as zero, so only data already available
    // can get through.
    const uint64_t deadline = plat::SteadyNowMs() + static_cast<uint64_t>(std::max(waitMs, 0));
    const auto waitFor = [&](short events) {
        return plat::WaitFd(fd.Get(), events, -1, deadline) == plat::WaitResult::kReady;
    };

    const std::string request = line + "\n";
    for (size_t sent = 0; sent < request.size();) {
        if (!waitFor(POLLOUT)) {
            *err = path + ": the simulator takes no input";
            return false;
        }
        // MSG_NOSIGNAL makes a peer that has closed give an error here instead of a SIGPIPE.
        ssize_t n = ::send(fd.Get(), request.data() + sent, request.size() - sent,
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
        // Bytes after the first newline are discarded, since one request gets exactly one answer.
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
        ssize_t n = ::recv(fd.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Zero bytes means the peer shut down before sending a full line.
        if (n <= 0) {
            *err = path + ": the simulator closed the connection without an answer";
            return false;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace posctl
