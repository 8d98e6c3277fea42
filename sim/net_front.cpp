/*
 * Serves the simulated printer over IPv4: one TCP connection carries print data and a UDP socket
 * answers a fixed status request. Run is the only thread that polls and reads; it watches a wake
 * fd, the listener, the status socket and the current connection, and passes received bytes to the
 * printer. Printer output arrives through OnSend into the bounded pending_ buffer, which is sent
 * at once or later when the socket is writable. Every field shared between printer callbacks,
 * control lines and the thread is guarded by lock_, and connGeneration_ lets the thread ignore
 * work for a connection that was replaced or closed while it polled unlocked. Open binds the
 * sockets before the thread runs, and control lines set refuse, stall, drop and the shape of the
 * status answer.
 */
#include "sim/net_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/local_socket.h"

namespace sim {

namespace {

// The exact datagram that gets an answer. The length is given because the literal holds NUL bytes,
// which would otherwise end the view early.
constexpr std::string_view kStatusRequest("KAVROQ\x03\x00\x00\x10\x00\x00\x00\x00", 14);
constexpr std::string_view kAnswerPrefix = "KAVROA";
// Index of the answer byte that gets kOfflineBit while "status offline on"; answers no longer than
// this index stay unmarked.
constexpr size_t kOfflineByte = 14;
constexpr uint8_t kOfflineBit = 0x10;

constexpr int kListenBacklog = 8;
constexpr int kReceiveBuffer = 4096;  // so that a stalled front blocks a sender early
constexpr int kPollMs = 1000;         // the thread is woken by its wake fd; this only bounds poll
// Also the stride between processes in FreeAddressCandidate, so that one process's attempts are
// consecutive candidates.
constexpr int kAddressAttempts = 64;
// A flood of datagrams is served at most this many per poll round, so the connection and the
// listener are still served.
constexpr int kDatagramsPerRound = 16;

// Appended to the printer's own help by Control.
constexpr const char* kHelp =
    "net (state); net drop; net refuse on|off; net stall on|off; status silent on|off; "
    "status offline on|off; status size N; status foreign on|off";

// "on"/"off" as the last of exactly `count` words.
bool OnOff(const std::vector<std::string>& w, size_t count, bool* value) {
    // Example: {"net","stall","ON"} with count 3 gives true, while {"net","stall"} or an extra
    // word gives false and leaves *value untouched.
    if (w.size() != count) return false;
    const std::string v = control::Lower(w[count - 1]);
    if (v != "on" && v != "off") return false;
    *value = v == "on";
    return true;
}

const char* OnOffText(bool v) {
    return v ? "on" : "off";
}

// 127.X.Y.Z for attempt `n` of this process: never 127.0.0.1, never .0 or .255 last.
std::string FreeAddressCandidate(int attempt) {
    // The last octet runs 1..254, so z is never 0 or 255.
    constexpr uint32_t kLast = 254;  // 1..254
    constexpr uint32_t kSpace = 256 * 256 * kLast;
    // The pid spreads processes over the space, and attempt walks consecutive candidates. Example:
    // pid 1, attempt 0 gives n = 64, x = 0, y = 0, z = 65, so 127.0.0.65.
    uint32_t n =
        (static_cast<uint32_t>(::getpid()) * kAddressAttempts + static_cast<uint32_t>(attempt)) %
        kSpace;
    // n < 256*256*254, so x = n / 65024 stays within 0..255.
    uint32_t x = n / (256 * kLast), y = (n / kLast) % 256, z = n % kLast + 1;
    if (x == 0 && y == 0 && z == 1) z = 2;
    return "127." + std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(z);
}

sockaddr_in MakeAddress(in_addr ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = ip;
    a.sin_port = htons(port);
    return a;
}

// A listening TCP socket on ip:port, or none with *error (errno kept).
plat::UniqueFd ListenTcp(in_addr ip, uint16_t port, std::string* error) {
    const int one = 1;
    // Non-blocking, so Accept never hangs when a pending connect has gone away.
    plat::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        *error = ErrnoText("socket");
        return {};
    }
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    // Port 0 lets the kernel choose; BoundPort reads the choice back.
    const sockaddr_in a = MakeAddress(ip, port);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd.Get(), kListenBacklog) != 0) {
        *error = ErrnoText("bind");
        // errno is saved around Reset so that Bind can still test it for EADDRINUSE after the
        // close.
        const int saved = errno;
        fd.Reset();
        errno = saved;
    }
    return fd;
}

