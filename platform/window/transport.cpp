/*
 * Carries window messages between processes of the same user over Unix datagram sockets, one bound
 * by each process in a private folder and named by its pid. A single Endpoint owns the socket, an
 * eventfd and a receiver thread. The thread checks the sender's credentials on each datagram,
 * turns posts and sends into queue entries, completes waiting SendRecords from replies and removes
 * queued sends on cancel. Sends awaiting a reply sit in the pending table. While any exist, or
 * replies wait to be retried, the thread also wakes every 100 ms. It fails sends whose target
 * window or endpoint is gone and retries replies that met a full peer queue. Both tables are
 * guarded by the hub mutex.
 */
#include "platform/window/transport.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/section/section.h"
#include "platform/window/table.h"

namespace plat::win {
namespace {

constexpr int kLivenessMs = 100;       // how often waiting sends check their target
constexpr long kSendWaitUs = 500'000;  // longest wait for room in a full peer queue

// The target pid and window are kept so CheckPending can tell whether that process still owns the
// window.
struct Pending {
    std::shared_ptr<SendRecord> rec;
    uint32_t pid;
    HWND hwnd;
};

// Sends of this process waiting for a reply (hub locked). Never destroyed: threads
// may still look at it while the process exits.
struct PendingTable {
    std::unordered_map<uint64_t, Pending> map;
    uint64_t nextSeq = 1;
};
PendingTable& Pendings() REQUIRES(plat::g_waitHub) {
    static auto* table = new PendingTable();
    return *table;
}

// Stored only after the receiver thread starts and reset to -1 before it is stopped. Wake ignores
// -1, so other threads then wake nothing.
std::atomic<int> g_wakeFd{-1};

// Replies whose sender's socket queue was full, retried by the receiver thread while the
// sender's endpoint exists (hub locked). Never destroyed, as Pendings.
constexpr size_t kMaxRetriedReplies = 10000;
struct RetryReply {
    uint32_t pid;
    Wire w;
};
std::vector<RetryReply>& RetriedReplies() REQUIRES(plat::g_waitHub) {
    static auto* list = new std::vector<RetryReply>();
    return *list;
}

void Wake(int fd) {
    if (fd < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;  // the counter is already non-zero when this fails: the wake is pending
}

// Wire status 0 is Delivered and 2 is TimedOut. Any other value, including 1 from StatusToWire for
// NotDelivered, reads as NotDelivered.
SendStatus StatusFromWire(uint32_t s) {
    switch (s) {
        case 0:
            return SendStatus::Delivered;
        case 2:
            return SendStatus::TimedOut;
        default:
            return SendStatus::NotDelivered;
    }
}

uint32_t StatusToWire(SendStatus s) {
    switch (s) {
        case SendStatus::Delivered:
            return 0;
        case SendStatus::TimedOut:
            return 2;
        default:
            return 1;
    }
}

class Endpoint {
  public:
    static Endpoint& Get() {
        static Endpoint endpoint;
        return endpoint;
    }
    // False when any setup step failed. Since Get constructs the endpoint once, that lasts for the
    // process's life, and TransportSend returns ENOTCONN.
    bool ok() const { return fd_ >= 0 && thread_ != nullptr; }
    int fd() const { return fd_; }

  private:
    Endpoint();
    ~Endpoint();
    void Run();
    void Drain();
    void Handle(const Wire& w, uint32_t senderPid);
    void CheckPending();
    void RetryReplies();

    int fd_ = -1;
    int efd_ = -1;
    pid_t pid_ = 0;
    std::string path_;  // the bound socket, removed at the end
    std::atomic<bool> stop_{false};
    std::thread* thread_ = nullptr;
};

Endpoint::Endpoint() : pid_(::getpid()) {
    // What the receiver thread uses must outlive it: construct it first.
    {
        // Constructing these statics, and the table through TableOwner(0), before the Endpoint
        // static completes means the table is destroyed only after the Endpoint destructor has
        // joined the receiver thread.
        plat::UniqueLock lk(plat::g_waitHub);
        (void)Pendings();
        (void)RetriedReplies();
        (void)LocalWindowsLocked();
    }
    (void)TableOwner(0);

    // The socket lives in the user's private folder: nobody else can take its name first
    // or send to it.
    std::string folder, error;
    sockaddr_un addr;
    socklen_t len = 0;
    if (!EnsureIpcFolder(&folder, &error)) {
        std::fprintf(stderr,
                     "kavro-opos: windows of this process are not reachable from "
                     "others: %s\n",
                     error.c_str());
        return;
    }
    len = EndpointAddress(static_cast<uint32_t>(pid_), &addr);
    if (len == 0) {
        std::fprintf(stderr,
                     "kavro-opos: windows of this process are not reachable from "
                     "others: folder name %s too long for a socket\n",
                     folder.c_str());
        return;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    // Bounds a blocking sendto to a full peer queue at 500 ms. It then fails with EWOULDBLOCK,
    // which TransportSend reports as EAGAIN.
    timeval tv{0, kSendWaitUs};
    ::unlink(addr.sun_path);  // left by an ended process that had our pid
    // SO_PASSCRED makes the kernel attach the sender's credentials to each received datagram.
    // Drain drops datagrams that have none.
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        int err = errno;
        std::fprintf(stderr,
                     "kavro-opos: windows of this process are not reachable from "
                     "others: bind %s: %s\n",
                     addr.sun_path, std::strerror(err));
        ::close(fd);
        return;
    }
    path_ = addr.sun_path;
    int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) {
        ::close(fd);
        ::unlink(path_.c_str());
        path_.clear();
        return;
    }
    fd_ = fd;
    efd_ = efd;
    try {
        thread_ = new std::thread(&Endpoint::Run, this);
    } catch (...) {
        thread_ = nullptr;
        return;
    }
    g_wakeFd.store(efd_);
}

Endpoint::~Endpoint() {
    if (::getpid() != pid_) return;  // a forked child: the receiver thread is the parent's
    g_wakeFd.store(-1);
    if (thread_) {
        // The stop flag is set before the wake, so the thread sees it as soon as poll returns.
        stop_.store(true);
        Wake(efd_);
        thread_->join();
        delete thread_;
        thread_ = nullptr;
    }
    if (efd_ >= 0) ::close(efd_);
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    efd_ = fd_ = -1;
}

void Endpoint::Run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {efd_, POLLIN, 0}};
    auto lastCheck = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        bool waiting;
        {
            plat::UniqueLock lk(plat::g_waitHub);
            waiting = !Pendings().map.empty() || !RetriedReplies().empty();
        }
        // Blocks with no timeout when nothing waits. AddPendingLocked and TransportReply wake it
        // when the first entry appears.
        int r = ::poll(fds, 2, waiting ? kLivenessMs : -1);
        if (r < 0) {
            // EINTR, or ENOMEM that may pass: look again, without spinning.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Reading resets the eventfd counter. Otherwise poll would keep returning at once.
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            ssize_t n = ::read(efd_, &v, sizeof v);
            (void)n;
        }
        if (stop_.load()) break;
        if (fds[0].revents & POLLIN) Drain();
        auto now = std::chrono::steady_clock::now();
        // Runs the checks at most once per 100 ms, even when datagrams keep arriving. While idle,
        // lastCheck keeps moving, so the first check comes a full period after waiting begins.
        if (waiting && now - lastCheck >= std::chrono::milliseconds(kLivenessMs)) {
            CheckPending();
            RetryReplies();
            lastCheck = now;
        } else if (!waiting) {
            lastCheck = now;
        }
    }
}

