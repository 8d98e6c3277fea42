// Property access of the printer service object, enabling and COFreezeEvents.
#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/frame/app.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"

namespace {

using printer::kJournal;
using printer::kReceipt;
using printer::kSlip;

// The station of a per-station property, or -1.
int StationOf(LONG pidx) {
    // Maps each of the twelve per-station properties to its station: letter quality, line chars,
    // line height and line spacing for journal, receipt and slip. For example,
    // PIDXPtr_RecLineSpacing gives kReceipt.
    switch (pidx) {
        case PIDXPtr_JrnLetterQuality:
        case PIDXPtr_JrnLineChars:
        case PIDXPtr_JrnLineHeight:
        case PIDXPtr_JrnLineSpacing:
            return kJournal;
        case PIDXPtr_RecLetterQuality:
        case PIDXPtr_RecLineChars:
        case PIDXPtr_RecLineHeight:
        case PIDXPtr_RecLineSpacing:
            return kReceipt;
        case PIDXPtr_SlpLetterQuality:
        case PIDXPtr_SlpLineChars:
        case PIDXPtr_SlpLineHeight:
        case PIDXPtr_SlpLineSpacing:
            return kSlip;
    }
    // Any other property, including CharacterSet and RotateSpecial, gives -1. NeedsClaim counts
    // any result of 0 or more as a station.
    return -1;
}

// Properties that need the claim (and, once claimed, the enabled device) to be set.
bool NeedsClaim(LONG pidx) {
    // Only CharacterSet and the twelve station properties count here. Setting one fails with
    // E_NOTCLAIMED or E_CLAIMED before a claim, and with E_DISABLED until the device is enabled.
    // RotateSpecial is left out, so an open object can set it without a claim.
    return pidx == PIDXPtr_CharacterSet || StationOf(pidx) >= 0;
}

}  // namespace

LONG CSoptrCtrl::GetPropertyNumber(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    // Result properties are answered before the open check, so they can still be read after Close.
    // Every other property of a closed object reads 0.
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    if (!m_bOpen) return 0;
    // Properties shared across device classes are answered by CommonPropertyNumber before any
    // printer-specific case.
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    switch (pidx) {
        case PIDX_DeviceEnabled:
            // DeviceEnabled reads 0 without a claim, whatever the stored flag holds.
            return m_lClaimed > 0 ? m_bDeviceEnabled.load() : 0;
        case PIDX_OutputID:
            return output_.LastOutputId();
        case PIDX_PowerState:
            // PowerState reads OPOS_PS_UNKNOWN unless PowerNotify is enabled.
            return m_lPowerNotify == OPOS_PN_ENABLED ? m_lPowerState.load() : OPOS_PS_UNKNOWN;
        case PIDX_CapPowerReporting:
            return m_lCapPowerReporting;
        case PIDXPtr_AsyncMode:
        case PIDXPtr_ErrorStation:
        case PIDXPtr_FlagWhenIdle:
        case PIDXPtr_MapMode:
        case PIDXPtr_ErrorLevel:
        case PIDXPtr_RotateSpecial:
            // These modes can be read whenever the object is open, without a claim or enable.
            return Number(pidx);
        case PIDXPtr_SlpMaxLines:
            // SlpMaxLines reads 0 when the full-slip capability is set.
            return Cap(PIDXPtr_CapSlpFullslip) ? 0 : Number(pidx);
    }
    // Any other printer number in the number range reads 0 unless the object is both claimed and
    // enabled. Capabilities come from Cap as soon as the object is open.
    if (pidx >= PIDXPtr_FirstNumber && pidx <= PIDXPtr_LastNumber)
        return (m_lClaimed > 0 && m_bDeviceEnabled) ? Number(pidx) : 0;
    if (pidx >= PIDXPtr_FirstCap && pidx <= PIDXPtr_LastCap) return Cap(pidx);
    // An unknown index reads 0 rather than failing.
    return 0;
}

// True only when this object holds no claim and the app's flag for this port index is set. The
// setter uses it to choose E_CLAIMED over E_NOTCLAIMED.
bool CSoptrCtrl::ClaimedElsewhere() const {
    return m_lClaimed == 0 && app_.PrinterClaimFlag(m_nPortIndex);
}