// Returns 0 when getsockname fails.
uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

// --- the printer's side ---

void NetFront::OnSend(const uint8_t* data, size_t length) {
    // A send that finds no connection, or that would take pending_ past kMaxPendingOutput, is
    // dropped whole and only counted; no part of it is queued.
    plat::MutexLock g(lock_);
    if (!connFd_.Valid()) {
        droppedOutput_ += length;
    } else if (pending_.size() + length > kMaxPendingOutput) {
        droppedOutput_ += length;
    } else {
        pending_.append(reinterpret_cast<const char*>(data), length);
        FlushLocked();
        // What the connection did not take now goes out when it is writable.
        if (!pending_.empty()) WakeLocked();
    }
}

void NetFront::OnPowerChanged(bool on) {
    plat::UniqueLock lk(lock_);
    powered_ = on;
    SyncLocked(lk);  // the connection closes, or the front listens again
}

// --- life cycle ---

NetFront::NetFront(std::shared_ptr<Printer> printer)
    : Front(std::move(printer)), buffer_(kReadChunk) {}

NetFront::~NetFront() {
    Stop();
}

// On success, both sockets and the actual ports are stored together under lock_. On any failure
// nothing is stored, and the fds made so far close as they leave scope. *inUse tells the caller
// whether a different address may succeed.
bool NetFront::Bind(const std::string& address, uint16_t dataPort, uint16_t statusPort,
                    std::string* error, bool* inUse) {
    *inUse = false;
    in_addr ip{};
    // Only dotted IPv4 text is parsed; a hostname is refused here.
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1) {
        *error = "bad address '" + address + "' (give an IPv4 address such as 127.0.0.2)";
        return false;
    }
    const int one = 1;
    plat::UniqueFd tcp = ListenTcp(ip, dataPort, error);
    if (!tcp.Valid()) {
        *inUse = errno == EADDRINUSE;
        *error += " (" + address + ":" + std::to_string(dataPort) + ", TCP)";
        return false;
    }
    plat::UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Reads errno from the call that just failed, before anything else can change it.
    const auto fail = [&](const std::string& what) {
        *inUse = errno == EADDRINUSE;
        *error = ErrnoText(what);
        return false;
    };
    if (!udp.Valid()) return fail("socket");
    // Lets a status client bind the same port on the wildcard address (as a driver may).
    ::setsockopt(udp.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in status = MakeAddress(ip, statusPort);
    if (::bind(udp.Get(), reinterpret_cast<const sockaddr*>(&status), sizeof status) != 0) {
        return fail("bind " + address + ":" + std::to_string(statusPort) + " (UDP)");
    }
    plat::MutexLock g(lock_);
    address_ = address;
    // Stores the bound port, so a requested port of 0 becomes the port the kernel chose.
    dataPort_ = BoundPort(tcp.Get());
    statusPort_ = BoundPort(udp.Get());
    listenFd_ = std::move(tcp);
    udpFd_ = std::move(udp);
    return true;
}

bool NetFront::Start(const NetOptions& options, std::string* error) {
    return StartFront("the network front", error, [&](std::string* e) { return Open(options, e); });
}