void Endpoint::Drain() {
    // Handles at most 256 datagrams per call, so the stop flag and liveness checks still run
    // during a flood.
    for (int i = 0; i < 256; ++i) {
        // Eight bytes larger than Wire, so a longer datagram shows up with a different size and is
        // dropped instead of being read cut short.
        unsigned char buf[sizeof(Wire) + 8];
        alignas(cmsghdr) unsigned char ctl[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buf, sizeof buf};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        ssize_t n = ::recvmsg(fd_, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: drained
        }
        if (static_cast<size_t>(n) != sizeof(Wire) || (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
            continue;
        bool haveCred = false;
        ucred cred{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                haveCred = true;
            }
        }
        Wire w;
        std::memcpy(&w, buf, sizeof w);
        // Only the same user, and only a sender that is the process it says it is.
        if (!haveCred || cred.uid != ::getuid() || cred.pid <= 0 || w.magic != kWireMagic ||
            w.senderPid != static_cast<uint32_t>(cred.pid))
            continue;
        Handle(w, static_cast<uint32_t>(cred.pid));
    }
}

// A post that cannot be queued is dropped silently. A send that cannot be queued gets an immediate
// NotDelivered reply. A reply counts only from the process the send went to. A cancel removes the
// matching queued send without replying.
void Endpoint::Handle(const Wire& w, uint32_t senderPid) {
    switch (static_cast<WireKind>(w.kind)) {
        case WireKind::Post: {
            Entry e;
            e.msg = w.msg;
            e.wParam = w.wParam;
            e.lParam = w.lParam;
            plat::UniqueLock lk(plat::g_waitHub);
            EnqueueLocked(w.hwnd, std::move(e), false, true);  // dropped when full or filtered
            return;
        }
        case WireKind::Send: {
            Entry e;
            e.msg = w.msg;
            e.wParam = w.wParam;
            e.lParam = w.lParam;
            e.remote = {senderPid, w.seq};
            bool queued;
            {
                plat::UniqueLock lk(plat::g_waitHub);
                queued = EnqueueLocked(w.hwnd, std::move(e), true, true) == Enqueued::Queued;
            }
            // The reply is sent after the hub is unlocked, since TransportReply may lock it again.
            if (!queued) TransportReply({senderPid, w.seq}, SendStatus::NotDelivered, 0);
            return;
        }
        case WireKind::Reply: {
            plat::UniqueLock lk(plat::g_waitHub);
            auto& map = Pendings().map;
            auto it = map.find(w.seq);
            if (it == map.end() || it->second.pid != senderPid) return;
            it->second.rec->done = true;
            it->second.rec->status = StatusFromWire(w.status);
            it->second.rec->result = w.result;
            map.erase(it);
            NotifyHubWaiters();
            return;
        }
        case WireKind::Cancel: {
            plat::UniqueLock lk(plat::g_waitHub);
            auto& windows = LocalWindowsLocked();
            auto it = windows.find(w.hwnd);
            if (it == windows.end()) return;
            RemoveEntriesLocked(
                *it->second.queue,
                [&](const Entry& e) { return e.remote.pid == senderPid && e.remote.seq == w.seq; },
                nullptr);
            return;
        }
    }
}

// Swaps the list out so sending happens unlocked. Once a peer returns EAGAIN, its later replies
// this round are kept without trying, preserving their order. Replies that fail with other errors,
// or whose sender's endpoint is gone, are dropped.
void Endpoint::RetryReplies() {
    std::vector<RetryReply> todo;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        todo.swap(RetriedReplies());
    }
    if (todo.empty()) return;
    std::vector<RetryReply> again;
    std::unordered_map<uint32_t, bool> full;  // pid -> its queue is full this round
    for (const RetryReply& r : todo) {
        if (full[r.pid]) {
            again.push_back(r);
            continue;
        }
        int err = TransportSend(r.pid, r.w, true);
        if (err == EAGAIN) {
            // Kept while the sender's endpoint exists; a gone sender needs no reply.
            if (EndpointExists(r.pid)) {
                full[r.pid] = true;
                again.push_back(r);
            }
        }
    }
    if (again.empty()) return;
    plat::UniqueLock lk(plat::g_waitHub);
    auto& list = RetriedReplies();
    list.insert(list.begin(), again.begin(), again.end());  // before newer ones, in order
}

