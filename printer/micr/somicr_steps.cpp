// The MICR service's device steps: the state check, the printer's set-up, the blocks it
// sends, check insertion and removal, the read, the health check and DirectIO.
#include <string>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_micr.h"
#include "platform/clock/clock.h"
#include "platform/trace/trace.h"
#include "platform/window/window.h"
#include "ports/portdrv.h"
#include "printer/frame/app.h"
#include "printer/micr/somicr.h"
#include "printer/shared/device_table.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/bytes.h"

using printer::Bytes;

namespace {

const std::string kSelectPrinter("\x1b\x3d\x01", 3);
const std::string kEndWaiting("\x10\x05\x03", 3);
const printer::Outcome kOk{};

}  // namespace

// Tests run in a fixed order and the first failure wins: closed, not claimed, disabled, busy, then
// error. The code is also stored through SetResult, so callers can return it directly. Any
// non-zero value is a failure, which is why callers write "if (LONG rc = StateCheck()) return rc".
LONG CSoMICRCtrl::StateCheck() {
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    // When this object holds no claim, the device table tells the two cases apart: OPOS_E_CLAIMED
    // when the MICR claim on this port is held elsewhere, OPOS_E_NOTCLAIMED when nobody holds it.
    if (m_lClaimed < 1)
        return SetResult(app_.Devices().Claimed(ClaimKind::Micr, m_nPortIndex) ? OPOS_E_CLAIMED
                                                                               : OPOS_E_NOTCLAIMED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (m_lState == OPOS_S_BUSY || app_.PrinterBusy(m_nPortIndex)) return SetResult(OPOS_E_BUSY);
    if (m_lState == OPOS_S_ERROR) return SetResult(OPOS_E_FAILURE);
    return SetResult(OPOS_SUCCESS);
}

// Claim, Release and Close each raise session_. A release followed by a new claim during a wait
// therefore still ends that wait with OPOS_E_NOTCLAIMED, even though m_lClaimed is back at 1 or
// more.
CSoMICRCtrl::Outcome CSoMICRCtrl::Interrupted(uint64_t session) const {
    if (!m_bOpen) return {OPOS_E_CLOSED, 0};
    if (session != session_ || m_lClaimed < 1) return {OPOS_E_NOTCLAIMED, 0};
    return kOk;
}

// setupNeeded_ is raised on the driver's thread by a power frame or a status bit. Only a
// successful SetupPrinter clears it, so a failed set-up is tried again on the next dispatch call.
CSoMICRCtrl::Outcome CSoMICRCtrl::Recover() {
    return setupNeeded_ ? SetupPrinter() : kOk;
}

CSoMICRCtrl::Outcome CSoMICRCtrl::Checks() {
    LONG rcx = 0;
    const LONG rc = shared_->CheckPrinter(&rcx, kNoStation);
    return {rc, rcx};
}

// The MICR mode flag lives on the shared port, not in this object, and the driver's thread reads
// it in HandleFrames to decide whether read replies are taken.
void CSoMICRCtrl::MicrMode(bool on) {
    shared_->SetMicrMode(on);
}

// The select prefix goes in front while the printer is not in MICR mode, or always when
// the step says so; never twice.
std::string CSoMICRCtrl::Framed(const std::string& bytes, bool alwaysPrefix) const {
    return alwaysPrefix || !shared_->MicrMode() ? kSelectPrinter + bytes : bytes;
}

// Returns the port driver's own code when it refuses the block. Otherwise it returns 0 once the
// tag is done, or KAVRO_E_NOTCOMPLETED when the tag failed or 5000 ms passed. Real-time blocks go
// ahead of the queue with flow mode 0; all others use flow mode 2.
LONG CSoMICRCtrl::SendMicr(const std::string& bytes, bool realTime, bool awaitReply,
                           bool alwaysPrefix) {
    // -1 is the post-read commands' tag, which no wait looks for.
    const BlockTag block(blocks_, -1);
    // The same tag serves as error tag and completion tag, so the driver's callbacks mark this one
    // block and the loop below can look up its state.
    const LONG tag = block.tag();
    const LONG r = shared_->PortDriver()->PortOutputData(Framed(bytes, alwaysPrefix),
                                                         {.errorTag = tag,
                                                          .owner = this,
                                                          .aheadOfQueue = realTime,
                                                          .flowMode = realTime ? 0 : 2,
                                                          .completionTag = tag,
                                                          .awaitReply = awaitReply});
    if (r != PD_OK) return r;
    // DWORD subtraction survives the tick counter wrapping: with start 0xFFFFFF00 and now
    // 0x00001288, the difference is 0x1388, which is 5000, so the bound is reached.
    const DWORD start = GetTickCount();
    for (;;) {
        const BlockTags::State state = blocks_.Look(tag);
        if (state == BlockTags::State::kDone) return 0;
        if (state == BlockTags::State::kFailed || GetTickCount() - start >= kWriteBoundMs)
            return KAVRO_E_NOTCOMPLETED;
        // The wait dispatches messages, so handlers may run here. At worst the state is looked at
        // again after 5 ms.
        WaitForSingleObjectWPM(blocks_.Event(), kWriteStepMs);
    }
}

// One block is built from parts chosen by the entry options and sent with the select prefix
// forced, since the printer's state is unknown at this point. The set-up counts as done only once
// a status frame follows within 1000 ms.
CSoMICRCtrl::Outcome CSoMICRCtrl::SetupPrinter() {
    std::string command;
    if (asbCustomize_ == 1) command += Bytes({0x1D, 0x28, 0x42, 0x03, 0x00, 0x61, 0x46, 0x37});
    command += Bytes({0x1D, 0x61, 0xFF});
    if (modeReporting_) command += Bytes({0x1C, 0x28, 0x65, 0x02, 0x00, 0x33, 0x01});
    if (ejectSelection_) command += Bytes({0x1B, 0x46, reverseFeed_ ? 0x01 : 0x00});
    // The event is manual reset. Clearing it before the send means only a status frame that
    // arrives after this block ends the wait.
    ResetEvent(statusArrived_);
    if (LONG r = SendMicr(command, false, true, true)) return {OPOS_E_ILLEGAL, r};
    if (WaitForSingleObjectWPM(statusArrived_, kFirstStatusMs) != WAIT_OBJECT_0)
        return {OPOS_E_ILLEGAL, KAVRO_E_NOANSWER};
    // The second block is sent only when the synchronous type is 3 and synchronous mode is on.
    if (syncType_ == 3 && syncMode_) {
        if (LONG r = SendMicr(Bytes({0x1D, 0x28, 0x4A, 0x02, 0x00, 0x01, 0x01, 0x1D, 0x28, 0x4A,
                                     0x02, 0x00, 0x02, 0x01}),
                              false, true))
            return {OPOS_E_ILLEGAL, r};
    }
    setupNeeded_ = false;
    return kOk;
}

// The removal byte is 0x30 when settings bit 1 (automatic removal) is set, else 0x31. This step
// also clears setupNeeded_, so a later Recover skips SetupPrinter.
CSoMICRCtrl::Outcome CSoMICRCtrl::SelectMicrHandling() {
    const int removal = (settings_ & 1) ? 0x30 : 0x31;
    if (LONG r = SendMicr(Bytes({0x1C, 0x28, 0x66, 0x08, 0x00, 0x30, 0xFF, 0x31, 0x01, 0x32,
                                 removal, 0x33, 0x31}),
                          false, true, true))
        return {OPOS_E_ILLEGAL, r};
    setupNeeded_ = false;
    return kOk;
}

// The printer's MICR mode asked in real time, unless the printer reports it by itself.
CSoMICRCtrl::Outcome CSoMICRCtrl::RefreshMode() {
    // With mode reporting on, the printer's own '9' frames keep the shared MICR mode current
    // (HandleFrames), so no question is sent.
    if (modeReporting_) return kOk;
    ResetEvent(modeReply_);
    // The flag is raised before the send so that an answer arriving at once is taken by
    // HandleByte. On every way out the flag is dropped and the event is left signalled.
    modeReplyWaiting_ = true;
    if (LONG r = SendMicr(Bytes({0x10, 0x04, 0x08, 0x01}), false, false)) {
        modeReplyWaiting_ = false;
        SetEvent(modeReply_);
        return {OPOS_E_ILLEGAL, r};
    }
    WaitForSingleObjectWPM(modeReply_, kModeReplyMs);  // no answer is no error
    modeReplyWaiting_ = false;
    SetEvent(modeReply_);
    return kOk;
}

// Looks first in this object's field, then in the value kept on the shared port (where 0 means not
// known), and asks the printer only when both are empty. A kind other than 1 or 2 is treated like
// 2 for the cache lookup and the command byte.
CSoMICRCtrl::Outcome CSoMICRCtrl::QueryId(int kind) {
    if (kind == 1 && romVersion_ != 0) return kOk;
    if (kind == 2 && typeId_ != -1) return kOk;
    const DWORD cached = kind == 1 ? shared_->RomVersionId() : shared_->TypeId();
    if (cached != 0) {
        (kind == 1 ? romVersion_ : typeId_) = static_cast<LONG>(cached);
        return kOk;
    }
    ResetEvent(idReply_);
    // Tells HandleByte which field the next identification byte fills. It is cleared on every way
    // out, so a byte arriving after the 1000 ms wait is dropped.
    idRequest_ = kind;
    if (LONG r = SendMicr(Bytes({0x1D, 0x49, kind == 1 ? 0x03 : 0x02}), false, false)) {
        idRequest_ = 0;
        return {OPOS_E_ILLEGAL, r};
    }
    const bool answered = WaitForSingleObjectWPM(idReply_, kIdReplyMs) == WAIT_OBJECT_0;
    idRequest_ = 0;
    return answered ? kOk : Outcome{OPOS_E_ILLEGAL, KAVRO_E_NOANSWER};
}

// One post-read command, queued without waiting (it may run on the driver's thread); a
// refused one, and any after it, is sent again after the next status frame.
void CSoMICRCtrl::AfterRead(int k) {
    // The output lock keeps Add on the control's or driver's thread and Resend from a status frame
    // on the driver's thread from interleaving over postRead_.
    plat::MutexLock g(outputLock_);
    postRead_.Add(k, [this](int command) REQUIRES(outputLock_) { return SendAfterRead(command); });
}

void CSoMICRCtrl::SendPendingAfterRead() {
    plat::MutexLock g(outputLock_);
    postRead_.Resend([this](int command) REQUIRES(outputLock_) { return SendAfterRead(command); });
}

// Command 2 signals the shared MICR wait event before it is sent, and resets it when the port
// refuses the block. The select prefix is added only while the printer is out of MICR mode. There
// is no completion tag, so nothing waits on this block; the result says only whether the port took
// it.
bool CSoMICRCtrl::SendAfterRead(int k) {
    std::string command;
    if (k == 0) command = Bytes({0x1C, 0x61, 0x30, 0x00});
    if (k == 1) command = Bytes({0x1C, 0x61, 0x32});
    if (k == 2) {
        SetEvent(shared_->MicrWaitEvent());
        command = validationPath_ ? Bytes({0x1D, 0x28, 0x47, 0x02, 0x00, 0x30, 0x44, 0x1D, 0x28,
                                           0x47, 0x02, 0x00, 0x54, 0x01})
                                  : Bytes({0x1C, 0x61, 0x31});
    }
    const LONG r = shared_->PortDriver()->PortOutputData(
        Framed(command, false), {.errorTag = 1, .owner = this, .flowMode = 1});
    if (r == PD_OK) return true;
    if (k == 2) ResetEvent(shared_->MicrWaitEvent());
    return false;
}

// ---- Insertion and removal ----

// What BeginInsertion and BeginRemoval do before their own steps: the time-out, the
// set-up, the printer's checks, and the printer's MICR mode asked.
CSoMICRCtrl::Outcome CSoMICRCtrl::BeginChecks(LONG timeout) {
    // OPOS_FOREVER (-1) means waiting without end; values of 0 and up are milliseconds. Anything
    // below -1 is rejected as the first argument.
    if (timeout < OPOS_FOREVER) return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
    if (Outcome o = Recover(); !o.ok()) return o;
    if (Outcome o = Checks(); !o.ok()) return o;
    if (Offline()) return {OPOS_E_OFFLINE, 0};
    return RefreshMode();
}

LONG CSoMICRCtrl::BeginInsertion(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = StateCheck()) return rc;
    if (Outcome o = BeginChecks(timeout); !o.ok()) return Result(o);
    // While sensor 0 reports set, insertion is refused with WRONGMODE. InteractiveRead answers
    // that code with BeginRemoval and tries again.
    if (slip_->Sensor0()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    if (ledBlink_)
        if (LONG r = SendMicr(Bytes({0x1D, 0x73, 0x00, 0x00, 0x03}), false, false))
            return SetResult(OPOS_E_ILLEGAL, r);
    return Result(WaitInsertedOrRemoved(timeout, false));
}

LONG CSoMICRCtrl::BeginRemoval(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = StateCheck()) return rc;
    if (Outcome o = BeginChecks(timeout); !o.ok()) return Result(o);
    // A printer in MICR mode is refused before the slip sensors are looked at. An empty slip path
    // gives WRONGMODE.
    if (shared_->MicrMode()) return SetResult(OPOS_E_FAILURE, KAVRO_E_MICRMODE);
    if (slip_->SlipEmpty()) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    // A zero-time look at the manual-reset event: if no status frame has come since the last
    // reset, the printer is set up again before the block is sent.
    if (WaitForSingleObject(statusArrived_, 0) != WAIT_OBJECT_0)
        if (Outcome o = SetupPrinter(); !o.ok()) return Result(o);
    if (LONG r = SendMicr("\x0C", false, false)) return SetResult(OPOS_E_ILLEGAL, r);
    return Result(WaitInsertedOrRemoved(timeout, true));
}