void CSoptrCtrl::SetPropertyNumber(LONG pidx, LONG number) {
    plat::CSingleLock lock(m_csObject);
    // The two result properties are stored as given, even on a closed object. They bypass
    // SetResult, so the other one keeps its value.
    if (pidx == PIDX_ResultCode) {
        m_lResultCode = number;
        return;
    }
    if (pidx == PIDX_ResultCodeExtended) {
        m_lResultCodeExtended = number;
        return;
    }
    // Every other property needs an open object.
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    // DeviceEnabled needs only the claim; the other claim properties also need the device enabled.
    // For example, setting RecLineChars after Claim but before enabling gives E_DISABLED.
    if (pidx == PIDX_DeviceEnabled || NeedsClaim(pidx)) {
        if (m_lClaimed == 0) {
            SetResult(ClaimedElsewhere() ? OPOS_E_CLAIMED : OPOS_E_NOTCLAIMED);
            return;
        }
        if (pidx != PIDX_DeviceEnabled && !m_bDeviceEnabled) {
            SetResult(OPOS_E_DISABLED);
            return;
        }
    }
    // Success is set first, so each case below only overrides it when it fails.
    SetResult(OPOS_SUCCESS);
    switch (pidx) {
        case PIDX_BinaryConversion:
            // Accepts only the range OPOS_BC_NONE to OPOS_BC_DECIMAL; any other value leaves the
            // stored conversion as it was.
            if (number < OPOS_BC_NONE || number > OPOS_BC_DECIMAL)
                SetResult(OPOS_E_ILLEGAL);
            else
                m_lBinaryConversion = number;
            return;
        case PIDX_DeviceEnabled:
            // Any nonzero number enables the device.
            SetEnabled(number != 0);
            return;
        case PIDX_FreezeEvents:
            // Clearing the property wakes the event thread. Setting it only stores the flag.
            m_bFreezeEvents = number != 0;
            if (!number) WakeEventThread();
            return;
        case PIDX_PowerNotify:
            // PowerNotify can change only while the device is disabled. The value must be DISABLED
            // or ENABLED, and ENABLED also needs a power-reporting capability other than
            // OPOS_PR_NONE.
            if (m_bDeviceEnabled)
                SetResult(OPOS_E_ILLEGAL);
            else if (number != OPOS_PN_DISABLED && number != OPOS_PN_ENABLED)
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
            else if (number == OPOS_PN_ENABLED && m_lCapPowerReporting == OPOS_PR_NONE)
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
            else
                m_lPowerNotify = number;
            return;
        case PIDXPtr_AsyncMode:
            // Stored as 0 or 1, whatever nonzero value is given.
            SetNumber(pidx, number != 0);
            return;
        case PIDXPtr_FlagWhenIdle:
            SetNumber(pidx, number != 0);
            // idleReported_ records whether the current idle state has already been reported.
            // Turning the flag on while idle queues PTR_SUE_IDLE at once.
            if (!number) {
                idleReported_ = false;
            } else if (m_lState == OPOS_S_IDLE) {
                idleReported_ = true;
                QueueStatus(PTR_SUE_IDLE);
            } else {
                idleReported_ = false;  // the output thread reports the next idle moment
            }
            return;
        case PIDXPtr_MapMode:
            // Only values from PTR_MM_DOTS to PTR_MM_METRIC are accepted. ShowMetrics is called
            // with the new mode already stored.
            if (number < PTR_MM_DOTS || number > PTR_MM_METRIC) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
            } else {
                SetNumber(pidx, number);
                ShowMetrics();
            }
            return;
    }
    // Only CharacterSet, the station properties and RotateSpecial reach SetStationProperty.
    // printLock_ is held for its whole run, and its outcome replaces the success set above.
    if (NeedsClaim(pidx) || pidx == PIDXPtr_RotateSpecial) {
        // The print-mode state is read by the output thread too.
        plat::MutexLock g(printLock_);
        Outcome o = SetStationProperty(pidx, number);
        SetResult(o.rc, o.rcx);
        return;
    }
    // Any other index, read-only ones included, gives E_ILLEGAL.
    SetResult(OPOS_E_ILLEGAL);
}

