// The cash drawer service object: open and close, claim and release, the properties, the
// window messages and the status path from the port driver.
#include "printer/drawer/socash.h"

#include <cstdio>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_cash.h"
#include "platform/clock/clock.h"
#include "platform/sync/mutex.h"
#include "platform/trace/trace.h"
#include "platform/window/window.h"
#include "ports/portdrv.h"
#include "posframe/reginfo.h"
#include "printer/frame/app.h"
#include "printer/model/model_data.h"
#include "printer/shared/shared_port.h"

using printer::ClosedStatusPhase;

CSocashCtrl::CSocashCtrl(printer::CPrinterApp& app) : app_(app) {
    statusArrived_ = CreateEvent(TRUE, TRUE);
    drawerOpened_ = CreateEvent(TRUE, TRUE);
}

// Close runs first, so a claim is released and a watched open drawer is handed on. If it fails,
// the port is retried until the driver lets go or the time bound passes. The unsigned tick
// difference stays correct across a counter wrap.
CSocashCtrl::~CSocashCtrl() {
    if (m_bOpen && Close() != OPOS_SUCCESS) {
        // The driver kept the registration: it must let it go before the object is freed.
        const DWORD start = GetTickCount();
        while (!port_.Close(false) && GetTickCount() - start < kDestroyCloseBoundMs) {
        }
        if (port_.Registered())
            std::fprintf(stderr,
                         "cash drawer service: the port driver kept the registration of %s\n",
                         m_strDevName.c_str());
        // false: the driver may still hold this object, so no other window is asked to take over
        // the watch.
        FinishClose(false);
    }
    CloseBase();
    CloseHandle(statusArrived_);
    CloseHandle(drawerOpened_);
}

// Maps dispatch names to members; the dispatched name "Release" goes to ReleaseDevice.
void CSocashCtrl::Describe(plat::DispatchMap<CSocashCtrl>& m) {
    m.Method("CheckHealth", &CSocashCtrl::CheckHealth)
        .Method("Claim", &CSocashCtrl::Claim)
        .Method("Close", &CSocashCtrl::Close)
        .Method("DirectIO", &CSocashCtrl::DirectIO)
        .Method("Release", &CSocashCtrl::ReleaseDevice)
        .Method("OpenDrawer", &CSocashCtrl::OpenDrawer)
        .Method("WaitForDrawerClose", &CSocashCtrl::WaitForDrawerClose)
        .Method("GetPropertyNumber", &CSocashCtrl::GetPropertyNumber)
        .Method("GetPropertyString", &CSocashCtrl::GetPropertyString)
        .Method("SetPropertyNumber", &CSocashCtrl::SetPropertyNumber)
        .Method("SetPropertyString", &CSocashCtrl::SetPropertyString)
        .Method("COFreezeEvents", &CSocashCtrl::COFreezeEvents)
        .Method("OpenService", &CSocashCtrl::OpenService);
}

// ---- Methods and deferred messages ----

void CSocashCtrl::LeaveMethod() {
    // depth_ counts the methods in progress. Only the outermost method runs the deferred messages.
    // It takes a snapshot and clears deferred_ under the lock, and it loops until a pass finds
    // nothing new. Only after that is depth_ lowered.
    for (;;) {
        unsigned work;
        WPARAM takeOver, reEnable;
        {
            plat::MutexLock g(deferLock_);
            if (depth_ > 1 || deferred_ == 0) {
                --depth_;
                return;
            }
            work = deferred_;
            takeOver = deferredTakeOver_;
            reEnable = deferredReEnable_;
            deferred_ = 0;
        }
        // Still counted as this method, so messages arriving meanwhile wait again.
        if (work & kDeferUnregister) RunMessage(WM_DRAWER_UNREGISTER, 0);
        if (work & kDeferTakeOver) RunMessage(WM_DRAWER_TAKEOVER, takeOver);
        if (work & kDeferReEnable) RunMessage(WM_DRAWER_REENABLE, reEnable);
    }
}

