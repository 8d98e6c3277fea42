// The display's lifecycle (OpenService, Close, Claim, Release, DeviceEnabled), its model
// table, the property table and DirectIO.
#include "printer/disp/sodisp.h"

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_disp.h"
#include "include/portdrv_codes.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "printer/frame/app.h"
#include "printer/shared/device_table.h"
#include "printer/shared/shared_port.h"

namespace {

// Pause between claim passes while the port is busy, already claimed or in MICR mode.
constexpr DWORD kClaimPauseMs = 10;
// Pause before the single retry of InitializeDevice during Claim.
constexpr DWORD kInitRetryMs = 100;

// The code page lists reported as CharacterSetList. The narrow one goes to the LD-C2, LD-C3 and
// LD-A groups, and the wide one to every other model outside the LD-E5 group.
const char kListWide[] = "437,850,852,858,860,863,865,866,932,998,999,1252,254,255";
const char kListNarrow[] = "437,850,860,863,865,932,998";

}  // namespace

// Starts from DisplayModel's defaults (2 rows of 20 columns, no descriptors) with the wide list,
// then overrides them per model-name group. An unknown name keeps the defaults, and characterMode
// is read only for the LD-E5 group.
DisplayModel LookUpDisplayModel(const std::string& name, DWORD characterMode) {
    DisplayModel m;
    m.name = name;
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == n) return true;
        return false;
    };
    m.characterSetList = kListWide;
    if (is({"LD-CX", "LD-C5", "LD-C6", "LD-C6V", "LD-D1", "LD-D1V"})) {
        m.capDescriptors = 1;
        m.deviceDescriptors = 20;
    } else if (is({"LD-C2", "LD-C3", "LD-C3V"})) {
        m.capDescriptors = 1;
        m.deviceDescriptors = 20;
        m.characterSetList = kListNarrow;
    } else if (is({"LD-A1", "LD-A2", "LD-A2V", "LD-A2-K"})) {
        m.characterSetList = kListNarrow;
    } else if (is({"LD-E5", "LD-E5V"})) {
        m.graphics = true;
        m.characterMode = static_cast<LONG>(characterMode);
        // Each listed mode fixes the text size. Any other value falls back to mode 101 with the
        // default 2 by 20 size. Example: mode 98 gives 8 rows of 42 columns and keeps
        // capCharacterSet 10, so the list without 936 is chosen below.
        switch (characterMode) {
            case 97:
                m.rows = 4, m.columns = 32, m.capCharacterSet = DISP_CCS_KANJI;
                break;
            case 98:
                m.rows = 8, m.columns = 42;
                break;
            case 99:
                m.rows = 3, m.columns = 32, m.capCharacterSet = DISP_CCS_KANJI;
                break;
            case 100:
                m.rows = 2, m.columns = 32, m.capCharacterSet = DISP_CCS_KANJI;
                break;
            default:
                m.characterMode = 101;
                break;
        }
        m.characterSetList = m.capCharacterSet == DISP_CCS_KANJI
                                 ? "437,850,852,858,860,863,865,866,936,998,999,1252,254,255"
                                 : "437,850,852,858,860,863,865,866,998,999,1252,254,255";
    }
    // The settings dialog is offered for LD-D1, LD-B1 and the LD-E5 group, but only the LD-E5
    // group may change CharacterMode there. LD-B1 has no size branch, so its other values are the
    // defaults.
    m.settingsDialog = is({"LD-D1", "LD-B1", "LD-E5", "LD-E5V"});
    m.characterModeChoice = m.settingsDialog && !is({"LD-D1", "LD-B1"});
    return m;
}

CSodispCtrl::CSodispCtrl(printer::CPrinterApp& app) : app_(app) {}

// Closing here stops the window workers and the event thread and releases any claim still held.
CSodispCtrl::~CSodispCtrl() {
    if (m_bOpen) Close();
}