// Takes a snapshot under the lock and checks ownership and endpoints unlocked. It then fails the
// gone sends under the lock again, skipping any that were completed in between.
void Endpoint::CheckPending() {
    std::vector<std::tuple<uint64_t, uint32_t, HWND>> waiting;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        for (const auto& [seq, p] : Pendings().map) waiting.emplace_back(seq, p.pid, p.hwnd);
    }
    std::vector<uint64_t> gone;
    for (const auto& [seq, pid, hwnd] : waiting) {
        auto owner = TableOwner(hwnd);
        if (!owner || *owner != pid || !EndpointExists(pid)) gone.push_back(seq);
    }
    if (gone.empty()) return;
    plat::UniqueLock lk(plat::g_waitHub);
    auto& map = Pendings().map;
    for (uint64_t seq : gone) {
        auto it = map.find(seq);
        if (it == map.end()) continue;
        it->second.rec->done = true;
        it->second.rec->status = SendStatus::NotDelivered;
        map.erase(it);
    }
    NotifyHubWaiters();
}

}  // namespace

// For pid 42 the path is the IPC folder plus "/p42". The returned length includes the terminating
// NUL. Returns 0 when the path does not fit in sun_path.
socklen_t EndpointAddress(uint32_t pid, sockaddr_un* addr) {
    std::string path = IpcFolderPath() + "/p" + std::to_string(pid);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return 0;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

bool TransportStart() {
    return Endpoint::Get().ok();
}

// Stamps magic and senderPid, which the receiver checks against the datagram's credentials.
// Returns 0 on success, EAGAIN when the peer queue stays full, ENOTCONN without an endpoint, or
// another errno.
int TransportSend(uint32_t pid, Wire w, bool noWait) {
    Endpoint& e = Endpoint::Get();
    if (!e.ok()) return ENOTCONN;
    w.magic = kWireMagic;
    w.senderPid = static_cast<uint32_t>(::getpid());
    sockaddr_un addr;
    socklen_t len = EndpointAddress(pid, &addr);
    if (len == 0) return ENOENT;
    const int flags = MSG_NOSIGNAL | (noWait ? MSG_DONTWAIT : 0);
    for (;;) {
        ssize_t n = ::sendto(e.fd(), &w, sizeof w, flags, reinterpret_cast<sockaddr*>(&addr), len);
        if (n == static_cast<ssize_t>(sizeof w)) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EWOULDBLOCK) return EAGAIN;
        return n < 0 ? errno : EIO;
    }
}

