/*
 * Simulates a USB device with two pipes, a printer and a display. Each pipe listens on its own
 * local Unix socket, takes one client at a time and speaks a framed protocol of hello, write,
 * control, purge, cancel, ack and input frames. A single thread in Run holds lock_ while it steps
 * held writes, pumps queued output and builds the poll set. Bytes meant for the printer or display
 * are collected as Deferred work and delivered by Finish without the lock; their answers are
 * queued afterwards. A per-pipe generation number lets reads and answers that belong to a closed
 * connection be dropped. "usb ..." control lines set simulated faults and states and report
 * counters and traces.
 */
#include "sim/usb_front.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/hex.h"
#include "sim/local_socket.h"

namespace sim {

namespace {

namespace wire = usb::wire;
using control::Lower;
using control::Number;
using control::OnOff;
using control::Switch;

constexpr int kPollMs = 1000;   // the thread is woken by its wake fd; this only bounds poll
constexpr int kRecheckMs = 10;  // a write held by the printer's state looks again this often
// Size of the one read buffer Run reuses; each recv takes at most this many bytes.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kListenBacklog = 8;
constexpr int kMaxAccept = 8;  // connections taken per round and pipe
// How many of the newest trace entries the "trace" control line shows.
constexpr size_t kTraceShown = 16;
// Upper bound for "flow-delay MS".
constexpr int kMaxFlowDelayMs = 60000;
// Upper bound for "accept K", 1 << 24 = 16777216 bytes.
constexpr int kMaxAccepted = 1 << 24;

// Appended to the printer's help and returned, after "error: usage: ", for any "usb" line that
// cannot be parsed.
constexpr const char* kHelp =
    "usb [printer|display] (state); usb [printer|display] unplug|plug; "
    "usb [printer|display] busy|flow-capable|stall|not-ready on|off; "
    "usb [printer|display] flow-delay MS; usb [printer|display] accept K|all; "
    "usb [printer|display] fail status|info|timeouts|flow|transferred|write on|off; "
    "usb [printer|display] trace|received";

// Any value other than the display pipe is reported as "printer".
const char* PipeName(usb::Pipe pipe) {
    return pipe == usb::kDisplayPipe ? "display" : "printer";
}

// Zero-padded uppercase hex of at least `digits` digits, e.g. Hex4(0x1A, 4) gives "001A"; a wider
// value prints in full, and 16 bytes hold any 32-bit value.
std::string Hex4(uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

// Every code other than done, not-ready and timeout, including kResultFailed, is named "failed".
const char* ResultName(uint8_t result) {
    switch (result) {
        case wire::kResultDone:
            return "done";
        case wire::kResultNotReady:
            return "not-ready";
        case wire::kResultTimeout:
            return "timeout";
        default:
            return "failed";
    }
}

// Whether the client at the other end of `fd` is still there (it has not closed).
bool PeerAlive(int fd) {
    char c;
    // Peeking leaves any pending frame in the socket for ReadConnection. n == 0 is the peer's
    // orderly close, a would-block or interrupted call means alive with nothing queued, and any
    // other error counts as gone.
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

}  // namespace

// --- the printer's side ---

void UsbFront::OnSend(const uint8_t* data, size_t length) {
    // Bytes the printer sends toward the host are queued in `input`; PumpLocked wraps them into
    // input frames later.
    plat::MutexLock g(lock_);
    PipeState& p = pipes_[usb::kPrinterPipe];
    // With no client, or when the chunk would push the queue past kMaxPendingInput, the whole
    // chunk is dropped and counted; it is never split.
    if (!p.connFd.Valid() || p.input.size() + length > kMaxPendingInput) {
        p.counts.droppedInput += length;
    } else {
        p.input.append(reinterpret_cast<const char*>(data), length);
        // Wakes the thread so the new input is pumped without waiting for the poll timeout.
        WakeLocked();
    }
}

void UsbFront::OnPowerChanged(bool) {
    // A write held by the busy printer may go now (or must wait).
    plat::MutexLock g(lock_);
    // No state changes here; the wake only makes the thread re-run EvaluateWriteLocked against the
    // new power state.
    WakeLocked();
}

// --- life cycle ---

UsbFront::UsbFront(std::shared_ptr<Printer> printer) : Front(std::move(printer)) {
    // Each PipeState carries its own pipe value so code given only the state can name it, frame
    // for it and build Deferred work.
    pipes_[usb::kPrinterPipe].pipe = usb::kPrinterPipe;
    pipes_[usb::kDisplayPipe].pipe = usb::kDisplayPipe;
}

UsbFront::~UsbFront() {
    Stop();
}

// Creates the pipe's non-blocking listening socket at socketPath. It records the device and inode
// of the socket file bind made, so CloseListenerLocked removes only that file.
bool UsbFront::ListenLocked(PipeState& p, std::string* error) {
    sockaddr_un a{};
    if (!LocalAddress(p.socketPath, &a)) {
        *error = "bad socket path '" + p.socketPath + "'";
        return false;
    }
    // bind fails on a path that already exists, so a leftover socket file has to be cleared first.
    if (!RemoveStaleSocket(p.socketPath, a, error)) return false;
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    struct stat st {};
    if (!fd.Valid()) {
        *error = ErrnoText("socket");
        return false;
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        *error = ErrnoText("bind " + p.socketPath);
        return false;
    }
    // The lstat right after bind captures the new file's identity. If it or listen fails, the
    // bound file is unlinked and the socket closes when `fd` leaves scope.
    if (::lstat(p.socketPath.c_str(), &st) != 0 || ::listen(fd.Get(), kListenBacklog) != 0) {
        *error = ErrnoText("listen " + p.socketPath);
        ::unlink(p.socketPath.c_str());
        return false;
    }
    // The listener and the file identity are stored only once every step has succeeded.
    p.listenFd = std::move(fd);
    p.device = st.st_dev;
    p.inode = st.st_ino;
    return true;
}

// The socket is closed before its file is checked and removed.
void UsbFront::CloseListenerLocked(PipeState& p) {
    if (!p.listenFd.Valid()) return;
    p.listenFd.Reset();
    // Only our own socket file: another program may have taken the path since.
    struct stat st {};
    if (::lstat(p.socketPath.c_str(), &st) == 0 && st.st_dev == p.device && st.st_ino == p.inode) {
        ::unlink(p.socketPath.c_str());
    }
}

// Drops all per-connection state: queued output and input, the unacked count, the request in
// progress and any held write, which then gets no answer. Counters and settings such as flow,
// accept and fail flags are kept.
void UsbFront::CloseConnectionLocked(PipeState& p, const std::string& why) {
    if (!p.connFd.Valid()) return;
    ::shutdown(p.connFd.Get(), SHUT_RDWR);
    p.connFd.Reset();
    // Bumping the generation makes Finish discard Deferred answers, and ReadConnection discard
    // reads, that belong to this connection.
    ++p.generation;
    p.reader.Reset();
    p.out.clear();
    p.input.clear();
    p.unacked = 0;
    p.inRequest = false;
    p.write = PendingWrite{};
    TraceLocked(p, why);
}

// Each pipe's connection is closed before its listener, so the trace records the stop reason.
void UsbFront::CloseAllLocked() {
    for (PipeState& p : pipes_) {
        CloseConnectionLocked(p, "closed (front stopped)");
        CloseListenerLocked(p);
    }
}

bool UsbFront::Start(const std::string& path, std::string* error) {
    return StartFront("the USB front", error, [&](std::string* e) { return Open(path, e); });
}

bool UsbFront::Open(const std::string& path, std::string* error) {
    sockaddr_un a{};
    const std::string longest = wire::SocketPath(path, usb::kPrinterPipe);
    // Only the printer pipe's socket path is checked, as the longest. The message gives the
    // allowed range as sun_path minus its terminator minus the suffix SocketPath adds; e.g. a
    // 108-byte sun_path and a 12-byte suffix give 1 to 95 bytes.
    if (path.empty() || longest.size() >= sizeof a.sun_path) {
        *error = "bad USB device path '" + path + "' (1 to " +
                 std::to_string(sizeof a.sun_path - 1 - (longest.size() - path.size())) + " bytes)";
        return false;
    }
    plat::MutexLock g(lock_);
    path_ = path;
    for (PipeState& p : pipes_) {
        p.socketPath = wire::SocketPath(path, p.pipe);
        // An unplugged pipe gets its path but no listener. The first listen failure returns at
        // once with ListenLocked's error.
        if (p.plugged && !ListenLocked(p, error)) return false;
    }
    return true;
}

// Derived from path_, not from the stored socketPath.
std::string UsbFront::SocketPath(usb::Pipe pipe) const {
    plat::MutexLock g(lock_);
    return wire::SocketPath(path_, pipe);
}

// --- the thread ---

void UsbFront::ApplyLocked() {
    // Brings each pipe's sockets in line with its plugged flag. Unplugging closes the client and
    // listener; a plugged pipe without a listener gets one, but only while running and not
    // stopping.
    for (PipeState& p : pipes_) {
        if (!p.plugged) {
            CloseConnectionLocked(p, "closed (unplugged)");
            CloseListenerLocked(p);
        } else if (!p.listenFd.Valid() && running_ && !stopping_) {
            p.listenError.clear();
            if (!ListenLocked(p, &p.listenError)) {
                p.plugged = false;  // the control line reports it
                TraceLocked(p, "plug failed: " + p.listenError);
            }
        }
    }
}

// The busy line and a switched-off printer hold both pipes; printer offline holds only the printer
// pipe.
bool UsbFront::BusyLocked(const PipeState& p) const {
    if (p.busyLine || !printer_->Powered()) return true;
    // The display does not depend on the printer's paper, cover and errors.
    return p.pipe == usb::kPrinterPipe && printer_->State().Offline();
}

// e.g. a busy pipe with flow control off reports kStatusBusy | kStatusFlowOff.
uint16_t UsbFront::StatusLocked(const PipeState& p) const {
    uint16_t word = 0;
    if (BusyLocked(p)) word |= usb::kStatusBusy;
    if (p.flowOff) word |= usb::kStatusFlowOff;
    return word;
}

uint16_t UsbFront::InfoLocked(const PipeState& p) const {
    return p.flowCapable ? kInfoFlowCapable : kInfoDefault;
}

// Monitor lines are only collected here, under the lock; EmitMonitor passes them on. The pipe's
// own trace keeps the newest kMaxTraceKept entries.
void UsbFront::TraceLocked(PipeState& p, std::string line) {
    if (monitor) monitorLines_.push_back(std::string("usb ") + PipeName(p.pipe) + ": " + line);
    p.trace.push_back(std::move(line));
    while (p.trace.size() > kMaxTraceKept) p.trace.pop_front();
}

// The counter holds every byte, while `written` keeps only the newest kMaxWrittenKept bytes by
// erasing from the front.
void UsbFront::RecordWrittenLocked(PipeState& p, std::string_view bytes) {
    p.counts.written += bytes.size();
    p.written.append(bytes);
    if (p.written.size() > kMaxWrittenKept) p.written.erase(0, p.written.size() - kMaxWrittenKept);
}

void UsbFront::EmitMonitor() {
    std::vector<std::string> lines;
    {
        plat::MutexLock g(lock_);
        // The lines are taken under the lock so that the monitor is called without lock_ held.
        lines.swap(monitorLines_);
    }
    // `monitor` is checked again: lines collected while a monitor was set are dropped if it has
    // been cleared since.
    if (monitor) {
        for (const std::string& line : lines) monitor->Trace(line);
    }
}

void UsbFront::Run() {
    std::vector<uint8_t> buffer(kReadChunk);
    for (;;) {
        // Poll slots: 0 is the wake fd, 1 and 2 the listeners, 3 and 4 the connections of pipes 0
        // and 1.
        pollfd fds[5];
        // Connection fds and generations are snapshotted under the lock, so reads done after it is
        // released can be matched against the current connection.
        int conn[2] = {-1, -1};
        uint64_t generation[2] = {0, 0};
        int timeoutMs = kPollMs;
        std::vector<Deferred> work;
        {
            plat::MutexLock g(lock_);
            ApplyRequestsLocked();
            if (stopping_) break;
            const Clock::time_point now = Clock::now();
            // Steps run before pumps, so the answers that writes or cancellations release this
            // round are already queued when PumpLocked sends.
            for (PipeState& p : pipes_) StepLocked(p, now, &work);
            for (PipeState& p : pipes_) PumpLocked(p);
            fds[0] = {wake_.Fd(), POLLIN, 0};
            for (int i = 0; i < 2; ++i) {
                PipeState& p = pipes_[i];
                // An invalid listener gives fd -1, which poll ignores.
                fds[1 + i] = {p.listenFd.Get(), POLLIN, 0};
                short events = p.connFd.Valid() ? POLLIN : 0;
                if (p.connFd.Valid() && !p.out.empty()) events |= POLLOUT;
                conn[i] = p.connFd.Get();
                generation[i] = p.generation;
                // A pipe with nothing to wait for gets fd -1, so poll skips that slot.
                fds[3 + i] = {events ? p.connFd.Get() : -1, events, 0};
            }
            timeoutMs = NextWakeMsLocked(now);
        }
        EmitMonitor();
        if (!work.empty()) {
            // Bytes for the printer first; the answers they release go out next round.
            Finish(&work);
            // Poll is skipped while work is pending; the next round sends the answers Finish
            // queued.
            continue;
        }
        const int ready = ::poll(fds, 5, timeoutMs);
        // Any poll error other than EINTR ends the thread.
        if (ready < 0 && errno != EINTR) break;
        // A timeout or an interrupt goes straight to the next round, which re-steps flow changes
        // and held writes.
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) wake_.Clear();
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error is also handed to ReadConnection, where recv returns 0 or fails
            // and the connection is closed.
            if (conn[i] >= 0 && (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ReadConnection(i, conn[i], generation[i], buffer, &work);
            }
        }
        Finish(&work);
        {
            plat::MutexLock g(lock_);
            for (int i = 0; i < 2; ++i) {
                // Accepting after the reads lets a hang-up seen this round free the pipe before a
                // new client would be refused as busy.
                if (fds[1 + i].revents & POLLIN) AcceptLocked(pipes_[i]);
            }
        }
        EmitMonitor();
    }
    RunEnded();
    EmitMonitor();
}

// Returns the poll timeout, 0 to kPollMs: the earliest of a due flow change, a write deadline and
// a kRecheckMs recheck.
int UsbFront::NextWakeMsLocked(Clock::time_point now) const {
    Clock::time_point next = now + std::chrono::milliseconds(kPollMs);
    for (const PipeState& p : pipes_) {
        if (p.flowChanging) next = std::min(next, p.flowDue);
        if (p.write.active) {
            next = std::min(next, p.write.deadline);
            // Held by the busy state, which the printer does not announce: look again soon.
            if (!p.stall && p.write.taken < std::min(p.accept, p.write.data.size())) {
                next = std::min(next, now + std::chrono::milliseconds(kRecheckMs));
            }
        }
    }
    // Rounding up keeps poll from waking just before a due time; e.g. 2.3 ms gives 3, and a time
    // already past gives 0 after the clamp.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, kPollMs));
}

// Applies a delayed flow-control switch once it is due, then lets a held write re-check whether it
// can go.
void UsbFront::StepLocked(PipeState& p, Clock::time_point now, std::vector<Deferred>* work) {
    if (p.flowChanging && now >= p.flowDue) {
        p.flowChanging = false;
        p.flowOff = p.flowTarget;
        TraceLocked(p, std::string("flow control ") + OnOff(!p.flowOff) + " in force");
    }
    if (p.write.active) EvaluateWriteLocked(p, now, work);
}

void UsbFront::PumpLocked(PipeState& p) {
    if (!p.connFd.Valid()) return;
    // At most kInputWindow input bytes are unacknowledged at once. E.g. with a 4096-byte window,
    // 1000 unacked and 5000 queued, one 3096-byte frame is sent and the rest waits for a kAck.
    while (!p.input.empty() && p.unacked < wire::kInputWindow) {
        const size_t n = std::min(wire::kInputWindow - p.unacked, p.input.size());
        p.out += wire::MakeFrame(wire::kInput, 0, std::string_view(p.input).substr(0, n));
        p.input.erase(0, n);
        p.unacked += n;
    }
    while (!p.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n =
            ::send(p.connFd.Get(), p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p.out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            CloseConnectionLocked(p, "closed (connection lost)");
            return;
        }
    }
    // A client that lets output pile up past kMaxPendingOutput is dropped instead of growing the
    // queue further.
    if (p.out.size() > kMaxPendingOutput)
        CloseConnectionLocked(p, "closed (the client reads nothing)");
}

void UsbFront::AcceptLocked(PipeState& p) {
    // Takes at most kMaxAccept clients per round and stops when accept4 fails, which includes
    // having none left.
    for (int i = 0; i < kMaxAccept && p.listenFd.Valid(); ++i) {
        plat::UniqueFd fd(
            ::accept4(p.listenFd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) return;
        // A client that closed its pipe just now has not been seen yet: it no longer holds it.
        if (p.connFd.Valid() && !PeerAlive(p.connFd.Get()))
            CloseConnectionLocked(p, "closed by the client");
        if (p.connFd.Valid()) {
            // A second client gets one busy frame. Its fd closes when `fd` leaves scope at the
            // continue.
            const std::string busy = wire::MakeFrame(wire::kBusy, 0);
            [[maybe_unused]] ssize_t n =
                ::send(fd.Get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ++p.counts.refused;
            TraceLocked(p, "open refused (busy)");
            continue;
        }
        // A new client starts with fresh per-connection state: default read and write timeouts, no
        // cancel remembered and no transfer count.
        p.connFd = std::move(fd);
        ++p.generation;
        p.reader.Reset();
        p.input.clear();
        p.unacked = 0;
        p.inRequest = false;
        p.cancelSeq = 0;
        p.write = PendingWrite{};
        p.readMs = wire::kDefaultReadMs;
        p.writeMs = wire::kDefaultWriteMs;
        p.lastTransferred = 0;
        // The hello payload is two bytes: the protocol version, then the pipe.
        std::string hello;
        hello.push_back(static_cast<char>(wire::kVersion));
        hello.push_back(static_cast<char>(p.pipe));
        p.out = wire::MakeFrame(wire::kHello, 0, hello);
        ++p.counts.connections;
        TraceLocked(p, "open");
        // Pumping now sends the hello without waiting for the next round.
        PumpLocked(p);
    }
}

void UsbFront::ReadConnection(int index, int fd, uint64_t generation, std::vector<uint8_t>& buffer,
                              std::vector<Deferred>* work) {
    // Only this thread closes the connection, so `fd` stays valid while it reads.
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    plat::MutexLock g(lock_);
    PipeState& p = pipes_[index];
    if (generation != p.generation) return;
    // n == 0 is the client's orderly close; any error other than would-block or interrupt also
    // closes.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        CloseConnectionLocked(p, "closed by the client");
        return;
    }
    // A would-block or interrupted read brings nothing to parse.
    if (n < 0) return;
    p.reader.Feed(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    wire::Frame f;
    wire::Parse r;
    // Handles every complete frame buffered so far. A frame the handler refuses counts as bad and
    // closes the connection; any other parse result ends the loop without closing.
    while ((r = p.reader.Next(&f)) == wire::Parse::kFrame) {
        if (!HandleFrameLocked(p, f, work)) {
            r = wire::Parse::kBad;
            break;
        }
    }
    if (r == wire::Parse::kBad) CloseConnectionLocked(p, "closed (bad frame from the client)");
}

bool UsbFront::HandleFrameLocked(PipeState& p, const wire::Frame& f, std::vector<Deferred>* work) {
    // Requests need a nonzero seq, and none may arrive while a write is still unanswered. Control
    // and purge are answered at once and never set inRequest.
    const bool request =
        f.type == wire::kWrite || f.type == wire::kControl || f.type == wire::kPurge;
    // One request at a time: the client waits for each answer.
    if (request && (p.inRequest || f.seq == 0)) return false;
    switch (f.type) {
        case wire::kWrite:
            // Cleared by Finish when the write's answer is queued.
            p.inRequest = true;
            StartWriteLocked(p, f.seq, f.payload, work);
            return true;
        case wire::kControl: {
            const std::string answer =
                ControlRequestLocked(p, wire::GetU32(f.payload, 0), f.payload.substr(4));
            p.out += wire::MakeFrame(wire::kControlDone, f.seq, answer);
            return true;
        }
        case wire::kPurge:
            ++p.counts.purges;
            TraceLocked(p, "purge");
            p.out += wire::MakeFrame(wire::kPurgeDone, f.seq);
            return true;
        case wire::kCancel:
            // Remembered so that a cancel arriving before its write still marks that write, in
            // StartWriteLocked.
            p.cancelSeq = f.seq;
            if (p.write.active && p.write.seq == f.seq) {
                p.write.cancelled = true;
                EvaluateWriteLocked(p, Clock::now(), work);
            }
            return true;
        case wire::kAck: {
            const uint32_t n = wire::GetU32(f.payload, 0);
            // Acknowledging more than was sent is a protocol error, and the connection is closed.
            if (n > p.unacked) return false;
            p.unacked -= n;
            return true;
        }
        default:
            return false;  // a frame of the device's own
    }
}

void UsbFront::StartWriteLocked(PipeState& p, uint32_t seq, std::string_view data,
                                std::vector<Deferred>* work) {
    ++p.counts.writes;
    const Clock::time_point now = Clock::now();
    p.write = PendingWrite{};
    p.write.active = true;
    p.write.seq = seq;
    p.write.data.assign(data);
    // The deadline is now plus writeMs, capped at kMaxWaitMs; with writeMs 0 the write times out
    // at once unless every byte is taken in the first evaluation.
    p.write.deadline = now + std::chrono::milliseconds(std::min(p.writeMs, wire::kMaxWaitMs));
    p.write.flowOff = p.flowOff;
    p.write.cancelled = seq == p.cancelSeq;  // the cancel overtook its write
    // A forced write failure wins over not-ready; both answer at once with 0 bytes taken.
    if (p.fail & kFailWrite) {
        FinishWriteLocked(p, wire::kResultFailed, {}, work);
    } else if (p.notReady) {
        FinishWriteLocked(p, wire::kResultNotReady, {}, work);
    } else {
        EvaluateWriteLocked(p, now, work);
    }
}

void UsbFront::EvaluateWriteLocked(PipeState& p, Clock::time_point now,
                                   std::vector<Deferred>* work) {
    PendingWrite& w = p.write;
    const size_t size = w.data.size();
    // A busy printer takes nothing while flow control is on; with it off, data goes past.
    // A device that cannot switch flow control has none to hold data with: an offline
    // printer's receive buffer takes the bytes (it answers real-time requests while
    // offline); only its busy line and a switched-off printer hold them.
    const bool busy = p.flowCapable ? BusyLocked(p) : (p.busyLine || !printer_->Powered());
    // A stall holds every write; being busy holds it only while flow control is on.
    const bool held = p.stall || (busy && !p.flowOff);
    std::string bytes;
    if (!held && !w.cancelled) {
        // `accept` caps the total a write may take. E.g. with accept 8 a 20-byte write takes 8
        // bytes at once, never takes the other 12, and times out reporting 8.
        const size_t limit = std::min(p.accept, size);
        if (w.taken < limit) {
            bytes = w.data.substr(w.taken, limit - w.taken);
            w.taken = limit;
        }
    }
    // A zero-length write takes this branch at once, even while held. The bytes taken in this step
    // travel with the answer.
    if (w.taken == size) {
        FinishWriteLocked(p, wire::kResultDone, std::move(bytes), work);
    } else if (w.cancelled || now >= w.deadline) {
        FinishWriteLocked(p, wire::kResultTimeout, std::move(bytes), work);
    } else if (!bytes.empty()) {
        RecordWrittenLocked(p, bytes);
        work->push_back(Deferred{p.pipe, p.generation, std::move(bytes), {}});
    }
}

void UsbFront::FinishWriteLocked(PipeState& p, uint8_t result, std::string bytes,
                                 std::vector<Deferred>* work) {
    PendingWrite& w = p.write;
    // The answer is the result byte followed by the 32-bit count of bytes taken; the count is also
    // kept for the transferred control.
    const uint32_t taken = static_cast<uint32_t>(w.taken);
    std::string answer;
    answer.push_back(static_cast<char>(result));
    wire::PutU32(&answer, taken);
    p.lastTransferred = taken;
    if (result == wire::kResultTimeout) ++p.counts.timeouts;
    TraceLocked(p, "write " + std::to_string(w.data.size()) + " flow=" + OnOff(!w.flowOff) + ": " +
                       ResultName(result) + " " + std::to_string(taken) +
                       (w.cancelled && result == wire::kResultTimeout ? " (cancelled)" : ""));
    RecordWrittenLocked(p, bytes);
    // The Deferred carries the connection's generation, so Finish drops the answer if the client
    // has gone, but still delivers the bytes.
    work->push_back(Deferred{p.pipe, p.generation, std::move(bytes),
                             wire::MakeFrame(wire::kWriteDone, w.seq, answer)});
    // Clearing the write ends its steps in StepLocked and NextWakeMsLocked.
    w = PendingWrite{};
}

std::string UsbFront::ControlRequestLocked(PipeState& p, uint32_t code, std::string_view in) {
    ++p.counts.controls;
    const std::string head = "control " + Hex4(code, 6) + " ";
    std::string out;
    // A successful answer starts with byte 1 followed by the request's output; a failure is the
    // single byte 0.
    const auto done = [&](const std::string& what, std::string output) REQUIRES(lock_) {
        TraceLocked(p, head + what);
        return std::string(1, '\1') + output;
    };
    const auto failed = [&](const std::string& what) REQUIRES(lock_) {
        TraceLocked(p, head + what + ": failed");
        return std::string(1, '\0');
    };
    switch (code) {
        case usb::kCtlSetTimeouts: {
            // Input is 8 bytes: the read timeout, then the write timeout, in ms; the write timeout
            // applies to writes that start later.
            if ((p.fail & kFailTimeouts) || in.size() != 8) return failed("timeouts");
            p.readMs = wire::GetU32(in, 0);
            p.writeMs = wire::GetU32(in, 4);
            return done(
                "timeouts read=" + std::to_string(p.readMs) + " write=" + std::to_string(p.writeMs),
                {});
        }
        case usb::kCtlDeviceInfo: {
            if ((p.fail & kFailInfo) || !in.empty()) return failed("info");
            const uint16_t info = InfoLocked(p);
            wire::PutU16(&out, info);
            return done("info " + Hex4(info, 4), out);
        }
        case usb::kCtlStatus: {
            if ((p.fail & kFailStatus) || !in.empty()) return failed("status");
            const uint16_t status = StatusLocked(p);
            wire::PutU16(&out, status);
            return done("status " + Hex4(status, 4), out);
        }
        case usb::kCtlSetFlow: {
            // A device that is not flow-capable cannot switch it.
            if ((p.fail & kFailFlow) || in.size() != 1 || !p.flowCapable) return failed("flow");
            const bool off = in[0] != 0;
            std::string what = std::string("flow ") + OnOff(!off);
            // With no delay the switch is immediate. Otherwise a change, or any request while one
            // is pending, restarts the delay with the new target; asking for the state already in
            // force with nothing pending changes nothing.
            if (p.flowDelayMs == 0) {
                p.flowChanging = false;
                p.flowOff = off;
            } else if (off != p.flowOff || p.flowChanging) {
                p.flowChanging = true;
                p.flowTarget = off;
                p.flowDue = Clock::now() + std::chrono::milliseconds(p.flowDelayMs);
                what += " (in force after " + std::to_string(p.flowDelayMs) + " ms)";
            }
            return done(what, {});
        }
        case usb::kCtlTransferred: {
            if ((p.fail & kFailTransferred) || !in.empty()) return failed("transferred");
            // Reports the count from the last finished write on this connection, 0 right after a
            // connect.
            wire::PutU32(&out, p.lastTransferred);
            return done("transferred " + std::to_string(p.lastTransferred), out);
        }
        default:
            return failed("unknown");
    }
}

// Delivers the bytes to the printer and display without lock_ held, then queues the answers under
// the lock, so every answer follows the bytes it reports.
void UsbFront::Finish(std::vector<Deferred>* work) {
    if (work->empty()) return;
    for (const Deferred& d : *work) {
        if (d.bytes.empty()) continue;
        if (d.pipe == usb::kPrinterPipe) {
            printer_->Receive(d.bytes);
        } else {
            display_.Receive(d.bytes);
        }
    }
    {
        plat::MutexLock g(lock_);
        for (Deferred& d : *work) {
            PipeState& p = pipes_[d.pipe];
            // An answer for a connection that has since closed or been replaced is dropped; a
            // delivered one frees the pipe for the next request.
            if (d.answer.empty() || d.generation != p.generation) continue;
            p.out += d.answer;
            p.inRequest = false;
        }
        // The wake makes the thread pump the queued answers.
        WakeLocked();
    }
    work->clear();
}

// --- control lines ---

std::string UsbFront::PipeLine(const PipeState& p) const {
    // The set fail flags are listed by name, separated by commas, or shown as "none".
    std::string fail;
    const std::pair<unsigned, const char*> names[] = {
        {kFailStatus, "status"},           {kFailInfo, "info"},
        {kFailTimeouts, "timeouts"},       {kFailFlow, "flow"},
        {kFailTransferred, "transferred"}, {kFailWrite, "write"}};
    for (const auto& [bit, name] : names) {
        if (!(p.fail & bit)) continue;
        if (!fail.empty()) fail += ',';
        fail += name;
    }
    std::string flow = OnOff(!p.flowOff);
    // While a delayed switch is pending, flow shows as current>target, e.g. "on>off".
    if (p.flowChanging) flow += std::string(">") + OnOff(!p.flowTarget);
    std::string s;
    s += "plugged=" + std::string(p.plugged ? "yes" : "no");
    s += " client=" + std::string(p.connFd.Valid() ? "yes" : "no");
    s += " info=" + Hex4(InfoLocked(p), 4);
    s += " status=" + Hex4(StatusLocked(p), 4);
    s += " flow=" + flow;
    s += " busy=" + std::string(OnOff(p.busyLine));
    s += " flow-delay=" + std::to_string(p.flowDelayMs);
    // SIZE_MAX means no limit and is shown as "all".
    s += " accept=" + (p.accept == SIZE_MAX ? std::string("all") : std::to_string(p.accept));
    s += " stall=" + std::string(OnOff(p.stall));
    s += " not-ready=" + std::string(OnOff(p.notReady));
    s += " fail=" + (fail.empty() ? std::string("none") : fail);
    s += " connections=" + std::to_string(p.counts.connections);
    s += " refused=" + std::to_string(p.counts.refused);
    s += " writes=" + std::to_string(p.counts.writes);
    s += " bytes=" + std::to_string(p.counts.written);
    s += " timeouts=" + std::to_string(p.counts.timeouts);
    s += " controls=" + std::to_string(p.counts.controls);
    s += " purges=" + std::to_string(p.counts.purges);
    s += " dropped=" + std::to_string(p.counts.droppedInput);
    return s;
}

std::string UsbFront::TraceLine(const PipeState& p) const {
    if (p.trace.empty()) return "(nothing)";
    std::string s;
    // Only the last kTraceShown entries are shown, oldest first, joined with " | ".
    const size_t first = p.trace.size() > kTraceShown ? p.trace.size() - kTraceShown : 0;
    for (size_t i = first; i < p.trace.size(); ++i) {
        if (!s.empty()) s += " | ";
        s += p.trace[i];
    }
    return s;
}

std::string UsbFront::UsbLine(const std::vector<std::string>& words) {
    // Works on a lowercased copy, so every keyword is matched without regard to case.
    std::vector<std::string> w = words;
    for (std::string& word : w) word = Lower(word);
    size_t at = 1;
    int only = -1;  // both pipes
    // An optional second word limits the line to one pipe; without it, queries report both and
    // changes apply to both.
    if (w.size() > 1 && (w[1] == "printer" || w[1] == "display")) {
        only = w[1] == "printer" ? usb::kPrinterPipe : usb::kDisplayPipe;
        at = 2;
    }
    // A UniqueLock, since SyncLocked is handed the lock itself.
    plat::UniqueLock lk(lock_);
    const auto each = [&](auto query) REQUIRES(lock_) {
        if (only >= 0) return query(pipes_[only]);
        return std::string("printer: ") + query(pipes_[0]) + "; display: " + query(pipes_[1]);
    };
    // A line with no verb reports each selected pipe's state.
    if (w.size() == at)
        return each([&](const PipeState& p) REQUIRES(lock_) { return PipeLine(p); });

    const std::string usage = std::string("error: usage: ") + kHelp;
    const std::string& verb = w[at];
    const size_t args = w.size() - at - 1;
    if (verb == "trace" && args == 0) {
        return each([&](const PipeState& p) REQUIRES(lock_) { return TraceLine(p); });
    }
    if (verb == "received" && args == 0) {
        return each([&](const PipeState& p) {
            const std::string_view kept(p.written);
            // The last up to 64 kept bytes, shown in hex.
            const std::string last(kept.substr(kept.size() - std::min<size_t>(64, kept.size())));
            return std::to_string(p.counts.written) + " bytes" +
                   (last.empty() ? "" : ", last: " + ToHex(last));
        });
    }

    // The changes: parsed whole first, so that a refused line changes nothing.
    std::function<void(PipeState&)> change;
    bool on = false;
    int number = 0;
    if ((verb == "unplug" || verb == "plug") && args == 0) {
        const bool plug = verb == "plug";
        change = [this, plug](PipeState& p) REQUIRES(lock_) {
            // Plugging a plugged pipe, or unplugging an unplugged one, is a no-op and leaves no
            // trace.
            if (p.plugged == plug) return;
            p.plugged = plug;
            TraceLocked(p, plug ? "plugged" : "unplugged");
            if (!plug) {
                // A device that comes back starts afresh.
                p.flowOff = p.flowChanging = false;
            }
        };
    } else if (verb == "busy" && Switch(w, at + 1, "on", "off", &on)) {
        change = [on](PipeState& p) REQUIRES(lock_) { p.busyLine = on; };
    } else if (verb == "flow-capable" && Switch(w, at + 1, "on", "off", &on)) {
        change = [on](PipeState& p) REQUIRES(lock_) { p.flowCapable = on; };
    } else if (verb == "stall" && Switch(w, at + 1, "on", "off", &on)) {
        change = [on](PipeState& p) REQUIRES(lock_) { p.stall = on; };
    } else if (verb == "not-ready" && Switch(w, at + 1, "on", "off", &on)) {
        change = [on](PipeState& p) REQUIRES(lock_) { p.notReady = on; };
    } else if (verb == "flow-delay" && args == 1 &&
               Number(w[at + 1], 0, kMaxFlowDelayMs, &number)) {
        change = [number](PipeState& p) REQUIRES(lock_) { p.flowDelayMs = number; };
    } else if (verb == "accept" && args == 1 &&
               (w[at + 1] == "all" || Number(w[at + 1], 0, kMaxAccepted, &number, 8))) {
        // "all" is stored as SIZE_MAX, so the limit never cuts a write short.
        const size_t k = w[at + 1] == "all" ? SIZE_MAX : static_cast<size_t>(number);
        change = [k](PipeState& p) REQUIRES(lock_) { p.accept = k; };
    } else if (verb == "fail" && args == 2 && Switch(w, at + 2, "on", "off", &on)) {
        const std::string& what = w[at + 1];
        const unsigned bit = what == "status"        ? kFailStatus
                             : what == "info"        ? kFailInfo
                             : what == "timeouts"    ? kFailTimeouts
                             : what == "flow"        ? kFailFlow
                             : what == "transferred" ? kFailTransferred
                             : what == "write"       ? kFailWrite
                                                     : 0;
        // An unknown fail name gets its own usage message and changes nothing.
        if (bit == 0) {
            return "error: usage: usb fail status|info|timeouts|flow|transferred|write on|off";
        }
        change = [bit, on](PipeState& p)
                     REQUIRES(lock_) { p.fail = on ? (p.fail | bit) : (p.fail & ~bit); };
    } else {
        return usage;
    }
    // The parsed change is applied only now, to the selected pipe or both.
    for (int i = 0; i < 2; ++i) {
        if (only < 0 || only == i) change(pipes_[i]);
    }
    SyncLocked(lk);
    std::string error;
    for (const PipeState& p : pipes_) {
        // Only plug reports errors: a pipe whose listen failed has been marked unplugged again and
        // keeps its listenError.
        if (verb == "plug" && !p.plugged && !p.listenError.empty()) {
            error += (error.empty() ? "" : "; ") + p.listenError;
        }
    }
    return error.empty() ? "ok" : "error: " + error;
}

std::string UsbFront::Control(std::string_view line) {
    const std::vector<std::string> w = control::Words(line);
    // "usb" lines are handled here, "display" lines by the display, and every other line by the
    // printer.
    if (!w.empty() && Lower(w[0]) == "usb") return UsbLine(w);
    if (!w.empty() && Lower(w[0]) == "display") return display_.Control(line);
    std::string answer = printer_->Control(line);
    // A bare "help" gets the USB and display usage appended to the printer's answer.
    if (!w.empty() && Lower(w[0]) == "help" && w.size() == 1) {
        answer += std::string("; ") + kHelp + "; " + sim::Display::Help();
    }
    {
        // The printer's state may have changed what a held write waits for.
        plat::MutexLock g(lock_);
        WakeLocked();
    }
    return answer;
}

// --- observations ---

UsbFront::PipeStats UsbFront::Stats(usb::Pipe pipe) const {
    plat::MutexLock g(lock_);
    // The display pipe is at index 1 and any other pipe reads index 0; the counters are copied and
    // the live flags added.
    const PipeState& p = pipes_[pipe == usb::kDisplayPipe ? 1 : 0];
    PipeStats s = p.counts;
    s.plugged = p.plugged;
    s.listening = p.listenFd.Valid();
    s.connected = p.connFd.Valid();
    s.writePending = p.write.active;
    s.info = InfoLocked(p);
    s.status = StatusLocked(p);
    return s;
}

std::vector<std::string> UsbFront::PipeTrace(usb::Pipe pipe) const {
    plat::MutexLock g(lock_);
    const PipeState& p = pipes_[pipe == usb::kDisplayPipe ? 1 : 0];
    return {p.trace.begin(), p.trace.end()};
}

std::string UsbFront::Written(usb::Pipe pipe) const {
    plat::MutexLock g(lock_);
    return pipes_[pipe == usb::kDisplayPipe ? 1 : 0].written;
}

}  // namespace sim
