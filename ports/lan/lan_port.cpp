/*
 * Implements the network port driver on top of SessionPort. OpenSession builds a Session that
 * reserves the address, connects and runs an input thread and an output thread. PortOpen adds
 * per-registration checks and the failed-open list. Session state (connection_, status_, conn_,
 * inputCount_, stop_) sits under lock_ and is shared by both threads, the status hub's thread and
 * callers; changes are announced on cv_, wakeFd_ and the clock waiters. The connection is passed
 * around as a shared_ptr, so a thread holding a copy keeps the descriptor while conn_ is reset.
 * Totals live on the port and add up across sessions.
 */
#include "ports/lan/lan_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/ascii.h"
#include "platform/sync/mutex.h"
#include "platform/trace/trace.h"
#include "ports/lan/address_table.h"
#include "ports/lan/net.h"
#include "ports/lan/settings.h"
#include "ports/lan/status_hub.h"
#include "ports/output_pump.h"
#include "posframe/svcbase.h"

namespace {

// OpenSession's answer for a printer that cannot be reached: PortOpen then succeeds and
// keeps the service object on the failed-open list.
constexpr LONG kUnreachable = -1;

constexpr int kConnectDrainMs = 100;  // stale bytes of an earlier session are dropped
constexpr int kReceiveBuffer = 16384;
constexpr int kInputPollMs = 100;
constexpr int kStartWaitMs = 5000;  // bounds Open's wait for the input thread

// TCP keep-alive finds a printer that vanished without a word while nothing is sent;
// probing below the data stream puts no byte into what the printer prints.
void SetOptions(int fd, DWORD outputBuf) {
    // The send buffer takes the piece size. Keep-alive starts probing after 30 s idle, probes
    // every 5 s and gives up after 3 unanswered probes, about 45 s in all.
    const int sndbuf = static_cast<int>(outputBuf), rcvbuf = kReceiveBuffer, on = 1;
    const int idle = 30, interval = 5, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // Without Nagle's delay each piece goes out as soon as it is written.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

// One opening of the port: owns the address reservation, the status channel, the connection and
// both threads. Stop, run by the destructor at the latest, undoes all of them.
class CLanPort::Session : public ports::PortSession, public ports::OutputTransport {
  public:
    Session(lan::Settings settings, ports::CallbackGate& gate, Totals& totals)
        : settings_(std::move(settings)), gate_(gate), totals_(totals) {}
    ~Session() override { Stop(); }

    // Reserves the address, connects and starts the threads. PD_OK, PD_E_INUSE,
    // PD_E_NOPORT, PD_E_OPEN or kUnreachable.
    LONG Open() {
        // Reserving comes first, so a second opener anywhere fails before any connection attempt.
        // From here on every failure leaves reserved_ set, and the Stop in the destructor frees
        // the entry.
        const LONG rc = lan::AddressTable::Reserve(settings_.host);
        if (rc != PD_OK) {
            KAVRO_TRACE_LINE(kLan, "%s: the address is held by another process (%ld)",
                             settings_.host.c_str(), static_cast<long>(rc));
            return rc;
        }
        reserved_ = true;
        if (!stopFd_.Valid() || !wakeFd_.Valid()) return PD_E_OPEN;
        if (!lan::Resolve(settings_.host, &addr_)) {
            KAVRO_TRACE_LINE(kLan, "%s: the name does not resolve", settings_.host.c_str());
            return kUnreachable;
        }
        int error = 0;
        plat::UniqueFd fd =
            lan::ConnectTcp(addr_, kDataPort, kConnectTimeoutMs, stopFd_.Fd(), &error);
        if (!fd.Valid()) {
            KAVRO_TRACE_LINE(kLan, "%s: no connection to port %d: %s", settings_.host.c_str(),
                             kDataPort, plat::ErrnoText(error).c_str());
            // Only EADDRINUSE is a hard error. Every other connect failure becomes kUnreachable,
            // which PortOpen turns into PD_OK plus the failed-open list.
            return error == EADDRINUSE ? PD_E_INUSE : kUnreachable;
        }
        KAVRO_TRACE_LINE(kLan, "%s: connected", settings_.host.c_str());
        SetOptions(fd.Get(), settings_.outputBuf);
        if (plat::WaitFd(fd.Get(), POLLIN, -1, plat::SteadyNowMs() + kConnectDrainMs) ==
            plat::WaitResult::kReady) {
            char stale[20];
            ::recv(fd.Get(), stale, sizeof stale, MSG_DONTWAIT);
        }
        {
            plat::MutexLock g(lock_);
            // connection_ 0 means connected. The output thread only sends while it is 0.
            conn_ = std::make_shared<plat::UniqueFd>(std::move(fd));
            connection_ = 0;
        }
        ++totals_.connects;
        channel_ = lan::StatusHub::Instance().Add(addr_, [this](int state) { OnStatus(state); });
        {
            plat::MutexLock g(lock_);
            // Seeding status_ from the channel lets the first WritePiece already hold back for an
            // offline printer.
            status_ = channel_->State();
        }
        StartThread([this] { InputLoop(); });
        StartThread([this] { ports::RunOutputLoop(queue, gate_, *this, Policy()); });
        // The opening's PowerReport reaches the registration that opened the port, and
        // only it: the port is open once the input thread has made it.
        plat::UniqueLock lk(lock_);
        // The wait is bounded, and Open answers PD_OK even when it times out.
        cv_.wait_for(lk, std::chrono::milliseconds(kStartWaitMs),
                     [&]() REQUIRES(lock_) { return started_; });
        return PD_OK;
    }

    // Idempotent through stopped_. Everything that may block is woken first, then the hub callback
    // is removed, then the threads are joined. Only after the joins are the connection released
    // and the address freed, so a new opener cannot reserve it while a thread still runs.
    void Stop() override {
        {
            plat::MutexLock g(lock_);
            if (stopped_) return;
            stopped_ = stop_ = true;
        }
        stopFd_.Signal();
        wakeFd_.Signal();
        cv_.notify_all();
        queue.Stop();
        NotifyClockWaiters(true);
        if (channel_) lan::StatusHub::Instance().Remove(channel_);
        JoinThreads();
        {
            plat::MutexLock g(lock_);
            conn_.reset();
            connection_ = -1;
        }
        if (reserved_) lan::AddressTable::Free(settings_.host);
    }

    // PD_OK at once while the link is up. Otherwise waits up to kNoPowerWaitMs for recovery or
    // stop.
    LONG OutputAllowed(const char*, size_t) override {
        {
            plat::MutexLock g(lock_);
            if (!DownLocked()) return PD_OK;
        }
        // Inside a callback the wait would hold up the driver's own input.
        if (OnOwnThread()) return PD_E_NOPOWER;
        WaitOnClock(lock_, kNoPowerWaitMs,
                    [&]() REQUIRES(lock_) { return stop_ || !DownLocked(); });
        plat::MutexLock g(lock_);
        // The wait gives no result, so the state is read again under the lock.
        return stop_ || DownLocked() ? PD_E_NOPOWER : PD_OK;
    }

    DWORD OutputBuf() const { return settings_.outputBuf; }
    const std::string& Host() const { return settings_.host; }

    // The three fields are copied under one lock so they agree with each other.
    void States(Counters* c) const {
        plat::MutexLock g(lock_);
        c->holding = holding_;
        c->connection = connection_;
        c->status = status_;
    }

    // --- OutputTransport (the output thread) ---
    long WritePiece(const ports::OutputBlock&, const char* data, size_t length) override {
        // One send's time: a millisecond per byte and half a second; waiting for the
        // printer to come online again is taken off it.
        const int limitMs = static_cast<int>(std::min<size_t>(length, 600000)) + 500;
        // A 4096-byte piece gets 4596 ms. Length is capped at 600000, so the limit stays at or
        // below 600500 and fits an int. The deadline is fixed before any hold.
        const uint64_t deadline = plat::SteadyNowMs() + static_cast<uint64_t>(limitMs);
        std::shared_ptr<plat::UniqueFd> conn;
        {
            plat::UniqueLock lk(lock_);
            // holding_ is what Stats reports while the block waits for the printer to leave
            // offline.
            if (status_ == lan::kStatusOffline) {
                holding_ = true;
                cv_.wait_until(
                    lk, std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs),
                    [&]() REQUIRES(lock_) { return stop_ || status_ != lan::kStatusOffline; });
                holding_ = false;
            }
            if (stop_) return -1;
            // Returning 0 is an attempt that moved nothing; the output loop counts these toward
            // PortError.
            if (status_ == lan::kStatusOffline || connection_ != 0 || !conn_) {
                ++totals_.stalled;
                return 0;
            }
            // A copy of the pointer keeps the descriptor open for this send even if Drop resets
            // conn_ meanwhile.
            conn = conn_;
        }
        int error = 0;
        const size_t sent =
            lan::SendUntil(conn->Get(), data, length, deadline, stopFd_.Fd(), &error);
        // A partial send counts as a piece; only a send of zero bytes counts as stalled.
        ++(sent > 0 ? totals_.pieces : totals_.stalled);
        if (sent < length)
            KAVRO_TRACE_LINE(kLan, "%s: sent %zu of %zu bytes%s%s", settings_.host.c_str(), sent,
                             length, error ? ": " : "",
                             error ? plat::ErrnoText(error).c_str() : "");
        totals_.bytes += sent;
        // -1 comes only from a stop.
        return static_cast<long>(sent);
    }
    uint64_t InputCount() override {
        plat::MutexLock g(lock_);
        return inputCount_;
    }
    // Also wakes when the connection is not 0, so a lost link does not keep the output thread
    // waiting for a reply the whole time.
    void AwaitInput(uint64_t since, DWORD ms) override {
        WaitOnClock(lock_, ms, [&]() REQUIRES(lock_) {
            return stop_ || inputCount_ > since || connection_ != 0;
        });
    }

  private:
    // Pieces are OutputBuf bytes; the pause between retries is the configured timeout.
    ports::OutputPolicy Policy() const {
        ports::OutputPolicy p;
        p.pieceSize = settings_.outputBuf;
        p.retry.errorAtAttempt = kAttemptsBeforeError;
        p.retry.pauseMs = settings_.timeout;
        p.awaitReplyMs = 1000;
        p.zeroTagAfterError = true;
        return p;
    }

    // Down covers a lost connection (2) and a silent printer, even while the socket is still open.
    bool DownLocked() const REQUIRES(lock_) {
        return connection_ == 2 || status_ == lan::kStatusSilent;
    }

    // The hub's thread.
    void OnStatus(int state) EXCLUDES(lock_) {
        {
            // Runs on the hub's thread. The wakes below go out after the lock is released and
            // reach the held WritePiece, the input loop and the clock waits.
            plat::MutexLock g(lock_);
            if (status_ != state)
                KAVRO_TRACE_LINE(kLan, "%s: status %d (was %d)", settings_.host.c_str(), state,
                                 status_);
            status_ = state;
        }
        cv_.notify_all();
        wakeFd_.Signal();
        NotifyClockWaiters();
    }

    // Ends the connection; with `readFirst` what the printer still sent is delivered.
    void Drop(const std::shared_ptr<plat::UniqueFd>& conn, bool readFirst) EXCLUDES(lock_) {
        // Reads one more chunk of up to 4096 bytes without blocking. Only data already waiting is
        // delivered.
        if (readFirst) {
            char buf[4096];
            const ssize_t n = ::recv(conn->Get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) Deliver(buf, static_cast<size_t>(n));
        }
        ::shutdown(conn->Get(), SHUT_RDWR);
        bool changed;
        {
            plat::MutexLock g(lock_);
            // conn_ is reset only if it is still this connection, so a newer one is kept.
            if (conn_ == conn) conn_.reset();
            // PowerReport(PD_PS_OFF) goes out once per loss. A second Drop while already down
            // reports nothing.
            changed = connection_ != 2;
            connection_ = 2;
        }
        if (changed) {
            KAVRO_TRACE_LINE(kLan, "%s: connection lost%s", settings_.host.c_str(),
                             readFirst ? " (the printer stopped answering its status)" : "");
            cv_.notify_all();
            NotifyClockWaiters();
            ports::ReportPower(gate_, PD_PS_OFF);
        }
    }

    // A dotted address is never looked up again. A name is resolved on every attempt, and the
    // status channel moves with a changed address.
    bool Reconnect() EXCLUDES(lock_) {
        in_addr addr = addr_;
        if (!lan::IsDotted(settings_.host)) {
            // A host name may have moved; looked up on this thread, outside every lock.
            if (!lan::Resolve(settings_.host, &addr)) return false;
            if (addr.s_addr != addr_.s_addr) {
                addr_ = addr;
                channel_->SetAddress(addr);
            }
        }
        int error = 0;
        plat::UniqueFd fd =
            lan::ConnectTcp(addr, kDataPort, kConnectTimeoutMs, stopFd_.Fd(), &error);
        if (!fd.Valid()) {
            KAVRO_TRACE_LINE(kLan, "%s: reconnect failed: %s", settings_.host.c_str(),
                             plat::ErrnoText(error).c_str());
            return false;
        }
        KAVRO_TRACE_LINE(kLan, "%s: reconnected", settings_.host.c_str());
        SetOptions(fd.Get(), settings_.outputBuf);
        {
            plat::MutexLock g(lock_);
            // Stop may have begun during the connect. The new descriptor is then released at the
            // end of this scope and the state stays down.
            if (stop_) return false;
            conn_ = std::make_shared<plat::UniqueFd>(std::move(fd));
            connection_ = 0;
        }
        ++totals_.connects;
        channel_->ConnectionMade();
        cv_.notify_all();
        NotifyClockWaiters();
        // The state is updated before the report, so a callback reacting to it already sees the
        // port connected.
        ports::ReportPower(gate_, PD_PS_ONLINE);
        return true;
    }

    // The count rises only after the data went through the gate, so AwaitInput wakes after
    // delivery.
    void Deliver(const char* data, size_t length) EXCLUDES(lock_) {
        ports::DeliverInput(gate_, reinterpret_cast<const BYTE*>(data), length);
        {
            plat::MutexLock g(lock_);
            ++inputCount_;
        }
        NotifyClockWaiters();
    }

    // The opening's report is made here, before started_, which is what releases Open's wait.
    void InputLoop() {
        ports::ReportPower(gate_, PD_PS_ONLINE);  // the connection made by Open
        {
            plat::MutexLock g(lock_);
            started_ = true;
        }
        cv_.notify_all();
        std::vector<char> buf(4096);
        uint64_t nextAttempt = 0;
        // Attempts are at least kReconnectPauseMs apart; with inputSleep at 50 the pause is 100
        // ms.
        const uint64_t pause = std::max<uint64_t>(settings_.inputSleep, kReconnectPauseMs);
        for (;;) {
            int connection, status;
            std::shared_ptr<plat::UniqueFd> conn;
            {
                plat::MutexLock g(lock_);
                if (stop_) return;
                connection = connection_;
                status = status_;
                conn = conn_;
            }
            // A connected printer that went silent is dropped, and its last bytes are read first.
            if (connection == 0 && conn && status == lan::kStatusSilent) {
                Drop(conn, true);  // the printer stopped answering: treat it as gone
                continue;
            }
            if (connection != 0 || !conn) {
                const uint64_t now = plat::SteadyNowMs();
                // No reconnect while the printer is silent. After a failed attempt the next waits
                // until pause has passed.
                if (status != lan::kStatusSilent && now >= nextAttempt) {
                    if (!Reconnect()) nextAttempt = plat::SteadyNowMs() + pause;
                    continue;
                }
                // Reaching here while not silent means now < nextAttempt, so the difference cannot
                // wrap. With 70 ms left the wait is 70; it never exceeds kInputPollMs.
                const uint64_t wait =
                    status == lan::kStatusSilent ? kInputPollMs : nextAttempt - now;
                plat::WaitFd(wakeFd_.Fd(), POLLIN, -1,
                             plat::SteadyNowMs() + std::min<uint64_t>(wait, kInputPollMs));
                // Cleared after waking, so the next wait blocks until a new signal.
                wakeFd_.Clear();
                continue;
            }
            // A timeout or a wake just loops, so stop and status are read again.
            if (plat::WaitFd(conn->Get(), POLLIN, wakeFd_.Fd(),
                             plat::SteadyNowMs() + kInputPollMs) != plat::WaitResult::kReady) {
                wakeFd_.Clear();
                continue;
            }
            // 0 means the printer closed. EAGAIN, EWOULDBLOCK and EINTR are retried on the next
            // pass; any other error drops the connection.
            const ssize_t n = ::recv(conn->Get(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                Deliver(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Drop(conn, false);  // the printer closed the connection, or it broke
            }
        }
    }

    const lan::Settings settings_;
    ports::CallbackGate& gate_;
    Totals& totals_;
    in_addr addr_{};
    // Stop frees the address only when this Open took it.
    bool reserved_ = false;
    std::shared_ptr<lan::StatusHub::Channel> channel_;
    plat::WakeFd stopFd_;  // signalled once, at Stop
    plat::WakeFd wakeFd_;  // the input thread: state changed

    mutable plat::Mutex lock_;
    plat::CondVar cv_;
    bool stop_ GUARDED_BY(lock_) = false;
    bool stopped_ GUARDED_BY(lock_) = false;
    bool started_ GUARDED_BY(lock_) = false;  // the input thread made the opening's report
    int connection_ GUARDED_BY(lock_) = -1;
    // Starts as online until Open copies the channel's state.
    int status_ GUARDED_BY(lock_) = lan::kStatusOnline;
    std::shared_ptr<plat::UniqueFd> conn_ GUARDED_BY(lock_);
    uint64_t inputCount_ GUARDED_BY(lock_) = 0;
    bool holding_ GUARDED_BY(lock_) = false;
};

CLanPort::~CLanPort() {
    Shutdown();
}

// The cast relies on the current session being one made by OpenSession.
std::shared_ptr<CLanPort::Session> CLanPort::Lan() const {
    return std::static_pointer_cast<Session>(Current());
}

// A failed Open destroys s here, and its Stop frees the reservation. kUnreachable passes through
// to PortOpen.
LONG CLanPort::OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions&,
                           std::shared_ptr<ports::PortSession>* session) {
    lan::Settings settings;
    LONG rc = lan::ReadSettings(deviceName, svc, &settings);
    if (rc != PD_OK) return rc;
    auto s = std::make_shared<Session>(std::move(settings), gate_, totals_);
    rc = s->Open();
    if (rc != PD_OK) return rc;
    *session = std::move(s);
    return PD_OK;
}

// A registration to an already open port must name the same host (else PD_E_OPEN) and the same
// OutputBuf (else PD_E_NOPORT).
LONG CLanPort::PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) {
    if (!deviceName || !svc || options.readSize < 1) return PD_E_PARAM;
    lan::Settings settings;
    LONG rc = lan::ReadSettings(deviceName, svc, &settings);
    if (rc != PD_OK) return rc;
    if (auto s = Lan()) {
        // A registration joins the open connection only for the printer it is made to.
        if (!plat::EqualsNoCase(s->Host(), settings.host)) return PD_E_OPEN;
        if (s->OutputBuf() != settings.outputBuf) return PD_E_NOPORT;
    }
    rc = SessionPort::PortOpen(deviceName, svc, options);
    // The list lock is taken only after the open returned, so it is never held across a connect.
    plat::MutexLock g(failedLock_);
    auto it = std::find(failed_.begin(), failed_.end(), svc);
    // For example, a first open to an unreachable printer answers PD_OK and lists svc; a later
    // successful open removes it.
    if (rc == kUnreachable) {
        if (it == failed_.end()) failed_.push_back(svc);
        return PD_OK;
    }
    if (rc == PD_OK && it != failed_.end()) failed_.erase(it);
    return rc;
}

bool CLanPort::Failed(CSvcBase* svc) const {
    plat::MutexLock g(failedLock_);
    return std::find(failed_.begin(), failed_.end(), svc) != failed_.end();
}

LONG CLanPort::PortClose(CSvcBase* svc) {
    {
        plat::MutexLock g(failedLock_);
        auto it = std::find(failed_.begin(), failed_.end(), svc);
        // A failed registration never reached SessionPort, so its close is answered here; a null
        // svc always goes on to SessionPort.
        if (svc && it != failed_.end()) {
            failed_.erase(it);
            return PD_OK;
        }
    }
    return SessionPort::PortClose(svc);
}

LONG CLanPort::PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc,
                              int priority, int flowMode, LONG completionTag, int awaitReply) {
    if (svc && Failed(svc)) {
        // The error callback runs on the caller's thread with the caller's errorTag.
        svc->PortError(errorTag);
        return PD_OK;
    }
    return SessionPort::PortOutputData(data, length, errorTag, svc, priority, flowMode,
                                       completionTag, awaitReply);
}

LONG CLanPort::ClearOutputBuffer(CSvcBase* svc, int purgeDevice) {
    if (svc && Failed(svc)) return PD_OK;
    return SessionPort::ClearOutputBuffer(svc, purgeDevice);
}

LONG CLanPort::ClearCommInputBuffer() const {
    return Lan() ? PD_OK : PD_E_NOTOPEN;
}

// The counters add up across openings. Without a session the state fields keep their defaults of
// -1 and false.
CLanPort::Counters CLanPort::Stats() const {
    Counters c;
    c.pieces = totals_.pieces;
    c.bytes = totals_.bytes;
    c.stalled = totals_.stalled;
    c.connects = totals_.connects;
    if (auto s = Lan()) s->States(&c);
    return c;
}
