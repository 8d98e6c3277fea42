// The MICR service object: open and close, claim and release, the properties, the event
// delivery and the port driver's callbacks.
#include "printer/micr/somicr.h"

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_micr.h"
#include "platform/clock/clock.h"
#include "platform/trace/trace.h"
#include "platform/ui/ui.h"
#include "platform/window/window.h"
#include "ports/portdrv.h"
#include "posframe/reginfo.h"
#include "printer/frame/app.h"
#include "printer/model/model_data.h"
#include "printer/shared/device_table.h"
#include "printer/shared/response_splitter.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"

CSoMICRCtrl::CSoMICRCtrl(printer::CPrinterApp& app)
    : app_(app), splitter_(std::make_unique<ResponseSplitter>()) {
    modeReply_ = CreateEvent(TRUE, TRUE);
    statusArrived_ = CreateEvent(TRUE, FALSE);
    idReply_ = CreateEvent(TRUE, FALSE);
    // One event for each slot of readEnded_; the destructor closes them all.
    for (HANDLE& h : readEnded_) h = CreateEvent(TRUE, FALSE);
    // ResetObject puts every field into its closed state, so a new object reads the same as a
    // closed one.
    ResetObject();
}

CSoMICRCtrl::~CSoMICRCtrl() {
    // Closing first releases any claim and stops the event thread before the handles are closed.
    if (m_bOpen) Close();
    CloseBase();
    CloseHandle(modeReply_);
    CloseHandle(statusArrived_);
    CloseHandle(idReply_);
    for (HANDLE h : readEnded_) CloseHandle(h);
}

// Maps the names that callers dispatch by onto members; "Release" reaches ReleaseDevice.
void CSoMICRCtrl::Describe(plat::DispatchMap<CSoMICRCtrl>& m) {
    m.Method("Close", &CSoMICRCtrl::Close)
        .Method("Release", &CSoMICRCtrl::ReleaseDevice)
        .Method("CheckHealth", &CSoMICRCtrl::CheckHealth)
        .Method("ClearInput", &CSoMICRCtrl::ClearInput)
        .Method("DirectIO", &CSoMICRCtrl::DirectIO)
        .Method("GetPropertyNumber", &CSoMICRCtrl::GetPropertyNumber)
        .Method("GetPropertyString", &CSoMICRCtrl::GetPropertyString)
        .Method("SetPropertyNumber", &CSoMICRCtrl::SetPropertyNumber)
        .Method("SetPropertyString", &CSoMICRCtrl::SetPropertyString)
        .Method("COFreezeEvents", &CSoMICRCtrl::COFreezeEvents)
        .Method("Claim", &CSoMICRCtrl::Claim)
        .Method("BeginInsertion", &CSoMICRCtrl::BeginInsertion)
        .Method("BeginRemoval", &CSoMICRCtrl::BeginRemoval)
        .Method("EndInsertion", &CSoMICRCtrl::EndInsertion)
        .Method("EndRemoval", &CSoMICRCtrl::EndRemoval)
        .Method("OpenService", &CSoMICRCtrl::OpenService);
}

// ---- OpenService and Close ----

LONG CSoMICRCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                              IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    // A second open is refused with the already-open code and leaves the first session as it was.
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    m_lResultCodeExtended = 0;
    errorBatch_ = false;
    // Event mask: data, DirectIO and error events.
    if (OpenInit(deviceClass, deviceName, co, 7, FALSE) != 0)
        return SetResult(OPOS_E_ILLEGAL, m_lResultCodeExtended);
    // A bad registry entry undoes OpenInit before returning, so nothing the base opened stays
    // open.
    if (Outcome o = ReadEntries(); !o.ok()) {
        CloseBase();
        return Result(o);
    }
    shared_ = app_.GetSharedPort(m_nPortIndex);
    // Without a shared port for the configured index, the open is undone the same way.
    if (!shared_) {
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOPORT);
    }
    port_.Bind(shared_->PortDriver(), this, deviceName);

    m_bOpen = TRUE;
    StartEventThread();
    m_lServiceObjectVersion = kServiceObjectVersion;
    m_lCapPowerReporting = OPOS_PR_STANDARD;
    m_strDeviceName = deviceName;
    CRegistryInfo reg(deviceName, 0, FALSE);
    reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass));
    std::string desc;
    // A missing or empty Description falls back to a text built from the device name.
    m_strDeviceDescription = reg.GetString("Description", &desc) && !desc.empty()
                                 ? desc
                                 : "KAVRO check reader " + deviceName;
    m_strServiceObjectDescription = app_.Traits().description;
    m_lState = OPOS_S_IDLE;
    return SetResult(OPOS_SUCCESS);
}

