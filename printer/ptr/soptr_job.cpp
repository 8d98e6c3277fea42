// Jobs: every block the service sends goes out here, one at a time under the send lock.
// A job gets its prefix (recovery command, select printer, the feed that ends another
// station's line, the restore string, the rotation) and its completion request, is handed
// to the port, and is waited for: transmitted (or its time budget passed, which counts as
// transmitted), then printed when asked, with the printer's state checked on the way.
#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "ports/portdrv.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/translate/commands.h"

namespace {

constexpr DWORD kPollMs = 5;
constexpr DWORD kSendLockStepMs = 50;  // how soon a waiter for the send lock sees a cancel
constexpr DWORD kCompletionStepMs = 100;
constexpr DWORD kCompletionWaitMs = 45000;
constexpr DWORD kStationConfirmMs = 1000;
constexpr DWORD kPowerStepMs = 500;
constexpr int kPowerSteps = 8;

}  // namespace

bool CSoptrCtrl::Stopping() const {
    return output_.Stopping();
}

bool CSoptrCtrl::Cancelled(const Job& job) const {
    return Stopping() || (job.kind == JobKind::kQueued && job.generation != output_.Generation());
}

bool CSoptrCtrl::WaitFor(HANDLE event, DWORD ms) {
    if (output_.OnThread()) {
        HANDLE both[2] = {event, output_.StopEvent()};
        return WaitForMultipleObjects(2, both, FALSE, ms) == WAIT_OBJECT_0;
    }
    return WaitForSingleObjectWPM(event, ms) == WAIT_OBJECT_0;
}

// Internal commands (set-up, reset, recovery, queries): no prefix, no state checks while
// waiting.
CSoptrCtrl::Outcome CSoptrCtrl::SendInternal(const std::string& bytes, JobKind kind,
                                             bool awaitReply) {
    Job job;
    job.data = tm_.twoFeedModel ? printer::StripForTwoFeedModel(bytes) : bytes;
    job.kind = kind;
    job.checkPrinter = job.checkStation = job.stopForRecovery = false;
    job.awaitReply = awaitReply;
    return Submit(job);
}

bool CSoptrCtrl::EnterSend(printer::SendScope* scope, const Job* job) {
    // The control's thread dispatches messages while another job is on the wire.
    while (!scope->TryEnter()) {
        if (job ? Cancelled(*job) : Stopping()) return false;
        WaitFor(jobs_.SendFreed(), kSendLockStepMs);
    }
    return true;
}