void CSocashCtrl::RunOrDefer(UINT msg, WPARAM wParam) {
    {
        plat::MutexLock g(deferLock_);
        // A message that arrives during a method is only recorded as a bit. Repeats of the same
        // message collapse into one run.
        if (depth_ > 0) {
            if (msg == WM_DRAWER_UNREGISTER) deferred_ |= kDeferUnregister;
            if (msg == WM_DRAWER_TAKEOVER) {
                deferred_ |= kDeferTakeOver;
                deferredTakeOver_ = wParam;
            }
            if (msg == WM_DRAWER_REENABLE) {
                deferred_ |= kDeferReEnable;
                deferredReEnable_ = wParam;
            }
            return;
        }
    }
    // With no method in progress, the message runs at once inside a Method scope, like the
    // dispatched methods.
    Method m(*this);
    RunMessage(msg, wParam);
}

void CSocashCtrl::RunMessage(UINT msg, WPARAM wParam) {
    // Messages posted before a close and delivered after it do nothing.
    if (!m_bOpen) return;
    KAVRO_TRACE_LINE(kDrawer, "%s: message %#x (%lu), registered %d", m_strDevName.c_str(), msg,
                     static_cast<unsigned long>(wParam), port_.Registered() ? 1 : 0);
    switch (msg) {
        case WM_DRAWER_UNREGISTER:
            // Cleared before the attempt, so a request raised while it runs sets the flag again.
            unregisterDue_ = false;
            UnregisterIfIdle();
            break;
        case WM_DRAWER_TAKEOVER:
            TakeOver(wParam);
            break;
        case WM_DRAWER_REENABLE:
            ReEnable(wParam);
            break;
    }
}

LRESULT CSocashCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DRAWER_CHANGED:
            // Another drawer object of the port saw the drawer move.
            if (m_bOpen && status_.CapStatus() && status_.TakeReport(wParam != 0) && Reporting())
                StatusEvent(wParam != 0);
            return 0;
        case WM_DRAWER_UNREGISTER:
        case WM_DRAWER_TAKEOVER:
        case WM_DRAWER_REENABLE:
            RunOrDefer(msg, wParam);
            return 0;
    }
    return CSvcBase::WindowProc(msg, wParam, lParam);
}

LONG CSocashCtrl::OnEventHandOver(WPARAM wParam, LPARAM lParam) {
    // Only the app-wide guard's first turn hands the event over; any other turn returns
    // SO_NOT_DELIVERED.
    EventDeliveryGuard::Turn turn(app_.DeliveryGuard());
    if (!turn.first()) return SO_NOT_DELIVERED;
    return CSvcBase::OnEventHandOver(wParam, lParam);
}

// ---- OpenService and Close ----

LONG CSocashCtrl::OpenService(const std::string& deviceClass, const std::string& deviceName,
                              IDispatch* co) {
    Method m(*this);
    if (m_bOpen) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ALREADYOPEN);
    m_lResultCodeExtended = 0;
    // Event mask: direct I/O and status events.
    if (OpenInit(deviceClass, deviceName, co, 18, TRUE) != 0)
        return SetResult(OPOS_E_ILLEGAL, m_lResultCodeExtended);

    // Every object on the same port index gets the same shared port. Without it, the base opening
    // is undone.
    shared_ = app_.GetSharedPort(m_nPortIndex);
    if (!shared_) {
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOPORT);
    }
    // The reset comes before ReadEntry, so a value missing from the registry keeps its default
    // rather than a value left from an earlier open.
    ResetObject();
    ReadEntry();
    port_.Bind(shared_->PortDriver(), this, deviceName);

    // In dual mode the printer's entry is not read; the pulse is always the real-time form with a
    // unit of 2.
    if (dualMode_) {
        pulse_.realTime = true;
        pulse_.unitMs = 2;
    } else if (Outcome o = ReadPrinterEntry(); !o.ok()) {
        CloseBase();
        return Result(o);
    }
    // Status is reported in dual mode, or when the drawer's ASB bits share a bit with the
    // printer's CapPtrElse. For example, ASB 0 gives no status outside dual mode.
    const bool capStatus = dualMode_ || (drawerAsb_ & capPtrElse_) != 0;

    // The first drawer object of the port starts with the printer's status not yet set up.
    SharedDeviceTable& devices = Devices();
    // Only when the row has no windows yet is StatusActive cleared, so later objects keep the
    // state the first one found.
    if (devices.DrawerWindows(m_nPortIndex).empty()) SetShared(DrawerFlag::StatusActive, 0);
    if (!devices.AddDrawerWindow(m_nPortIndex, m_hWnd)) {
        CloseBase();
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_INUSE);  // every place of the row is taken
    }

    // m_bOpen is set before the status is configured, so messages and reports that arrive from
    // here on are handled.
    m_bOpen = TRUE;
    StartEventThread();
    if (!capStatus) SetShared(DrawerFlag::Opened, 0);
    // The view starts from the shared Opened flag, so a second object of the port sees a drawer
    // that is already open. Without status the view starts closed.
    status_.Configure(capStatus, phase_, capStatus && Shared(DrawerFlag::Opened) != 0);

    m_lServiceObjectVersion = kServiceObjectVersion;
    m_lCapPowerReporting = OPOS_PR_NONE;
    m_strDeviceName = deviceName;
    CRegistryInfo reg(deviceName, 0, FALSE);
    reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(deviceClass));
    std::string desc;
    m_strDeviceDescription = reg.GetString("Description", &desc) && !desc.empty()
                                 ? desc
                                 : "KAVRO cash drawer " + deviceName;
    m_strServiceObjectDescription = app_.Traits().description;
    m_lState = OPOS_S_IDLE;
    return SetResult(OPOS_SUCCESS);
}