// The own entry and the printer entry it "Uses".
CSoMICRCtrl::Outcome CSoMICRCtrl::ReadEntries() {
    CRegistryInfo own(m_strDevName, 0, FALSE);
    own.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    DWORD v = 0;
    // The entry must hold exactly printer::kInfVersion. Any other value, or none, shows a stop box
    // and fails with OPOS_E_NOSERVICE and no extended code.
    if (!own.GetDWORD("INFVersion", &v) || v != printer::kInfVersion) {
        MessageBox(0,
                   "Registry information is invalid.\nPlease add the device again by using "
                   "PosConfig.",
                   m_strDevName, MB_OK | MB_ICONSTOP);
        return {OPOS_E_NOSERVICE, 0};
    }
    own.GetString("Uses", &usesName_);
    CRegistryInfo printerEntry(usesName_, 0, FALSE);
    // The entry named by Uses must exist under the POSPrinter class; an empty name fails before
    // any lookup is made.
    if (usesName_.empty() ||
        !printerEntry.GetDeviceInfo(usesName_, CRegistryInfo::ConvKey("POSPrinter")))
        return {OPOS_E_ILLEGAL, KAVRO_E_CONFIG};

    // When a key is missing, each optional value keeps what its field already held.
    if (own.GetDWORD("ReadCommand", &v)) readCommand_ = static_cast<BYTE>(v);
    if (own.GetDWORD("DataWaitTime", &v)) dataWaitMs_ = v;
    if (own.GetDWORD("DeleteChar", &v)) parser_.Setting(static_cast<LONG>(v));
    if (own.GetDWORD("Capability", &v)) {
        // Bit 0 of Capability turns mode reporting on, while bit 1 turns the validation capability
        // off; v = 3 gives mode reporting and no validation.
        modeReporting_ = (v & 1) != 0;
        capValidation_ = (v & 2) == 0;
    }
    if (own.GetDWORD("SpecificSetting", &v)) specialHandling_ = (v & 1) != 0;
    // Only the low byte is kept; 255 there later means the firmware check is skipped.
    if (own.GetDWORD("RomIDBorder", &v)) romIdBorder_ = v % 256;
    if (own.GetDWORD("Settings", &v)) settings_ = v;

    DWORD elseBits = 0, printerSettings = 0;
    printerEntry.GetDWORD("CapPtrElse", &elseBits);
    printerEntry.GetDWORD("Settings", &printerSettings);
    validationPath_ = (elseBits & printer::kElseSlipSide) != 0;
    ejectSelection_ = (elseBits & printer::kElseEjectDirection) != 0;
    reverseFeed_ = (printerSettings & printer::kSetReverseFeedSlip) != 0;
    ledBlink_ = (printerSettings & printer::kSetLedBlink) != 0;
    if (printerEntry.GetDWORD("ASBCustomize", &v)) asbCustomize_ = v;
    if (printerEntry.GetDWORD("SyncType", &v)) syncType_ = v;
    // RomIDBorder3 is taken from its second byte, so 0x0312 gives 3.
    if (printerEntry.GetDWORD("RomIDBorder3", &v)) romIdBorder3_ = (v / 256) % 256;
    if (printerEntry.GetDWORD("SlipType", &v)) slipType_ = static_cast<LONG>(v % 256);
    // Kept for the object's life (a wait of a closed object may still look at it), made
    // again only for another slip type.
    if (!slip_ || slip_->Type() != CreateMicrSlipSensorState(slipType_)->Type())
        slip_ = CreateMicrSlipSensorState(slipType_);
    return {};
}

