/*
 * Answers and sets the properties that the hard totals service objects share, under the object
 * lock. It also reads their capability flags from the device entry and polls for claims. Result
 * codes are answered even while closed; every other property reads 0, or its set fails with
 * CLOSED, until the object is open. The figures, TransactionInProgress and the side effects of
 * enabling come from the derived service through Figure, TransactionInProgress and Enable, each
 * called with m_csObject held.
 */
#include "totals/service/htbase.h"

#include "include/kavro_codes.h"
#include "include/opos_tot.h"
#include "platform/clock/clock.h"

namespace totals::service {

bool HardTotalsBase::RetryFor(LONG timeout, const std::function<bool()>& attempt) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (attempt()) return true;
        // The first attempt runs before the clock is read, so a timeout of 0 tries exactly once.
        // The unsigned subtraction stays correct across a wrap of the tick count.
        if (timeout != -1 && GetTickCount() - start >= static_cast<DWORD>(timeout)) return false;
        SleepWPM(kClaimPollMs);
    }
}

void HardTotalsBase::ReadCapabilities(CRegistryInfo& reg) {
    DWORD d = 0;
    // An absent value takes the default, and any non-zero value reads as 1.
    capErrorDetection_ = reg.GetDWORD("CapErrorDetection", &d) ? static_cast<LONG>(d != 0) : 0;
    capSingleFile_ = reg.GetDWORD("CapSingleFile", &d) ? static_cast<LONG>(d != 0) : 1;
    capTransactions_ = reg.GetDWORD("CapTransaction", &d) ? static_cast<LONG>(d != 0) : 0;
}

LONG HardTotalsBase::GetPropertyNumber(LONG pidx) {
    // Result codes are answered before the lock is taken, whether the object is open or not.
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return 0;
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    switch (pidx) {
        case PIDXTot_FreeData:
        case PIDXTot_NumberOfFiles:
        case PIDXTot_TotalsSize:
            // These read 0 while disabled, as the test's fresh window shows before DeviceEnabled
            // is set.
            return m_bDeviceEnabled ? Figure(pidx) : 0;
        case PIDXTot_TransactionInProgress:
            return TransactionInProgress() ? 1 : 0;
        case PIDXTot_CapErrorDetection:
            return capErrorDetection_;
        case PIDXTot_CapSingleFile:
            return capSingleFile_;
        case PIDXTot_CapTransactions:
            return capTransactions_;
        case PIDX_DeviceEnabled:
            return m_bDeviceEnabled;
        case PIDX_PowerState:
            return m_lPowerState;
        case PIDX_CapPowerReporting:
            return 0;
    }
    return 0;
}

void HardTotalsBase::SetPropertyNumber(LONG pidx, LONG number) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    switch (pidx) {
        case PIDX_DeviceEnabled:
            // Enable runs before the flag changes, so on a failure DeviceEnabled keeps its old
            // value and Enable's result stands.
            if (Enable(number != 0) != OPOS_SUCCESS) return;
            m_bDeviceEnabled = number != 0;
            break;
        case PIDX_FreezeEvents:
            m_bFreezeEvents = number != 0;
            break;
        case PIDX_BinaryConversion:
            if (number < OPOS_BC_NONE || number > OPOS_BC_DECIMAL) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            m_lBinaryConversion = number;
            break;
        case PIDX_PowerNotify:
            // Only 0 is accepted, and only while the device is disabled.
            if (m_bDeviceEnabled || number != 0) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
                return;
            }
            m_lPowerNotify = number;
            break;
        default:
            SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSETTABLE);
            return;
    }
    SetResult(OPOS_SUCCESS);
    WakeEventThread();
}

std::string HardTotalsBase::GetPropertyString(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    std::string value;
    return m_bOpen && CommonPropertyString(pidx, &value) ? value : std::string();
}

void HardTotalsBase::SetPropertyString(LONG, const std::string&) {
    // No string property can be set: the call fails with ILLEGAL when open and CLOSED otherwise.
    SetResult(m_bOpen ? OPOS_E_ILLEGAL : OPOS_E_CLOSED, m_bOpen ? KAVRO_E_NOTSETTABLE : 0);
}

LONG HardTotalsBase::COFreezeEvents(LONG freeze) {
    m_bCOFreeze = freeze != 0;
    // Unfreezing wakes the event thread so that it sees the change.
    if (!freeze) WakeEventThread();
    return OPOS_SUCCESS;
}

}  // namespace totals::service