// Binds each dispatch name to its handler; "Release" maps to ReleaseDevice.
void CSodispCtrl::Describe(plat::DispatchMap<CSodispCtrl>& m) {
    m.Method("Close", &CSodispCtrl::Close)
        .Method("Release", &CSodispCtrl::ReleaseDevice)
        .Method("CheckHealth", &CSodispCtrl::CheckHealth)
        .Method("DirectIO", &CSodispCtrl::DirectIO)
        .Method("GetPropertyNumber", &CSodispCtrl::GetPropertyNumber)
        .Method("GetPropertyString", &CSodispCtrl::GetPropertyString)
        .Method("SetPropertyNumber", &CSodispCtrl::SetPropertyNumber)
        .Method("SetPropertyString", &CSodispCtrl::SetPropertyString)
        .Method("COFreezeEvents", &CSodispCtrl::COFreezeEvents)
        .Method("Claim", &CSodispCtrl::Claim)
        .Method("ClearDescriptors", &CSodispCtrl::ClearDescriptors)
        .Method("ClearText", &CSodispCtrl::ClearText)
        .Method("CreateWindow", &CSodispCtrl::CreateWindow)
        .Method("DestroyWindow", &CSodispCtrl::DestroyWindow)
        .Method("DisplayText", &CSodispCtrl::DisplayText)
        .Method("DisplayTextAt", &CSodispCtrl::DisplayTextAt)
        .Method("RefreshWindow", &CSodispCtrl::RefreshWindow)
        .Method("ScrollText", &CSodispCtrl::ScrollText)
        .Method("SetDescriptor", &CSodispCtrl::SetDescriptor)
        .Method("OpenService", &CSodispCtrl::OpenService);
}

// ---- OpenService and Close ----

LONG CSodispCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                              IDispatch* co) {
    plat::CSingleLock lock(m_csObject);
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    m_lResultCodeExtended = 0;
    // Control objects reporting version 1003000 or later get flag 16 passed to OpenInit.
    const LONG flags = GetCOVersion(co) >= 1003000 ? 16 : 0;
    if (LONG r = OpenInit(deviceClass, deviceName, co, flags, FALSE))
        return SetResult(r, m_lResultCodeExtended);
    // Everything below depends on the shared port. Without it, the base opened by OpenInit is
    // closed again before failing.
    shared_ = app_.GetSharedPort(m_nPortIndex);
    if (!shared_) {
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOPORT);
    }
    // modelName starts as the device name and characterMode as 101 before the registry reads.
    CRegistryInfo reg(deviceName, 0, FALSE);
    reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass));
    std::string modelName = deviceName;
    reg.GetString("Model", &modelName);
    DWORD characterMode = 101;
    reg.GetDWORD("CharacterMode", &characterMode);
    model_ = LookUpDisplayModel(modelName, characterMode);
    std::string description;
    reg.GetString("Description", &description);
    m_strDeviceName = deviceName;
    m_strDeviceDescription = description.empty() ? deviceName : description;
    m_strServiceObjectDescription = app_.Traits().description;
    m_lServiceObjectVersion = kServiceObjectVersion;
    m_bFreezeEvents = FALSE;
    m_lClaimed = 0;
    m_bDeviceEnabled = FALSE;
    m_lBinaryConversion = 0;

    // Window 0 covers the whole device: a viewport at row 0, column 0, sized model rows by model
    // columns, over content sized to the device.
    port_.Bind(shared_->PortDriver(), this, deviceName, 1);
    sender_.Bind(shared_, this);
    disp::TextContent content;
    disp::MakeContent(DeviceSize(), {0, 0, model_.rows, model_.columns}, &content);
    windows_[0] =
        std::make_unique<disp::DisplayWindow>(*this, 0, std::move(content), characterSet_);
    // The current window, the previous window and the order list all start at window 0, the only
    // window that exists.
    currentWindow_ = 0;
    previousWindow_ = 0;
    {
        plat::MutexLock g(orderLock_);
        order_ = {0};
    }
    doubleByte_ = false;
    {
        // Blink state is reset under its own lock, and the last brightness sent is taken to be the
        // current brightness_.
        plat::MutexLock g(blinkLock_);
        blinkRequested_ = blinkActive_ = false;
        lastBrightness_ = brightness_;
    }
    descriptors_.fill(0);
    // m_bOpen is set only once all state is built, and the event thread starts after it.
    m_bOpen = TRUE;
    StartEventThread();
    m_lState = OPOS_S_IDLE;
    return SetResult(OPOS_SUCCESS);
}

// Clears every slot including window 0, drops the graphic window and zeroes its index, so
// GraphicExists turns false.
void CSodispCtrl::DeleteWindows() {
    // The workers are stopped and joined as each window goes; none holds this lock.
    for (auto& w : windows_) w.reset();
    graphic_.reset();
    graphicIndex_ = 0;
    graphicRequest_ = false;
    plat::MutexLock g(orderLock_);
    order_.clear();
}

