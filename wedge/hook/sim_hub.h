// The simulated hub: a hook backend without hardware, for tests, posctl and demos.
//
// Swipes and key positions are injected in-process (InjectSwipe, InjectKey, InjectError)
// or by another process over the hub's control socket (HubClient below). Each is
// delivered on the hub's own thread to every open hook of the matching class (swipes to
// MSR hooks, keys to keylock hooks); the injector waits until the callbacks returned and
// learns how many hooks took the record and how many dropped it (open but not started).
// The record's memory is overwritten with 0xDD after each callback, so a reader that
// keeps its pointers sees garbage at once instead of a plausible old record.
//
// Hook count: every open hook holds an flock'd lock file in the hub's hooks folder; the
// count is the number of held lock files there (this and other processes) plus a number tests
// may set. The kernel drops a dead process's locks, so the count heals after a crash;
// stale files are removed by the next count.
//
// Faults: any of create, Open, Start, Stop, Close and ClearBuf can be made to fail
// (SetFault). A failed Stop leaves the hook delivering; a failed Close leaves it open
// until the object ends. Every call is logged, failed ones included.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/sync/mutex.h"
#include "wedge/hook/backend.h"
#include "wedge/hook/wire.h"

namespace wedge::hook {

// One swipe to inject: failCode nonzero marks field i failed with that code.
using SimRecord = TrackRecord;

struct InjectResult {
    bool completed = false;  // the hub handled it (false: timed out, or queued from its thread)
    int delivered = 0;       // hooks whose callback ran
    int dropped = 0;         // hooks of the class that did not deliver it
};

enum class HubCall { kCreate, kOpen, kStart, kStop, kClose, kClearBuf, kCount };

// What the hub was asked, failed calls included.
struct HubLog {
    int creates = 0, opens = 0, starts = 0, stops = 0, closes = 0, clearBufs = 0;
    std::vector<int32_t> devClasses;  // per Open, in order
    std::vector<DevInf> devInfs;
    std::vector<TimeInf> timeInfs;
    std::vector<uint32_t> devInfos;
    std::vector<std::string> keySequences;
};

struct HubOptions {
    // The folder of the open hooks' lock files ("hook.<pid>-<n>"); empty: the private IPC
    // folder.
    std::string hooksDir;
    // Serve a control socket at socketPath (empty: <private IPC folder>/hub.<pid>.sock).
    bool controlSocket = false;
    std::string socketPath;
};

inline constexpr std::chrono::milliseconds kInjectWait{10000};

class SimHub {
  public:
    explicit SimHub(HubOptions options = {});
    // Ends the hub's threads; every backend made by it must be gone before.
    ~SimHub();
    SimHub(const SimHub&) = delete;
    SimHub& operator=(const SimHub&) = delete;

    // The process's hub (hooks in the IPC folder, control socket served); lives to the end
    // of the process.
    static SimHub& Default();

    // A backend on this hub; null when the create fault is set.
    std::unique_ptr<HookBackend> CreateBackend();

    // Deliver a record and wait up to `wait` for the callbacks. Called on the hub's own
    // thread (from a callback) the record is queued and the call returns at once.
    InjectResult Inject(const SimRecord& record, std::chrono::milliseconds wait = kInjectWait);
    InjectResult InjectSwipe(const std::vector<std::string>& tracks,
                             std::chrono::milliseconds wait = kInjectWait);
    // A read error: track i failed with codes[i] (0: the track is empty, not failed).
    InjectResult InjectError(const std::vector<uint8_t>& codes,
                             std::chrono::milliseconds wait = kInjectWait);
    InjectResult InjectKey(int32_t code, std::chrono::milliseconds wait = kInjectWait);

    void SetFault(HubCall call, bool fail);
    void SetExtraHookCount(uint32_t extra);
    uint32_t HookCount();
    int32_t KeyPosition();  // the last key injected, -1 before the first
    HubLog Log();
    // The control socket's path; empty when none is served.
    const std::string& ControlSocketPath() const { return socketPath_; }
    const std::string& HooksDir() const { return hooksDir_; }

  private:
    friend class SimBackend;
    struct Hook;
    struct Job {
        uint64_t id = 0;
        bool isKey = false;
        int32_t key = 0;
        SimRecord record;
    };

    bool CallFails(HubCall call, const OpenArgs* args = nullptr) EXCLUDES(mu_);
    void Register(const std::shared_ptr<Hook>& hook) EXCLUDES(mu_);
    void Unregister(const std::shared_ptr<Hook>& hook) EXCLUDES(mu_);
    InjectResult Submit(Job job, std::chrono::milliseconds wait) EXCLUDES(mu_);
    void Run() EXCLUDES(mu_);
    InjectResult Deliver(const Job& job) EXCLUDES(mu_);
    void ServeControl();
    void HandleControl(int fd);

    const std::string hooksDir_;
    std::string socketPath_;
    plat::UniqueFd listenFd_;
    plat::WakeFd controlWake_;

    plat::Mutex mu_;
    plat::CondVar work_;
    plat::CondVar done_;
    bool stopping_ GUARDED_BY(mu_) = false;
    std::vector<std::shared_ptr<Hook>> hooks_ GUARDED_BY(mu_);
    std::deque<Job> queue_ GUARDED_BY(mu_);
    uint64_t nextJob_ GUARDED_BY(mu_) = 1;
    std::vector<std::pair<uint64_t, InjectResult>> results_ GUARDED_BY(mu_);
    std::array<bool, static_cast<size_t>(HubCall::kCount)> faults_ GUARDED_BY(mu_){};
    uint32_t extraHooks_ GUARDED_BY(mu_) = 0;
    int32_t keyPosition_ GUARDED_BY(mu_) = -1;
    HubLog log_ GUARDED_BY(mu_);

    // The record of the delivery in progress; the hub's thread only.
    MsrRecord msr_{};
    std::array<std::vector<uint8_t>, kMsrFields> fields_;
    KeyRecord keyRecord_ = 0;

    std::thread::id hubThreadId_;
    std::thread hubThread_;
    std::thread controlThread_;
};

// Another process's side of a hub's control socket.
namespace hub_client {
// The control sockets of the hubs of this user's running processes (IPC folder).
std::vector<std::string> Sockets();
// Inject into the hub at `socketPath`; completed false when it cannot be reached or did
// not answer in time.
InjectResult Inject(const std::string& socketPath, const SimRecord& record);
InjectResult InjectKey(const std::string& socketPath, int32_t code);
}  // namespace hub_client

// The held lock files of hooks in `dir`; stale ones (holder gone) are removed.
uint32_t CountHeldLockFiles(const std::string& dir);

}  // namespace wedge::hook