// CharacterSet and RotateSpecial have no station, so they are handled before StationOf is used to
// index per-station state.
CSoptrCtrl::Outcome CSoptrCtrl::SetStationProperty(LONG pidx, LONG number) {
    if (pidx == PIDXPtr_CharacterSet) return SetCharacterSet(number);
    if (pidx == PIDXPtr_RotateSpecial) {
        // The receipt and slip rotation lists are read from strings_, at their offset from
        // PIDXPtr_FirstString.
        const std::string& rec = strings_[PIDXPtr_RecBarCodeRotationList - PIDXPtr_FirstString];
        const std::string& slp = strings_[PIDXPtr_SlpBarCodeRotationList - PIDXPtr_FirstString];
        // Turns a rotation constant into the word looked up in the lists. PTR_RP_NORMAL and
        // unknown values give nullptr.
        const char* word = number == PTR_RP_RIGHT90     ? "R90"
                           : number == PTR_RP_LEFT90    ? "L90"
                           : number == PTR_RP_ROTATE180 ? "180"
                                                        : nullptr;
        // PTR_RP_NORMAL is always accepted. Any other value without a word is E_ILLEGAL with
        // KAVRO_E_BADVALUE.
        if (number != PTR_RP_NORMAL && !word) return {OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
        // A rotation is accepted when either station's list names it. For example,
        // PTR_RP_ROTATE180 needs "180" in the receipt or the slip list.
        if (word && !printer::ListHasWord(rec, word) && !printer::ListHasWord(slp, word))
            return {OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY};
        SetNumber(pidx, number);
        return {};
    }
    const int station = StationOf(pidx);
    // A station the model lacks is refused before any per-station state is touched.
    if (!model_.Present(station)) return {OPOS_E_ILLEGAL, KAVRO_E_NOSTATION};
    switch (pidx) {
        case PIDXPtr_JrnLetterQuality:
        case PIDXPtr_RecLetterQuality:
        case PIDXPtr_SlpLetterQuality:
            // A rotated station prints in its own quality.
            if (station != printer::kJournal &&
                rotation_[station].rotation != printer::kRotationNormal)
                return {OPOS_E_ILLEGAL, KAVRO_E_LQSIDEWAYS};
            // Letter quality updates the print state, marks it dirty for quality, stores the
            // property as 0 or 1 and appends kSetQuality to the station's transactions.
            print_.station[station].letterQuality = number != 0;
            print_.station[station].dirty |= printer::kDirtyQuality;
            SetNumber(pidx, number != 0);
            AppendToTransactions(station, kSetQuality);
            return {};
        case PIDXPtr_JrnLineChars:
        case PIDXPtr_RecLineChars:
        case PIDXPtr_SlpLineChars:
            return SetLineChars(station, number);
        case PIDXPtr_JrnLineSpacing:
        case PIDXPtr_RecLineSpacing:
        case PIDXPtr_SlpLineSpacing:
            return SetLineSpacing(station, number);
    }
    // After the cases above, only the three line-height properties can reach this point.
    return SetLineHeight(station, number);
}

std::string CSoptrCtrl::GetPropertyString(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    // A closed object reads "[Error]" for every string.
    if (!m_bOpen) return "[Error]";
    if (std::string common; CommonPropertyString(pidx, &common)) return common;
    if (pidx == PIDXPtr_ErrorString) {
        // ErrorString alone is also read under errorStringLock_, on top of the object lock.
        plat::MutexLock g(errorStringLock_);
        return strings_[pidx - PIDXPtr_FirstString];
    }
    // Strings in the printer range are indexed by their offset from PIDXPtr_FirstString.
    if (pidx >= PIDXPtr_FirstString && pidx <= PIDXPtr_LastString)
        return strings_[pidx - PIDXPtr_FirstString];
    return "[Error]";
}

// Every string write fails with E_ILLEGAL. Only ResultCode is set, so ResultCodeExtended keeps its
// last value.
void CSoptrCtrl::SetPropertyString(LONG, const std::string&) {
    plat::CSingleLock lock(m_csObject);
    m_lResultCode = OPOS_E_ILLEGAL;
}

LONG CSoptrCtrl::COFreezeEvents(LONG freeze) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return OPOS_E_CLOSED;
    // m_bCOFreeze is a flag of its own, apart from FreezeEvents. Unfreezing wakes the event thread
    // in the same way.
    m_bCOFreeze = freeze != 0;
    if (!freeze) WakeEventThread();
    return OPOS_SUCCESS;
}

// The busy flag is the claim holder's: an object that does not hold the port leaves it to
// the one that does (in this process or another).
// --- Enabling ---