LONG CSodispCtrl::Close() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    m_lResultCodeExtended = 0;
    // Windows go first, so no worker is still running when ReleaseDevice closes the port.
    DeleteWindows();
    LONG result = OPOS_SUCCESS;
    if (m_lClaimed > 0) {
        // Nested claims collapse to one, so the single ReleaseDevice call drops the claim fully.
        // Example: claimed 3 times, set to 1, and ReleaseDevice decrements it to 0 and closes the
        // port.
        m_lClaimed = 1;
        result = ReleaseDevice();
    }
    m_bOpen = FALSE;
    StopEventThread();
    CloseBase();
    m_lCapPowerReporting = 0;
    m_lState = OPOS_S_CLOSED;
    // Close returns Release's result, and keeps the extended code only when that result is a
    // failure.
    return SetResult(result, result == OPOS_SUCCESS ? 0 : m_lResultCodeExtended.load());
}

// ---- Claim and Release ----

LONG CSodispCtrl::Claim(LONG timeout) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    // OPOS_FOREVER is the lowest accepted timeout; anything below it is an argument 1 error.
    if (timeout < OPOS_FOREVER) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    // Already claimed by this object: only the count grows, and the port is not touched.
    if (m_lClaimed > 0) {
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }
    SharedDeviceTable& devices = app_.Devices();
    const uint64_t start = GetTickCount64();
    // Each pass after the first waits kClaimPauseMs. A pass succeeds only when the printer is not
    // in MICR mode, the device table grants the display claim on this port, and the port opens.
    for (bool first = true;; first = false) {
        if (!first) SleepWPM(kClaimPauseMs);
        Outcome pass{OPOS_E_TIMEOUT, 0};
        if (!shared_->MicrMode() && devices.TryClaim(ClaimKind::Display, m_nPortIndex)) {
            const LONG r = port_.Open();
            if (r == PD_OK) break;
            // A failed open gives the table claim back. In-use and open errors are remembered and
            // retried until the timeout. Any other driver code ends Claim at once with that code.
            devices.Release(ClaimKind::Display, m_nPortIndex);
            if (r != PD_E_INUSE && r != PD_E_OPEN) return SetResult(OPOS_E_ILLEGAL, r);
            pass = {OPOS_E_ILLEGAL, r == PD_E_INUSE ? KAVRO_E_INUSE : KAVRO_E_NOPOWER};
        }
        // With timeout 0 exactly one pass runs, since the elapsed time is already at least 0. A
        // pass that never got the table claim reports OPOS_E_TIMEOUT.
        if (timeout != OPOS_FOREVER && GetTickCount64() - start >= static_cast<uint64_t>(timeout))
            return Result(pass);
    }
    // Initialization gets one retry after kInitRetryMs. On a final failure, a not-completed
    // timeout is reported as no power, and the port and table claim are given back.
    Outcome o = InitializeDevice();
    if (!o.ok()) {
        SleepWPM(kInitRetryMs);
        o = InitializeDevice();
    }
    if (!o.ok()) {
        if (o.rcx == KAVRO_E_NOTCOMPLETED) o.rcx = KAVRO_E_NOPOWER;
        port_.Close(true);
        devices.Release(ClaimKind::Display, m_nPortIndex);
        return Result(o);
    }
    m_lClaimed = 1;
    // PowerState starts online only with standard power reporting, and unknown otherwise.
    m_lPowerState = m_lCapPowerReporting == OPOS_PR_STANDARD ? OPOS_PS_ONLINE : OPOS_PS_UNKNOWN;
    // An initialization has just been sent, so none stays pending for the next enable.
    reinitNeeded_ = false;
    return SetResult(OPOS_SUCCESS);
}

LONG CSodispCtrl::ReleaseDevice() {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed <= 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    // Only the last of nested releases disables the device, closes the port and frees the table
    // claim.
    if (--m_lClaimed > 0) return SetResult(OPOS_SUCCESS);
    SetEnabled(false);
    port_.Close(true);
    app_.Devices().Release(ClaimKind::Display, m_nPortIndex);
    return SetResult(OPOS_SUCCESS);
}

