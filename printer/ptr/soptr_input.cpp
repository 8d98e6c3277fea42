// Bytes from the printer (on the driver's thread), frame by frame in the order they came:
// automatic status records become the shared port's status, the sensor properties and
// status events; the second stream its own events; single bytes answer queries, the
// mode check and completion requests; strings and "7" records carry query answers,
// process-ID confirmations and the printer's requests; ";0" and ";1" report its power.
//
// Nothing here takes the object lock or the send lock: waiting methods learn of answers
// through events, and work that needs the lock is posted to the window.
#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "platform/trace/trace.h"
#include "ports/portdrv.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/response_splitter.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/commands.h"

namespace {

bool Bit(BYTE b, int n) {
    return (b >> n) & 1;
}

constexpr DWORD kOnlineSettleMs = 250;

}  // namespace

void CSoptrCtrl::DataUpdate(const BYTE* data, LONG length) {
    if (!data || length <= 0) return;
    SplitFrames frames;
    splitter_->Split(data, length, &frames);
    for (const SplitFrames::Item& item : frames.sequence) {
        const auto* bytes = reinterpret_cast<const BYTE*>(item.bytes.data());
        switch (item.kind) {
            case 'S':
                HandleStatusRecord(bytes);
                shared_->SignalStatusBack();
                break;
            case '5':
                HandleSecondStream(bytes);
                shared_->SignalExtendedStatus();
                SetEvent(secondStatus_);
                break;
            case '_':
                HandleInformation(item.bytes);
                break;
            case ';':
                HandlePowerString(item.bytes);
                break;
            case '7':
                HandleRecord(item.bytes);
                break;
            case 'o':
                HandleSingleByte(bytes[0]);
                break;
        }
    }
}

