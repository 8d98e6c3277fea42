// Claim with the printer's set-up, Release with the final reset, and the port close loop.
#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "platform/trace/trace.h"
#include "ports/portdrv.h"
#include "posframe/reginfo.h"
#include "printer/frame/app.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/response_splitter.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/bytes.h"

LONG CSoptrCtrl::Claim(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (timeout < 0 && timeout != OPOS_FOREVER) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (m_lClaimed > 0) {
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }
    // A port left registered by a close loop that gave up is closed first.
    if (portOpen_ && ClosePort() != PD_E_NOTOPEN)
        return SetResult(OPOS_E_FAILURE, KAVRO_E_CLOSEBUSY);
    if (LONG rc = ClaimLoop(timeout)) return rc;

    Outcome o = SetUpPrinter();
    KAVRO_TRACE_LINE(kPtr, "%s: claimed, printer set up: %ld/%ld", m_strDevName.c_str(),
                     static_cast<long>(o.rc), static_cast<long>(o.rcx));
    if (!o.ok()) {
        ClosePort();
        return SetResult(o.rc, o.rcx);
    }
    m_lClaimed = 1;
    ++session_;
    output_.Start();
    SleepWPM(kClaimSettleMs);
    m_bDeviceEnabled = FALSE;
    return SetResult(OPOS_SUCCESS);
}

// Takes the port's claim flag and registers with the driver, until the time-out.
LONG CSoptrCtrl::ClaimLoop(LONG timeout) {
    const DWORD start = GetTickCount();
    LONG last = OPOS_E_TIMEOUT;
    for (;;) {
        SleepWPM(kClaimPollMs);
        if (app_.TryClaimPrinter(m_nPortIndex)) {
            status_.PortOpening();
            splitter_ = std::make_unique<ResponseSplitter>();
            PortOpenOptions options;
            options.pipe = 0;
            options.readSize = 31;
            LONG r = port_->PortOpen(m_strDevName.c_str(), this, options);
            if (r == PD_OK) break;
            KAVRO_TRACE_LINE(kPtr, "%s: the port refused the claim (%ld)", m_strDevName.c_str(),
                             static_cast<long>(r));
            app_.ReleasePrinterClaim(m_nPortIndex);
            if (r != PD_E_INUSE) return SetResult(OPOS_E_ILLEGAL, r);
            last = PD_E_INUSE;
        } else {
            last = OPOS_E_TIMEOUT;
        }
        if (timeout != OPOS_FOREVER && GetTickCount() - start >= static_cast<DWORD>(timeout)) {
            return last == PD_E_INUSE ? SetResult(OPOS_E_ILLEGAL, KAVRO_E_INUSE)
                                      : SetResult(OPOS_E_TIMEOUT);
        }
    }
    portOpen_ = true;
    status_.PortOpened();
    modeState_ = 2;
    jobs_.VoidCompletions();
    {
        plat::MutexLock g(printLock_);
        lastStation_ = 0;
        rotationSent_ = 0;
        lineHasContent_ = false;
    }
    shared_->SetPrinterClaimed();
    return OPOS_SUCCESS;
}

// Discards the output, unregisters from the driver until it no longer knows this object
// (bounded), and gives the claim up. PD_E_NOTOPEN when done, else the driver's last code.
LONG CSoptrCtrl::ClosePort() {
    port_->ClearOutputBuffer(this, TRUE);
    const DWORD start = GetTickCount();
    LONG r = PD_OK;
    for (;;) {
        r = port_->PortClose(this);
        if (r == PD_E_NOTOPEN) break;
        if (GetTickCount() - start >= kPortCloseBoundMs) {
            KAVRO_TRACE_LINE(kPtr, "%s: the port still refuses the close (%ld)",
                             m_strDevName.c_str(), static_cast<long>(r));
            return r;
        }
        if (r != PD_OK) SleepWPM(kClaimPollMs);
    }
    portOpen_ = false;
    shared_->ClearPrinterClaimed();
    app_.ReleasePrinterClaim(m_nPortIndex);
    return PD_E_NOTOPEN;
}

LONG CSoptrCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed < 1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    if (--m_lClaimed == 0 && !ReleaseDeviceNow()) {
        m_lClaimed = 1;
        return SetResult(OPOS_E_FAILURE, KAVRO_E_CLOSEBUSY);
    }
    return SetResult(OPOS_SUCCESS);
}

// Stops the output, sends the final reset and closes the port. False when the port close
// loop gave up (the object stays registered; a later Release or Close tries again).
bool CSoptrCtrl::ReleaseDeviceNow() {
    ++session_;
    ++lifecycle_;  // a power-on report meanwhile waits for the next claim's set-up
    {
        plat::MutexLock g(printLock_);
        MarkAllSendEverything();
    }
    m_Events.RemoveAll(0);
    output_.Discard();
    for (auto& t : transaction_) t = Transaction{};
    ResetAllRotations();
    output_.Stop();
    SleepWPM(kReleaseSettleMs);
    SendFinalReset();
    SetState(OPOS_S_IDLE);
    bool closed = ClosePort() == PD_E_NOTOPEN;
    m_bDeviceEnabled = FALSE;
    m_lPowerState = OPOS_PS_UNKNOWN;
    // Events the input path queued while the reset went out are stale now.
    if (closed) m_Events.RemoveAll(0);
    --lifecycle_;
    return closed;
}

void CSoptrCtrl::SendFinalReset() {
    if (SlipRecoveryDue()) {
        SendInternal(selectPrinter_ + printer::Bytes({0x10, 0x05, 0x03}));
        SleepWPM(kResetSettleMs);
    } else if ((model_.capPtrElse & printer::kElseLedBlink) &&
               (settings_ & printer::kSetLedBlink)) {
        SendInternal(selectPrinter_ + printer::Bytes({0x1D, 0x73, 0x00, 0x00, 0x00}));
    }
    std::string reset = selectPrinter_;
    for (int s = 0; s < printer::kStationCount; ++s) {
        if (!model_.Present(s)) continue;
        reset += stationSelect_[s][1];
        reset += printer::Bytes(
            {0x1B, 0x33, static_cast<int>(std::min<LONG>(lineSpacingDots_[s], 255))});
    }
    SendInternal(reset);
    SleepWPM(kResetSettleMs);
}

// A slip select clears the sensor object's latch, and the first status that finds the
// printer not waiting for a form sets it again: a latch still clear means the printer was
// left waiting, and the end-of-waiting command at Release puts it back on its rolls.
bool CSoptrCtrl::SlipRecoveryDue() const {
    return slip_ && Cap(PIDXPtr_CapSlpPresent) && !slip_->GetLatch();
}

// The slip station is selected from the slip select (which clears the latch) until a
// status finds the printer back on its rolls.
bool CSoptrCtrl::SlipStationSelected() const {
    return slip_ && !slip_->GetLatch();
}