// Checks in the order open, claimed, enabled; a default Outcome means success. When this object
// holds no claim, it reports CLAIMED if the shared table shows the display on this port as
// claimed, and NOTCLAIMED otherwise.
CSodispCtrl::Outcome CSodispCtrl::EnableCheck() const {
    if (!m_bOpen) return {OPOS_E_CLOSED, 0};
    if (m_lClaimed <= 0) {
        const bool elsewhere = app_.Devices().Claimed(ClaimKind::Display, m_nPortIndex);
        return {elsewhere ? OPOS_E_CLAIMED : OPOS_E_NOTCLAIMED, 0};
    }
    if (!m_bDeviceEnabled) return {OPOS_E_DISABLED, 0};
    return {};
}

// Does nothing when the state already matches. Disabling drops a pending reinitialization and
// pauses every window. Enabling queues a status update carrying the power state when power notify
// is on, sends a pending initialization, and restarts busy windows.
void CSodispCtrl::SetEnabled(bool on) {
    if (static_cast<bool>(m_bDeviceEnabled) == on) return;
    if (!on) {
        reinitNeeded_ = false;
        m_bDeviceEnabled = FALSE;
        for (auto& w : windows_)
            if (w) w->Pause();
        return;
    }
    m_bDeviceEnabled = TRUE;
    if (m_lPowerNotify == OPOS_PN_ENABLED) {
        OposEvent ev;
        ev.type = EVT_STATUSUPDATE;
        ev.p1 = m_lPowerState;
        QueueEvent(ev);
    }
    if (reinitNeeded_) {
        reinitNeeded_ = false;
        InitializeDevice();
    }
    for (auto& w : windows_) {
        if (!w) continue;
        plat::MutexLock g(w->lock);
        // A window with pending work has its flush cleared and its wait rescheduled, then Work is
        // called, all under the window lock.
        if (w->Busy()) {
            w->SetFlush(false);
            w->Schedule(w->Wait());
            w->Work();
        }
    }
}

// Index kWindows is valid because the array holds kWindows + 1 slots. An empty slot also gives
// nullptr.
disp::DisplayWindow* CSodispCtrl::Window(LONG index) const {
    if (index < 0 || index > kWindows) return nullptr;
    return windows_[index].get();
}

// Double-byte rules apply only while doubleByte_ is on, and then they follow the current character
// set.
disp::DoubleByte CSodispCtrl::Rule() const {
    return doubleByte_ ? disp::DoubleByteOf(characterSet_) : disp::DoubleByte::kNone;
}

// ---- Properties ----

LONG CSodispCtrl::GetPropertyNumber(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    // Result codes are answered even while closed. After them, a closed service returns 0 for
    // every property.
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    if (!m_bOpen) return 0;
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    // CharacterSet, DeviceBrightness and PowerState report real values only while claimed and
    // enabled.
    const bool enabled = m_lClaimed > 0 && m_bDeviceEnabled;
    switch (pidx) {
        case PIDX_DeviceEnabled:
            return m_lClaimed > 0 ? static_cast<LONG>(m_bDeviceEnabled.load()) : 0;
        case PIDX_CapPowerReporting:
            return m_lCapPowerReporting;
        case PIDX_PowerState:
            return m_lPowerNotify == OPOS_PN_ENABLED && enabled ? m_lPowerState.load()
                                                                : OPOS_PS_UNKNOWN;
        case PIDXDisp_CharacterSet:
            return enabled ? characterSet_.load() : 0;
        case PIDXDisp_DeviceBrightness:
            return enabled ? brightness_ : 0;
        case PIDXDisp_CurrentWindow:
            return currentWindow_;
        case PIDXDisp_DeviceColumns:
            return model_.columns;
        case PIDXDisp_DeviceDescriptors:
            return model_.deviceDescriptors;
        case PIDXDisp_DeviceRows:
            return model_.rows;
        case PIDXDisp_DeviceWindows:
            return kWindows;
        case PIDXDisp_CapBlink:
            return 1;
        case PIDXDisp_CapBrightness:
            return 1;
        case PIDXDisp_CapCharacterSet:
            return model_.capCharacterSet;
        case PIDXDisp_CapDescriptors:
            return model_.capDescriptors;
        case PIDXDisp_CapHMarquee:
            return 1;
        case PIDXDisp_CapICharWait:
            return 1;
        case PIDXDisp_CapVMarquee:
            return 0;
    }
    // Window properties: while the graphic window is current, only Columns and Rows are answered,
    // from its size. Otherwise they come from the current text window under its lock, or 0 if
    // there is none.
    if (CurrentIsGraphic()) {
        if (pidx == PIDXDisp_Columns) return graphic_->width;
        if (pidx == PIDXDisp_Rows) return graphic_->height;
        return 0;
    }
    disp::DisplayWindow* w = Current();
    if (!w) return 0;
    plat::MutexLock g(w->lock);
    switch (pidx) {
        case PIDXDisp_Columns:
            return w->content.size.columns;
        case PIDXDisp_Rows:
            return w->content.size.rows;
        case PIDXDisp_CursorColumn:
            return w->content.cursor.column;
        case PIDXDisp_CursorRow:
            return w->content.cursor.row;
        case PIDXDisp_CursorUpdate:
            return w->cursorUpdate;
        case PIDXDisp_InterCharacterWait:
            return w->interCharacterWait;
        case PIDXDisp_MarqueeRepeatWait:
            return w->marqueeRepeatWait;
        case PIDXDisp_MarqueeType:
            return w->marqueeType;
        case PIDXDisp_MarqueeUnitWait:
            return w->marqueeUnitWait;
        case PIDXDisp_MarqueeFormat:
            return w->marqueeFormat;
    }
    return 0;
}

