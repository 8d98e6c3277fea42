// The way a job goes to the printer and is accounted for, without the job's content:
//
// - the send lock: one job on the wire at a time. It is recursive (a set-up sends its own
//   jobs under it, and a message dispatched while a job waits may send another on the same
//   thread), and a thread that finds it held waits on an event, so the control's thread
//   can dispatch messages meanwhile;
// - the wire: every job handed to the port has a tag of its own (counting down from -1);
//   the port's completion and error callbacks mark the job of their tag;
// - the completion ledger: print-completion requests and the printer's answers are counted
//   in order, type 3 "SYNC" requests on their own. Voiding makes answers and requests meet
//   and starts a new epoch, so a job waiting for an answer that will not come gives up
//   instead of waiting it out, and an answer to a voided request is never taken for a
//   later one.
//
// Threads: the sending side (the control's thread, the output thread) and the driver's
// threads (the callbacks, the input path). Each part has its own short lock or is atomic;
// nothing here calls out while holding a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"

namespace printer {

class JobChannel {
  public:
    JobChannel();
    ~JobChannel();
    JobChannel(const JobChannel&) = delete;
    JobChannel& operator=(const JobChannel&) = delete;

    // --- Send lock ---
    // Takes the lock for this thread (again, when it holds it already); false when another
    // thread holds it: wait on SendFreed() and try again.
    bool TryEnterSend() EXCLUDES(sendMutex_);
    void LeaveSend() EXCLUDES(sendMutex_);
    // Set by the release that follows a failed TryEnterSend (manual reset). A waiter
    // that misses a release to a third thread tries again at its next bounded wait.
    HANDLE SendFreed() const { return sendFreed_; }

    // --- The wire ---
    // A job handed to the port, registered from construction to destruction under a tag
    // of its own.
    class WireJob {
      public:
        explicit WireJob(JobChannel& channel);
        ~WireJob();
        WireJob(const WireJob&) = delete;
        WireJob& operator=(const WireJob&) = delete;

        LONG tag() const { return tag_; }
        bool transmitted() const { return transmitted_; }
        bool portError() const { return portError_; }

      private:
        friend class JobChannel;
        JobChannel& channel_;
        const LONG tag_;
        std::atomic<bool> transmitted_{false};
        std::atomic<bool> portError_{false};
    };
    // Callbacks: the job of `tag` was written, or the port could not deliver it. False
    // when no job on the wire has that tag (0 never has).
    bool MarkTransmitted(LONG tag);
    bool MarkPortError(LONG tag);
    // Set when a job on the wire was marked (manual reset: reset it before handing a job
    // to the port).
    HANDLE WireEvent() const { return wireEvent_; }

    // --- Completion ledger ---
    struct Ticket {
        uint64_t expected = 0;  // the answer count that answers it; 0 no request
        uint64_t epoch = 0;
        bool sync = false;
    };
    // A request about to be sent.
    Ticket Request(bool sync);
    // Input path: an answer came; one that no request awaits is ignored.
    void Answer(bool sync);
    // Whether `t` was answered; a voided request never is.
    bool Answered(const Ticket& t) const;
    bool Voided(const Ticket& t) const { return epoch_ != t.epoch; }
    // No request made so far will be answered.
    void VoidCompletions();
    // Set by every answer and every voiding (manual reset).
    HANDLE AnswerEvent() const { return answerEvent_; }

    // The request of a job the printer's state stopped: the printer holds the job and
    // answers when it prints it. Settling it tells what happened meanwhile and forgets it.
    enum class Owed { kNone, kPrinted, kUnanswered };
    void Owe(const Ticket& t);
    Owed SettleOwed();
    void ForgetOwed();

  private:
    bool MarkWire(LONG tag, std::atomic<bool> WireJob::*flag) EXCLUDES(wireLock_);

    // Send lock.
    plat::Mutex sendMutex_;
    std::thread::id sendOwner_ GUARDED_BY(sendMutex_);
    int sendDepth_ GUARDED_BY(sendMutex_) = 0;
    bool contended_ GUARDED_BY(sendMutex_) =
        false;  // a thread found it held since the last release
    HANDLE sendFreed_;

    // Wire.
    plat::Mutex wireLock_;
    std::vector<WireJob*> wire_ GUARDED_BY(wireLock_);
    LONG nextTag_ GUARDED_BY(wireLock_) = 0;
    HANDLE wireEvent_;

    // Ledger.
    std::atomic<uint64_t> requests_{0}, answers_{0};
    std::atomic<uint64_t> syncRequests_{0}, syncAnswers_{0};
    std::atomic<uint64_t> epoch_{0};
    plat::Mutex owedLock_;
    Ticket owed_ GUARDED_BY(owedLock_);
    HANDLE answerEvent_;
};

// The send lock held for a scope; taken only when `Enter` says so.
class SendScope {
  public:
    explicit SendScope(JobChannel& channel) : channel_(channel) {}
    ~SendScope() {
        if (held_) channel_.LeaveSend();
    }
    SendScope(const SendScope&) = delete;
    SendScope& operator=(const SendScope&) = delete;
    bool TryEnter() { return held_ = channel_.TryEnterSend(); }

  private:
    JobChannel& channel_;
    bool held_ = false;
};

}  // namespace printer
