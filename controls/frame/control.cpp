/*
 * Implements the control frame. Open finds the device in the registry, creates the service object
 * by ProgID, resolves the dispatch ids of the common methods and the spec's methods into ids_, and
 * calls OpenService with this control as the callback object. Methods and properties then go
 * through InvokeService by table index, and ResultOf maps a failed call to OPOS_E_NOSERVICE. A
 * held result set locally overrides the service's ResultCode until the next forwarded call clears
 * it. Service callbacks fire container events through Fire, which consults the close and freeze
 * events through the shared event gate.
 */
#include "controls/frame/control.h"

#include <cstdio>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/automation/classes.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"

namespace {

// The order must match ServiceMethod, because Open resolves ids_[i] by kCommonMethods[i] for every
// i below SM_ClassFirst.
const char* const kCommonMethods[SM_ClassFirst] = {"GetPropertyNumber",
                                                   "SetPropertyNumber",
                                                   "GetPropertyString",
                                                   "SetPropertyString",
                                                   "COFreezeEvents",
                                                   "OpenService",
                                                   "Close",
                                                   "Claim",
                                                   "Release",
                                                   "CheckHealth"};

// ServiceString returns this when no string can be read, open or not.
const char kErrorString[] = "[Error]";

}  // namespace

CControlFrame::CControlFrame(ControlSpec spec, InstanceCounter& counter)
    : spec_(std::move(spec)), counter_(counter) {
    // The id is used in the caption and handed back by ResetInstanceID in the destructor.
    GetInstanceID(counter_, &instanceId_);
    char caption[128];
    // captionFormat should hold one %ld; "MSR%ld" with id 2 gives "MSR2", and anything past 127
    // characters is cut off.
    std::snprintf(caption, sizeof caption, spec_.captionFormat.c_str(),
                  static_cast<long>(instanceId_));
    caption_ = caption;
    // Fire passes both events to EnterEventCS; Open, Close and OnFreezeEvents set and reset them.
    closeEvent_ = CreateEvent(TRUE, FALSE);
    freezeEvent_ = CreateEvent(TRUE, FALSE);
    mutexName_ = EventMutexName();
}

CControlFrame::~CControlFrame() {
    // If the service refuses to close, open_ stays true and the branch below freezes it and drops
    // the reference anyway.
    Close();
    if (open_) {
        // The service refused to close; it must never call back into this control again.
        plat::DispParams freeze{true};
        plat::Variant v;
        InvokeService(SM_COFreezeEvents, freeze, &v);
        ReleaseService();
    }
    ResetInstanceID(counter_, instanceId_);
    CloseHandle(closeEvent_);
    CloseHandle(freezeEvent_);
}

// --- Open and Close ---