// Runs before the thread. A given address is tried once; with none, candidates are tried until one
// binds.
bool NetFront::Open(const NetOptions& options, std::string* error) {
    {
        // Later power changes reach OnPowerChanged, which waits for this lock.
        plat::MutexLock g(lock_);
        powered_ = printer_->Powered();
    }
    bool inUse = false;
    if (!options.address.empty()) {
        if (!Bind(options.address, options.dataPort, options.statusPort, error, &inUse)) {
            if (inUse) *error += " (another program uses that address)";
            return false;
        }
    } else {
        bool bound = false;
        // Stops at the first success, or after kAddressAttempts candidates that were all in use.
        for (int attempt = 0; attempt < kAddressAttempts && !bound; ++attempt) {
            bound = Bind(FreeAddressCandidate(attempt), options.dataPort, options.statusPort, error,
                         &inUse);
            // A failure other than "address in use" would recur on every candidate, so the search
            // ends with that error.
            if (!bound && !inUse) return false;
        }
        if (!bound) {
            *error = "no free loopback address found (" + *error + ")";
            return false;
        }
    }

    plat::UniqueFd foreign(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!foreign.Valid()) {
        *error = ErrnoText("socket");
        return false;
    }
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const sockaddr_in any = MakeAddress(loopback, 0);
    if (::bind(foreign.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        *error = ErrnoText("bind 127.0.0.1 (UDP)");
        return false;
    }
    plat::MutexLock g(lock_);
    foreignFd_ = std::move(foreign);
    return true;
}

// Every socket is closed; the generation bump in CloseConnectionLocked stops later work on the old
// connection.
void NetFront::CloseAllLocked() {
    CloseConnectionLocked();
    listenFd_.Reset();
    udpFd_.Reset();
    foreignFd_.Reset();
}

// --- the thread ---

void NetFront::ApplyLocked() {
    // The listener is only reopened when neither refuse nor power-off holds.
    const bool closed = refuse_ || !powered_;
    // A refusing or switched-off printer does not listen, so a connect is refused at once
    // (a connection taken and closed again would look like a printer that came back). The
    // listener goes first: a peer that sees its connection end may connect again at once.
    if (closed) listenFd_.Reset();
    if (connFd_.Valid() && (dropRequested_ || closed)) CloseConnectionLocked();
    // A drop request is used up on every call, even when no connection was open.
    dropRequested_ = false;
    // running_ keeps the listener from being reopened once the front is no longer running.
    if (!closed && !listenFd_.Valid() && running_) {
        in_addr ip{};
        std::string error;
        // Should another program have taken the port meanwhile, the next round tries again.
        if (::inet_pton(AF_INET, address_.c_str(), &ip) == 1)
            listenFd_ = ListenTcp(ip, dataPort_, &error);
    }
}

// Raising the generation makes the thread skip a flush or read it planned for this fd before the
// close. pending output is discarded with the connection.
void NetFront::CloseConnectionLocked() {
    if (!connFd_.Valid()) return;
    ::shutdown(connFd_.Get(), SHUT_RDWR);
    connFd_.Reset();
    ++connGeneration_;
    pending_.clear();
}

// Sends until pending_ is empty or the socket would block. MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE.
void NetFront::FlushLocked() {
    while (connFd_.Valid() && !pending_.empty()) {
        ssize_t n =
            ::send(connFd_.Get(), pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A partial send keeps the rest for the next POLLOUT.
            pending_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // The peer is gone; the thread sees that when it reads and closes the socket.
            droppedOutput_ += pending_.size();
            pending_.clear();
        }
    }
}

// Each round builds the poll set under the lock and polls without it, then acts on the result.
// Between the two, the connection can change, which the saved generation detects.
void NetFront::Run() {
    for (;;) {
        // Fixed slots: 0 wake fd, 1 listener, 2 status socket, and 3 the connection when it has
        // events to watch.
        pollfd fds[4];
        nfds_t count = 0;
        int conn = -1;
        uint64_t generation = 0;
        {
            plat::MutexLock g(lock_);
            ApplyRequestsLocked();
            if (stopping_) break;
            // The wake fd is watched so that a request or a new pending output ends the poll
            // early.
            fds[count++] = {wake_.Fd(), POLLIN, 0};
            // poll skips a negative fd, so a closed listener leaves this slot idle.
            fds[count++] = {listenFd_.Get(), POLLIN, 0};
            fds[count++] = {udpFd_.Get(), POLLIN, 0};
            // A stalled connection is left out altogether, so that its hang-up cannot
            // make poll return at once over and over.
            short events = 0;
            if (connFd_.Valid() && !stall_) events |= POLLIN;
            // POLLOUT is asked for only while output is queued; otherwise an idle writable socket
            // would wake poll constantly.
            if (connFd_.Valid() && !pending_.empty()) events |= POLLOUT;
            if (events) {
                conn = connFd_.Get();
                generation = connGeneration_;
                fds[count++] = {conn, events, 0};
            }
        }
        const int ready = ::poll(fds, count, kPollMs);
        // A timeout or an interrupted poll starts a new round, which applies requests again.
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) wake_.Clear();
        {
            // Requests that came while polling take effect before any new event.
            plat::MutexLock g(lock_);
            ApplyRequestsLocked();
        }
        // conn >= 0 means slot 3 was filled this round; otherwise fds[3] is unused.
        if (conn >= 0 && fds[3].revents) {
            if (fds[3].revents & POLLOUT) {
                plat::MutexLock g(lock_);
                // Flushes only if the connection polled is still the current one.
                if (generation == connGeneration_) FlushLocked();
            }
            // A hang-up or error is handled by reading: recv then returns 0 or an error and the
            // connection closes.
            if (fds[3].revents & (POLLIN | POLLHUP | POLLERR)) ReadConnection(conn, generation);
        }
        if (fds[1].revents & POLLIN) Accept();
        if (fds[2].revents & POLLIN) AnswerStatus();
    }
    RunEnded();
}

