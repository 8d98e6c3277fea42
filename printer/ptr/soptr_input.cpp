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
#include "printer/ptr/status_events.h"
#include "printer/shared/response_splitter.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/commands.h"

namespace {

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
                for (LONG e : status_.SecondStreamRecord(bytes[1])) QueueStatus(e);
                shared_->SignalExtendedStatus();
                SetEvent(status_.SecondStatus());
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
    const SharedPortStatus now = printer::DecodeStatusRecord(rec);

    plat::UniqueLock statusLock(status_.StatusLock());
    const SharedPortStatus before = shared_->Status();
    const bool baseline = status_.FirstRecord();
    // The slip sensors: the full slip's set (A) or the validation slip's (B).
    SlipSensorState* slip = Cap(PIDXPtr_CapSlpPresent) ? slip_.get() : nullptr;
    // The slip's sensors come from its own state, before and after this record.
    const auto view = [slip](const SharedPortStatus& st) {
        return printer::SensorView{
            st.coverOpen,
            {st.journalNearEnd, st.receiptNearEnd, slip && slip->SlipNearEnd()},
            {st.journalEmpty, st.receiptEmpty, slip && slip->SlipEmpty()}};
    };
    const printer::SensorView was = view(before);
    if (slip) {
        slip->UpdateFromStatus(std::string(reinterpret_cast<const char*>(rec), 4),
                               Cap(PIDXPtr_CapSlpFullslip) != 0);
        // A turning slip: out (empty), then back (present), each seen in a fresh record.
        int watch = sideWatch_;
        if (watch == 1 && slip->SlipEmpty()) sideWatch_.compare_exchange_strong(watch, 2);
        if (watch == 2 && !slip->SlipEmpty()) sideWatch_.compare_exchange_strong(watch, 3);
    }
    const printer::SensorView is = view(now);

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
    if (printer::ErrorConditionGone(pendingErrorExtended_, now, !slip || slip->SlipEmpty(),
                                    shared_->MicrMode()))
        ClearErrorProperties();

    if (!printer::PrinterInError(now)) {
        // State follows the queue, never over an ErrorEvent waiting for its answer.
        if (portOpen_) output_.FollowQueue();
    } else {
        plat::MutexLock g(printLock_);
        MarkAllSendEverything();
    }
    if (!baseline) {
        const printer::SensorCaps caps{
            Cap(PIDXPtr_CapCoverSensor) != 0,
            {Cap(PIDXPtr_CapJrnNearEndSensor) != 0, Cap(PIDXPtr_CapRecNearEndSensor) != 0,
             Cap(PIDXPtr_CapSlpNearEndSensor) != 0},
            {Cap(PIDXPtr_CapJrnEmptySensor) != 0, Cap(PIDXPtr_CapRecEmptySensor) != 0,
             Cap(PIDXPtr_CapSlpEmptySensor) != 0}};
        for (LONG e : printer::SensorChangeEvents(caps, was, is)) QueueStatus(e);
    }
    SetEvent(status_.FirstStatus());
    statusLock.unlock();

    if (!baseline && now.online && !before.online && syncType3InUse_) Sleep(kOnlineSettleMs);

    // An unrecoverable error needs the printer set up again; its output is void. Once per
    // rising edge, so the set-up's own bytes are not purged again.
    if (status_.UnrecoverableRising(now.unrecoverableError)) PowerLost(false);
}

// The second stream's state as reported at enabling.
void CSoptrCtrl::ReportSecondStream() {
    BYTE now = 0;
    if (!model_.Option(printer::kElseSecondStatus) || !status_.SecondStream(&now)) return;
    for (LONG e : printer::SecondStreamReport(now)) QueueStatus(e);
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
            jobs_.Answer(false);
            if (flag1) directIo();
        } else if ((b & 0x93) == 0x12) {
            shared_->PostStatusReply(b);
        } else {
            directIo();
        }
        return;
    }
    if (query_.Deliver({QueryKind::kFirmware, QueryKind::kType, QueryKind::kByte},
                       [&](QueryKind kind, Answer* a) {
                           if (kind == QueryKind::kFirmware) shared_->SetRomVersionId(b);
                           if (kind == QueryKind::kType) shared_->SetTypeId(b);
                           a->byte = b;
                       }))
        return;
    jobs_.Answer(false);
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
                jobs_.Answer(true);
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