LONG CControlFrame::Open(const std::string& deviceName) {
    // Clears the close signal left by an earlier Close so events pass again; -2 marks that no
    // event has been gated since this Open.
    ResetEvent(closeEvent_);
    lastGate_ = -2;
    ClearHeld();
    // The held result makes GetResultCode report OPOS_E_ILLEGAL without asking the open service.
    if (open_) {
        SetHeld(OPOS_E_ILLEGAL, 0);
        return OPOS_E_ILLEGAL;
    }
    CRegistryInfo reg(spec_.classCode, 0);
    // With no registry entry nothing is created and no result is held.
    if (!reg.GetDeviceInfo(deviceName, spec_.classCode)) return OPOS_E_NOEXIST;

    // Any failure from here on is "no service" unless OpenService itself fails.
    auto fail = [&](LONG rc) {
        // Before releasing, reads ResultCodeExtended so GetResultCodeExtended, which returns
        // heldRcx_ while closed, still reports it; this needs GetPropertyNumber to be resolved.
        if (service_ && ids_.size() > SM_GetPropertyNumber &&
            ids_[SM_GetPropertyNumber] != plat::DISPID_UNKNOWN) {
            plat::DispParams a{static_cast<int32_t>(PIDX_ResultCodeExtended)};
            plat::Variant v;
            int32_t rcx = 0;
            if (SUCCEEDED(
                    service_.Invoke(ids_[SM_GetPropertyNumber], plat::DISPATCH_METHOD, a, &v)) &&
                v.ToLong(&rcx))
                heldRcx_ = rcx;
        }
        ReleaseService();
        return rc;
    };
    if (reg.ProgId().empty()) return OPOS_E_NOSERVICE;
    plat::ComPtr<> so;
    if (FAILED(plat::CreateObject(reg.ProgId(), so.put()))) return OPOS_E_NOSERVICE;
    service_.Attach(so.get());

    // For example 10 common methods and 3 spec methods give 13 entries, all unknown until
    // resolved.
    ids_.assign(SM_ClassFirst + spec_.methods.size(), plat::DISPID_UNKNOWN);
    for (size_t i = 0; i < ids_.size(); ++i) {
        const std::string& name =
            i < SM_ClassFirst ? std::string(kCommonMethods[i]) : spec_.methods[i - SM_ClassFirst];
        // Any name the service does not know aborts the open.
        if (FAILED(service_.GetId(name, &ids_[i]))) {
            ids_[i] = plat::DISPID_UNKNOWN;
            return fail(OPOS_E_NOSERVICE);
        }
    }

    // Passing this lets the service call the SO* callbacks.
    plat::DispParams args{spec_.deviceClass, reg.ServiceName(), static_cast<IDispatch*>(this)};
    plat::Variant result;
    LONG rc = ResultOf(InvokeService(SM_OpenService, args, &result), result);
    if (rc != OPOS_SUCCESS) return fail(rc);

    // The container's freeze state holds for every service it opens.
    if (freezeRequested_) {
        plat::DispParams f{true};
        InvokeService(SM_COFreezeEvents, f, &result);
    }
    open_ = true;
    // service_ is already attached, so ServiceNumber can read here; serviceVersion_ decides the
    // gated properties, such as 1003000 for PowerNotify.
    serviceVersion_ = ServiceNumber(PIDX_ServiceObjectVersion);
    UpdateServiceInfo(reg.EntryKey(), ServiceString(PIDX_ServiceObjectDescription),
                      serviceVersion_);
    return OPOS_SUCCESS;
}

LONG CControlFrame::Close() {
    // Signalled first, even when already closed, so events arriving while the service closes are
    // dropped by the gate.
    SetEvent(closeEvent_);
    ClearHeld();
    if (!open_) return OPOS_E_CLOSED;
    plat::DispParams none;
    plat::Variant result;
    LONG rc = ResultOf(InvokeService(SM_Close, none, &result), result);
    if (rc == OPOS_SUCCESS) {
        ReleaseService();
    } else {
        // Still open: it must go on delivering events.
        ResetEvent(closeEvent_);
    }
    return rc;
}

void CControlFrame::ReleaseService() {
    // With ids_ empty, InvokeService answers DISP_E_MEMBERNOTFOUND until the next Open.
    service_.Release();
    ids_.clear();
    open_ = false;
    serviceVersion_ = 0;
}

HRESULT CControlFrame::InvokeService(size_t method, plat::DispParams& args, plat::Variant* result) {
    // Unresolved or out-of-range methods fail here, and ResultOf turns that into OPOS_E_NOSERVICE.
    if (!service_ || method >= ids_.size() || ids_[method] == plat::DISPID_UNKNOWN)
        return DISP_E_MEMBERNOTFOUND;
    // The service may call back into this control (same thread): keep it alive.
    plat::ComPtr<> keep(service_.get());
    return service_.Invoke(ids_[method], plat::DISPATCH_METHOD, args, result);
}

