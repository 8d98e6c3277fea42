/*
 * Keeps the blocks a driver's output thread writes, and the requests other threads leave about the
 * block it is writing, under one lock. Push inserts by the priority rule and Take hands the head
 * to the output thread, which asks Check and ClearRequested between pieces and ends the block with
 * Done. Clear, DropOwner and HoldClose run on other threads: they erase waiting blocks and record
 * requests. Those requests count only while writing_ is set and currentOwner_ matches. Take
 * empties the per-block requests, while refusals persist until withdrawn.
 */
#include "ports/output_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "ports/callback_gate.h"

namespace ports {

namespace {

bool Contains(const std::vector<CSvcBase*>& list, CSvcBase* svc) {
    return std::find(list.begin(), list.end(), svc) != list.end();
}

}  // namespace

bool OutputQueue::Push(OutputBlock block, const CallbackGate* admitting) {
    {
        plat::MutexLock g(lock_);
        if (stopped_) return false;
        if (admitting && block.owner && !admitting->IsOpen(block.owner)) return false;
        if (block.priority) {
            // Example: with [P1, o1, o2] and priorityCount_ 1, a new priority block goes to index
            // 1, giving [P1, P2, o1, o2]. The block being written has already left queue_, so
            // nothing is put ahead of it.
            queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(priorityCount_),
                          std::move(block));
            ++priorityCount_;
        } else {
            queue_.push_back(std::move(block));
        }
    }
    // Notified after the lock is released, so the woken output thread does not block straight away
    // on lock_.
    wake_.notify_one();
    return true;
}

bool OutputQueue::Take(OutputBlock* current) {
    plat::UniqueLock lk(lock_);
    // Cleared before waiting, so while the thread is idle a Clear or DropOwner finds no current
    // block and records no request.
    writing_ = false;
    currentOwner_ = nullptr;
    wake_.wait(lk, [this]() REQUIRES(lock_) { return stopped_ || !queue_.empty(); });
    if (stopped_) return false;
    *current = std::move(queue_.front());
    queue_.pop_front();
    // Priority blocks are always the leading ones, so a nonzero count means the head just taken
    // was one of them.
    if (priorityCount_ > 0) --priorityCount_;
    writing_ = true;
    currentOwner_ = current->owner;
    // Each request is reset even when the new block has the same owner, so a request made against
    // the earlier block never abandons this one.
    abandon_ = false;
    clearRequests_.clear();
    closed_.clear();
    return true;
}

OutputQueue::Verdict OutputQueue::Check() const {
    plat::MutexLock g(lock_);
    // An owner-less block is never abandoned by requests; a Clear(nullptr, true) is recorded but
    // ignored here.
    if (!writing_ || currentOwner_ == nullptr) return Verdict::kContinue;
    for (const auto& [svc, purge] : clearRequests_) {
        // A purge clear wins over a close. A clear without purge leaves kContinue and is seen only
        // through ClearRequested.
        if (svc == currentOwner_ && purge) return Verdict::kAbandonPurge;
    }
    if (Contains(closed_, currentOwner_)) return Verdict::kAbandon;
    return Verdict::kContinue;
}

bool OutputQueue::ClearRequested() const {
    plat::MutexLock g(lock_);
    bool purge;
    // The const_cast is needed only to build the editor, whose constructor takes a non-const
    // queue; ClearAsked itself is const and runs with lock_ held.
    return QueueEditor(const_cast<OutputQueue&>(*this)).ClearAsked(&purge);
}

bool OutputQueue::PauseEndsLocked() const {
    if (stopped_) return true;
    if (!writing_ || currentOwner_ == nullptr) return false;
    // A plain clear without purge does not end the pause; an abandon request or a refused close of
    // the current owner does.
    return abandon_ || Contains(refused_, currentOwner_);
}

bool OutputQueue::Pause(DWORD ms) {
    // Counted so that WakePause can skip the hub lock when nothing is pausing. The predicate takes
    // lock_ while the hub is held, which is the documented lock order.
    ++pausing_;
    {
        plat::UniqueLock hub(plat::g_waitHub);
        plat::WaitHubUntil(hub, plat::Clock().NowMs() + ms, [&]() REQUIRES(plat::g_waitHub) {
            plat::MutexLock g(lock_);
            return PauseEndsLocked();
        });
    }
    --pausing_;
    plat::MutexLock g(lock_);
    // Both a timeout and an early wake return true; only Stop gives false.
    return !stopped_;
}

void OutputQueue::WakePause() {
    if (pausing_ == 0) return;
    plat::UniqueLock hub(plat::g_waitHub);
    // The hub lock is taken before notifying. The waiter holds that lock while it evaluates its
    // predicate, so the notification cannot slip in between the check and the wait.
    plat::NotifyHubWaiters();
}

void OutputQueue::Done() {
    plat::MutexLock g(lock_);
    writing_ = false;
    currentOwner_ = nullptr;
}

