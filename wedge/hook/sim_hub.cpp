/*
 * Runs the simulated hub: each SimBackend owns one Hook, registered in the hub's hooks_ list, with
 * a lock file in hooksDir_ that makes the hook countable. Injections from this process or from the
 * control socket become Jobs on a queue. The hub thread pops each Job, runs the matching callbacks
 * through each hook's gate, and posts a result by job id. Submit waits on done_ for that id. Fault
 * flags and the call log are shared under mu_, so tests can make any backend call fail and read
 * back what was asked.
 */
#include "wedge/hook/sim_hub.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/section/section.h"
#include "wedge/hook/gate.h"
#include "wedge/hook/wire.h"

namespace wedge::hook {
namespace {

// Written over the key record, the MSR record and the field bytes after each callback.
constexpr uint8_t kPoison = 0xDD;
// Control requests: op byte, then 'K': int32 code; 'S': int32 len[8] and the bytes of the
// fields with a positive length, in order. Reply: ok byte, int32 delivered, int32 dropped.
constexpr uint8_t kOpKey = 'K';
constexpr uint8_t kOpSwipe = 'S';
// One op byte plus the largest encoded record; a larger packet is rejected.
constexpr size_t kMaxRequest = 1 + kMaxRecordBytes;
// The ok byte followed by two int32 values (delivered, dropped): 1 + 4 + 4.
constexpr size_t kReplySize = 9;
// Time allowed for one control request to arrive, and extra time for the hub to answer.
constexpr uint64_t kControlIoMs = 2000;

// Lock files and sockets live in the private IPC folder itself (no sub-folders, so the
// platform's clean-up of a prefix removes them), told apart by these names.
constexpr const char* kLockPrefix = "hook.";
constexpr const char* kSocketPrefix = "hub.";
constexpr const char* kSocketSuffix = ".sock";

std::string IpcFolder() {
    std::string folder, error;
    if (!plat::EnsureIpcFolder(&folder, &error)) return {};
    return folder;
}

bool HasPrefix(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}

// Creates the folder with mode 0700, or accepts an existing one. lstat then requires a real
// directory, not a symlink, owned by the effective user; otherwise no lock file is made there.
bool EnsureFolder(const std::string& dir) {
    if (dir.empty()) return false;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// flock can be cut short by a signal; EINTR is retried so a signal is not taken as a failed lock.
int FlockRetry(int fd, int op) {
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Creates and locks a hook's lock file under a hidden name, then publishes it, so a
// counter never sees an unlocked file of a live hook.
plat::UniqueFd TakeLockFile(const std::string& dir, std::string* path) {
    // Together with the pid, the per-process serial gives each Open its own name, e.g. the second
    // lock of pid 1234 is "hook.1234-2"; O_EXCL fails rather than reusing a file.
    static std::atomic<uint64_t> serial{0};
    if (!EnsureFolder(dir)) return {};
    const std::string name =
        kLockPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1) + 1);
    const std::string hidden = dir + "/." + name;
    plat::UniqueFd fd(
        ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return {};
    // The file is locked while it still has its dot name, which the counter skips. Once renamed to
    // "hook.…" it is already held. If locking or renaming fails, the hidden file is removed and no
    // descriptor is returned.
    if (FlockRetry(fd.Get(), LOCK_EX) != 0 ||
        ::rename(hidden.c_str(), (dir + "/" + name).c_str())) {
        ::unlink(hidden.c_str());
        return {};
    }
    *path = dir + "/" + name;
    return fd;
}

// Sends one request to a hub's control socket and reads its 9-byte reply; any failure along the
// way returns a default result, with completed false.
InjectResult Exchange(const std::string& socketPath, const std::string& request) {
    InjectResult result;
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof addr.sun_path) return result;
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return result;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return result;
    if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return result;
    // The hub answers once its callbacks returned, which may take up to its own wait.
    const uint64_t deadline = plat::SteadyNowMs() + kInjectWait.count() + kControlIoMs;
    if (plat::WaitFd(fd.Get(), POLLIN, -1, deadline) != plat::WaitResult::kReady) return result;
    uint8_t reply[kReplySize];
    if (::recv(fd.Get(), reply, sizeof reply, 0) != static_cast<ssize_t>(kReplySize)) return result;
    // Only an exact 9-byte reply is read; completed is true only when its first byte is 1.
    result.completed = reply[0] == 1;
    result.delivered = GetI32(reply + 1);
    result.dropped = GetI32(reply + 5);
    return result;
}

}  // namespace

struct SimHub::Hook {
    DeliveryGate gate;
    OpenArgs args;
};

// One hook on the hub.
class SimBackend : public HookBackend {
  public:
    // hub_ is not owned; the hub must outlive every backend it makes.
    explicit SimBackend(SimHub* hub) : hub_(hub) {}
    // Closes whatever the Close fault says.
    ~SimBackend() override {
        {
            plat::MutexLock lock(mu_);
            // closing_ makes the following Close skip the Close fault, so a destroyed backend
            // always unregisters and drops its lock file.
            closing_ = true;
        }
        Close();
    }

