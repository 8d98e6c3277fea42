// The asynchronous output: the queue of print jobs, the thread that sends them one at a
// time, and what a job's end means for the queue (an OutputCompleteEvent, or an ErrorEvent
// that holds the queue until the application answers it).
//
// The thread never misses a wake-up: the queue's state, State and the decision to sleep
// are all taken under the worker's lock, which every enqueue, answer and clear also takes.
// A clear raises the queue's generation: the result of a job of an older generation is
// dropped without an event, and its waits end at once.
//
// Threads: the control's thread (start, stop, enqueue, answer, clear), the driver's reader
// (confirmations, State after a status record) and the worker's own thread. The host's
// calls marked "under the lock" run with the worker's lock held: they take only leaf locks
// (the event queue's, the print mode's) and never call back into the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"
#include "printer/ptr/job_queue.h"
#include "printer/ptr/outcome.h"

namespace printer {

class OutputHost {
  public:
    virtual ~OutputHost() = default;

    // The worker's thread, without the lock: sets the printer up when due, checks it, sends
    // `job` of queue generation `generation` and waits for it as the job asks.
    virtual Outcome SendJob(const QueuedJob& job, uint64_t generation) = 0;
    // Whether a failure only means that the port is closing: no event for it.
    virtual bool PortClosing(const Outcome& r) const = 0;

    // Under the lock.
    virtual LONG State() const = 0;
    virtual void SetState(LONG state) = 0;
    virtual void ReportIdle() = 0;
    virtual bool AssumeComplete() const = 0;  // print complete means sent
    // A job that went through leaves the printer's line with content or not.
    virtual void LineLeft(bool hasContent) = 0;
    // The OutputCompleteEvent of `outputId`; `confirmed` when the printer's confirmation
    // by job number said so (the error properties go back to none).
    virtual void Completed(LONG outputId, bool confirmed) = 0;
    // The ErrorEvent of a job of `station` that failed with `r` (State is ERROR already).
    virtual void Failed(const Outcome& r, int station) = 0;
};

class OutputWorker {
  public:
    // Waits of the thread (clock milliseconds).
    static constexpr DWORD kRetryPauseMs = 600;     // before a job is sent again
    static constexpr DWORD kConfirmWaitMs = 45000;  // sent jobs unconfirmed: lost
    static constexpr DWORD kIdleWaitMs = 1000;      // bounds each sleep

    explicit OutputWorker(OutputHost& host);
    ~OutputWorker();
    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;

    void Start();
    // Ends the thread: also out of an error wait nobody will answer and out of a job's
    // waits (Stopping turns true on the thread, StopEvent is set).
    void Stop();
    bool OnThread() const { return std::this_thread::get_id() == threadId_.load(); }
    bool Stopping() const;
    HANDLE StopEvent() const { return stop_; }
    uint64_t Generation() const { return generation_; }

    // Queues `job` with the next OutputID and job number; returns the OutputID.
    LONG Enqueue(QueuedJob job);
    LONG LastOutputId() const { return outputId_; }
    void ForgetOutputIds() { outputId_ = 0; }

    // The application's answer to an ErrorEvent: CLEAR drops every queued job, any other
    // sends the failed job again, unless `printedMeanwhile` (the printer printed it while
    // its ErrorEvent waited): then it is complete and the next one goes on.
    void AnswerError(LONG response, bool printedMeanwhile);
    // The printer confirmed job `number`: the sent jobs up to it are complete, in order.
    void Confirm(unsigned number);
    // ClearOutput: every job goes, the error wait ends, State IDLE.
    void Clear();
    // Release and Close: every job goes without any report.
    void Discard();
    // Claim: an empty queue, job numbers from the start, extended (sent back to back and
    // confirmed by number) or not.
    void Reset(bool extended);
    // A status record without an error: State follows the queue, unless an ErrorEvent waits.
    void FollowQueue();

  private:
    void Run();
    bool Pass() EXCLUDES(lock_);  // one job; false when the thread is to end

    OutputHost& host_;
    plat::Mutex lock_;
    plat::CondVar wake_;
    JobQueue queue_ GUARDED_BY(lock_);
    bool extended_ GUARDED_BY(lock_) = false;
    bool stopRequested_ GUARDED_BY(lock_) = false;
    bool errorPending_ GUARDED_BY(lock_) = false;  // an ErrorEvent waits for its answer
    bool retryFailed_ GUARDED_BY(lock_) = false;   // the last pass failed: pause before the next
    // Extended queue: since when confirmations are awaited.
    uint64_t confirmWaitFrom_ GUARDED_BY(lock_) = 0;
    unsigned jobNumber_ GUARDED_BY(lock_) = 0;
    std::atomic<LONG> outputId_{0};
    std::atomic<uint64_t> generation_{0};  // raised by every clear
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    HANDLE stop_;  // manual reset: set while the thread is told to stop
};

}  // namespace printer