// Used both before reading the entries at open and after a close, so nothing from an earlier
// session carries over.
void CSocashCtrl::ResetObject() {
    unregisterDue_ = false;
    m_bCOFreeze = FALSE;
    m_bFreezeEvents = FALSE;
    m_Events.RemoveAll(0);
    m_lClaimed = 0;
    m_bDeviceEnabled = FALSE;
    m_lState = OPOS_S_CLOSED;
    m_lResultCodeExtended = 0;
    m_lPowerNotify = OPOS_PN_DISABLED;
    m_strCheckHealthText.clear();
    pulse_ = printer::PulseSettings{};
    phase_ = ClosedStatusPhase::kHigh;
    drawerAsb_ = 0;
    dualMode_ = false;
    claimKind_ = ClaimKind::Drawer;
    capPtrElse_ = 0;
    usesName_.clear();
}

// The drawer's device entry: each value only when it is there as a number.
void CSocashCtrl::ReadEntry() {
    CRegistryInfo reg(m_strDevName, 0, FALSE);
    reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    DWORD v = 0;
    // A DWORD above 2^31 reads as a negative number; the pulse clamps it.
    if (reg.GetDWORD("PulseONTime", &v)) pulse_.onMs = static_cast<LONG>(v);
    if (reg.GetDWORD("PulseOFFTime", &v)) pulse_.offMs = static_cast<LONG>(v);
    if (reg.GetDWORD("ConnectorPinNo", &v)) pulse_.pin = v == 1 ? 1 : 0;
    if (reg.GetDWORD("ClosedStatusPhase", &v)) phase_ = printer::PhaseFromValue(v);
    if (reg.GetDWORD("DrawerASB", &v)) drawerAsb_ = v;
    // Any DualDevClass value makes the pin-5 drawer use Drawer2, but only a value of 1 turns on
    // dual mode. The pin test relies on ConnectorPinNo having been read above.
    if (reg.GetDWORD("DualDevClass", &v)) {
        dualMode_ = v == 1;
        // The pin-5 drawer of a printer with two has a claim of its own.
        if (pulse_.pin == 1) claimKind_ = ClaimKind::Drawer2;
    }
    reg.GetString("Uses", &usesName_);
}

// The printer's entry named by "Uses": its options and pulse time unit.
CSocashCtrl::Outcome CSocashCtrl::ReadPrinterEntry() {
    CRegistryInfo reg(usesName_, 0, FALSE);
    // An empty "Uses", or an entry that cannot be found, fails OpenService with a configuration
    // error.
    if (usesName_.empty() || !reg.GetDeviceInfo(usesName_, CRegistryInfo::ConvKey("POSPrinter")))
        return {OPOS_E_ILLEGAL, KAVRO_E_CONFIG};
    DWORD v = 0;
    if (reg.GetDWORD("CapPtrElse", &v)) capPtrElse_ = v;
    // The DWORD goes into the 64-bit field unchanged, so it is never negative here. If the value
    // is missing, the default of 2 stays; only 0 is refused below.
    if (reg.GetDWORD("PulseUNITTime", &v)) pulse_.unitMs = v;
    pulse_.realTime = (capPtrElse_ & printer::kElseRealTimePulse) != 0;
    if (pulse_.unitMs == 0) return {OPOS_E_ILLEGAL, KAVRO_E_CONFIG};
    return {};
}