// Removes the blocks of `svc`, keeping the count of leading priority blocks right.
void OutputQueue::EraseOwnedLocked(CSvcBase* svc) {
    // Counts the priority blocks that will survive before erasing. remove_if keeps the survivors
    // in order, so they stay in front. Example: from [A-prio, B-prio, a, b], erasing A keeps 1.
    size_t keptPriority = 0;
    for (size_t i = 0; i < priorityCount_; ++i) {
        if (queue_[i].owner != svc) ++keptPriority;
    }
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [svc](const OutputBlock& b) { return b.owner == svc; }),
                 queue_.end());
    priorityCount_ = keptPriority;
}

void OutputQueue::Clear(CSvcBase* svc, bool purgeDevice) {
    {
        plat::MutexLock g(lock_);
        EraseOwnedLocked(svc);
        // The waiting blocks are erased in every case; a request is recorded only when `svc` owns
        // the block being written.
        if (!writing_ || currentOwner_ != svc) return;
        clearRequests_.emplace_back(svc, purgeDevice);
        // abandon_ mirrors what Check answers: it is set only for a purge and a non-null owner.
        if (purgeDevice && svc) abandon_ = true;
    }
    WakePause();
}

void OutputQueue::DropOwner(CSvcBase* svc, bool abandonCurrent) {
    {
        plat::MutexLock g(lock_);
        EraseOwnedLocked(svc);
        // Without abandonCurrent nothing is recorded, and the current block finishes normally.
        if (!abandonCurrent || !writing_ || currentOwner_ != svc) return;
        closed_.push_back(svc);
        if (svc) abandon_ = true;
    }
    WakePause();
}

bool OutputQueue::HoldClose(CSvcBase* svc, bool remember) {
    {
        plat::MutexLock g(lock_);
        const bool owns = (writing_ && currentOwner_ == svc) ||
                          std::any_of(queue_.begin(), queue_.end(),
                                      [svc](const OutputBlock& b) { return b.owner == svc; });
        if (!owns) return false;
        // An owner is kept at most once in refused_, and no wake is needed when it is already
        // there.
        if (!remember || Contains(refused_, svc)) return true;
        refused_.push_back(svc);
    }
    WakePause();
    return true;
}

void OutputQueue::WithdrawRefusal(CSvcBase* svc) {
    plat::MutexLock g(lock_);
    refused_.erase(std::remove(refused_.begin(), refused_.end(), svc), refused_.end());
}

bool OutputQueue::Owns(CSvcBase* svc, bool countCurrent) const {
    plat::MutexLock g(lock_);
    if (countCurrent && writing_ && currentOwner_ == svc) return true;
    return std::any_of(queue_.begin(), queue_.end(),
                       [svc](const OutputBlock& b) { return b.owner == svc; });
}

size_t OutputQueue::Queued() const {
    plat::MutexLock g(lock_);
    return queue_.size();
}

bool OutputQueue::Writing() const {
    plat::MutexLock g(lock_);
    return writing_;
}

void OutputQueue::Stop() {
    {
        plat::MutexLock g(lock_);
        stopped_ = true;
        // Once the queue is stopped, Push refuses new blocks, so the blocks dropped here are not
        // replaced.
        queue_.clear();
        priorityCount_ = 0;
    }
    // notify_all releases a Take that is waiting; WakePause ends a Pause, whose predicate now sees
    // stopped_.
    wake_.notify_all();
    WakePause();
}

// --- QueueEditor: called with the queue's lock held ---

void QueueEditor::ForEachWaiting(const std::function<bool(OutputBlock&)>& fn) {
    // This checks nothing at run time; it tells the thread-safety analysis that lock_ is held,
    // which only Edit guarantees.
    q_.AssertEditing();
    for (OutputBlock& b : q_.queue_) {
        if (!fn(b)) break;
    }
}

bool QueueEditor::AnyWaiting(const std::function<bool(const OutputBlock&)>& pred) const {
    q_.AssertEditing();
    return std::any_of(q_.queue_.begin(), q_.queue_.end(), pred);
}

bool QueueEditor::ClearAsked(bool* purge) const {
    q_.AssertEditing();
    *purge = false;
    if (!q_.writing_ || q_.currentOwner_ == nullptr) return false;
    bool asked = false;
    for (const auto& [svc, p] : q_.clearRequests_) {
        if (svc != q_.currentOwner_) continue;
        asked = true;
        *purge = *purge || p;
    }
    return asked;
}

void QueueEditor::ForgetClears() {
    q_.AssertEditing();
    q_.clearRequests_.clear();
}

const std::vector<CSvcBase*>& QueueEditor::RefusedCloses() const {
    q_.AssertEditing();
    return q_.refused_;
}

void QueueEditor::DropOwner(CSvcBase* svc) {
    q_.AssertEditing();
    q_.EraseOwnedLocked(svc);
}

void QueueEditor::DropAll() {
    q_.AssertEditing();
    // The block being written is not in queue_ and is untouched; only the blocks waiting behind it
    // go.
    q_.queue_.clear();
    q_.priorityCount_ = 0;
}

}  // namespace ports