// One four-byte automatic status record.
void CSoptrCtrl::HandleStatusRecord(const BYTE* rec) {
    SharedPortStatus now;
    now.drawerPin = Bit(rec[0], 2);
    now.online = !Bit(rec[0], 3);
    now.coverOpen = Bit(rec[0], 5);
    now.feeding = Bit(rec[0], 6);
    now.mechanicalError = Bit(rec[1], 2);
    now.cutterError = Bit(rec[1], 3);
    now.unrecoverableError = Bit(rec[1], 5);
    now.recoverableError = Bit(rec[1], 6);
    now.journalNearEnd = Bit(rec[2], 0);
    now.receiptNearEnd = Bit(rec[2], 1);
    now.journalEmpty = Bit(rec[2], 2);
    now.receiptEmpty = Bit(rec[2], 3);

    std::unique_lock<std::mutex> statusLock(statusLock_);
    SharedPortStatus before = shared_->Status();
    const bool baseline = !firstRecordSeen_.exchange(true);
    // The slip sensors: the full slip's set (A) or the validation slip's (B).
    SlipSensorState* slip = Cap(PIDXPtr_CapSlpPresent) ? slip_.get() : nullptr;
    const bool slipEmptyBefore = slip && slip->SlipEmpty();
    const bool slipNearBefore = slip && slip->SlipNearEnd();
    if (slip)
        slip->UpdateFromStatus(std::string(reinterpret_cast<const char*>(rec), 4),
                               Cap(PIDXPtr_CapSlpFullslip) != 0);

    // The properties, the shared port's status, the error properties and State follow
    // every record (the first one included); the events come last, so that a handler
    // reads the state its event reports.
    if (Cap(PIDXPtr_CapCoverSensor)) SetNumber(PIDXPtr_CoverOpen, now.coverOpen);
    if (Cap(PIDXPtr_CapJrnEmptySensor)) SetNumber(PIDXPtr_JrnEmpty, now.journalEmpty);
    if (Cap(PIDXPtr_CapJrnNearEndSensor))
        SetNumber(PIDXPtr_JrnNearEnd, now.journalNearEnd && !now.journalEmpty);
    if (Cap(PIDXPtr_CapRecEmptySensor)) SetNumber(PIDXPtr_RecEmpty, now.receiptEmpty);
    if (Cap(PIDXPtr_CapRecNearEndSensor))
        SetNumber(PIDXPtr_RecNearEnd, now.receiptNearEnd && !now.receiptEmpty);
    if (slip) {
        if (Cap(PIDXPtr_CapSlpEmptySensor)) SetNumber(PIDXPtr_SlpEmpty, slip->SlipEmpty());
        if (Cap(PIDXPtr_CapSlpNearEndSensor)) SetNumber(PIDXPtr_SlpNearEnd, slip->SlipNearEnd());
    }
    shared_->StoreStatus(now);

    // The condition of the last error handed over has gone: its level goes back to none.
    const LONG pending = pendingErrorExtended_;
    const bool gone = (pending == OPOS_EPTR_COVER_OPEN && !now.coverOpen) ||
                      (pending == OPOS_EPTR_JRN_EMPTY && !now.journalEmpty) ||
                      (pending == OPOS_EPTR_REC_EMPTY && !now.receiptEmpty) ||
                      (pending == OPOS_EPTR_SLP_EMPTY && slip && !slip->SlipEmpty()) ||
                      (pending == KAVRO_E_MECHANICAL && !now.mechanicalError) ||
                      (pending == KAVRO_E_CUTTER && !now.cutterError) ||
                      (pending == KAVRO_E_UNRECOVERABLE && !now.unrecoverableError) ||
                      (pending == KAVRO_E_OVERHEAT && !now.recoverableError) ||
                      (pending == 0 && now.online) ||
                      (pending == KAVRO_E_MICRMODE && !shared_->MicrMode());
    if (gone) ClearErrorProperties();

    const bool error = !now.online || now.coverOpen || now.mechanicalError || now.cutterError ||
                       now.unrecoverableError || now.recoverableError || now.journalEmpty ||
                       now.receiptEmpty;
    if (!error) {
        // State follows the queue, never over an ErrorEvent waiting for its answer.
        if (portOpen_) output_.FollowQueue();
    } else {
        std::lock_guard<std::mutex> g(printLock_);
        MarkAllSendEverything();
    }
    if (!baseline) {
        if (Cap(PIDXPtr_CapCoverSensor) && now.coverOpen != before.coverOpen)
            QueueStatus(now.coverOpen ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
        // Paper as one state per station (ok, near end, empty; a sensor counts only with
        // its capability), reported on every change: empty to near end included.
        struct Roll {
            LONG nearCap, emptyCap, ok, nearEmpty, empty;
            bool nearBefore, emptyBefore, nearNow, emptyNow;
        } rolls[] = {
            {PIDXPtr_CapJrnNearEndSensor, PIDXPtr_CapJrnEmptySensor, PTR_SUE_JRN_PAPEROK,
             PTR_SUE_JRN_NEAREMPTY, PTR_SUE_JRN_EMPTY, before.journalNearEnd, before.journalEmpty,
             now.journalNearEnd, now.journalEmpty},
            {PIDXPtr_CapRecNearEndSensor, PIDXPtr_CapRecEmptySensor, PTR_SUE_REC_PAPEROK,
             PTR_SUE_REC_NEAREMPTY, PTR_SUE_REC_EMPTY, before.receiptNearEnd, before.receiptEmpty,
             now.receiptNearEnd, now.receiptEmpty},
            {PIDXPtr_CapSlpNearEndSensor, PIDXPtr_CapSlpEmptySensor, PTR_SUE_SLP_PAPEROK,
             PTR_SUE_SLP_NEAREMPTY, PTR_SUE_SLP_EMPTY, slipNearBefore, slipEmptyBefore,
             slip && slip->SlipNearEnd(), slip && slip->SlipEmpty()},
        };
        for (const Roll& r : rolls) {
            const bool nearCap = Cap(r.nearCap) != 0, emptyCap = Cap(r.emptyCap) != 0;
            const auto level = [&](bool nearEnd, bool empty) {
                return emptyCap && empty ? 2 : nearCap && nearEnd ? 1 : 0;
            };
            const int was = level(r.nearBefore, r.emptyBefore), is = level(r.nearNow, r.emptyNow);
            if (is != was) QueueStatus(is == 2 ? r.empty : is == 1 ? r.nearEmpty : r.ok);
        }
    }
    SetEvent(firstStatus_);
    statusLock.unlock();

    if (!baseline && now.online && !before.online && syncType3InUse_) Sleep(kOnlineSettleMs);

    // An unrecoverable error needs the printer set up again; its output is void. Once per
    // rising edge, so the set-up's own bytes are not purged again.
    if (now.unrecoverableError && !unrecoverable_.exchange(true)) PowerLost(false);
    if (!now.unrecoverableError) unrecoverable_ = false;
}

// A record of the second status stream: bits 0 and 1 are one three-valued state (2009
// neither, 2008 bit 0, 2007 bit 1), bit 2 gives 2010/2011 and bit 5 2012/2013.
void CSoptrCtrl::HandleSecondStream(const BYTE* rec) {
    const BYTE now = rec[1] & 0x27;
    const BYTE before = secondStream_.exchange(now);
    if (!firstRecordSeen_ || !secondRecordSeen_.exchange(true)) return;
    const auto level = [](BYTE b) { return (b & 0x02) ? 2007 : (b & 0x01) ? 2008 : 2009; };
    if (level(now) != level(before)) QueueStatus(level(now));
    if ((now ^ before) & 0x04) QueueStatus((now & 0x04) ? 2010 : 2011);
    if ((now ^ before) & 0x20) QueueStatus((now & 0x20) ? 2012 : 2013);
}

// The second stream's state as reported at enabling.
void CSoptrCtrl::ReportSecondStream() {
    if (!model_.Option(printer::kElseSecondStatus) || !secondRecordSeen_) return;
    const BYTE b = secondStream_;
    QueueStatus((b & 0x02) ? 2007 : (b & 0x01) ? 2008 : 2009);
    QueueStatus((b & 0x04) ? 2010 : 2011);
    QueueStatus((b & 0x20) ? 2012 : 2013);
}

// An answer to a completion request; one that no request is waiting for is ignored.
void CSoptrCtrl::CompletionAnswered(bool sync) {
    jobs_.Answer(sync);
}

void CSoptrCtrl::HandleSingleByte(BYTE b) {
    if (modeCheckPending_.exchange(false)) {
        modeAnswer_ = b;
        SetEvent(modeAnswered_);
        return;
    }
    const bool flag1 = (settings_ & printer::kSetAssumeComplete) != 0;
    const auto directIo = [&] {
        OposEvent ev;
        ev.type = EVT_DIRECTIO;
        ev.p1 = b;
        QueueEvent(ev);
    };
    if (b & 0x90) {
        // A status byte: the completion answer of synchronisation type 2, a real-time
        // status reply, or something the application hears of.
        if (syncType_ == 2 && !(b & 0x10)) {
            CompletionAnswered(false);
            if (flag1) directIo();
        } else if ((b & 0x93) == 0x12) {
            shared_->PostStatusReply(b);
        } else {
            directIo();
        }
        return;
    }
    if (query_.Deliver({QueryKind::kFirmware, QueryKind::kType}, [&](QueryKind kind, Answer* a) {
            if (kind == QueryKind::kFirmware) shared_->SetRomVersionId(b);
            if (kind == QueryKind::kType) shared_->SetTypeId(b);
            a->byte = b;
        }))
        return;
    CompletionAnswered(false);
    if (flag1 || (syncType_ == 3 && syncType3InUse_)) directIo();
}

// An information string (5F ... 00), only while a query waits for one.
void CSoptrCtrl::HandleInformation(const std::string& frame) {
    query_.Deliver({QueryKind::kInfo, QueryKind::kCodePage, QueryKind::kRecord},
                   [&](QueryKind, Answer* a) {
                       a->text = frame.substr(0, frame.size() - 1);  // without its 00
                   });
}

// A record beginning "7".
void CSoptrCtrl::HandleRecord(const std::string& frame) {
    if (frame.size() < 2) return;
    const std::string body = frame.substr(0, frame.size() - 1);  // without its 00
    switch (frame[1]) {
        case '!':
            // Whatever question waits takes the record.
            query_.Deliver({QueryKind::kFirmware, QueryKind::kType, QueryKind::kInfo,
                            QueryKind::kCodePage, QueryKind::kRecord},
                           [&](QueryKind, Answer* a) { a->text = body; });
            return;
        case ' ':
            query_.Refuse();
            return;
        case '"': {
            // A process-ID answer: "SYNC" for a synchronous job, else a queued job's number.
            const std::string id = body.substr(2);
            unsigned number = 0;
            if (id == printer::kSyncJobId)
                CompletionAnswered(true);
            else if (printer::ParseJobNumber(id, &number))
                output_.Confirm(number);
            return;
        }
        case '#':
            // The printer dropped data: the port's output goes, the next job recovers first.
            port_->ClearOutputBuffer(this, TRUE);
            pendingRecovery_ = true;
            jobs_.VoidCompletions();
            return;
        case '$':
            port_->PortOutputData(printer::RecoveryCommand(),
                                  {.errorTag = 0, .aheadOfQueue = true, .flowMode = 0});
            jobs_.VoidCompletions();
            return;
    }
}

// ";0": the printer was switched off; ";1": it is on again. Either way it must be set up
// again.
void CSoptrCtrl::HandlePowerString(const std::string& frame) {
    if (frame.size() < 2) return;
    if (frame[1] == '0') PowerLost(false);
    if (frame[1] == '1') PowerLost(true);
}

// The printer lost its state: the set-up runs before the next output; off, its pending
// output is void; on again, the window sets it up.
void CSoptrCtrl::PowerLost(bool online) {
    const uint64_t loss = ++powerEvents_;
    KAVRO_TRACE_LINE(kPtr, "%s: the printer lost its settings (power %s), set-up %llu due",
                     m_strDevName.c_str(), online ? "back" : "off",
                     static_cast<unsigned long long>(loss));
    powerRecovery_ = true;
    PostMessage(m_hWnd, online ? WM_PTR_POWER_ONLINE : WM_PTR_POWER_OFF, static_cast<WPARAM>(loss),
                0);
}