void CSoMICRCtrl::ResetObject() {
    m_Events.RemoveAll(0);
    m_bOpen = FALSE;
    m_bDeviceEnabled = FALSE;
    m_lResultCode = 0;
    m_lResultCodeExtended = 0;
    m_bDataEventEnabled = FALSE;
    m_bFreezeEvents = FALSE;
    m_bCOFreeze = FALSE;
    m_lClaimed = 0;
    m_lState = OPOS_S_CLOSED;
    m_strDeviceName.clear();
    m_strCheckHealthText.clear();
    capValidation_ = true;
    rawData_.clear();
    accountNumber_.clear();
    amount_.clear();
    bankNumber_.clear();
    serialNumber_.clear();
    epc_.clear();
    transitNumber_.clear();
    checkType_ = MICR_CT_UNKNOWN;
    countryCode_ = MICR_CC_UNKNOWN;
    modeReplyBit_ = false;
    online_ = true;
    statusError_ = false;
    // postRead_ is cleared only while outputLock_ is held, and the lock lasts to the end of the
    // function.
    plat::MutexLock g(outputLock_);
    postRead_.Clear();
}

LONG CSoMICRCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    m_lResultCodeExtended = 0;
    // Events are frozen even when the object turns out to be closed.
    m_bFreezeEvents = TRUE;
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed > 0) {
        // Forcing the count to 1 lets the single ReleaseDevice call drop it to 0 and run
        // ReleaseNow, however many nested claims there were: 3 becomes 1, then 0.
        m_lClaimed = 1;
        shared_->PortDriver()->ClearOutputBuffer(this, 0);
        // If the release fails, the object stays open and the failing code is returned.
        if (LONG rc = ReleaseDevice(); rc != OPOS_SUCCESS) return rc;
    }
    m_bOpen = FALSE;
    // session_ also moves in Claim and in ReleaseNow, once for each change of open or claim state.
    ++session_;
    // Pending hand-overs are cancelled and the event thread has ended before anything
    // it could use goes.
    RemovePendingMessages(WM_SO_EVENT, m_hWnd);
    StopEventThread(INFINITE);
    ResetObject();
    // Remove(-1) empties all stored reads, as ClearInput does before it zeroes the data count.
    // settings_ is zeroed because ReadEntries sets it only when its key exists.
    parser_.Remove(-1);
    settings_ = 0;
    return SetResult(OPOS_SUCCESS);
}

// ---- Claim and Release ----

LONG CSoMICRCtrl::Claim(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (timeout < OPOS_FOREVER) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (m_lClaimed > 0) {
        // A nested claim only counts up; each claim needs its own ReleaseDevice before the port is
        // let go.
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }
    SharedDeviceTable& devices = app_.Devices();
    const DWORD start = GetTickCount();
    // Each pass pauses, then tries the app-wide table and then the port. A port in use gives the
    // table slot back and tries again, while any other port error ends the claim at once with that
    // driver code.
    for (;;) {
        SleepWPM(kClaimPauseMs);
        // pass is what a timeout reports: a plain timeout when the table refused, or the in-use
        // code when the port was busy.
        Outcome pass{OPOS_E_TIMEOUT, 0};
        if (devices.TryClaim(ClaimKind::Micr, m_nPortIndex)) {
            const LONG r = port_.Open();
            if (r == PD_OK) break;
            devices.Release(ClaimKind::Micr, m_nPortIndex);
            if (r != PD_E_INUSE) return SetResult(OPOS_E_ILLEGAL, r);
            pass = {OPOS_E_ILLEGAL, KAVRO_E_INUSE};
        }
        // Unsigned tick subtraction stays right across a counter wrap, and a timeout of 0 still
        // makes one full pass.
        if (timeout != OPOS_FOREVER && GetTickCount() - start >= static_cast<DWORD>(timeout))
            return Result(pass);
    }
    skipInput_ = false;
    Outcome o = SetupPrinter();
    if (o.ok() && specialHandling_) o = SelectMicrHandling();
    if (!o.ok()) {
        // A setup that did not complete is reported as no answer. Unless the failure was the MICR
        // mode code, a problem that Checks finds replaces that code.
        LONG rcx = o.rcx == KAVRO_E_NOTCOMPLETED ? KAVRO_E_NOANSWER : o.rcx;
        if (o.rcx != KAVRO_E_MICRMODE) {
            const Outcome checks = Checks();
            if (!checks.ok()) rcx = checks.rcx;
        }
        // The port and the table slot are given back before the error is reported.
        port_.Close(false);
        devices.Release(ClaimKind::Micr, m_nPortIndex);
        return SetResult(OPOS_E_ILLEGAL, rcx);
    }
    m_lClaimed = 1;
    ++session_;
    m_bDeviceEnabled = FALSE;

    // A handling mode the printer's firmware is too old for is not used.
    if (specialHandling_ && romIdBorder_ != 255 && QueryId(1).ok() &&
        static_cast<DWORD>(romVersion_) < romIdBorder_)
        specialHandling_ = false;
    // A RomIDBorder3 of 255 forces sync mode on and 0 forces it off; any other value is compared
    // with the firmware version.
    if (romIdBorder3_ == 255)
        syncMode_ = true;
    else if (romIdBorder3_ == 0)
        syncMode_ = false;
    else
        syncMode_ = QueryId(1).ok() && static_cast<DWORD>(romVersion_) >= romIdBorder3_;

    // A failure from here on gives the claim back before it is reported.
    const auto fail = [&](const Outcome& f) {
        m_lClaimed = 1;
        ReleaseNow();
        return Result(f);
    };
    if (syncType_ == 3 && syncMode_) {
        // A non-zero return from SendMicr is taken as the extended code of the failure.
        if (LONG r = SendMicr(
                std::string("\x1d\x28\x4a\x02\x00\x01\x01\x1d\x28\x4a\x02\x00\x02\x01", 14), false,
                true))
            return fail({OPOS_E_ILLEGAL, r});
    }
    if (validationPath_) {
        // QueryId(2) fills typeId_; without its 0x40 bit, both the validation path and the
        // validation capability are switched off.
        if (Outcome q = QueryId(2); !q.ok()) return fail(q);
        if ((typeId_ & 0x40) == 0) {
            validationPath_ = false;
            capValidation_ = false;
        }
    }
    return SetResult(OPOS_SUCCESS);
}