LONG CControlFrame::ResultOf(HRESULT hr, const plat::Variant& v) {
    if (FAILED(hr)) return OPOS_E_NOSERVICE;
    int32_t rc = 0;
    // A numeric result such as 106 is returned as is; a result with no number counts as success.
    return v.ToLong(&rc) ? rc : OPOS_SUCCESS;
}

// --- Methods ---

LONG CControlFrame::ForwardMethod(size_t method, plat::DispParams args) {
    ClearHeld();
    if (!open_) return OPOS_E_CLOSED;
    plat::Variant result;
    return ResultOf(InvokeService(method, args, &result), result);
}

LONG CControlFrame::ForwardByName(const std::string& name, plat::DispParams& args) {
    ClearHeld();
    if (!open_) return OPOS_E_CLOSED;
    plat::Variant result;
    // Same keep-alive as InvokeService, since the service may call back during the call.
    plat::ComPtr<> keep(service_.get());
    return ResultOf(service_.Call(name, args, &result), result);
}

LONG CControlFrame::DirectIO(LONG command, LONG* data, std::string* text) {
    // Answered locally: *data becomes -2 if no event was gated since Open, otherwise the last
    // EnterEventCS result.
    if (open_ && command == kDirectIOGateResult && data && *data == -1) {
        *data = lastGate_;
        return OPOS_SUCCESS;
    }
    // Looks for DirectIO among the spec's methods; while closed ids_ is empty and the loop does
    // not run.
    size_t method = SM_ClassFirst;
    for (; method < ids_.size(); ++method)
        if (spec_.methods[method - SM_ClassFirst] == "DirectIO") break;
    // Not in the table, so the call is resolved by name; when closed, ForwardMethod returns
    // OPOS_E_CLOSED before using the index.
    if (open_ && method >= ids_.size()) {
        plat::DispParams a{command, data, text};
        return ForwardByName("DirectIO", a);
    }
    return ForwardMethod(method, {command, data, text});
}

// The description is "NAME, COPYRIGHT" (or just a name): the box shows the name with the
// version, then the copyright line.
void CControlFrame::AboutBox() {
    const size_t comma = spec_.description.find(", ");
    std::string name = spec_.description.substr(0, comma);
    std::string text = name + ", Version 1.3.1";
    if (comma != std::string::npos) text += "\n" + spec_.description.substr(comma + 2);
    MessageBox(0, text, "About " + name, MB_OK | MB_ICONINFORMATION);
}

// --- Properties ---

LONG CControlFrame::ServiceNumber(LONG pidx, LONG closedValue) {
    // Reads work while a service is attached even before open_ is set, as Open does for the
    // version.
    if (!open_ && !service_) return closedValue;
    plat::DispParams a{pidx};
    plat::Variant v;
    int32_t n = 0;
    // A failed call or a non-numeric value also yields closedValue.
    if (FAILED(InvokeService(SM_GetPropertyNumber, a, &v)) || !v.ToLong(&n)) return closedValue;
    return n;
}

std::string CControlFrame::ServiceString(LONG pidx) {
    if (!open_ && !service_) return kErrorString;
    plat::DispParams a{pidx};
    plat::Variant v;
    if (FAILED(InvokeService(SM_GetPropertyString, a, &v)) || !v.GetString()) return kErrorString;
    return *v.GetString();
}

LONG CControlFrame::GetResultCode() {
    // A held result wins over the service until ClearHeld.
    if (held_) return heldRc_;
    return open_ ? ServiceNumber(PIDX_ResultCode) : OPOS_E_CLOSED;
}

LONG CControlFrame::GetResultCodeExtended() {
    // While closed this is the code saved by a failed Open, or 0.
    if (held_ || !open_) return heldRcx_;
    return ServiceNumber(PIDX_ResultCodeExtended);
}

LONG CControlFrame::GetState() {
    return open_ ? ServiceNumber(PIDX_State) : OPOS_S_CLOSED;
}

