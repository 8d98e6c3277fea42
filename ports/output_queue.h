// The output queue of a port driver: blocks written one at a time, oldest first, except
// that a priority block goes behind the last queued priority block and ahead of every
// ordinary block (never ahead of the block being written).
//
// The output thread takes the head as the current block (Take), checks after each piece
// it wrote whether to abandon it (Check) and ends it (Done). ClearOutputBuffer and
// PortClose leave requests for the current block; they are emptied by the next Take.
// A close the driver refused because its output still waits is remembered until it is
// withdrawn (RefuseClose), so that the output thread can let that output go.
//
// Lock order: the platform's wait hub (Pause looks at the queue while it holds it), then
// the queue's lock, then a callback gate's lock (Push asks the gate whether the owner is
// open; a Stuck hook may ask it too). The queue makes no callbacks.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/thread_annotations.h"
#include "platform/wintypes.h"

class CSvcBase;

namespace ports {

class CallbackGate;

struct OutputBlock {
    std::string data;           // a private copy; may be empty (completes without a write)
    CSvcBase* owner = nullptr;  // null: anonymous, no callbacks
    LONG errorTag = 0;
    LONG completionTag = -1;
    bool priority = false;
    int flowMode = 0;
    bool awaitReply = false;
    bool realtime = false;  // the driver's mark: the device acts on it at once
};

class OutputQueue;

// The queue as a driver's Stuck hook (output_pump.h) sees it: the blocks waiting behind
// the current one and the requests of their owners, under the queue's lock.
class QueueEditor {
  public:
    // Calls fn for each waiting block, in order, until it returns false.
    void ForEachWaiting(const std::function<bool(OutputBlock&)>& fn);
    bool AnyWaiting(const std::function<bool(const OutputBlock&)>& pred) const;
    // Whether the current block's owner cleared its output; *purge when with purge.
    bool ClearAsked(bool* purge) const;
    // Forgets the clears of the current block (they have been acted on).
    void ForgetClears();
    // The owners whose close was refused while their output waits.
    const std::vector<CSvcBase*>& RefusedCloses() const;
    void DropOwner(CSvcBase* svc);  // drops the waiting blocks of `svc`
    void DropAll();                 // drops every waiting block

  private:
    friend class OutputQueue;
    explicit QueueEditor(OutputQueue& q) : q_(q) {}
    OutputQueue& q_;
};

class OutputQueue {
  public:
    enum class Verdict {
        kContinue,      // go on writing
        kAbandon,       // drop the block without completion
        kAbandonPurge,  // the same, and purge what the device still holds of it
    };

    // Queues a block by the priority rule and wakes the output thread. With `admitting`,
    // a block whose owner is not open there is refused (false): checked under the queue's
    // lock, so a close that closes the gate and then drops its owner's blocks leaves none
    // behind. False after Stop.
    bool Push(OutputBlock block, const CallbackGate* admitting = nullptr);

    // Output thread: waits until a block is queued, makes the head the current block and
    // empties the request lists. False once Stop was called (the block is not taken).
    bool Take(OutputBlock* current);
    // Output thread, after each piece: whether the current block's owner asked to clear
    // it with purge or closed with abandon.
    Verdict Check() const;
    // The same without the lock, for a transport that checks between pieces of its own:
    // true once Check would not answer kContinue.
    bool AbandonAsked() const { return abandon_; }
    // Output thread, while a piece keeps failing: whether the current block's owner asked
    // to clear its output.
    bool ClearRequested() const;
    // Output thread: runs fn with the queue's editor under its lock; fn must not wait or
    // call into a service object.
    template <class F>
    auto Edit(F&& fn) EXCLUDES(lock_) {
        plat::MutexLock g(lock_);
        QueueEditor editor(*this);
        return fn(editor);
    }
    // Output thread: waits `ms` (platform clock) before a failed block is tried again.
    // Ends early when the current block's owner clears it with purge, closes with abandon
    // or has its close refused (true), or at Stop (false).
    bool Pause(DWORD ms);
    // Output thread: the current block is finished (written, abandoned or given up).
    void Done();

    // ClearOutputBuffer: drops every queued block of `svc`; when the current block is
    // `svc`'s, Check abandons it if `purgeDevice`, else it is finished.
    void Clear(CSvcBase* svc, bool purgeDevice);
    // PortClose: drops every queued block of `svc`; with `abandonCurrent` the current
    // block, when it is `svc`'s, is abandoned too, else it is finished.
    void DropOwner(CSvcBase* svc, bool abandonCurrent);
    // A close of `svc` the driver may refuse: true when `svc` owns a queued block or the
    // current one; then, with `remember`, the refusal stays in RefusedCloses until
    // WithdrawRefusal (a later open or a close that succeeds).
    bool HoldClose(CSvcBase* svc, bool remember);
    void WithdrawRefusal(CSvcBase* svc);

    // Whether `svc` owns a queued block, or (with `countCurrent`) the current one.
    bool Owns(CSvcBase* svc, bool countCurrent) const;
    size_t Queued() const;  // blocks waiting, the current one not counted
    bool Writing() const;   // there is a current block

    // Take returns false from now on; queued blocks are dropped.
    void Stop();

  private:
    friend class QueueEditor;
    void EraseOwnedLocked(CSvcBase* svc) REQUIRES(lock_);
    bool PauseEndsLocked() const REQUIRES(lock_);
    void WakePause() EXCLUDES(lock_, plat::g_waitHub);
    // The editor exists only inside Edit, which holds the lock.
    void AssertEditing() const ASSERT_CAPABILITY(lock_) {}

    mutable plat::Mutex lock_ ACQUIRED_AFTER(plat::g_waitHub);
    plat::CondVar wake_;
    std::deque<OutputBlock> queue_ GUARDED_BY(lock_);
    size_t priorityCount_ GUARDED_BY(lock_) = 0;  // leading priority blocks in queue_
    bool stopped_ GUARDED_BY(lock_) = false;
    bool writing_ GUARDED_BY(lock_) = false;
    CSvcBase* currentOwner_ GUARDED_BY(lock_) = nullptr;
    std::atomic<bool> abandon_{false};
    // Requests for the current block, emptied by Take.
    std::vector<std::pair<CSvcBase*, bool>> clearRequests_ GUARDED_BY(lock_);  // (svc, purge)
    std::vector<CSvcBase*> closed_ GUARDED_BY(lock_);
    std::vector<CSvcBase*> refused_ GUARDED_BY(lock_);  // closes refused while output waits
    std::atomic<int> pausing_{0};                       // the output thread is in Pause
};

}  // namespace ports