    bool Open(const OpenArgs& args) override {
        // The fault check comes first, so CallFails logs an Open even when its arguments are
        // invalid or the hook is already open.
        if (hub_->CallFails(HubCall::kOpen, &args)) return Fail(kErrInjected);
        if (!ValidOpenArgs(args)) return Fail(kErrBadArgument);
        plat::MutexLock lock(mu_);
        if (hook_ != nullptr) return Fail(kErrState);
        auto hook = std::make_shared<SimHub::Hook>();
        hook->args = args;
        // The lock file is taken before Register, so once callbacks can reach the hook, HookCount
        // already includes it.
        lockFd_ = TakeLockFile(hub_->hooksDir_, &lockPath_);
        if (!lockFd_.Valid()) return Fail(kErrSystem);
        hook_ = hook;
        hub_->Register(hook);
        return true;
    }
    bool Start() override {
        if (hub_->CallFails(HubCall::kStart)) return Fail(kErrInjected);
        auto hook = Current();
        if (hook == nullptr) return Fail(kErrState);
        hook->gate.Start();
        return true;
    }
    bool Stop() override {
        if (hub_->CallFails(HubCall::kStop)) return Fail(kErrInjected);
        auto hook = Current();
        if (hook == nullptr) return Fail(kErrState);
        hook->gate.Stop();
        return true;
    }
    bool Close() override {
        std::shared_ptr<SimHub::Hook> hook;
        plat::UniqueFd lockFd;
        std::string lockPath;
        {
            plat::MutexLock lock(mu_);
            if (hook_ == nullptr) return Fail(kErrState);
            // hook_, the lock descriptor and the path are moved out under mu_. The gate stop and
            // Unregister below then run without holding the backend's lock.
            if (!closing_ && hub_->CallFails(HubCall::kClose)) return Fail(kErrInjected);
            hook = std::move(hook_);
            lockFd = std::move(lockFd_);
            lockPath = std::move(lockPath_);
        }
        hook->gate.Stop();
        hub_->Unregister(hook);
        ::unlink(lockPath.c_str());
        return true;
    }
    bool ClearBuf() override {
        if (hub_->CallFails(HubCall::kClearBuf)) return Fail(kErrInjected);
        // ClearBuf has nothing to clear here; it only checks for a fault and that a hook is open.
        if (Current() == nullptr) return Fail(kErrState);
        return true;
    }
    int32_t GetKeyPosition() override { return hub_->KeyPosition(); }
    uint32_t GetHookCnt() override { return hub_->HookCount(); }
    int32_t GetErr() override { return err_.load(); }

  private:
    // Records the error for GetErr and returns false, so each failing call can end with return
    // Fail(...).
    bool Fail(HookError e) {
        err_.store(e);
        return false;
    }
    std::shared_ptr<SimHub::Hook> Current() {
        plat::MutexLock lock(mu_);
        return hook_;
    }