// Every 20 ms until the check is at the reader (or gone): a set-up that became due
// means the printer was lost meanwhile.
CSoMICRCtrl::Outcome CSoMICRCtrl::WaitInsertedOrRemoved(LONG timeout, bool removal) {
    // Each 20 ms round checks, in order: interruption, the sensor, a lost set-up, then the time. A
    // check found in the round where time runs out still succeeds. For example, timeout 500 ends
    // after about 25 rounds.
    const uint64_t session = Session();
    const uint64_t start = plat::Clock().NowMs();
    for (;;) {
        if (Outcome o = Interrupted(session); !o.ok()) return o;
        if (removal ? slip_->Removed() : slip_->Inserted()) return kOk;
        if (setupNeeded_) return {OPOS_E_ILLEGAL, KAVRO_E_NOPOWER};
        // The cast is sound because BeginChecks has already rejected every value below -1, and -1
        // never gets here.
        if (timeout != OPOS_FOREVER &&
            plat::Clock().NowMs() - start >= static_cast<uint64_t>(timeout))
            return {OPOS_E_TIMEOUT, 0};
        SleepWPM(kPollMs);
    }
}

// Nothing is sent and nothing waits. A present check gives OPOS_EMICR_CHECK; a check reported
// removed gives success; any other sensor state gives WRONGMODE.
LONG CSoMICRCtrl::EndRemoval() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = StateCheck()) return rc;
    if (Outcome o = Recover(); !o.ok()) return Result(o);
    if (Outcome o = Checks(); !o.ok()) return Result(o);
    if (slip_->Present()) return SetResult(OPOS_E_EXTENDED, OPOS_EMICR_CHECK);
    if (slip_->Removed()) return SetResult(OPOS_SUCCESS);
    return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
}

