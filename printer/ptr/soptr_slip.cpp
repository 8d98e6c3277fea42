// BeginInsertion, EndInsertion, BeginRemoval and EndRemoval: the object's frame around the
// slip procedures (slip_procedure.h), and the host side those procedures run on.
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"

// Snapshot of the model, settings and current slip state that the shared slip procedures read; it
// is rebuilt on each call, so a settings change reaches the next call. slipPresent needs both a
// slip sensor object and the capability, and ledBlink needs both the model option and the settings
// flag.
printer::SlipModel CSoptrCtrl::SlipModelNow() const {
    printer::SlipModel m;
    m.slipPresent = slip_ && Cap(PIDXPtr_CapSlpPresent);
    m.autoStatus = model_.AutoStatus();
    m.slipRelease = model_.Option(printer::kElseSlipRelease);
    m.ledBlink = model_.Option(printer::kElseLedBlink) && (settings_ & printer::kSetLedBlink);
    m.rolls = model_.Present(printer::kJournal) || model_.Present(printer::kReceipt);
    m.emptySensor = Cap(PIDXPtr_CapSlpEmptySensor) != 0;
    m.minSpacingZero = model_.table[printer::kSlip].lfMinimum == 0;
    m.slipType = static_cast<LONG>(model_.slipType);
    m.legacy = legacyInsertion_ != FALSE;
    m.slipSelect = stationSelect_[printer::kSlip][0];
    return m;
}

// Each of the four slip methods holds the object lock for the whole procedure. Any nonzero answer
// from CommonCheck returns at once, and the procedure's codes become ResultCode and
// ResultCodeExtended.
LONG CSoptrCtrl::BeginInsertion(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const Outcome o = printer::BeginInsertion(*this, SlipModelNow(), timeout);
    return SetResult(o.rc, o.rcx);
}

LONG CSoptrCtrl::EndInsertion() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const Outcome o = printer::EndInsertion(*this, SlipModelNow());
    return SetResult(o.rc, o.rcx);
}

LONG CSoptrCtrl::BeginRemoval(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const Outcome o = printer::BeginRemoval(*this, SlipModelNow(), timeout);
    return SetResult(o.rc, o.rcx);
}

LONG CSoptrCtrl::EndRemoval() {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    const Outcome o = printer::EndRemoval(*this, SlipModelNow());
    return SetResult(o.rc, o.rcx);
}

// The shared port's extended code is kept only when the check fails, so a success always carries
// extended code 0.
CSoptrCtrl::Outcome CSoptrCtrl::PrinterErrors() {
    LONG extended = 0;
    const LONG rc = shared_->CheckPrinterErrors(&extended);
    return {rc, rc == OPOS_SUCCESS ? 0 : extended};
}

CSoptrCtrl::Outcome CSoptrCtrl::StationCheck(LONG station) {
    LONG extended = 0;
    const LONG rc = shared_->CheckStation(&extended, station);
    return {rc, rc == OPOS_SUCCESS ? 0 : extended};
}

bool CSoptrCtrl::CoverOpen() {
    return shared_->Status().coverOpen;
}

bool CSoptrCtrl::SlipModeSet() {
    return shared_->Status().slipMode;
}

CSoptrCtrl::Outcome CSoptrCtrl::SendSlipJob(printer::SlipJob kind, const std::string& bytes) {
    using printer::SlipJob;
    // Internal jobs bypass the Job queue.
    if (kind == SlipJob::kInternal) return SendInternal(bytes);
    Job job;
    job.data = bytes;
    if (kind == SlipJob::kSlipSelect || kind == SlipJob::kSlipEject) {
        // The slip station, watching only the printer's errors while it goes out.
        job.station = PTR_S_SLIP;
        // Select and eject leave station checks and recovery stops off. Only a select restores
        // state afterwards.
        job.checkStation = job.stopForRecovery = false;
        job.prefix = true;
        job.restoreAfter = kind == SlipJob::kSlipSelect;
    } else {
        // The station and rotation the printer was left with.
        plat::MutexLock g(printLock_);
        job.station = lastStation_;
        job.rotation = rotationSent_;
        job.prefix = kind == SlipJob::kCurrent;
    }
    return Submit(job);
}

void CSoptrCtrl::LineEmptied() {
    // Taken under printLock_ like the other print-state fields.
    plat::MutexLock g(printLock_);
    lineHasContent_ = false;
}

void CSoptrCtrl::SlipSelected() {
    slip_->SetLatch(FALSE);
}

void CSoptrCtrl::Pause(DWORD ms) {
    SleepWPM(ms);
}

uint64_t CSoptrCtrl::NowMs() {
    return plat::Clock().NowMs();
}

// Tells a waiting procedure whether the object it started on still holds. Close gives
// OPOS_E_CLOSED, and a release or a new claim (a changed session) gives OPOS_E_NOTCLAIMED.
// Otherwise it returns an empty Outcome.
CSoptrCtrl::Outcome CSoptrCtrl::Interrupted(uint64_t session) {
    if (!m_bOpen) return {OPOS_E_CLOSED, 0};
    if (session != session_ || m_lClaimed < 1) return {OPOS_E_NOTCLAIMED, 0};
    return {};
}