    SimHub* const hub_;
    std::atomic<int32_t> err_{kErrNone};
    plat::Mutex mu_;
    std::shared_ptr<SimHub::Hook> hook_ GUARDED_BY(mu_);
    plat::UniqueFd lockFd_ GUARDED_BY(mu_);
    std::string lockPath_ GUARDED_BY(mu_);
    bool closing_ GUARDED_BY(mu_) = false;
};

// A file counts as held when a non-blocking shared lock fails with EWOULDBLOCK. A file that can be
// locked has no holder and is deleted; a file that cannot be opened is skipped.
uint32_t CountHeldLockFiles(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    uint32_t held = 0;
    while (dirent* e = ::readdir(d)) {
        // Files not yet published begin with a dot; other files of the folder are not ours.
        if (!HasPrefix(e->d_name, kLockPrefix)) continue;
        plat::UniqueFd fd(::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.Valid()) continue;
        if (FlockRetry(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) ++held;
            continue;
        }
        // Nobody holds it: its hook's process ended without closing.
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
    return held;
}

SimHub::SimHub(HubOptions options)
    : hooksDir_(options.hooksDir.empty() ? IpcFolder() : options.hooksDir) {
    if (options.controlSocket) {
        std::string path = options.socketPath;
        if (path.empty()) {
            const std::string dir = IpcFolder();
            if (!dir.empty())
                path = dir + "/" + kSocketPrefix + std::to_string(::getpid()) + kSocketSuffix;
        }
        sockaddr_un addr{};
        plat::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!path.empty() && path.size() < sizeof addr.sun_path && fd.Valid()) {
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size());
            ::unlink(path.c_str());  // a dead process of the same pid left it
            if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd.Get(), 8) == 0) {
                socketPath_ = path;
                listenFd_ = std::move(fd);
            } else {
                // Without a control socket the hub still runs: listenFd_ stays invalid and no
                // control thread is started.
                std::fprintf(stderr, "kavro hook hub: no control socket at %s: %s\n", path.c_str(),
                             plat::ErrnoText(errno).c_str());
            }
        }
    }
    hubThread_ = std::thread([this] { Run(); });
    if (listenFd_.Valid()) controlThread_ = std::thread([this] { ServeControl(); });
}