// ---- The read ----

LONG CSoMICRCtrl::EndInsertion() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = StateCheck()) return rc;
    if (Outcome o = Recover(); !o.ok()) return Result(o);
    if (Outcome o = Checks(); !o.ok()) return Result(o);
    if (Offline()) return SetResult(OPOS_E_OFFLINE);
    return Result(Read());
}

// 10 05 03: the printer stops waiting or reading. A refused block puts MICR mode back as
// it was before the call.
CSoMICRCtrl::Outcome CSoMICRCtrl::EndWaiting(bool remembered) {
    // Sent real time, ahead of the queue, and not waited for as a reply.
    if (LONG r = SendMicr(kEndWaiting, true, false)) {
        MicrMode(remembered);
        return {OPOS_E_ILLEGAL, r};
    }
    return kOk;
}

CSoMICRCtrl::Outcome CSoMICRCtrl::Read() {
    // The mode at entry. Steps put it back when the port refuses a block, so a refused send leaves
    // the shared mode unchanged.
    const bool remembered = shared_->MicrMode();
    const Outcome noCheck{OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK};
    if (slip_->Sensor0()) return {OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
    if (Outcome o = RefreshMode(); !o.ok()) return o;
    // No check is present. If the printer shows no sign of waiting (the reply bit is clear and it
    // is out of MICR mode), the light is set once more when blinking is on, and the call returns
    // at once. Otherwise the printer is told to stop waiting, given 500 ms, and marked out of MICR
    // mode.
    if (!slip_->Present()) {
        if (!modeReplyBit_ && !shared_->MicrMode()) {
            if (ledBlink_)
                if (LONG r = SendMicr(Bytes({0x1D, 0x73, 0x00, 0x00, 0x00}), false, false))
                    return {OPOS_E_ILLEGAL, r};
            return noCheck;
        }
        if (Outcome o = EndWaiting(remembered); !o.ok()) return o;
        SleepWPM(kSettleMs);
        MicrMode(false);
        return noCheck;
    }
    // A check that is present but not reported inserted ends the read without any command.
    if (!slip_->Inserted()) return noCheck;
    if (specialHandling_)
        if (Outcome o = SelectMicrHandling(); !o.ok()) return o;

    // Marked on before the send so that the '_' and '7' replies pass HandleFrames' MICR mode test.
    MicrMode(true);
    // Settings bit 16 (CMC7) adds 1 to the entry's read command byte.
    const int font = (settings_ & 16) ? 1 : 0;
    const std::string read = Bytes({0x1B, 0x66, 0x00, 0x10, 0x1B, 0x64, 0x00, 0x1C, 0x61, 0x30,
                                    static_cast<BYTE>(readCommand_ + font)});
    // All four manual-reset end events are cleared before the send, so only signals from this read
    // are seen.
    for (HANDLE h : readEnded_) ResetEvent(h);
    if (LONG r = SendMicr(read, false, false, true)) {
        MicrMode(remembered);
        return {OPOS_E_ILLEGAL, r};
    }

    // The reply comes in on the driver's thread (HandleReply) while this waits.
    const uint64_t session = Session();
    const uint64_t start = plat::Clock().NowMs();
    bool endWaitingSent = false;
    for (;;) {
        // Each round sleeps 20 ms while dispatching messages, then takes a snapshot of the flags,
        // sensors and end events. micr::WaitStep decides what happens, and this switch only
        // carries out its action.
        SleepWPM(kPollMs);
        if (Outcome o = Interrupted(session); !o.ok()) return o;
        micr::WaitState w;
        w.setupNeeded = setupNeeded_;
        w.offlineOrStatusError = Offline();
        w.slipEmpty = slip_->SlipEmpty();
        w.present = slip_->Present();
        w.dataRead = WaitForSingleObject(readEnded_[kDataRead], 0) == WAIT_OBJECT_0;
        w.readFailed = WaitForSingleObject(readEnded_[kReadFailed], 0) == WAIT_OBJECT_0;
        w.nothingRead = WaitForSingleObject(readEnded_[kNothingRead], 0) == WAIT_OBJECT_0;
        w.insertionFailed = WaitForSingleObject(readEnded_[kInsertionFailed], 0) == WAIT_OBJECT_0;
        w.specialHandling = specialHandling_;
        w.insertionErrors = (settings_ & 2) != 0;
        w.autoRemoval = (settings_ & 1) != 0;
        w.endWaitingSent = endWaitingSent;
        // The time since the read was sent is measured against the entry value, which defaults to
        // 35000 ms.
        w.dataWaitPassed = plat::Clock().NowMs() - start >= dataWaitMs_;
        const micr::WaitDecision d = micr::WaitStep(w);
        switch (d.action) {
            case micr::WaitDecision::kContinue:
                continue;
            case micr::WaitDecision::kSetupLost:
                MicrMode(false);
                return {OPOS_E_ILLEGAL, KAVRO_E_NOPOWER};
            // Offline: after 500 ms the printer is told to stop waiting and leaves MICR mode.
            // Post-read command 2 is queued unless the synchronous type is 3 with synchronous mode
            // on.
            case micr::WaitDecision::kOffline: {
                SleepWPM(kSettleMs);
                if (Outcome o = EndWaiting(remembered); !o.ok()) return o;
                MicrMode(false);
                if (!(syncType_ == 3 && syncMode_)) AfterRead(2);
                return {OPOS_E_OFFLINE, 0};
            }
            case micr::WaitDecision::kEnd:
                if (d.settle) SleepWPM(kSettleMs);
                MicrMode(false);
                return d.result;
            // The sent stop is remembered in endWaitingSent, which the following rounds hand to
            // WaitStep.
            case micr::WaitDecision::kEndWaiting:
                if (Outcome o = EndWaiting(remembered); !o.ok()) return o;
                endWaitingSent = true;
                SleepWPM(kSettleMs);
                continue;
            case micr::WaitDecision::kRefresh: {
                if (Outcome o = RefreshMode(); !o.ok()) return o;
                // A printer still reading when no reply came is told to stop, so that
                // the next call does not find it in MICR mode.
                if (shared_->MicrMode())
                    if (Outcome o = EndWaiting(remembered); !o.ok()) return o;
                MicrMode(false);
                return noCheck;
            }
        }
    }
}

// ---- Health check and DirectIO ----

LONG CSoMICRCtrl::CheckHealth(LONG level) {
    // Only the internal and interactive levels run. The internal text is set before the checks, so
    // it stays even when they fail. On failure the internal level reports extended code 0, while
    // the interactive level keeps the checks' extended code.
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = StateCheck()) return rc;
    if (level == OPOS_CH_EXTERNAL) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    if (level != OPOS_CH_INTERNAL && level != OPOS_CH_INTERACTIVE)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (level == OPOS_CH_INTERNAL) m_strCheckHealthText = "Internal HCheck: Complete";
    Outcome o = Recover();
    if (o.ok()) o = Checks();
    if (!o.ok()) return SetResult(o.rc, level == OPOS_CH_INTERNAL ? 0 : o.rcx);
    if (level == OPOS_CH_INTERNAL) {
        if (Offline()) return SetResult(OPOS_E_OFFLINE);
        // The printer answered the checks, but a reported off-offline power state still fails the
        // internal check.
        if (m_lPowerState == OPOS_PS_OFF_OFFLINE) return SetResult(OPOS_E_ILLEGAL);
        return SetResult(OPOS_SUCCESS);
    }
    // The dialog loop sets its own health text and returns the last read's outcome.
    return Result(InteractiveCheck());
}

