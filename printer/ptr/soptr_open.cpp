// OpenService and Close of the printer service object.
#include <cstdio>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "platform/trace/trace.h"
#include "platform/ui/ui.h"
#include "ports/portdrv.h"
#include "posframe/reginfo.h"
#include "printer/frame/app.h"
#include "printer/model/model_load.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/response_splitter.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"

namespace {

const char kInfVersionText[] =
    "Registry information is invalid.\nPlease add the device again by using PosConfig.";
const char kMessageCaption[] = "POS Printer";

// "Utf8Text": print data is UTF-8, converted to the code page of CharacterSet. The device
// entry's value, else the product configuration's (the key "PrimaryConfig" names); off
// when neither has one.
bool Utf8TextSetting(CRegistryInfo& entry, const std::string& deviceName) {
    DWORD v = 0;
    if (entry.GetDWORD("Utf8Text", &v)) return v != 0;
    CRegistryInfo product(deviceName, 0, FALSE);
    if (!product.Open(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig()))
        return false;
    const bool found = product.GetDWORD("Utf8Text", &v, CRegistryInfo::kOpenedKey);
    product.Close();
    return found && v != 0;
}

}  // namespace

CSoptrCtrl::CSoptrCtrl(printer::CPrinterApp& app) : app_(app) {
    modeAnswered_ = CreateEvent(TRUE, FALSE);
    splitter_ = std::make_unique<ResponseSplitter>();
}

CSoptrCtrl::~CSoptrCtrl() {
    if (m_bOpen) Close();
    // A close loop that gave up left the object registered: the driver must let it go
    // before the object is freed. Its close waits out at most a piece's write time-out,
    // so this waits longer than any driver may keep a registration.
    const DWORD start = GetTickCount();
    while (portOpen_ && ClosePort() != PD_E_NOTOPEN &&
           GetTickCount() - start < kDestroyCloseBoundMs) {
    }
    if (portOpen_)
        std::fprintf(stderr, "printer service: the port driver kept the registration of %s\n",
                     m_strDevName.c_str());
    CloseBase();
    CloseHandle(modeAnswered_);
}

LONG CSoptrCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                             IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);

    // 1. The base: control, callbacks, device entry, port index, hidden window.
    if (LONG rc = OpenInit(deviceClass, deviceName, co, 30, FALSE)) {
        m_lResultCode = rc;
        return rc;
    }

    // 2. The entry must be of this generation of the service.
    CRegistryInfo reg(deviceName, 0, FALSE);
    DWORD infVersion = 0;
    if (!reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass)) ||
        !reg.GetDWORD("INFVersion", &infVersion) || infVersion != printer::kInfVersion) {
        MessageBox(m_hWnd, kInfVersionText, kMessageCaption, MB_OK | MB_ICONSTOP);
        // Undone so that the object can be opened again.
        UndoOpenInit();
        return OPOS_E_NOSERVICE;
    }

    // The model is read and checked before the object opens: an entry whose values cannot
    // be used leaves the object closed, ready for another OpenService.
    reg.GetString("Port", &portText_);
    // "Baudrate" is a code: 150 shifted left by it, 0 and 11 meaning 115200.
    DWORD baud = 0;
    if (!reg.GetDWORD("Baudrate", &baud)) baud = 0;
    Outcome model = LoadModel();
    if (model.ok() && baud > 11) {
        KAVRO_TRACE_LINE(kReg, "%s: \"Baudrate\" %lu out of range (10020)", deviceName.c_str(),
                         static_cast<unsigned long>(baud));
        model = {OPOS_E_ILLEGAL, KAVRO_E_REGVALUE};
    }
    if (!model.ok()) {
        UndoOpenInit();
        return SetResult(model.rc, model.rcx);
    }
    lineSpeed_ = (baud == 0 || baud == 11) ? 115200 : (150u << baud);

    // 3. The shared port of the port index.
    shared_ = app_.GetSharedPort(m_nPortIndex);
    if (!shared_) {
        UndoOpenInit();
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOPORT);
    }

    // 4. Reset it and take its driver. A port that another printer object holds keeps its
    // status and claim: resetting them would blind that object's checks.
    if (!shared_->PrinterClaimed()) shared_->Reset();
    port_ = shared_->PortDriver();

    // 5. Open, idle, event thread, power reporting.
    m_bOpen = TRUE;
    SetState(OPOS_S_IDLE);
    StartEventThread();
    m_lCapPowerReporting = OPOS_PR_STANDARD;

    // 6. The model was loaded above.
    // 7. The printer's layout for the shared port's checks.
    shared_->SetStationCaps(model_.AutoStatus(), model_.Present(printer::kJournal),
                            model_.Present(printer::kReceipt), model_.Present(printer::kSlip),
                            Cap(PIDXPtr_CapSlpEmptySensor) != 0, model_.SlipFullslip());

    // 8. Command strings. 9. Line metrics and the print-mode state.
    SetCommandStrings();
    tm_.utf8Text = Utf8TextSetting(reg, deviceName);
    InitMetrics();

    // 10. Output block size, the earlier slip insertion procedure (the line speed was read
    // with the model).
    DWORD v = 0;
    outputBuf_ = reg.GetDWORD("OutputBuf", &v) ? v : 1024;
    legacyInsertion_ = reg.GetDWORD("POSPrinter", "LegacyInsertion", &v) && v != 0;

    // 11. The slip-sensor object of the model's slip type.
    // Kept for the object's life (a slip wait of a closed object may still look at it),
    // made again only for another slip type or mode.
    if (!slip_ ||
        slip_->Type() != CreateSlipSensorState(static_cast<LONG>(model_.slipType))->Type() ||
        slip_->Mask() != model_.SlipSensorMode())
        slip_ = CreateSlipSensorState(static_cast<LONG>(model_.slipType), model_.SlipSensorMode());

    m_lServiceObjectVersion = kServiceObjectVersion;
    m_strDeviceName = deviceName;
    std::string desc;
    m_strDeviceDescription = reg.GetString("Description", &desc) && !desc.empty()
                                 ? desc
                                 : "KAVRO POS printer " + deviceName;
    m_strServiceObjectDescription = app_.Traits().description;

    // 12. StartEventThread returned once the thread runs.
    return SetResult(OPOS_SUCCESS);
}