LONG CSoMICRCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed < 1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    // Only the release that brings the count to 0 lets the port go, so two claims need two
    // releases.
    if (--m_lClaimed == 0) ReleaseNow();
    return SetResult(OPOS_SUCCESS);
}

// The claim's end: a read left in MICR mode is ended, the port let go.
void CSoMICRCtrl::ReleaseNow() {
    m_lClaimed = 0;
    ++session_;
    // If the printer was left in MICR mode, a fixed sequence is sent ahead of anything queued, the
    // mode flag is cleared, and the code waits kSettleMs before giving the port back.
    if (shared_->MicrMode()) {
        const std::string end("\x10\x05\x03", 3);
        shared_->PortDriver()->PortOutputData(end,
                                              {.errorTag = 1, .aheadOfQueue = true, .flowMode = 0});
        MicrMode(false);
        SleepWPM(kSettleMs);
    }
    app_.Devices().Release(ClaimKind::Micr, m_nPortIndex);
    port_.Close(false);
    m_bDeviceEnabled = FALSE;
}

// ---- Properties ----

LONG CSoMICRCtrl::GetPropertyNumber(LONG pidx) {
    // Result-code properties are answered first, even while closed; every other property reads 0
    // when closed.
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    if (!m_bOpen) return 0;
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    switch (pidx) {
        case PIDX_DataEventEnabled:
            return m_bDataEventEnabled;
        case PIDX_DeviceEnabled:
            // Without a claim, DeviceEnabled reads FALSE whatever the flag holds.
            return m_lClaimed > 0 ? m_bDeviceEnabled.load() : FALSE;
        case PIDX_AutoDisable:
            return m_bAutoDisable;
        case PIDX_DataCount:
            return m_lDataCount;
        case PIDX_PowerState:
            // PowerState is reported only while power notification is enabled.
            return m_lPowerNotify == OPOS_PN_ENABLED ? m_lPowerState.load() : OPOS_PS_UNKNOWN;
        case PIDX_CapPowerReporting:
            return m_lCapPowerReporting;
        case PIDXMicr_CheckType:
            return checkType_;
        case PIDXMicr_CountryCode:
            return countryCode_;
        case PIDXMicr_CapValidationDevice:
            return capValidation_ ? 1 : 0;
    }
    return 0;
}

std::string CSoMICRCtrl::GetPropertyString(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    // A closed object and an unknown index both return the text "[Error]".
    if (!m_bOpen) return "[Error]";
    std::string value;
    if (CommonPropertyString(pidx, &value)) return value;
    switch (pidx) {
        case PIDXMicr_AccountNumber:
            return accountNumber_;
        case PIDXMicr_Amount:
            return amount_;
        case PIDXMicr_BankNumber:
            return bankNumber_;
        case PIDXMicr_EPC:
            return epc_;
        case PIDXMicr_RawData:
            return rawData_;
        case PIDXMicr_SerialNumber:
            return serialNumber_;
        case PIDXMicr_TransitNumber:
            return transitNumber_;
    }
    return "[Error]";
}