LONG CSoMICRCtrl::DirectIO(LONG command, LONG* data, std::string* text) {
    plat::CSingleLock lock(m_csObject);
    // The settings command needs only an open object, not a claim. Data 0 asks whether the dialog
    // exists (the answer is 1), and data 1 opens it. A null pointer counts as -1 and, like any
    // other value, gives OPOS_E_ILLEGAL.
    if (command == kMicrDirectIOSettings && m_bOpen) {
        const LONG d = data ? *data : -1;
        if (d == 0) {
            *data = 1;  // the settings dialog is there
            return SetResult(OPOS_SUCCESS);
        }
        if (d == 1) {
            SettingsDialog();
            return SetResult(OPOS_SUCCESS);
        }
        return SetResult(OPOS_E_ILLEGAL);
    }
    if (LONG rc = StateCheck()) return rc;
    if (Outcome o = Recover(); !o.ok()) return Result(o);
    if (Outcome o = Checks(); !o.ok()) return Result(o);
    if (command == 0) {
        if (LONG r = SendMicr(Bytes({0x1C, 0x63}), false, false, true))
            return SetResult(OPOS_E_ILLEGAL, r);
        return SetResult(OPOS_SUCCESS);
    }
    // The answer byte comes later on the driver's thread. HandleByte queues it as a DirectIO event
    // with the byte in its second parameter.
    if (command == 1) {
        // Set before the send, so a reply that comes at once is not lost.
        directIoReplyPending_ = true;
        if (LONG r = SendMicr(Bytes({0x10, 0x04, 0x08, 0x01}), false, false)) {
            directIoReplyPending_ = false;
            return SetResult(OPOS_E_ILLEGAL, r);
        }
        return SetResult(OPOS_SUCCESS);
    }
    return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
}