// Probes by connecting a datagram socket. Only ECONNREFUSED (no socket bound) or ENOENT (no socket
// file) mean gone. Any other failure counts as existing.
bool EndpointExists(uint32_t pid) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell
    sockaddr_un addr;
    socklen_t len = EndpointAddress(pid, &addr);
    if (len == 0) {
        ::close(fd);
        return false;
    }
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    int err = errno;
    ::close(fd);
    return r == 0 || (err != ECONNREFUSED && err != ENOENT);
}

void TransportReply(const RemoteOrigin& to, SendStatus status, LRESULT result) {
    Wire w{};
    w.kind = static_cast<uint32_t>(WireKind::Reply);
    w.seq = to.seq;
    w.status = StatusToWire(status);
    w.result = result;
    // Never blocks the replying thread: a sender whose queue is full gets the reply from
    // the receiver thread later, so a waiting sender never loses it.
    if (TransportSend(to.pid, w, true) != EAGAIN) return;
    plat::UniqueLock lk(plat::g_waitHub);
    auto& list = RetriedReplies();
    if (list.size() >= kMaxRetriedReplies) return;  // the sender reads nothing: give up
    list.push_back({to.pid, w});
    if (list.size() == 1) Wake(g_wakeFd.load());  // the receiver starts its retries
}

// Sequence numbers are unique within the process, and replies are matched by them.
uint64_t AddPendingLocked(const std::shared_ptr<SendRecord>& rec, uint32_t pid, HWND hwnd) {
    PendingTable& t = Pendings();
    uint64_t seq = t.nextSeq++;
    t.map.emplace(seq, Pending{rec, pid, hwnd});
    if (t.map.size() == 1) Wake(g_wakeFd.load());  // the receiver starts its liveness checks
    return seq;
}

// A reply arriving after removal finds no entry and is ignored by Handle.
void RemovePendingLocked(uint64_t seq) {
    Pendings().map.erase(seq);
}

}  // namespace plat::win