void CSoMICRCtrl::SetPropertyNumber(LONG pidx, LONG number) {
    plat::CSingleLock lock(m_csObject);
    // The extended code is cleared first, so each outcome below starts from zero.
    m_lResultCodeExtended = 0;
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    switch (pidx) {
        case PIDX_DataEventEnabled:
            // Changes that affect delivery wake the event thread so that it looks at the queue
            // again.
            m_bDataEventEnabled = number != 0;
            WakeEventThread();
            break;
        case PIDX_FreezeEvents:
            m_bFreezeEvents = number != 0;
            WakeEventThread();
            break;
        case PIDX_AutoDisable:
            m_bAutoDisable = number != 0;
            break;
        case PIDX_DeviceEnabled:
            if (m_lClaimed < 1) {
                // An unclaimed caller learns whether another holder has the device: claimed if the
                // shared table shows a claim, not claimed otherwise.
                SetResult(app_.Devices().Claimed(ClaimKind::Micr, m_nPortIndex)
                              ? OPOS_E_CLAIMED
                              : OPOS_E_NOTCLAIMED);
                return;
            }
            m_bDeviceEnabled = number != 0;
            WakeEventThread();
            break;
        case PIDX_BinaryConversion:
            // Only 0, 1 and 2 are accepted.
            if (number < 0 || number > 2) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            m_lBinaryConversion = number;
            break;
        case PIDX_PowerNotify:
            // PowerNotify may change only while the device is disabled, and enabling it also needs
            // the power reporting capability.
            if (m_bDeviceEnabled) {
                SetResult(OPOS_E_ILLEGAL);
                return;
            }
            if (number != OPOS_PN_DISABLED && number != OPOS_PN_ENABLED) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            if (number == OPOS_PN_ENABLED && m_lCapPowerReporting == OPOS_PR_NONE) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
                return;
            }
            m_lPowerNotify = number;
            break;
    }
    SetResult(OPOS_SUCCESS);
}

void CSoMICRCtrl::SetPropertyString(LONG, const std::string&) {}

LONG CSoMICRCtrl::COFreezeEvents(LONG freeze) {
    // The flag is set even on a closed object; only the return code reports that the object is
    // closed.
    m_bCOFreeze = freeze != 0;
    WakeEventThread();
    return m_bOpen ? OPOS_SUCCESS : OPOS_E_CLOSED;
}

// ---- Event delivery ----

LONG CSoMICRCtrl::OnEventHandOver(WPARAM wParam, LPARAM lParam) {
    EventDeliveryGuard::Turn turn(app_.DeliveryGuard());
    // When the app-wide delivery guard does not give this hand-over the first turn, it reports not
    // delivered without calling the base class.
    if (!turn.first()) return SO_NOT_DELIVERED;
    return CSvcBase::OnEventHandOver(wParam, lParam);
}

// With AutoDisable a data event goes although the read disabled the device.
bool CSoMICRCtrl::MayDeliver(const OposEvent& ev) const {
    if (ev.type == EVT_DATA && m_bAutoDisable && m_lClaimed > 0) return m_bDataEventEnabled;
    return CSvcBase::MayDeliver(ev);
}

