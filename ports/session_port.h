// The frame of a port driver whose port is opened by its first registration and closed by
// its last: one session per opening holds the output queue and the driver's threads, the
// callback gate holds the registrations. The loop, network and USB drivers build on it.
//
// The default close rule never refuses: it drops the service object's queued blocks
// except the one being written, which is finished without a completion to it; a driver
// may have a rule of its own (ReleaseOutput). A close made from one of the session's own
// threads (inside a callback) ends the session without joining that thread; the session
// is joined by a later open or close, or by the destructor. The first registration of a
// port waits until the callbacks of such a session have ended and joins its threads, so
// that the port is free again (a device only one handle may hold).
//
// Lock order: openLock_, then sessionLock_; a session's queue lock and the gate's lock are
// taken under neither by the driver's threads, and neither is held in a callback.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/thread_annotations.h"
#include "ports/callback_gate.h"
#include "ports/output_queue.h"
#include "ports/portdrv.h"

class CRegistryInfo;

namespace ports {

// Finds the device entry `deviceName` under the class key of svc->m_strDevClass (under
// every class key of ServiceOPOS when that is empty) and selects it in *reg.
bool FindDeviceEntry(const char* deviceName, const CSvcBase* svc, CRegistryInfo* reg);

// Reads the DWORDs `values` ({name, where to store}) of the product configuration (the
// key "PrimaryConfig" names); a missing value leaves its target as it is.
void ReadProductDwords(const char* deviceName,
                       std::initializer_list<std::pair<const char*, DWORD*>> values);

// Delivers input to every open registration, in pieces of at most its readSize (none
// with a readSize of 0).
void DeliverInput(CallbackGate& gate, const BYTE* data, size_t length);
// PowerReport(state) to every open registration.
void ReportPower(CallbackGate& gate, LONG state);

class PortSession {
  public:
    virtual ~PortSession();
    PortSession() = default;
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // Makes the threads leave their loops and joins them (except the calling thread).
    // Called once, by the driver, when the last registration closed.
    virtual void Stop() = 0;
    // PD_OK when the block `data` may be queued now, else the refusal (PD_E_NOPOWER). It
    // may wait.
    virtual LONG OutputAllowed(const char* /*data*/, size_t /*length*/) { return PD_OK; }
    // The driver's marks on a block before it is queued (its flow mode, real-time).
    virtual void Prepare(OutputBlock&) {}

    void JoinThreads();
    bool Joined() const;
    bool Finished() const { return running_ == 0; }  // every thread has left its body
    bool OnOwnThread() const;                        // the caller is one of the threads

    OutputQueue queue;

  protected:
    void StartThread(std::function<void()> body);

    // Waits on the platform clock until `ready()` (called with `lock` held) or `ms` pass;
    // the state behind `ready` changes under `lock`, followed by NotifyClockWaiters().
    // `lock` is taken after the wait hub; `ready` says REQUIRES(lock) when it reads data
    // `lock` guards.
    template <class F>
    bool WaitOnClock(plat::Mutex& lock, DWORD ms, F ready) EXCLUDES(lock, plat::g_waitHub) {
        ++clockWaiters_;
        const uint64_t deadline = plat::Clock().NowMs() + ms;
        bool done;
        {
            plat::UniqueLock hub(plat::g_waitHub);
            done = plat::WaitHubUntil(hub, deadline, [&]() REQUIRES(plat::g_waitHub) {
                return CallHolding(lock, ready);
            });
        }
        --clockWaiters_;
        return done;
    }
    // Runs `ready` with `lock` held. Not checked: the analysis cannot tie `lock` to the
    // member named by the predicate's REQUIRES.
    template <class F>
    static bool CallHolding(plat::Mutex& lock, F& ready) NO_THREAD_SAFETY_ANALYSIS {
        plat::MutexLock g(lock);
        return ready();
    }
    void NotifyClockWaiters(bool always = false) EXCLUDES(plat::g_waitHub);

  private:
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
    std::atomic<int> clockWaiters_{0};
};

class SessionPort : public CPortDriver {
  public:
    // `minReadSize`: the least readSize PortOpen takes (0: a registration without input).
    explicit SessionPort(LONG minReadSize = 1) : minReadSize_(minReadSize) {}
    ~SessionPort() override;

    // PD_E_PARAM for a null argument or a readSize below the least; else OpenSession's
    // result for the first registration, PD_OK for later ones.
    LONG PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) override;
    LONG PortClose(CSvcBase* svc) override;
    using CPortDriver::PortOutputData;
    // PD_E_NOTOPEN when `svc` is not registered, or for an anonymous block while the port
    // is closed; PD_E_PARAM for null data with a length; the session's refusal.
    LONG PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc,
                        int priority, int flowMode, LONG completionTag, int awaitReply) override;
    // PD_E_PARAM for a null `svc`, PD_E_NOTOPEN when it is not registered.
    LONG ClearOutputBuffer(CSvcBase* svc, int purgeDevice) override;

  protected:
    // Opens the port for `svc`, which is registered already (its first callbacks may come
    // before this returns). PD_OK with *session set, or the error for PortOpen.
    virtual LONG OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options,
                             std::shared_ptr<PortSession>* session) = 0;

    // The close rule, called while `svc` is still registered: PD_OK lets the close go on
    // (with *abandonCurrent its block being written is abandoned, and so is a block
    // another of its threads queues meanwhile), PD_E_BUSY refuses it. The default drops
    // the queued blocks of `svc` and finishes its block being written.
    virtual LONG ReleaseOutput(PortSession& session, CSvcBase* svc, bool* abandonCurrent);

    std::shared_ptr<PortSession> Current() const EXCLUDES(sessionLock_);
    // Derived destructors call it first, while their members still exist.
    void Shutdown() EXCLUDES(openLock_, sessionLock_);

    CallbackGate gate_;

  private:
    void CloseIfUnused() EXCLUDES(openLock_);
    void CloseSessionLocked() REQUIRES(openLock_);
    void StartCloserLocked() REQUIRES(openLock_);
    void ReapRetired(bool awaited) REQUIRES(openLock_);
    bool AwaitRetired() EXCLUDES(openLock_);

    const LONG minReadSize_;
    // Opening and closing the port; never held in a callback.
    plat::Mutex openLock_ ACQUIRED_BEFORE(sessionLock_);
    mutable plat::Mutex sessionLock_;  // session_ itself
    std::shared_ptr<PortSession> session_ GUARDED_BY(sessionLock_);
    // Sessions ended by a close from one of their own threads, joined later.
    std::vector<std::shared_ptr<PortSession>> retired_ GUARDED_BY(openLock_);
    // Closes the session once a callback that outlasted the last close has ended.
    std::thread closer_ GUARDED_BY(openLock_);
    std::atomic<bool> closerRunning_{false};
    bool stopCloser_ GUARDED_BY(openLock_) = false;
};

}  // namespace ports