SimHub::~SimHub() {
    {
        plat::MutexLock lock(mu_);
        stopping_ = true;
        work_.notify_all();
        done_.notify_all();
    }
    controlWake_.Signal();
    if (controlThread_.joinable()) controlThread_.join();
    hubThread_.join();
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

SimHub& SimHub::Default() {
    // Never deleted, so the hub and its threads last until process exit. The options mean: lock
    // files in the IPC folder, control socket on, at the default path.
    static SimHub* hub = new SimHub(HubOptions{{}, true, {}});
    return *hub;
}

std::unique_ptr<HookBackend> SimHub::CreateBackend() {
    if (CallFails(HubCall::kCreate)) return nullptr;
    return std::make_unique<SimBackend>(this);
}

// Counts the call in log_, and for Open copies its arguments, before returning the fault flag; a
// failed call is therefore logged too. kOpen needs non-null args.
bool SimHub::CallFails(HubCall call, const OpenArgs* args) {
    plat::MutexLock lock(mu_);
    switch (call) {
        case HubCall::kCreate:
            ++log_.creates;
            break;
        case HubCall::kOpen:
            ++log_.opens;
            log_.devClasses.push_back(args->devClass);
            log_.devInfs.push_back(args->devInf);
            log_.timeInfs.push_back(args->timeInf);
            log_.devInfos.push_back(args->devInfo);
            log_.keySequences.push_back(args->keySequence);
            break;
        case HubCall::kStart:
            ++log_.starts;
            break;
        case HubCall::kStop:
            ++log_.stops;
            break;
        case HubCall::kClose:
            ++log_.closes;
            break;
        case HubCall::kClearBuf:
            ++log_.clearBufs;
            break;
        case HubCall::kCount:
            break;
    }
    return faults_[static_cast<size_t>(call)];
}

void SimHub::Register(const std::shared_ptr<Hook>& hook) {
    plat::MutexLock lock(mu_);
    hooks_.push_back(hook);
}

void SimHub::Unregister(const std::shared_ptr<Hook>& hook) {
    plat::MutexLock lock(mu_);
    // Erase-remove on pointer equality drops exactly the backend's own hook.
    hooks_.erase(std::remove(hooks_.begin(), hooks_.end(), hook), hooks_.end());
}

void SimHub::SetFault(HubCall call, bool fail) {
    plat::MutexLock lock(mu_);
    faults_[static_cast<size_t>(call)] = fail;
}

void SimHub::SetExtraHookCount(uint32_t extra) {
    plat::MutexLock lock(mu_);
    extraHooks_ = extra;
}

uint32_t SimHub::HookCount() {
    uint32_t extra;
    {
        plat::MutexLock lock(mu_);
        extra = extraHooks_;
    }
    // The directory scan runs outside mu_, so file I/O never holds the hub's lock.
    return CountHeldLockFiles(hooksDir_) + extra;
}

int32_t SimHub::KeyPosition() {
    plat::MutexLock lock(mu_);
    return keyPosition_;
}

HubLog SimHub::Log() {
    plat::MutexLock lock(mu_);
    return log_;
}

InjectResult SimHub::Inject(const SimRecord& record, std::chrono::milliseconds wait) {
    Job job;
    job.record = record;
    return Submit(std::move(job), wait);
}

InjectResult SimHub::InjectSwipe(const std::vector<std::string>& tracks,
                                 std::chrono::milliseconds wait) {
    SimRecord r;
    // Only as many tracks as the record has fields are copied; extra ones are ignored and missing
    // ones stay empty.
    for (size_t i = 0; i < tracks.size() && i < r.data.size(); ++i) r.data[i] = tracks[i];
    return Inject(r, wait);
}

InjectResult SimHub::InjectError(const std::vector<uint8_t>& codes,
                                 std::chrono::milliseconds wait) {
    SimRecord r;
    for (size_t i = 0; i < codes.size() && i < r.failCode.size(); ++i) r.failCode[i] = codes[i];
    return Inject(r, wait);
}

InjectResult SimHub::InjectKey(int32_t code, std::chrono::milliseconds wait) {
    Job job;
    job.isKey = true;
    job.key = code;
    return Submit(std::move(job), wait);
}

// Queues the job under a fresh id and waits up to `wait` for the result with that id. A stop or a
// timeout returns a default result with completed false.
InjectResult SimHub::Submit(Job job, std::chrono::milliseconds wait) {
    plat::UniqueLock lock(mu_);
    if (stopping_) return {};
    const uint64_t id = nextJob_++;
    job.id = id;
    queue_.push_back(std::move(job));
    work_.notify_all();
    // From a callback: the hub's thread cannot wait for itself.
    if (std::this_thread::get_id() == hubThreadId_) return {};
    auto mine = [&]() REQUIRES(mu_) {
        return std::find_if(results_.begin(), results_.end(),
                            [id](const auto& r) { return r.first == id; });
    };
    done_.wait_for(lock, wait,
                   [&]() REQUIRES(mu_) { return stopping_ || mine() != results_.end(); });
    auto it = mine();
    // On timeout, a job still in the queue is removed so it never runs. A job already being
    // delivered still posts a result, which Run's cap later discards.
    if (it == results_.end()) {
        // Not handled in time: its result, when it comes, is nobody's.
        auto queued =
            std::find_if(queue_.begin(), queue_.end(), [id](const Job& j) { return j.id == id; });
        if (queued != queue_.end()) queue_.erase(queued);
        return {};
    }
    InjectResult result = it->second;
    results_.erase(it);
    return result;
}

void SimHub::Run() {
    {
        plat::MutexLock lock(mu_);
        hubThreadId_ = std::this_thread::get_id();
    }
    for (;;) {
        Job job;
        {
            plat::UniqueLock lock(mu_);
            work_.wait(lock, [this]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        InjectResult result = Deliver(job);
        plat::MutexLock lock(mu_);
        // Results nobody waits for any more are not kept beyond a few.
        if (results_.size() > 64) results_.erase(results_.begin());
        results_.emplace_back(job.id, result);
        done_.notify_all();
    }
}

InjectResult SimHub::Deliver(const Job& job) {
    // Key jobs go to keylock hooks and swipes to MSR hooks. Hooks are copied under mu_, so
    // callbacks run unlocked and may Open, Close or Inject.
    const int32_t cls = job.isKey ? DEV_CLASS_KEYLOCK : DEV_CLASS_MSR;
    std::vector<std::shared_ptr<Hook>> targets;
    {
        plat::MutexLock lock(mu_);
        if (job.isKey) keyPosition_ = job.key;
        for (const auto& h : hooks_)
            if (h->args.devClass == cls) targets.push_back(h);
    }
    const bool failed = job.record.Failed();

    InjectResult result;
    result.completed = true;
    for (const auto& h : targets) {
        HookCallback cb = h->args.cb1;
        void* ctx = h->args.ctx1;
        // A swipe with any failed field goes to cb2/ctx2; keys and clean swipes go to cb1/ctx1.
        if (!job.isKey && failed) {
            cb = h->args.cb2;
            ctx = h->args.ctx2;
        }
        bool ran = false;
        if (cb != nullptr) {
            // gate.Deliver returns whether the lambda ran; a false result is counted as dropped,
            // and so is a hook with no callback.
            ran = h->gate.Deliver([&] {
                void* record;
                if (job.isKey) {
                    keyRecord_ = job.key;
                    record = &keyRecord_;
                } else {
                    for (int i = 0; i < kMsrFields; ++i) {
                        const std::string& d = job.record.data[i];
                        // A failed field has no bytes; its length comes from MsrFailedLen of the
                        // fail code, not from the data.
                        if (job.record.failCode[i] != 0) {
                            fields_[i].clear();
                            msr_.len[i] = MsrFailedLen(job.record.failCode[i]);
                        } else {
                            fields_[i].assign(d.begin(), d.end());
                            msr_.len[i] = static_cast<int32_t>(d.size());
                        }
                        msr_.data[i] = fields_[i].data();
                    }
                    record = &msr_;
                }
                cb(ctx, record);
                // Overwritten right after the callback, so a pointer kept past it reads kPoison
                // bytes and not an old record.
                std::memset(&keyRecord_, kPoison, sizeof keyRecord_);
                std::memset(&msr_, kPoison, sizeof msr_);
                for (auto& f : fields_) std::fill(f.begin(), f.end(), kPoison);
            });
        }
        if (ran)
            ++result.delivered;
        else
            ++result.dropped;
    }
    return result;
}

void SimHub::ServeControl() {
    for (;;) {
        pollfd fds[2] = {{listenFd_.Get(), POLLIN, 0}, {controlWake_.Fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event on the wake fd ends the thread; the destructor signals it.
        if (fds[1].revents != 0) return;
        plat::UniqueFd conn(::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Connections are served one at a time; a slow or silent client holds the thread for at
        // most kControlIoMs.
        if (conn.Valid()) HandleControl(conn.Get());
    }
}

void SimHub::HandleControl(int fd) {
    // Only this user reaches the socket (private folder), but a request is still checked
    // byte by byte before anything is injected.
    const uint64_t deadline = plat::SteadyNowMs() + kControlIoMs;
    if (plat::WaitFd(fd, POLLIN, controlWake_.Fd(), deadline) != plat::WaitResult::kReady) return;
    // One byte more than the largest valid request, so an oversized packet reads as longer than
    // kMaxRequest and is rejected.
    std::vector<uint8_t> buf(kMaxRequest + 1);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    InjectResult result;
    // A key request is exactly 5 bytes: the op byte and an int32 code.
    if (n >= 5 && buf[0] == kOpKey && n == 5) {
        result = InjectKey(GetI32(buf.data() + 1));
    } else if (n >= 1 && buf[0] == kOpSwipe && static_cast<size_t>(n) <= kMaxRequest) {
        SimRecord r;
        if (DecodeRecord(buf.data() + 1, static_cast<size_t>(n) - 1, &r)) result = Inject(r);
    }
    // An unknown or malformed request still gets a reply, with completed false and zero counts.
    std::string reply(1, result.completed ? 1 : 0);
    PutI32(&reply, result.delivered);
    PutI32(&reply, result.dropped);
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

namespace hub_client {

// Lists hubs by connecting to each hub.*.sock. ECONNREFUSED means nobody listens there, so that
// stale socket is deleted. Other connect errors skip the file but keep it.
std::vector<std::string> Sockets() {
    std::vector<std::string> out;
    const std::string dir = IpcFolder();
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        const std::string suffix = kSocketSuffix;
        if (!HasPrefix(name, kSocketPrefix) || name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // A hub whose process ended leaves its socket behind: nobody answers there.
        const std::string path = dir + "/" + name;
        sockaddr_un addr{};
        plat::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd.Valid() || path.size() >= sizeof addr.sun_path) continue;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            out.push_back(path);
        else if (errno == ECONNREFUSED)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

InjectResult Inject(const std::string& socketPath, const SimRecord& record) {
    std::string request(1, static_cast<char>(kOpSwipe));
    EncodeRecord(record, &request);
    return Exchange(socketPath, request);
}

InjectResult InjectKey(const std::string& socketPath, int32_t code) {
    std::string request(1, static_cast<char>(kOpKey));
    PutI32(&request, code);
    return Exchange(socketPath, request);
}

}  // namespace hub_client
}  // namespace wedge::hook