void CSoptrCtrl::SetEnabled(BOOL enable) {
    // Disabling clears the flag and sets the power state to unknown, without queuing any status
    // event.
    if (!enable) {
        m_bDeviceEnabled = FALSE;
        m_lPowerState = OPOS_PS_UNKNOWN;
        return;
    }
    // Enabling an enabled device does nothing, so sensor states are not reported twice.
    if (m_bDeviceEnabled) return;
    // The status lock covers the flag, the power event and ReportSensorStates, which expects its
    // caller to hold it.
    plat::MutexLock g(status_.StatusLock());
    m_bDeviceEnabled = TRUE;
    m_lPowerState = OPOS_PS_ONLINE;
    // POWER_ONLINE is queued only when PowerNotify is enabled.
    if (m_lPowerNotify == OPOS_PN_ENABLED) QueueStatus(OPOS_SUE_POWER_ONLINE);
    ReportSensorStates();
    WakeEventThread();
}

// The current sensor states as status events, each only when its capability is set.
// Caller holds the status lock.
void CSoptrCtrl::ReportSensorStates() {
    // One snapshot of the shared port status is used for the cover and both rolls.
    SharedPortStatus st = shared_->Status();
    if (Cap(PIDXPtr_CapCoverSensor)) {
        SetNumber(PIDXPtr_CoverOpen, st.coverOpen);
        QueueStatus(st.coverOpen ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
    }
    // Journal and receipt share one loop, each with its capabilities, properties, events and
    // current sensor bits.
    struct Roll {
        LONG nearCap, emptyCap, nearProp, emptyProp, sueOk, sueNear, sueEmpty;
        bool nearEnd, empty;
    } rolls[] = {
        {PIDXPtr_CapJrnNearEndSensor, PIDXPtr_CapJrnEmptySensor, PIDXPtr_JrnNearEnd,
         PIDXPtr_JrnEmpty, PTR_SUE_JRN_PAPEROK, PTR_SUE_JRN_NEAREMPTY, PTR_SUE_JRN_EMPTY,
         st.journalNearEnd, st.journalEmpty},
        {PIDXPtr_CapRecNearEndSensor, PIDXPtr_CapRecEmptySensor, PIDXPtr_RecNearEnd,
         PIDXPtr_RecEmpty, PTR_SUE_REC_PAPEROK, PTR_SUE_REC_NEAREMPTY, PTR_SUE_REC_EMPTY,
         st.receiptNearEnd, st.receiptEmpty},
    };
    for (const Roll& r : rolls) {
        bool nearCap = Cap(r.nearCap) != 0, emptyCap = Cap(r.emptyCap) != 0;
        // A roll with neither sensor capability is skipped entirely.
        if (!nearCap && !emptyCap) continue;
        if (!r.nearEnd && !r.empty) QueueStatus(r.sueOk);
        if (nearCap) {
            // NearEnd is true only while the roll is not empty. When both bits are set, NearEnd
            // reads 0, Empty reads 1 and only the empty event is queued.
            SetNumber(r.nearProp, r.nearEnd && !r.empty);
            if (r.nearEnd && !r.empty) QueueStatus(r.sueNear);
        }
        if (emptyCap) {
            SetNumber(r.emptyProp, r.empty);
            if (r.empty) QueueStatus(r.sueEmpty);
        }
    }
    bool slpNearCap = Cap(PIDXPtr_CapSlpNearEndSensor) != 0;
    bool slpEmptyCap = Cap(PIDXPtr_CapSlpEmptySensor) != 0;
    // The slip is reported only when a slip sensor object exists, CapSlpPresent is set and there
    // is a near-end or empty capability. Unlike the rolls, SlpNearEnd is stored as the sensor
    // reports it, even when the slip is empty.
    if (slip_ && Cap(PIDXPtr_CapSlpPresent) && (slpNearCap || slpEmptyCap)) {
        bool empty = slip_->SlipEmpty();
        bool nearEnd = slip_->SlipNearEnd();
        if (!empty) QueueStatus(PTR_SUE_SLP_PAPEROK);
        if (slpNearCap) {
            SetNumber(PIDXPtr_SlpNearEnd, nearEnd);
            if (nearEnd) QueueStatus(PTR_SUE_SLP_NEAREMPTY);
        }
        if (slpEmptyCap) {
            SetNumber(PIDXPtr_SlpEmpty, empty);
            if (empty) QueueStatus(PTR_SUE_SLP_EMPTY);
        }
    }
    // The second stream is reported last, still under the caller's status lock.
    ReportSecondStream();
}