LONG CControlFrame::GatedNumber(LONG pidx, LONG gate) {
    // For a service of version 1002000, GetPowerState (gate 1003000) returns 0 without a call.
    if (!open_ || serviceVersion_ < gate) return 0;
    return ServiceNumber(pidx);
}

void CControlFrame::ForwardNumber(LONG pidx, LONG value) {
    // Writes while closed are ignored, and only the extended code is reset.
    if (!open_) {
        heldRcx_ = 0;
        return;
    }
    ClearHeld();
    plat::DispParams a{pidx, value};
    plat::Variant v;
    InvokeService(SM_SetPropertyNumber, a, &v);
}

void CControlFrame::GatedForward(LONG pidx, LONG value, LONG gate) {
    // A service older than the gate is not called; the held codes report it. When closed,
    // ForwardNumber ignores the write.
    if (open_ && serviceVersion_ < gate) {
        SetHeld(OPOS_E_NOSERVICE, KAVRO_E_OLDSERVICE);
        return;
    }
    ForwardNumber(pidx, value);
}

void CControlFrame::ForwardString(LONG pidx, const std::string& value) {
    if (!open_) {
        heldRcx_ = 0;
        return;
    }
    ClearHeld();
    plat::DispParams a{pidx, value};
    plat::Variant v;
    InvokeService(SM_SetPropertyString, a, &v);
}

// --- Events ---

LONG CControlFrame::Fire(DISPID id, plat::DispParams& args) {
    HANDLE context = nullptr;
    // A nonzero result means the event was not fired and LeaveEventCS must not be called: 1
    // (closing) returns 0 so the service drops it, any other value returns 1 so it keeps the
    // event.
    LONG r = EnterEventCS(mutexName_, &context, freezeEvent_, closeEvent_);
    lastGate_ = r;
    if (r != 0) return r == 1 ? 0 : 1;  // closing: dropped; frozen or no gate: kept
    events_.Fire(id, args);
    LeaveEventCS(context);
    return 0;
}

LONG CControlFrame::SOData(LONG status) {
    // Each SO callback packs its arguments and fires the dispatch id the spec gives for that
    // event.
    plat::DispParams a{status};
    return Fire(spec_.dataEvent, a);
}

LONG CControlFrame::SODirectIO(LONG eventNumber, LONG* data, std::string* text) {
    plat::DispParams a{eventNumber, data, text};
    return Fire(spec_.directIOEvent, a);
}

LONG CControlFrame::SOError(LONG resultCode, LONG resultCodeExtended, LONG errorLocus,
                            LONG* errorResponse) {
    plat::DispParams a{resultCode, resultCodeExtended, errorLocus, errorResponse};
    return Fire(spec_.errorEvent, a);
}

LONG CControlFrame::SOOutputComplete(LONG outputId) {
    plat::DispParams a{outputId};
    return Fire(spec_.outputCompleteEvent, a);
}

LONG CControlFrame::SOStatusUpdate(LONG status) {
    plat::DispParams a{status};
    return Fire(spec_.statusUpdateEvent, a);
}

LONG CControlFrame::SOProcessID() {
    // Reports the process the control runs in.
    return static_cast<LONG>(GetCurrentProcessId());
}

// --- Container notifications ---

void CControlFrame::OnFreezeEvents(bool freeze) {
    // Remembered so a later Open freezes its new service; the signalled freezeEvent_ holds events
    // at the gate meanwhile.
    freezeRequested_ = freeze;
    if (freeze)
        SetEvent(freezeEvent_);
    else
        ResetEvent(freezeEvent_);
    if (open_) {
        plat::DispParams a{freeze};
        plat::Variant v;
        InvokeService(SM_COFreezeEvents, a, &v);
    }
}

void CControlFrame::OnDraw() {
    // Draws the caption built from the instance id.
    COOnDraw(nullptr, DrawBounds{}, caption_, nullptr, 1);
}