void NetFront::Accept() {
    // A failed accept, such as a connect the peer already abandoned, is ignored.
    plat::UniqueFd fd(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) return;
    plat::MutexLock g(lock_);
    // Refusal or power-off may have come while the listener was still open; the accepted fd closes
    // as it leaves scope.
    if (refuse_ || !powered_) return;
    // A printer that lost its peer takes the reconnect: the old connection goes.
    CloseConnectionLocked();
    connFd_ = std::move(fd);
    ++connGeneration_;
    ++connections_;
}

// Data goes to the onReceive observer first, then to the printer, outside the lock so that the
// printer can call OnSend.
void NetFront::ReadConnection(int fd, uint64_t generation) {
    {
        // Only this thread closes the connection, so `fd` stays valid while it reads.
        plat::MutexLock g(lock_);
        // A stalled connection is not read, so its data stays in the kernel buffer and the
        // sender's window fills.
        if (generation != connGeneration_ || stall_) return;
    }
    ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n > 0) {
        if (onReceive) onReceive(buffer_.data(), static_cast<size_t>(n));
        printer_->Receive(buffer_.data(), static_cast<size_t>(n));
        return;
    }
    // A transient error leaves the connection open. End of stream (n == 0) or any other error
    // closes it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    plat::MutexLock g(lock_);
    // Closes only if no other connection replaced this one meanwhile.
    if (generation == connGeneration_) CloseConnectionLocked();
}

// Reads datagrams until none is left or kDatagramsPerRound is reached, answering each exact
// request.
void NetFront::AnswerStatus() {
    for (int i = 0; i < kDatagramsPerRound; ++i) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(udpFd_.Get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        // An error, usually EAGAIN once the queue is empty, ends the round.
        if (n < 0) return;
        const std::string request(reinterpret_cast<const char*>(buffer_.data()),
                                  static_cast<size_t>(n));
        std::string answer;
        int fd = -1;
        {
            plat::MutexLock g(lock_);
            // Any other datagram, and every datagram while silent or powered off, gets no answer
            // but is still counted below.
            if (!silent_ && powered_ && request == kStatusRequest) {
                // The answer is answerSize_ bytes, zero-filled, starting with the prefix and cut
                // to size. Example: size 3 gives the first 3 prefix bytes, and size 0 gives an
                // empty datagram.
                answer.assign(answerSize_, '\0');
                answer.replace(0, std::min(answer.size(), kAnswerPrefix.size()),
                               kAnswerPrefix.substr(0, answer.size()));
                // Index 14 exists only when the answer has at least 15 bytes.
                if (offline_ && answer.size() > kOfflineByte) {
                    answer[kOfflineByte] = static_cast<char>(kOfflineBit);
                }
                fd = foreign_ ? foreignFd_.Get() : udpFd_.Get();
            }
        }
        // fd stays -1 unless an answer was built.
        if (fd >= 0) {
            ::sendto(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&from), fromLength);
        }
        // Counted after the answer went, so a test that sees the count sees the answer.
        plat::MutexLock g(lock_);
        ++statusRequests_;
        lastStatusRequest_ = request;
    }
}

// --- control lines ---

