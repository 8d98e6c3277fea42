/*
 * A background thread that sends queued print jobs through an OutputHost and reports what becomes
 * of them. Enqueue numbers a job under lock_ and wakes the thread. Pass picks a job under the
 * lock, sends it without the lock, then locks again to record the result. A failure sets
 * errorPending_, which holds the queue until AnswerError. In the extended queue, jobs go out ahead
 * of their confirmation and leave through Confirm, or are reported as failed after kConfirmWaitMs
 * without one. Each clear bumps generation_, so a send that straddles a clear reports nothing.
 */
#include "printer/ptr/output_worker.h"

#include <chrono>
#include <utility>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "printer/translate/commands.h"

namespace printer {

OutputWorker::OutputWorker(OutputHost& host) : host_(host), stop_(CreateEvent(TRUE, FALSE)) {}

OutputWorker::~OutputWorker() {
    Stop();
    CloseHandle(stop_);
}

void OutputWorker::Start() {
    // A second Start while running does nothing. The flags are reset so a restarted thread does
    // not inherit a stop or a pending error.
    if (thread_.joinable()) return;
    ResetEvent(stop_);
    {
        plat::MutexLock g(lock_);
        stopRequested_ = false;
        errorPending_ = false;
        retryFailed_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
}

void OutputWorker::Stop() {
    if (!thread_.joinable()) return;
    {
        plat::MutexLock g(lock_);
        // The flag is set under the lock so Pass sees it at its next check. The event cuts the
        // retry pause short, and the notify cuts the idle wait short.
        stopRequested_ = true;
    }
    SetEvent(stop_);
    wake_.notify_all();
    thread_.join();
    threadId_ = std::thread::id();
}

bool OutputWorker::Stopping() const {
    return OnThread() && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0;
}

LONG OutputWorker::Enqueue(QueuedJob job) {
    plat::MutexLock g(lock_);
    // OutputIDs run 1, 2, … and go back to 1 after the largest LONG.
    const LONG id = outputId_ = NextOutputId(outputId_);
    job.outputId = id;
    jobNumber_ = NextJobNumber(jobNumber_);
    job.number = jobNumber_;
    queue_.Append(std::move(job));
    // While an error is pending the state is left as it is.
    if (!errorPending_) host_.SetState(OPOS_S_BUSY);
    wake_.notify_all();
    return id;
}

void OutputWorker::Run() {
    Sleep(10);
    while (Pass()) {
    }
    plat::MutexLock g(lock_);
    const LONG state = host_.State();
    // On exit, BUSY or ERROR goes back to IDLE; any other state is left alone.
    if (state == OPOS_S_BUSY || state == OPOS_S_ERROR) host_.SetState(OPOS_S_IDLE);
}

bool OutputWorker::Pass() {
    QueuedJob entry;
    uint64_t generation = 0;
    bool pause = false, lost = false;
    {
        plat::UniqueLock lk(lock_);
        for (;;) {
            if (stopRequested_) return false;
            // While an error is pending nothing is sent; the loop only waits.
            if (!errorPending_) {
                if (queue_.Empty()) {
                    const LONG state = host_.State();
                    if (state == OPOS_S_BUSY || state == OPOS_S_ERROR) host_.SetState(OPOS_S_IDLE);
                    // ReportIdle is called again at every idle wake-up while the queue stays
                    // empty.
                    host_.ReportIdle();
                } else if (!extended_ || queue_.NextUnsent()) {
                    break;
                } else if (confirmWaitFrom_ &&
                           GetTickCount64() - confirmWaitFrom_ >= kConfirmWaitMs) {
                    lost = true;  // sent and never confirmed: the printer lost them
                    confirmWaitFrom_ = 0;
                    break;
                }
            }
            // The wait has a timeout so the confirmation timer is checked even when no one
            // notifies.
            wake_.wait_for(lk, std::chrono::milliseconds(kIdleWaitMs));
        }
        if (lost || !extended_) {
            // On a loss, or in the ordinary queue, the head is the job. It stays queued until it
            // succeeds or is cleared.
            entry = queue_.Front();
        } else {
            // Marked sent before it goes: its confirmation may come before the send returns.
            QueuedJob* next = queue_.NextUnsent();
            // The sent flag is set under the lock and a copy taken, because the send runs
            // unlocked.
            next->sent = true;
            entry = *next;
        }
        generation = generation_;
        pause = retryFailed_;
    }
    // After a failed send the next attempt waits kRetryPauseMs, and Stop cuts the wait short.
    if (pause) WaitForSingleObject(stop_, kRetryPauseMs);
    const Outcome o =
        lost ? Outcome{OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED} : host_.SendJob(entry, generation);

    plat::MutexLock g(lock_);
    if (stopRequested_) return false;
    if (generation != generation_) return true;  // cleared meanwhile: no event for it
    if (o.ok()) {
        retryFailed_ = false;
        host_.LineLeft(entry.lineHasContent);
        std::vector<LONG> done;
        if (!extended_) {
            queue_.RemoveFront();
            done.push_back(entry.outputId);
        } else {
            // Confirmed by its number (perhaps already); with "print complete when sent" now.
            if (host_.AssumeComplete()) done = queue_.Confirm(entry.number);
            // The timer starts when the head is awaited. If it is already running it keeps its
            // start, so it measures from the first unconfirmed send.
            const bool awaited = !queue_.Empty() && queue_.Front().sent;
            if (!awaited)
                confirmWaitFrom_ = 0;
            else if (!confirmWaitFrom_)
                confirmWaitFrom_ = GetTickCount64();
        }
        for (LONG id : done) host_.Completed(id, false);
        return true;
    }
    // A PortClosing outcome raises neither ERROR nor Failed, and the job stays queued.
    if (host_.PortClosing(o)) return true;
    retryFailed_ = true;
    host_.SetState(OPOS_S_ERROR);
    errorPending_ = true;
    // The queue stays frozen until AnswerError.
    host_.Failed(o, entry.station);
    return true;
}

void OutputWorker::AnswerError(LONG response, bool printedMeanwhile) {
    plat::MutexLock g(lock_);
    // CLEAR drops every job and bumps the generation so an in-flight send reports nothing. Any
    // other response retries.
    if (response == OPOS_ER_CLEAR) {
        queue_.Clear();
        ++generation_;
    } else {
        // In the ordinary queue, a head the printer printed meanwhile is completed before the rest
        // is resent.
        if (printedMeanwhile && !extended_ && !queue_.Empty()) {
            const QueuedJob done = queue_.Front();
            queue_.RemoveFront();
            retryFailed_ = false;
            host_.LineLeft(done.lineHasContent);
            host_.Completed(done.outputId, false);
        }
        // In the extended queue, every job is marked unsent so the whole queue goes out again.
        queue_.ResendAll();
    }
    confirmWaitFrom_ = 0;
    errorPending_ = false;
    // The jobs left run again (BUSY) or there are none (IDLE).
    if (queue_.Empty()) {
        host_.SetState(OPOS_S_IDLE);
        host_.ReportIdle();
    } else {
        host_.SetState(OPOS_S_BUSY);
    }
    wake_.notify_all();
}

void OutputWorker::Confirm(unsigned number) {
    plat::MutexLock g(lock_);
    for (LONG id : queue_.Confirm(number)) {
        // BUSY is set for each confirmed job unless an error is pending.
        if (!errorPending_) host_.SetState(OPOS_S_BUSY);
        host_.Completed(id, true);
    }
    // If the head is still awaited, the timer restarts from this confirmation.
    confirmWaitFrom_ = queue_.Empty() || !queue_.Front().sent ? 0 : GetTickCount64();
    wake_.notify_all();
}

void OutputWorker::Clear() {
    plat::MutexLock g(lock_);
    queue_.Clear();
    ++generation_;
    confirmWaitFrom_ = 0;
    errorPending_ = false;
    retryFailed_ = false;
    const LONG state = host_.State();
    if (state == OPOS_S_BUSY || state == OPOS_S_ERROR) {
        host_.SetState(OPOS_S_IDLE);
        host_.ReportIdle();
    }
    wake_.notify_all();
}

// Unlike Clear, Discard leaves the state, the retry pause and the confirmation timer as they are.
void OutputWorker::Discard() {
    plat::MutexLock g(lock_);
    queue_.Clear();
    ++generation_;
    errorPending_ = false;
    wake_.notify_all();
}

void OutputWorker::Reset(bool extended) {
    plat::MutexLock g(lock_);
    queue_.Clear();
    extended_ = extended;
    // The next job number is NextJobNumber(0). The generation is not bumped.
    jobNumber_ = 0;
}

void OutputWorker::FollowQueue() {
    plat::MutexLock g(lock_);
    const LONG state = host_.State();
    // With an error pending, or in any state other than IDLE or BUSY, nothing changes.
    if (errorPending_ || (state != OPOS_S_IDLE && state != OPOS_S_BUSY)) return;
    if (queue_.Empty()) {
        host_.SetState(OPOS_S_IDLE);
        host_.ReportIdle();
    } else {
        host_.SetState(OPOS_S_BUSY);
    }
}

}  // namespace printer