std::string CSodispCtrl::GetPropertyString(LONG pidx) {
    plat::CSingleLock lock(m_csObject);
    // The literal "[Error]" is returned when closed and for any unknown index.
    if (!m_bOpen) return "[Error]";
    if (pidx == PIDXDisp_CharacterSetList) return model_.characterSetList;
    std::string out;
    if (CommonPropertyString(pidx, &out)) return out;
    return "[Error]";
}

void CSodispCtrl::SetPropertyNumber(LONG pidx, LONG value) {
    plat::CSingleLock lock(m_csObject);
    // Success is preset, so each branch only overwrites it on error.
    SetResult(OPOS_SUCCESS);
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    switch (pidx) {
        case PIDX_FreezeEvents:
            m_bFreezeEvents = value != 0;
            // Clearing the freeze wakes the event thread so it can run again.
            if (!value) WakeEventThread();
            return;
        case PIDX_BinaryConversion:
            if (value < 0 || value > 2) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
            } else {
                m_lBinaryConversion = value;
            }
            return;
        case PIDX_PowerNotify:
            // PowerNotify changes only while disabled, only to 0 or 1, and to a nonzero value only
            // with power reporting. The tests run in that order, so value 5 without the capability
            // gives NOCAPABILITY, not BADVALUE.
            if (m_bDeviceEnabled) {
                SetResult(OPOS_E_ILLEGAL);
            } else if (value != 0 && m_lCapPowerReporting == 0) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY);
            } else if (value != 0 && value != 1) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
            } else {
                m_lPowerNotify = value;
            }
            return;
        case PIDX_DeviceEnabled: {
            // Without a claim, the error comes from EnableCheck: CLAIMED or NOTCLAIMED.
            if (m_lClaimed <= 0) {
                Result(EnableCheck());
                return;
            }
            SetEnabled(value != 0);
            return;
        }
        case PIDXDisp_CurrentWindow: {
            // The target must be an in-range slot holding a text window, or the graphic window's
            // index. previousWindow_ keeps the old choice.
            const bool exists = value >= 0 && value <= kWindows &&
                                (windows_[value] || (GraphicExists() && value == graphicIndex_));
            if (!exists) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            previousWindow_ = currentWindow_;
            currentWindow_ = value;
            return;
        }
        case PIDXDisp_CharacterSet:
        case PIDXDisp_DeviceBrightness: {
            // CharacterSet and DeviceBrightness need the device claimed and enabled, and then they
            // are sent to the display. The property result is the send's result.
            if (Outcome o = EnableCheck(); !o.ok()) {
                Result(o);
                return;
            }
            const Outcome o =
                pidx == PIDXDisp_CharacterSet ? SendCharacterSet(value) : SendBrightness(value);
            Result(o);
            return;
        }
        case PIDXDisp_CursorColumn:
        case PIDXDisp_CursorRow:
        case PIDXDisp_CursorUpdate:
        case PIDXDisp_InterCharacterWait:
        case PIDXDisp_MarqueeRepeatWait:
        case PIDXDisp_MarqueeUnitWait:
        case PIDXDisp_MarqueeType:
        case PIDXDisp_MarqueeFormat:
            // Per-window properties apply to the current window through SetWindowProperty.
            Result(SetWindowProperty(pidx, value));
            return;
    }
    // Any other index, read-only ones included, is reported as not settable.
    SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSETTABLE);
}