LONG CSocashCtrl::Close() {
    Method m(*this);
    m_lResultCodeExtended = 0;
    // Events are frozen before anything is torn down, so none is delivered while the object
    // closes.
    m_bFreezeEvents = TRUE;
    PendingClose();
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    const bool heldClaim = m_lClaimed > 0;
    // Read before the release, because ReleaseDevice may close the port's registration.
    const bool watching = port_.Registered();
    if (heldClaim) {
        // Forcing the count to 1 makes a single ReleaseDevice undo any number of nested claims.
        m_lClaimed = 1;
        ReleaseDevice();
    }
    // If the driver refuses, events are unfrozen and m_bOpen stays set, so a later Close can try
    // again.
    if (!port_.Close(false)) {
        // The driver still has this object: it stays open so that Close can be tried again.
        m_bFreezeEvents = FALSE;
        return SetResult(OPOS_E_FAILURE, KAVRO_E_CLOSEBUSY);
    }
    return FinishClose(heldClaim || watching);
}

LONG CSocashCtrl::FinishClose(bool keptStatus) {
    // Cleared first, so messages and reports that arrive during teardown are ignored.
    // TakeReport(false) then leaves the view closed.
    m_bOpen = FALSE;
    status_.TakeReport(false);
    RemovePendingMessages(WM_SO_EVENT, m_hWnd);
    StopEventThread(INFINITE);
    SharedDeviceTable& devices = Devices();
    devices.RemoveDrawerWindow(m_nPortIndex, m_hWnd);
    // An open drawer this object watched is watched on by another object of the port.
    if (Shared(DrawerFlag::Opened) == 1 && keptStatus) {
        const std::vector<HWND> row = devices.DrawerWindows(m_nPortIndex);
        if (!row.empty()) PostMessage(row.front(), WM_DRAWER_TAKEOVER, 0, 0);
    }
    CloseBase();
    ResetObject();
    SleepWPM(kCloseSettleMs);
    return SetResult(OPOS_SUCCESS);
}

// ---- Claim and Release ----

LONG CSocashCtrl::Claim(LONG timeout) {
    Method m(*this);
    PendingClose();
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    // Any negative timeout other than OPOS_FOREVER is refused. A repeated claim only raises the
    // count.
    if (timeout < OPOS_FOREVER) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (m_lClaimed > 0) {
        ++m_lClaimed;
        return SetResult(OPOS_SUCCESS);
    }
    SharedDeviceTable& devices = Devices();
    const bool wasRegistered = port_.Registered();
    const DWORD start = GetTickCount();
    // Each pass tries the shared claim table and then the port driver, unless MICR mode holds the
    // port. PD_E_INUSE is retried until the timeout; any other driver error fails at once.
    for (;;) {
        Outcome pass{OPOS_E_TIMEOUT, 0};
        if (!shared_->MicrMode() && devices.TryClaim(Kind(), m_nPortIndex)) {
            const LONG r = port_.Open();
            if (r == PD_OK) break;
            KAVRO_TRACE_LINE(kDrawer, "%s: the port refused the claim (%ld)", m_strDevName.c_str(),
                             static_cast<long>(r));
            devices.Release(Kind(), m_nPortIndex);
            if (r != PD_E_INUSE) return SetResult(OPOS_E_ILLEGAL, r);
            pass = {OPOS_E_ILLEGAL, KAVRO_E_INUSE};
        }
        // After the timeout, the last pass's outcome is returned: E_TIMEOUT when the table claim
        // was never won, or E_ILLEGAL with KAVRO_E_INUSE when the port refused. A timeout of 0
        // makes exactly one pass.
        if (timeout != OPOS_FOREVER && GetTickCount() - start >= static_cast<DWORD>(timeout))
            return Result(pass);
        SleepWPM(kClaimPauseMs);
    }
    // If the checks fail, the claim is undone. The port is closed only when it was not already
    // registered, so an existing watch on an open drawer survives.
    Outcome checks = shared_->MicrMode() ? Outcome{OPOS_E_FAILURE, KAVRO_E_MICRMODE} : Checks();
    if (!checks.ok()) {
        devices.Release(Kind(), m_nPortIndex);
        if (!wasRegistered) port_.Close(false);
        return Result(checks);
    }
    m_lClaimed = 1;
    return SetResult(OPOS_SUCCESS);
}