LONG CSoMICRCtrl::DeliverEvent(const OposEvent& ev, LONG* data, std::string* text, LONG* response) {
    if (ev.type == EVT_DIRECTIO) {
        // A DirectIO event turns data events off. The handler's text is converted to ASCII before
        // the call and written back after it.
        m_bDataEventEnabled = FALSE;
        std::string ascii = ConvertToASCII(*text);
        const LONG r = SODirectIO(ev.p1, data, &ascii);
        *text = ascii;
        return r;
    }
    if (ev.type != EVT_DATA) return CSvcBase::DeliverEvent(ev, data, text, response);

    // The oldest stored read becomes the properties while the application handles it.
    struct Saved {
        std::string raw, account, amount, bank, serial, epc, transit;
        LONG type, country;
    } was{rawData_, accountNumber_, amount_,           bankNumber_,        serialNumber_,
          epc_,     transitNumber_, checkType_.load(), countryCode_.load()};
    const BOOL wasEnabled = m_bDeviceEnabled;
    if (parser_.GetSize() == 0) return SO_DELIVERED;  // nothing stored: the event goes
    // lastRead_ marks the only remaining stored read, which closes the batch once it is delivered.
    lastRead_ = parser_.GetSize() == 1;
    LONG type = 0, country = 0;
    parser_.GetProperty(rawData_, accountNumber_, amount_, bankNumber_, serialNumber_, epc_,
                        transitNumber_, type, country);
    checkType_ = type;
    countryCode_ = country;
    if (m_bAutoDisable) m_bDeviceEnabled = FALSE;
    m_bDataEventEnabled = FALSE;
    // A refused delivery restores the properties and both enable flags and keeps the stored read,
    // so the same read can be handed over again.
    if (SOData(ev.p1) == SO_NOT_DELIVERED) {
        rawData_ = was.raw;
        accountNumber_ = was.account;
        amount_ = was.amount;
        bankNumber_ = was.bank;
        serialNumber_ = was.serial;
        epc_ = was.epc;
        transitNumber_ = was.transit;
        checkType_ = was.type;
        countryCode_ = was.country;
        m_bDataEventEnabled = TRUE;
        m_bDeviceEnabled = wasEnabled;
        return SO_NOT_DELIVERED;
    }
    // The delivered read leaves the store, and DataCount follows the store's new size.
    parser_.Remove(0);
    m_lDataCount = parser_.GetSize();
    // A status of 1, as for a read with an unreadable character, marks the batch. After the
    // batch's last read, one error event is queued and both flags are reset.
    if (ev.p1 == 1) errorBatch_ = true;
    if (lastRead_ && errorBatch_) {
        // The last of a batch that held a read with errors: the application is told.
        OposEvent e;
        e.type = EVT_ERROR;
        e.p1 = OPOS_E_FAILURE;
        e.p2 = KAVRO_EMICR_BATCHERRORS;
        e.p3 = OPOS_EL_INPUT;
        e.p4 = OPOS_ER_CLEAR;
        QueueEvent(e);
        lastRead_ = errorBatch_ = false;
    }
    return SO_DELIVERED;
}

void CSoMICRCtrl::EventDelivered(const OposEvent& ev, LONG, const std::string&, LONG response) {
    if (ev.type != EVT_ERROR) return;
    // A clear response to an error event empties the input before the state returns to idle.
    if (response == OPOS_ER_CLEAR) ClearInput();
    m_lState = OPOS_S_IDLE;
}

LONG CSoMICRCtrl::ClearInput() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) {
        m_strCheckHealthText.clear();
        return SetResult(OPOS_E_CLOSED);
    }
    if (m_lClaimed < 1)
        return SetResult(app_.Devices().Claimed(ClaimKind::Micr, m_nPortIndex) ? OPOS_E_CLAIMED
                                                                               : OPOS_E_NOTCLAIMED);
    // Queued data and error events, stored reads, the count, the batch flag and pending hand-overs
    // are all dropped, so no earlier read survives the clear.
    m_Events.RemoveAll(EVT_DATA);
    m_Events.RemoveAll(EVT_ERROR);
    parser_.Remove(-1);
    m_lDataCount = 0;
    errorBatch_ = false;
    RemovePendingMessages(WM_SO_EVENT, m_hWnd);
    m_lState = OPOS_S_IDLE;
    return SetResult(OPOS_SUCCESS);
}

// ---- Port driver callbacks ----

void CSoMICRCtrl::OutputDataComplete(LONG tag) {
    // The tag's block is marked as done without error.
    blocks_.Mark(tag, false);
}

void CSoMICRCtrl::PortError(LONG tag) {
    skipInput_ = true;
    setupNeeded_ = true;
    blocks_.Mark(tag, true);
}

void CSoMICRCtrl::PowerReport(LONG state) {
    // Reports are ignored while the device is disabled. Any state other than online reads as
    // off/offline, and only a full power-off also asks for setup.
    if (!m_bDeviceEnabled) return;
    m_lPowerState = state == PD_PS_ONLINE ? OPOS_PS_ONLINE : OPOS_PS_OFF_OFFLINE;
    if (state == PD_PS_OFF) setupNeeded_ = true;
}