std::string NetFront::NetLine() const {
    // Reads the fields without locking; the shown caller, Control, holds lock_ here.
    std::string s = "address=" + address_;
    s += " data-port=" + std::to_string(dataPort_);
    s += " status-port=" + std::to_string(statusPort_);
    s += " connected=" + std::string(connFd_.Valid() ? "yes" : "no");
    s += " connections=" + std::to_string(connections_);
    s += " refuse=" + std::string(OnOffText(refuse_));
    s += " stall=" + std::string(OnOffText(stall_));
    s += " pending=" + std::to_string(pending_.size());
    s += " dropped=" + std::to_string(droppedOutput_);
    s += " status-requests=" + std::to_string(statusRequests_);
    s += " silent=" + std::string(OnOffText(silent_));
    s += " offline=" + std::string(OnOffText(offline_));
    s += " size=" + std::to_string(answerSize_);
    s += " foreign=" + std::string(OnOffText(foreign_));
    s += " power=" + std::string(OnOffText(powered_));
    return s;
}

// Handles "net ..." and part of "status ..."; every other line, including an empty one, goes to
// the printer unchanged.
std::string NetFront::Control(std::string_view line) {
    std::vector<std::string> w = control::Words(line);
    if (w.empty()) return printer_->Control(line);
    // Only the first two words are lowered; values such as ON are lowered by OnOff.
    for (size_t i = 0; i < w.size() && i < 2; ++i) w[i] = control::Lower(w[i]);
    bool on = false;
    if (w[0] == "net") {
        // A UniqueLock is used because SyncLocked is handed the lock.
        plat::UniqueLock lk(lock_);
        // A bare "net" only reports and does not sync.
        if (w.size() == 1) return NetLine();
        if (w[1] == "drop" && w.size() == 2) {
            dropRequested_ = true;
        } else if (w[1] == "refuse" && OnOff(w, 3, &on)) {
            refuse_ = on;
        } else if (w[1] == "stall" && OnOff(w, 3, &on)) {
            stall_ = on;
        } else {
            return "error: usage: net | net drop | net refuse on|off | net stall on|off";
        }
        // Applies the new flags at once, for example closing the connection on "net drop" or "net
        // refuse on".
        SyncLocked(lk);
        return "ok";
    }
    if (w[0] == "status" && w.size() >= 2) {
        // Each flag is only read by the thread when the next status datagram is answered, so no
        // sync is needed.
        bool* flag = w[1] == "silent"    ? &silent_
                     : w[1] == "offline" ? &offline_
                     : w[1] == "foreign" ? &foreign_
                                         : nullptr;
        plat::MutexLock g(lock_);
        if (flag) {
            if (!OnOff(w, 3, &on)) return "error: usage: status " + w[1] + " on|off";
            *flag = on;
            return "ok";
        }
        if (w[1] == "size") {
            const std::string usage =
                "error: usage: status size N (0 to " + std::to_string(kMaxAnswerSize) + ")";
            // At most 5 digits, so std::stoul cannot throw or overflow; the range check follows.
            if (w.size() != 3 || w[2].empty() ||
                w[2].find_first_not_of("0123456789") != std::string::npos || w[2].size() > 5) {
                return usage;
            }
            const size_t size = std::stoul(w[2]);
            if (size > kMaxAnswerSize) return usage;
            answerSize_ = size;
            return "ok";
        }
        // Any other "status ..." is the printer's query.
    }
    // Bare "help" joins the printer's help and the front's lines.
    if (w[0] == "help" && w.size() == 1) return printer_->Control(line) + "; " + kHelp;
    return printer_->Control(line);
}

// --- observations ---

std::string NetFront::Address() const {
    plat::MutexLock g(lock_);
    return address_;
}

uint16_t NetFront::DataPort() const {
    plat::MutexLock g(lock_);
    return dataPort_;
}

uint16_t NetFront::StatusPort() const {
    plat::MutexLock g(lock_);
    return statusPort_;
}

int NetFront::Connections() const {
    plat::MutexLock g(lock_);
    return connections_;
}

bool NetFront::Connected() const {
    plat::MutexLock g(lock_);
    return connFd_.Valid();
}

int NetFront::StatusRequests() const {
    plat::MutexLock g(lock_);
    return statusRequests_;
}

std::string NetFront::LastStatusRequest() const {
    plat::MutexLock g(lock_);
    return lastStatusRequest_;
}

}  // namespace sim