LONG CSocashCtrl::ReleaseDevice() {
    Method m(*this);
    PendingClose();
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (m_lClaimed < 1) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTCLAIMED);
    // Only the last of nested releases frees the port and the claim. If the drawer is open, the
    // closed frame that arrives later makes Update ask to unregister, since no claim is left.
    if (--m_lClaimed == 0) {
        // While the drawer is open the registration stays, so that its closing is seen;
        // the closed frame then ends it (0x7FF4).
        if (Shared(DrawerFlag::Opened) == 0) port_.Close(true);
        Devices().Release(Kind(), m_nPortIndex);
    }
    return SetResult(OPOS_SUCCESS);
}

// ---- Properties ----

LONG CSocashCtrl::GetPropertyNumber(LONG pidx) {
    // Result properties are answered even when the object is closed; any other number property is
    // 0 then.
    if (LONG result = 0; ResultPropertyNumber(pidx, &result)) return result;
    if (!m_bOpen) return 0;
    if (LONG common = 0; CommonPropertyNumber(pidx, &common)) return common;
    switch (pidx) {
        case PIDX_DeviceEnabled:
            return m_bDeviceEnabled;
        case PIDX_PowerState:
            return m_lPowerState;
        case PIDX_CapPowerReporting:
            return m_lCapPowerReporting;
        case PIDXCash_CapStatus:
            return status_.CapStatus() ? 1 : 0;
        case PIDXCash_DrawerOpened:
            // DrawerOpened reads as closed while the device is disabled, whatever the view holds.
            return m_bDeviceEnabled && status_.Opened() ? 1 : 0;
    }
    return 0;
}

std::string CSocashCtrl::GetPropertyString(LONG pidx) {
    if (!m_bOpen) return "[Error]";
    plat::CSingleLock lock(m_csObject);
    std::string value;
    return CommonPropertyString(pidx, &value) ? value : "[Error]";
}

void CSocashCtrl::SetPropertyNumber(LONG pidx, LONG number) {
    Method m(*this);
    PendingClose();
    if (!m_bOpen) {
        SetResult(OPOS_E_CLOSED);
        return;
    }
    switch (pidx) {
        case PIDX_DeviceEnabled: {
            // Disabling always succeeds and queues no event.
            if (number == 0) {
                m_bDeviceEnabled = FALSE;
                SetResult(OPOS_SUCCESS);
                return;
            }
            // If setting up the status fails, the device is left disabled and the failure becomes
            // the result.
            if (Outcome o = EnableStatus(); !o.ok()) {
                m_bDeviceEnabled = FALSE;
                Result(o);
                return;
            }
            const bool wasEnabled = m_bDeviceEnabled;
            m_bDeviceEnabled = TRUE;
            // The drawer's state as it stands, for an application that just enabled it.
            if (!wasEnabled && status_.CapStatus()) StatusEvent(status_.Opened());
            WakeEventThread();
            SetResult(OPOS_SUCCESS);
            return;
        }
        case PIDX_FreezeEvents:
            m_bFreezeEvents = number != 0;
            WakeEventThread();
            SetResult(OPOS_SUCCESS);
            return;
        case PIDX_BinaryConversion:
            if (number < 0 || number > 2) {
                SetResult(OPOS_E_ILLEGAL, KAVRO_E_BADVALUE);
                return;
            }
            m_lBinaryConversion = number;
            SetResult(OPOS_SUCCESS);
            return;
        // Only while the device is disabled, and only OPOS_PN_DISABLED is accepted;
        // OPOS_PN_ENABLED reports no capability, since power reporting is OPOS_PR_NONE.
        case PIDX_PowerNotify:
            if (m_bDeviceEnabled) {
                SetResult(OPOS_E_ILLEGAL);
            } else if (number == OPOS_PN_DISABLED) {
                m_lPowerNotify = number;
                SetResult(OPOS_SUCCESS);
            } else {
                SetResult(OPOS_E_ILLEGAL,
                          number == OPOS_PN_ENABLED ? KAVRO_E_NOCAPABILITY : KAVRO_E_BADVALUE);
            }
            return;
    }
    SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSETTABLE);
}

