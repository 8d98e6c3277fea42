/*
 * Runs one status poller for the whole process: a single UDP socket and one thread serve every
 * printer channel that drivers register. Add starts the thread for the first channel, and Remove
 * of the last one stops and joins it, then closes the socket. Each round sends the fixed request
 * to every channel's address. It collects answers for kAnswerWindowMs, updates each channel's
 * state, and calls listeners outside lock_, with late answers drained until kRoundMs. When the
 * socket cannot be bound, every channel drops to kStatusNone and binding is retried after
 * kBindRetryMs.
 */
#include "ports/lan/status_hub.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/sync/mutex.h"
#include "posframe/reginfo.h"

namespace lan {

namespace {

// The local port: the product setting "StatusLocalPort" (0 = any free port), else the
// status port itself.
uint16_t ConfiguredLocalPort() {
    // No device name is given; the key is opened explicitly below, from the product key and the
    // primary configuration.
    CRegistryInfo reg(std::string(), 0, FALSE);
    DWORD port = StatusHub::kDefaultLocalPort;
    if (reg.Open(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig())) {
        DWORD v = 0;
        // A value above 0xFFFF is ignored and the default is kept; 0 lets bind pick any free port.
        if (reg.GetDWORD("StatusLocalPort", &v, CRegistryInfo::kOpenedKey) && v <= 0xFFFF) port = v;
        reg.Close();
    }
    return static_cast<uint16_t>(port);
}

}  // namespace

const std::string& StatusHub::Request() {
    static const std::string request("KAVROQ\x03\x00\x00\x10\x00\x00\x00\x00", 14);
    return request;
}

StatusHub& StatusHub::Instance() {
    static StatusHub* hub = new StatusHub;  // never destroyed: drivers may outlive statics
    return *hub;
}

void StatusHub::Channel::SetAddress(const in_addr& addr) {
    StatusHub& hub = Instance();
    plat::MutexLock g(hub.lock_);
    addr_ = addr.s_addr;
}

void StatusHub::Channel::ConnectionMade() {
    StatusHub& hub = Instance();
    plat::MutexLock g(hub.lock_);
    failures_ = 0;
}

std::shared_ptr<StatusHub::Channel> StatusHub::Add(const in_addr& printer, Listener listener) {
    auto c = std::make_shared<Channel>();
    c->listener_ = std::move(listener);
    c->addr_ = printer.s_addr;
    plat::MutexLock life(lifecycle_);
    {
        plat::MutexLock g(lock_);
        // A channel added while the thread runs without a bound socket joins the others in
        // kStatusNone, instead of claiming online.
        if (!socket_.Valid() && thread_.joinable()) c->state_ = kStatusNone;
        channels_.push_back(c);
        // Clears the stop flag a Remove may have set. Remove holds lifecycle_ until its join
        // finishes, so this never races a stopping thread.
        stop_ = false;
    }
    if (!thread_.joinable()) {
        // The first round binds; until then the channel has no information.
        c->state_ = kStatusOnline;
        thread_ = std::thread([this] { Run(); });
    }
    // Interrupts the thread's current wait: a bind retry happens at once, and Receive just clears
    // the signal and keeps waiting.
    wake_.Signal();
    return c;
}

// callLock_ is held while the channel is erased, so a Notify already calling listeners finishes
// first. Any later Notify finds the channel absent and never calls its listener.
void StatusHub::Remove(const std::shared_ptr<Channel>& channel) {
    if (!channel) return;
    plat::MutexLock life(lifecycle_);
    bool last;
    {
        plat::MutexLock calls(callLock_);
        plat::MutexLock g(lock_);
        channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
        last = channels_.empty();
        if (last) stop_ = true;
    }
    if (!last) return;
    wake_.Signal();
    // Joined without lock_ held, because the thread takes lock_ on every loop to read stop_.
    if (thread_.joinable()) thread_.join();
    plat::MutexLock g(lock_);
    socket_.Reset();
    localPort_ = 0;
    // Cleared so the next thread started by Add does not begin already woken.
    wake_.Clear();
}

uint16_t StatusHub::LocalPort() const {
    plat::MutexLock g(lock_);
    return localPort_;
}

// Binds on all interfaces; getsockname reads back the actual port when the configured port is 0.
bool StatusHub::TryBind() {
    const uint16_t port = ConfiguredLocalPort();
    plat::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return false;
    socklen_t len = sizeof sa;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
    plat::MutexLock g(lock_);
    socket_ = std::move(fd);
    localPort_ = ntohs(sa.sin_port);
    return true;
}

// exchange both sets the new state and reports the old one, so only a real change is queued.
void StatusHub::SetState(Channel& c, int state, std::vector<std::pair<Channel*, int>>* changes) {
    if (c.state_.exchange(state) != state) changes->emplace_back(&c, state);
}

// Listeners run under callLock_ only, never under lock_. A queued change is delivered only if the
// channel is still registered and still holds that state, so a superseded change is dropped.
void StatusHub::Notify(const std::vector<std::pair<Channel*, int>>& changes) {
    if (changes.empty()) return;
    plat::MutexLock calls(callLock_);
    std::vector<std::shared_ptr<Channel>> live;
    {
        plat::MutexLock g(lock_);
        live = channels_;
    }
    for (const auto& [c, state] : changes) {
        const bool present =
            std::any_of(live.begin(), live.end(), [c = c](const auto& p) { return p.get() == c; });
        // The latest state: a change queued before another is not repeated stale.
        if (present && c->State() == state && c->listener_) c->listener_(state);
    }
}

void StatusHub::SetAll(int state) {
    std::vector<std::pair<Channel*, int>> changes;
    {
        plat::MutexLock g(lock_);
        for (auto& c : channels_) SetState(*c, state, &changes);
    }
    Notify(changes);
}

// Returns false only when stop_ is set. A timeout or a wait error ends the wait and returns true.
// An answer counts only if its source matches a channel's address and its length is exactly
// kAnswerSize; a right source with a wrong size leaves good_ false. With count false, datagrams
// are read and thrown away.
bool StatusHub::Receive(uint64_t deadlineMs, bool count) {
    for (;;) {
        int sock;
        {
            plat::MutexLock g(lock_);
            if (stop_) return false;
            sock = socket_.Get();
        }
        const plat::WaitResult r = plat::WaitFd(sock, POLLIN, wake_.Fd(), deadlineMs);
        if (r == plat::WaitResult::kTimedOut || r == plat::WaitResult::kError) return true;
        if (r == plat::WaitResult::kCancelled) {
            wake_.Clear();  // woken: the loop looks at stop_
            continue;
        }
        for (;;) {
            unsigned char buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (!count) continue;  // late answers of an earlier round
            plat::MutexLock g(lock_);
            for (auto& c : channels_) {
                if (c->addr_ != from.sin_addr.s_addr) continue;  // another source: ignored
                if (static_cast<size_t>(n) == kAnswerSize) {
                    c->good_ = true;
                    c->offline_ = (buf[kOfflineByte] & kOfflineBit) != 0;
                }
            }
        }
    }
}

// good_ is reset before the requests go out, so only answers from this round can mark a channel as
// answered.
void StatusHub::Round() {
    const uint64_t start = plat::SteadyNowMs();
    std::vector<std::shared_ptr<Channel>> round;
    int sock;
    {
        plat::MutexLock g(lock_);
        round = channels_;
        sock = socket_.Get();
        for (auto& c : round) c->good_ = false;
    }
    const std::string& request = Request();
    for (auto& c : round) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPrinterPort);
        {
            plat::MutexLock g(lock_);
            to.sin_addr.s_addr = c->addr_;
        }
        // A request that does not go out counts as an unanswered round.
        ::sendto(sock, request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Stopped while waiting: no states are changed or reported.
    if (!Receive(start + kAnswerWindowMs, true)) return;
    std::vector<std::pair<Channel*, int>> changes;
    {
        plat::MutexLock g(lock_);
        for (auto& c : round) {
            if (c->good_) {
                c->failures_ = 0;
                SetState(*c, c->offline_ ? kStatusOffline : kStatusOnline, &changes);
            } else if (++c->failures_ >= kSilentRounds) {
                c->failures_ = kSilentRounds;
                SetState(*c, kStatusSilent, &changes);
            } else if (c->state_ == kStatusNone) {
                SetState(*c, kStatusOnline, &changes);  // a socket again: no answer yet
            }
        }
    }
    Notify(changes);
    // Keeps the round to kRoundMs, discarding answers that arrive late.
    Receive(start + kRoundMs, false);
}

void StatusHub::Run() {
    for (;;) {
        bool haveSocket;
        {
            plat::MutexLock g(lock_);
            if (stop_) return;
            haveSocket = socket_.Valid();
        }
        // A failed bind leaves socket_ invalid, so every loop retries binding until it succeeds or
        // the hub is stopped.
        if (!haveSocket && !TryBind()) {
            SetAll(kStatusNone);
            plat::WaitFd(wake_.Fd(), POLLIN, -1, plat::SteadyNowMs() + kBindRetryMs);
            wake_.Clear();
            continue;
        }
        Round();
    }
}

}  // namespace lan