CSoptrCtrl::Outcome CSoptrCtrl::Submit(const Job& job) {
    printer::SendScope send(jobs_);
    if (!EnterSend(&send, &job)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    if (!portOpen_) return {OPOS_E_ILLEGAL, PD_E_NOTOPEN};
    if (Cancelled(job)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    if (sendEverything_.exchange(false)) {
        // After a port error the printer's settings, rotation and line are not known.
        plat::MutexLock g(printLock_);
        MarkAllSendEverything();
        rotationSent_ = 0;
        lineHasContent_ = true;
    }

    std::string bytes;
    std::string restoreString;
    int restore = -1;
    printer::StationMode sent;
    unsigned marks = 0;
    if (job.prefix) {
        std::string prefix;
        plat::MutexLock g(printLock_);
        if (pendingRecovery_.exchange(false)) {
            bytes += printer::RecoveryCommand();
            jobs_.VoidCompletions();
        }
        prefix += selectPrinter_;
        const int last = printer::StationIndex(lastStation_);
        if (lastStation_ != job.station && lineHasContent_ && last >= 0)
            prefix += stationSelect_[last][0] + printer::kFeedOneLine;
        // A two-station job restores the receipt's state when the receipt is one of them.
        restore = job.station == PTR_S_JOURNAL_SLIP ? printer::kJournal
                  : (job.station == PTR_S_JOURNAL_RECEIPT || job.station == PTR_S_RECEIPT_SLIP)
                      ? printer::kReceipt
                      : printer::StationIndex(job.station);
        if (restore >= 0) {
            printer::PrintModeState state = print_;
            if (job.mode) {
                // A queued job restores the mode it was made with, against what was sent.
                state.characterSet = job.mode->characterSet;
                state.typeface = job.mode->typeface;
                const printer::StationMode live = print_.station[restore];
                state.station[restore] = job.mode->station[restore];
                state.station[restore].dirty |= live.dirty;
                state.station[restore].sentFont = live.sentFont;
                state.station[restore].sentSpacing = live.sentSpacing;
                state.station[restore].sentCondensed = live.sentCondensed;
                state.station[restore].sentQuality = live.sentQuality;
                state.station[restore].sentCodePage = live.sentCodePage;
            }
            restoreString = printer::RestoreString(tm_, restore, state, &sent);
            if (!job.restoreAfter) prefix += restoreString;
            marks = print_.station[restore].marks;
        }
        if (job.rotation != rotationSent_)
            prefix +=
                job.rotation == PTR_RP_ROTATE180 ? "\x1b\x7b\x01" : std::string("\x1b\x7b\0", 3);
        bytes += tm_.twoFeedModel ? printer::StripForTwoFeedModel(prefix) : prefix;
    }
    bytes += job.data;
    if (job.restoreAfter)
        bytes += tm_.twoFeedModel ? printer::StripForTwoFeedModel(restoreString) : restoreString;

    // Print completion: the request of the model's synchronisation type, unless the entry
    // says print complete means sent.
    const bool askPrint = job.awaitPrint && !(settings_ & printer::kSetAssumeComplete);
    const DWORD syncType = syncType_;
    const bool syncId = syncType == 3 && job.kind != JobKind::kQueued;
    printer::JobChannel::Ticket ticket;
    if (askPrint && syncType != 0) {
        if (syncType == 3) {
            bytes += printer::CompletionRequest(
                3, syncId ? std::string(printer::kSyncJobId) : printer::JobNumberText(job.number));
            if (syncId) ticket = jobs_.Request(true);
        } else {
            bytes += printer::CompletionRequest(syncType, "");
            ticket = jobs_.Request(false);
        }
    }

    Outcome o;
    {
        printer::JobChannel::WireJob wire(jobs_);
        ResetEvent(jobs_.WireEvent());
        const LONG r = port_->PortOutputData(bytes, {.errorTag = wire.tag(),
                                                     .owner = this,
                                                     .aheadOfQueue = AheadOfQueue(job.kind),
                                                     .flowMode = FlowModeOf(job.kind),
                                                     .completionTag = wire.tag(),
                                                     .awaitReply = job.awaitReply});
        if (r != PD_OK) {
            if (ticket.expected) jobs_.VoidCompletions();  // the request never went
            return {OPOS_E_ILLEGAL, r};
        }
        o = WaitTransmitted(job, wire,
                            printer::TransmissionBudgetMs(bytes.size(), outputBuf_, lineSpeed_));
    }
    if (o.ok() && ticket.expected) o = WaitPrinted(job, ticket);
    // A job the printer's state stopped (cover, paper) is still held by the printer, which
    // answers when it prints it: its request stays owed. Any other failure (time-out, port
    // error, cancel) may leave the request unanswered for good: the next job must not
    // wait for it.
    if (!o.ok() && ticket.expected) {
        if (o.rc == OPOS_E_ILLEGAL)
            jobs_.VoidCompletions();
        else if (job.kind == JobKind::kQueued && !syncId)
            jobs_.Owe(ticket);
    }
    plat::MutexLock g(printLock_);
    if (o.ok()) {
        // Kept only for a job that went through, so a job sent again is sent as it was.
        if (job.prefix) {
            lastStation_ = job.station;
            rotationSent_ = job.rotation;
        }
        // What the prefix restored is what the printer now has.
        if (restore >= 0) {
            printer::StationMode& live = print_.station[restore];
            live.sentFont = sent.sentFont;
            live.sentSpacing = sent.sentSpacing;
            live.sentCondensed = sent.sentCondensed;
            live.sentQuality = sent.sentQuality;
            live.sentCodePage = sent.sentCodePage;
            // A "send everything" that came while the job was out stays.
            if (live.marks == marks) live.dirty = 0;
        }
        if (askPrint) ClearErrorProperties();
    } else if (o.rcx == KAVRO_E_NOTCOMPLETED) {
        rotationSent_ = 0;
        if (restore >= 0) print_.MarkSendEverything(restore);
    }
    return o;
}

// Until the port has written the job (or its budget passed), checking the printer.
CSoptrCtrl::Outcome CSoptrCtrl::WaitTransmitted(const Job& job,
                                                const printer::JobChannel::WireJob& wire,
                                                uint64_t budgetMs) {
    const uint64_t start = plat::Clock().NowMs();
    for (;;) {
        if (job.checkPrinter) {
            LONG extended = 0;
            const LONG rc = shared_->CheckPrinterErrors(&extended);
            if (rc != OPOS_SUCCESS) return {rc, extended};
        }
        if (wire.transmitted()) return {};
        if (wire.portError() || (job.stopForRecovery && powerRecovery_)) return ErrorWait(job);
        if (Cancelled(job)) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
        // Reaching the budget counts as transmitted: the port gave no answer either way.
        if (plat::Clock().NowMs() - start >= budgetMs) return {};
        WaitFor(jobs_.WireEvent(), kPollMs);
    }
}

// After a port error or a power loss: the printer's checks say why, or the job is lost.
CSoptrCtrl::Outcome CSoptrCtrl::ErrorWait(const Job& job) {
    for (DWORD round = 0; round < kErrorWaitRounds; ++round) {
        LONG extended = 0;
        LONG rc = OPOS_SUCCESS;
        if (job.checkPrinter) rc = shared_->CheckPrinterErrors(&extended);
        if (rc == OPOS_SUCCESS && job.checkStation)
            rc = shared_->CheckStation(&extended, job.station);
        if (rc != OPOS_SUCCESS) {
            if (!(settings_ & printer::kSetErrorIndependent))
                return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
            if (syncType3InUse_ &&
                (extended == OPOS_EPTR_JRN_EMPTY || extended == OPOS_EPTR_REC_EMPTY ||
                 extended == OPOS_EPTR_SLP_EMPTY)) {
                // The printer keeps the job: it is dropped and the printer resumes.
                port_->ClearOutputBuffer(this, TRUE);
                port_->PortOutputData(printer::RecoveryCommand(),
                                      {.errorTag = 0, .aheadOfQueue = true, .flowMode = 0});
                jobs_.VoidCompletions();
            }
            return {rc, extended};
        }
        if (Cancelled(job) || WaitFor(output_.StopEvent(), kErrorWaitRoundMs)) break;
    }
    return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
}

// Until the printer answers the completion request, checking its state on the way.
CSoptrCtrl::Outcome CSoptrCtrl::WaitPrinted(const Job& job,
                                            const printer::JobChannel::Ticket& ticket) {
    const auto answered = [&] { return jobs_.Answered(ticket); };
    uint64_t stationFailedAt = 0, powerOffSteps = 0, lastPowerLook = 0;
    const uint64_t start = plat::Clock().NowMs();
    for (;;) {
        if (answered()) return {};
        const uint64_t now = plat::Clock().NowMs();
        if (now - start >= kCompletionWaitMs) break;
        if (Cancelled(job) || jobs_.Voided(ticket)) break;
        if (job.stopForRecovery && powerRecovery_) break;
        LONG extended = 0;
        LONG rc = OPOS_SUCCESS;
        if (job.checkPrinter) rc = shared_->CheckPrinterErrors(&extended);
        if (rc != OPOS_SUCCESS) return {rc, extended};
        if (job.checkStation) {
            rc = shared_->CheckStation(&extended, job.station);
            if (rc == OPOS_SUCCESS) {
                stationFailedAt = 0;
            } else if (!stationFailedAt) {
                stationFailedAt = now;
            } else if (now - stationFailedAt >= kStationConfirmMs) {
                return {rc, extended};
            }
        }
        // A printer that stays off or offline does not print.
        if (now - lastPowerLook >= kPowerStepMs) {
            lastPowerLook = now;
            const LONG power = m_lPowerState;
            powerOffSteps =
                (power == OPOS_PS_ONLINE || power == OPOS_PS_UNKNOWN) ? 0 : powerOffSteps + 1;
            if (powerOffSteps > kPowerSteps) break;
        }
        ResetEvent(jobs_.AnswerEvent());
        if (answered()) return {};
        WaitFor(jobs_.AnswerEvent(), kCompletionStepMs);
    }
    return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
}

void CSoptrCtrl::OutputDataComplete(LONG completionTag) {
    jobs_.MarkTransmitted(completionTag);
}

// A block the port could not deliver: the job waiting for it goes to its error wait, and
// what the printer holds is no longer known.
void CSoptrCtrl::PortError(LONG errorTag) {
    sendEverything_ = true;
    jobs_.MarkPortError(errorTag);
}