void CSocashCtrl::SetPropertyString(LONG, const std::string&) {
    SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSETTABLE);
}

LONG CSocashCtrl::COFreezeEvents(LONG freeze) {
    plat::CSingleLock lock(m_csObject);
    m_bCOFreeze = freeze != 0;
    WakeEventThread();
    // Returns the code directly without setting ResultCode. The freeze flag is stored even when
    // the object is closed.
    return m_bOpen ? OPOS_SUCCESS : OPOS_E_CLOSED;
}

// ---- Port driver callbacks ----

void CSocashCtrl::DataUpdate(const BYTE* data, LONG length) {
    // Called on the driver's reader thread; DrawerStatus keeps the splitter under its own lock.
    status_.Input(data, length);
}

void CSocashCtrl::OutputDataComplete(LONG tag) {
    blocks_.Mark(tag, false);
}

void CSocashCtrl::PortError(LONG tag) {
    blocks_.Mark(tag, true);
}

void CSocashCtrl::PowerReport(LONG state) {
    // Power reports are ignored while the device is disabled.
    if (!m_bDeviceEnabled) return;
    if (state == PD_PS_OFF) {
        SetShared(DrawerFlag::StatusLost, 1);
        SetShared(DrawerFlag::ReEnable, 1);
    } else if (state == PD_PS_ONLINE &&
               (Shared(DrawerFlag::StatusLost) != 0 || Shared(DrawerFlag::ReEnable) != 0)) {
        SetShared(DrawerFlag::ReEnable, 1);
        ReEnableStatus();
    }
}

// ---- The shared state and the status sink ----

SharedDeviceTable& CSocashCtrl::Devices() const {
    return app_.Devices();
}

LONG CSocashCtrl::Shared(DrawerFlag flag) {
    return Devices().GetDrawerFlag(flag, m_nPortIndex);
}

void CSocashCtrl::SetShared(DrawerFlag flag, LONG value) {
    Devices().SetDrawerFlag(flag, m_nPortIndex, value);
}

bool CSocashCtrl::ClaimedAnywhere() {
    return Devices().Claimed(Kind(), m_nPortIndex);
}

bool CSocashCtrl::ClaimedElsewhere() {
    // True only when this object holds no claim and some object holds the drawer's claim.
    return m_lClaimed == 0 && ClaimedAnywhere();
}

bool CSocashCtrl::Reporting() {
    // Events go out only while the object is both open and enabled.
    return m_bOpen && m_bDeviceEnabled;
}

void CSocashCtrl::StatusEvent(bool open) {
    OposEvent ev;
    ev.type = EVT_STATUSUPDATE;
    ev.p1 = open ? CASH_SUE_DRAWEROPEN : CASH_SUE_DRAWERCLOSED;
    QueueEvent(ev);
}

void CSocashCtrl::TellOthers(bool open) {
    KAVRO_TRACE_LINE(kDrawer, "%s: the drawer is %s", m_strDevName.c_str(),
                     open ? "open" : "closed");
    // Every window in the port's row other than this object's own is told; each one updates its
    // view through WM_DRAWER_CHANGED.
    for (HWND w : Devices().DrawerWindows(m_nPortIndex))
        if (w != m_hWnd) PostMessage(w, WM_DRAWER_CHANGED, open ? 1 : 0, 0);
}

void CSocashCtrl::OpenSeen() {
    SetEvent(drawerOpened_);
}

void CSocashCtrl::StatusArrived() {
    SetEvent(statusArrived_);
}

void CSocashCtrl::UnregisterWhenIdle() {
    // The next method finds the request through the flag even when the post fails.
    unregisterDue_ = true;
    PostMessage(m_hWnd, WM_DRAWER_UNREGISTER, 0, 0);
}

void CSocashCtrl::ReEnableStatus() {
    // Never waits on the driver's thread: a post that fails leaves the re-enable flag
    // set, and the next method sets the status up again.
    PostMessage(m_hWnd, WM_DRAWER_REENABLE, 0, 0);
}