void CSoptrCtrl::UndoOpenInit() {
    CloseBase();
    m_Events.RemoveAll(0);
}

// Capabilities, station tables, number properties and string lists of the device entry.
CSoptrCtrl::Outcome CSoptrCtrl::LoadModel() {
    CRegistryInfo reg(m_strDevName, 0, FALSE);
    reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    printer::RegistryModelSource source(reg);
    std::string problem;
    if (LONG rc = printer::LoadModelData(source, &model_, &problem)) {
        KAVRO_TRACE_LINE(kReg, "%s: %s (%ld)", m_strDevName.c_str(), problem.c_str(),
                         static_cast<long>(rc));
        return {OPOS_E_ILLEGAL, rc};
    }
    for (size_t i = 0; i < caps_.size(); ++i) caps_[i] = model_.caps[i];
    for (auto& n : numbers_) n = 0;
    settings_ = model_.settings;
    syncType_ = model_.syncType;
    auto setString = [&](LONG pidx, std::string v) {
        strings_[pidx - PIDXPtr_FirstString] = std::move(v);
    };
    const auto listText = [&](int station) {
        return printer::ModelData::ListText(model_.LineCharsList(station));
    };
    setString(PIDXPtr_CharacterSetList, printer::ModelData::ListText(model_.characterSetList));
    setString(PIDXPtr_JrnLineCharsList, listText(printer::kJournal));
    setString(PIDXPtr_RecLineCharsList, listText(printer::kReceipt));
    setString(PIDXPtr_SlpLineCharsList, listText(printer::kSlip));
    setString(PIDXPtr_ErrorString, "");
    setString(PIDXPtr_FontTypefaceList, model_.fontTypefaceList);
    setString(PIDXPtr_RecBarCodeRotationList, model_.barCodeRotationList[printer::kReceipt]);
    setString(PIDXPtr_SlpBarCodeRotationList, model_.barCodeRotationList[printer::kSlip]);
    SetNumber(PIDXPtr_MapMode, PTR_MM_DOTS);
    SetNumber(PIDXPtr_ErrorLevel, PTR_EL_NONE);
    SetNumber(PIDXPtr_RotateSpecial, PTR_RP_NORMAL);
    return {};
}

void CSoptrCtrl::SetCommandStrings() {
    selectPrinter_ = std::string("\x1b\x3d\x01", 3);
    static const char kStationByte[printer::kStationCount] = {0x01, 0x02, 0x04};
    for (int s = 0; s < printer::kStationCount; ++s) {
        char n = kStationByte[s];
        if (s == printer::kSlip && !model_.SlipFullslip()) n = 0x08;  // validation printing
        stationSelect_[s][0] = std::string("\x1b\x63\x30", 3) + n;
        stationSelect_[s][1] = std::string("\x1b\x63\x31", 3) + n;
    }
    if (model_.PresentCount() == 1)
        for (auto& strings : stationSelect_) strings[0].clear(), strings[1].clear();
    tm_ = printer::BuildTranslateModel(model_, m_strDevName);
}

LONG CSoptrCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    const BOOL wasFrozen = m_bFreezeEvents;
    m_bFreezeEvents = TRUE;
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed > 0) {
        m_lClaimed = 0;
        if (!ReleaseDeviceNow()) {
            // The driver still has this object: it stays open and claimed, so that the
            // control can try again (and keeps delivering its events).
            m_lClaimed = 1;
            m_bFreezeEvents = wasFrozen;
            return SetResult(OPOS_E_FAILURE, KAVRO_E_CLOSEBUSY);
        }
    }
    // A close loop that gave up at Claim left the port registered: the driver could still
    // call back into this object, so it must not close until the driver lets it go.
    if (portOpen_ && ClosePort() != PD_E_NOTOPEN) {
        m_bFreezeEvents = wasFrozen;
        return SetResult(OPOS_E_FAILURE, KAVRO_E_CLOSEBUSY);
    }
    if (!shared_->PrinterClaimed()) shared_->Reset();
    m_bOpen = FALSE;
    RemovePendingMessages(WM_SO_EVENT, m_hWnd);
    StopEventThread();
    SleepWPM(kCloseSettleMs);
    CloseBase();
    ResetObjectState();
    ++session_;
    output_.Discard();
    return SetResult(OPOS_SUCCESS);
}

void CSoptrCtrl::ResetObjectState() {
    m_lState = OPOS_S_CLOSED;
    m_lClaimed = 0;
    m_bDeviceEnabled = FALSE;
    m_bFreezeEvents = FALSE;
    m_bCOFreeze = FALSE;
    output_.ForgetOutputIds();
    m_lResultCode = 0;
    m_lResultCodeExtended = 0;
    m_strCheckHealthText.clear();
    m_Events.RemoveAll(0);
    m_lPowerNotify = OPOS_PN_DISABLED;
    m_lPowerState = OPOS_PS_UNKNOWN;
    powerRecovery_ = false;
    idleReported_ = false;
}
