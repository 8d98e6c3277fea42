/*
 * Implements the send lock, the wire and the completion ledger. The send lock is an owner and
 * depth pair kept under sendMutex_, and sendFreed_ is signalled on release only when a waiter was
 * seen. A WireJob adds itself to wire_ in its constructor and removes itself in its destructor, so
 * a callback can find it by tag only while it exists. The ledger is lock-free: a Ticket records
 * the count that will answer it and the epoch it was made in, and voiding moves the epoch past it.
 */
#include "printer/ptr/job_channel.h"

#include <algorithm>

namespace printer {

JobChannel::JobChannel()
    : sendFreed_(CreateEvent(TRUE, FALSE)),
      wireEvent_(CreateEvent(TRUE, FALSE)),
      answerEvent_(CreateEvent(TRUE, FALSE)) {}

JobChannel::~JobChannel() {
    CloseHandle(sendFreed_);
    CloseHandle(wireEvent_);
    CloseHandle(answerEvent_);
}

bool JobChannel::TryEnterSend() {
    plat::MutexLock g(sendMutex_);
    const auto me = std::this_thread::get_id();
    // A re-entry by the owning thread only deepens the count; only another thread is refused.
    if (sendDepth_ > 0 && sendOwner_ != me) {
        // The caller waits for the next release; the event's state counts only from now.
        contended_ = true;
        // The event is reset under the mutex, so an earlier release cannot leave a stale signal.
        // The release that follows will set it, because contended_ is now true.
        ResetEvent(sendFreed_);
        return false;
    }
    sendOwner_ = me;
    ++sendDepth_;
    return true;
}

void JobChannel::LeaveSend() {
    plat::MutexLock g(sendMutex_);
    // Only the outermost leave releases: after two enters and one leave, the lock is still held
    // with depth 1.
    if (--sendDepth_ > 0) return;
    sendOwner_ = std::thread::id();
    // Signalled only when a thread found the lock held: an uncontended send costs no wake.
    if (contended_) {
        contended_ = false;
        SetEvent(sendFreed_);
    }
}

JobChannel::WireJob::WireJob(JobChannel& channel)
    : channel_(channel), tag_([&]() EXCLUDES(channel.wireLock_) {
          plat::MutexLock g(channel.wireLock_);
          // Tags count down from -1 and go back to -1 near the lowest LONG, so they are never 0 or
          // positive. The lambda runs in the initializer so tag_ can stay const.
          channel.nextTag_ = channel.nextTag_ <= -0x7FFFFFF0 ? -1 : channel.nextTag_ - 1;
          return channel.nextTag_;
      }()) {
    plat::MutexLock g(channel_.wireLock_);
    channel_.wire_.push_back(this);
}

JobChannel::WireJob::~WireJob() {
    plat::MutexLock g(channel_.wireLock_);
    channel_.wire_.erase(std::find(channel_.wire_.begin(), channel_.wire_.end(), this));
}

bool JobChannel::MarkWire(LONG tag, std::atomic<bool> WireJob::*flag) {
    // Tag 0 is refused without taking the lock, since no job carries it.
    if (tag == 0) return false;
    plat::MutexLock g(wireLock_);
    for (WireJob* w : wire_) {
        if (w->tag_ != tag) continue;
        (w->*flag) = true;
        SetEvent(wireEvent_);
        return true;
    }
    return false;
}

bool JobChannel::MarkTransmitted(LONG tag) {
    return MarkWire(tag, &WireJob::transmitted_);
}

bool JobChannel::MarkPortError(LONG tag) {
    return MarkWire(tag, &WireJob::portError_);
}

JobChannel::Ticket JobChannel::Request(bool sync) {
    // The epoch first: a voiding between the two leaves the ticket voided, never answered.
    Ticket t;
    t.epoch = epoch_;
    t.sync = sync;
    // The ticket expects the count after its own request: the third ordinary request is answered
    // once answers_ reaches 3.
    t.expected = ++(sync ? syncRequests_ : requests_);
    return t;
}

void JobChannel::Answer(bool sync) {
    auto& answers = sync ? syncAnswers_ : answers_;
    const auto& requests = sync ? syncRequests_ : requests_;
    uint64_t have = answers;
    // Answers rise only while they are below requests, so a surplus answer is dropped.
    // compare_exchange_weak reloads `have` when it fails, and it may fail spuriously, hence the
    // loop.
    while (have < requests && !answers.compare_exchange_weak(have, have + 1)) {
    }
    SetEvent(answerEvent_);
}

bool JobChannel::Answered(const Ticket& t) const {
    return epoch_ == t.epoch && (t.sync ? syncAnswers_ : answers_) >= t.expected;
}

void JobChannel::VoidCompletions() {
    // With requests at 5 and answers at 3, both become 5. Old tickets then fail on the epoch, and
    // the next request expects 6.
    ++epoch_;
    answers_ = requests_.load();
    syncAnswers_ = syncRequests_.load();
    SetEvent(answerEvent_);
}

void JobChannel::Owe(const Ticket& t) {
    plat::MutexLock g(owedLock_);
    owed_ = t;
}

JobChannel::Owed JobChannel::SettleOwed() {
    Ticket t;
    {
        plat::MutexLock g(owedLock_);
        // The ticket is taken and cleared under the lock so it settles once. Answered is then
        // checked outside the lock.
        t = owed_;
        owed_ = Ticket{};
    }
    // expected is 0 only for the default ticket, because Request always returns at least 1.
    if (!t.expected) return Owed::kNone;
    // A voided request was not answered, whatever the counts say.
    return Answered(t) ? Owed::kPrinted : Owed::kUnanswered;
}

void JobChannel::ForgetOwed() {
    plat::MutexLock g(owedLock_);
    owed_ = Ticket{};
}

}  // namespace printer