// No string property is settable.
void CSodispCtrl::SetPropertyString(LONG, const std::string&) {
    plat::CSingleLock lock(m_csObject);
    SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSETTABLE);
}

// Returns success and does nothing else.
LONG CSodispCtrl::COFreezeEvents(LONG) {
    return OPOS_SUCCESS;
}

// ---- DirectIO ----

LONG CSodispCtrl::DirectIO(LONG command, LONG* data, std::string* text) {
    plat::CSingleLock lock(m_csObject);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    // The settings command applies only to models with the dialog. A data value of 0 is answered
    // by setting it to 1, a value of 1 opens the dialog, and any other value fails.
    if (command == kDispDirectIOSettings && model_.settingsDialog) {
        if (!data) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
        if (*data == 0) {
            *data = 1;
            return SetResult(OPOS_SUCCESS);
        }
        if (*data != 1) return SetResult(OPOS_E_ILLEGAL);
        return Result(SettingsDialog());
    }
    // The graphic commands need a graphics model and an enabled device, and both are refused once
    // a graphic window exists. Command 2 only marks graphicRequest_. Command 3 passes *data and
    // text to RegisterBitmap, or 0 and an empty string when they are absent.
    if (model_.graphics &&
        (command == kDispDirectIOGraphicWindow || command == kDispDirectIOBitmap)) {
        if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
        if (command == kDispDirectIOGraphicWindow) {
            if (GraphicExists()) return SetResult(OPOS_E_ILLEGAL);
            graphicRequest_ = true;
            return SetResult(OPOS_SUCCESS);
        }
        if (GraphicExists()) return SetResult(OPOS_E_ILLEGAL);
        return Result(RegisterBitmap(data ? *data : 0, text ? *text : std::string()));
    }
    // Command 0 with data 0 converts text by the binary conversion setting and sends it as a raw
    // Command without the text layer select. A conversion failure is reported against argument 3.
    if (command == 0 && data && *data == 0) {
        if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
        std::string bytes;
        if (ConvertToBinary(text ? *text : std::string(), &bytes, KAVRO_E_ARG3) != OPOS_SUCCESS)
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
        return Result(Command(bytes, false));
    }
    // Command 0 with other data blames argument 2; any other command blames argument 1.
    if (command == 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
}

// ---- CheckHealth ----

LONG CSodispCtrl::CheckHealth(LONG level) {
    plat::CSingleLock lock(m_csObject);
    if (Outcome o = EnableCheck(); !o.ok()) return Result(o);
    // The check runs on the text window 0 while the graphic window is current.
    const LONG current = currentWindow_;
    if (CurrentIsGraphic()) currentWindow_ = 0;
    struct Restore {
        std::atomic<LONG>& window;
        LONG value;
        ~Restore() { window = value; }
    } restore{currentWindow_, current};

    if (level == OPOS_CH_INTERNAL) {
        m_strCheckHealthText = "Internal HCheck: Complete";
        // The internal check sends a single zero byte straight through the sender, with no Command
        // prefix.
        return Result(sender_.Send(std::string(1, '\0')));
    }
    if (level != OPOS_CH_EXTERNAL && level != OPOS_CH_INTERACTIVE)
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    disp::DisplayWindow* w = Current();
    {
        plat::MutexLock g(w->lock);
        // External and interactive checks are refused while the current window uses an
        // inter-character wait or a marquee.
        if (w->interCharacterWait != 0 || w->marqueeType != 0)
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
    }
    if (level == OPOS_CH_EXTERNAL) {
        m_strCheckHealthText = "External HCheck: Complete";
        return Result(HealthText("External HCheck!!\n"));
    }
    // The text is set to canceled first, so closing the dialog returns success with that text.
    m_strCheckHealthText = "Interactive HCheck: Canceled";
    plat::DialogSpec d;
    constexpr int kStart = 1, kClose = 2;
    d.title = "Line Display   Check Health Interactive";
    d.lines = {"Please Push the [Start] button to start the CheckHealth method."};
    d.buttons = {{"&Start", kStart}, {"&Close", kClose}};
    d.cancelId = kClose;
    if (plat::OperatorUi().ShowDialog(d) != kStart) return SetResult(OPOS_SUCCESS);
    m_strCheckHealthText = "Interactive HCheck: Complete";
    return Result(HealthText("Interactive HCheck!!\n"));
}
