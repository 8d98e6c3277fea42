/*
 * Serves control lines over a local stream socket on one background thread. Start binds and
 * listens on the path, records the socket file's device and inode, then starts Run. Run polls the
 * wake fd, the listening fd and every client, and cuts client input into lines. It passes each
 * line to the handler and queues the answer as a single line, which it sends without blocking.
 * Stop signals the wake fd, joins the thread and unlinks the file only if it is still the same
 * file. lock_ serializes Start, Stop and Path; client state lives only inside Run.
 */
#include "sim/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sync/mutex.h"
#include "sim/console.h"
#include "sim/local_socket.h"

namespace sim {

namespace {

// Stop ends the thread through the wake fd, so this timeout only caps how long one poll waits.
constexpr int kPollMs = 1000;  // the thread is woken by its wake fd; this only bounds poll
constexpr size_t kReadChunk = 16 * 1024;

// The error names the usable length, sizeof sun_path minus the terminating byte; with Linux's
// 108-byte sun_path it reads "1 to 107 bytes".
bool MakeAddress(const std::string& path, sockaddr_un* a, std::string* error) {
    if (LocalAddress(path, a)) return true;
    *error = "bad control socket path '" + path + "' (1 to " +
             std::to_string(sizeof a->sun_path - 1) + " bytes)";
    return false;
}

struct Client {
    plat::UniqueFd fd;
    std::string in;           // bytes of the line not yet complete
    std::string out;          // answers not yet taken by the client
    bool skipping = false;    // the rest of a too long line is dropped
    bool inputEnded = false;  // the client sent everything; close once `out` went
};

// Sends what the client takes now; false when the connection failed.
bool Flush(Client& c) {
    // send may take only part of out, so the loop erases what went and tries again until the
    // buffer is empty or the socket would block.
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE,
        // and MSG_DONTWAIT keeps the poll thread from blocking.
        ssize_t n = ::send(c.fd.Get(), c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Would-block keeps the connection and leaves the rest for POLLOUT; a zero return or
            // any other error drops it.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

}  // namespace

ControlSocket::ControlSocket(Handler handler) : handler_(std::move(handler)) {}

ControlSocket::~ControlSocket() {
    Stop();
}

bool ControlSocket::Start(const std::string& path, std::string* error) {
    std::string ignored;
    // Callers may pass null; errors then go into a local string that is thrown away.
    if (!error) error = &ignored;
    plat::MutexLock g(lock_);
    // A joinable thread means an earlier Start succeeded and Stop has not run yet.
    if (thread_.joinable()) {
        *error = "the control socket is started already";
        return false;
    }
    sockaddr_un a{};
    // Any stale socket file must go before bind, because bind fails while a file exists at the
    // path.
    if (!MakeAddress(path, &a, error) || !RemoveStaleSocket(path, a, error)) return false;
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    plat::WakeFd wake;
    struct stat st {};
    if (!fd.Valid() || !wake.Valid()) {
        *error = ErrnoText(!fd.Valid() ? "socket" : "eventfd");
        return false;
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        *error = ErrnoText("bind " + path);
        return false;
    }
    // The lstat right after bind records which file this socket made. If listen fails, the file
    // just bound is unlinked so no dead socket stays behind.
    if (::lstat(path.c_str(), &st) != 0 || ::listen(fd.Get(), 8) != 0) {
        *error = ErrnoText("listen " + path);
        ::unlink(path.c_str());
        return false;
    }
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    listenFd_ = std::move(fd);
    wake_ = std::move(wake);
    // The thread starts last, after every member Run reads has been set.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ControlSocket::Stop() {
    plat::MutexLock g(lock_);
    // The joinable check makes a second Stop, or a Stop without a Start, do nothing.
    if (!thread_.joinable()) return;
    // Makes fds[0] readable, so Run leaves its loop. Run's clients vector is destroyed on return,
    // which closes every connection.
    wake_.Signal();
    thread_.join();
    // The listening fd is closed only after the join, because Run polls and accepts on it until it
    // returns.
    listenFd_.Reset();
    // Only our own socket file: another program may have taken the path since.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

std::string ControlSocket::Path() const {
    plat::MutexLock g(lock_);
    return path_;
}

void ControlSocket::Run() {
    // Only this thread touches the clients; listenFd_ and wake_ stay open until it ends.
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    char chunk[kReadChunk];
    for (;;) {
        fds.clear();
        // Fixed layout: index 0 is the wake fd, 1 the listener, and i + 2 is client i.
        fds.push_back({wake_.Fd(), POLLIN, 0});
        fds.push_back({listenFd_.Get(), POLLIN, 0});
        for (const Client& c : clients) {
            // A client whose input ended is polled only for POLLOUT. Even with events 0, poll
            // still reports POLLHUP and POLLERR.
            short events = c.inputEnded ? 0 : POLLIN;
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back({c.fd.Get(), events, 0});
        }
        // After EINTR all revents stay 0 as set above, so the loop below does nothing and poll
        // runs again.
        if (::poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;  // Stop

        for (size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            // The client list does not change until the erase below, so index i + 2 still matches
            // this client.
            const short revents = fds[i + 2].revents;
            bool ok = true;
            // On POLLHUP or POLLERR, recv returns 0 or fails, so the client is ended or dropped
            // here as well.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(c.fd.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    c.in.append(chunk, static_cast<size_t>(n));
                } else if (n == 0) {
                    c.inputEnded = true;
                    c.in.clear();  // a line cut by the end of input is not run
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    ok = false;
                }
            }
            // Pulls out each complete line. A chunk can hold several lines, or none when a line
            // arrives in pieces.
            for (size_t eol; ok && (eol = c.in.find('\n')) != std::string::npos;) {
                std::string line = c.in.substr(0, eol);
                c.in.erase(0, eol + 1);
                // The first newline after an overflow ends the dropped line, so that remainder is
                // discarded without an answer.
                if (c.skipping) {
                    c.skipping = false;
                    continue;
                }
                if (!TrimConsoleLine(&line)) continue;
                std::string answer = handler_ ? handler_(line) : "error: no handler";
                // Keeps every answer to exactly one line: a handler result of "first\nsecond" goes
                // out as "first second".
                for (char& ch : answer) {
                    if (ch == '\n' || ch == '\r') ch = ' ';
                }
                c.out += answer + '\n';
            }
            // A line longer than kMaxLine, 65536 bytes, with no newline yet gets one error. Its
            // bytes are dropped until the next newline; more overflow of the same line adds no
            // further error.
            if (c.in.size() > kMaxLine) {
                if (!c.skipping)
                    c.out +=
                        "error: line too long (at most " + std::to_string(kMaxLine) + " bytes)\n";
                c.skipping = true;
                c.in.clear();
            }
            // A failed send, or more than kMaxPendingAnswers bytes unread, closes the client.
            ok = ok && Flush(c) && c.out.size() <= kMaxPendingAnswers;
            // Resetting the fd marks the client for the erase below.
            if (!ok || (c.inputEnded && c.out.empty())) c.fd.Reset();
        }
        std::erase_if(clients, [](const Client& c) { return !c.fd.Valid(); });

        // Accepts until accept fails, which is would-block on this non-blocking listener. At most
        // kMaxClients + 1 accepts run per wake.
        for (size_t i = 0; (fds[1].revents & POLLIN) && i <= kMaxClients; ++i) {
            plat::UniqueFd fd(
                ::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.Valid()) break;
            // Once full, the accepted fd leaves scope at the end of the iteration and is closed at
            // once.
            if (clients.size() < kMaxClients) clients.emplace_back().fd = std::move(fd);
        }
    }
}

}  // namespace sim
