// The keylock control ("OPOS.Keylock"): the control frame on the posframe21 generation,
// with the Keylock class members. The key position and the position count live in the
// service object; WaitForKeylockChange blocks for as long as the service's does, on the
// caller's thread, where the service serves the events meanwhile.
#include "controls/keysw/keysw.h"

#include <string>

#include "controls/frame/control.h"
#include "controls/frame/control_module.h"
#include "include/opos.h"
#include "platform/automation/classes.h"
#include "posframe/reginfo.h"

namespace {

// These PIDs are read through ServiceNumber; the keylock map gives neither one a setter.
constexpr LONG PIDXLock_KeyPosition = 4001;
constexpr LONG PIDXLock_PositionCount = 4002;

// Any id not listed returns an empty string.
const char* ResourceString(int id) {
    switch (id) {
        case kKeyswIdsName:
            return "KAVRO OPOS Keylock OLE Control";
        case kKeyswIdsPageCaption:
            return "Keysw Property Page";
        case kKeyswIdsCopyright:
            return "Copyright (C) Kavro. All rights reserved.";
        case kKeyswIdsPageTitle:
            return "General";
    }
    return "";
}

// ServiceMethod indexes of the class methods, in the order of ControlSpec::methods below.
enum KeyswMethod : size_t {
    KM_DirectIO = SM_ClassFirst,
    KM_WaitForKeylockChange,
};

// All keylock controls in this library share this counter.
InstanceCounter g_instances;

ControlSpec KeyswSpec() {
    ControlSpec spec;
    spec.classCode = kClassKeylock;
    spec.deviceClass = "Keylock";
    spec.captionFormat = "Keylock%ld";
    spec.methods = {"DirectIO", "WaitForKeylockChange"};
    spec.description =
        std::string(ResourceString(kKeyswIdsName)) + ", " + ResourceString(kKeyswIdsCopyright);
    spec.directIOEvent = kKeyswDirectIOEvent;
    spec.statusUpdateEvent = kKeyswStatusUpdateEvent;
    // The keylock fires only DirectIO and StatusUpdate events. To match, the map lists SODirectIO
    // and SOStatusUpdate but not SOData, SOError or SOOutputComplete.
    spec.dataEvent = spec.errorEvent = spec.outputCompleteEvent = plat::DISPID_UNKNOWN;
    return spec;
}

class CKeyswCtrl : public CControlFrame {
  public:
    CKeyswCtrl() : CControlFrame(KeyswSpec(), g_instances) {}

    // Dispatch ids are positions: properties 1..19, methods 20..29, in this order.
    static void Describe(plat::DispatchMap<CKeyswCtrl>& m) {
        // Inserting or moving an entry renumbers every later member. Unlike the common property
        // set, this list has no AutoDisable.
        m.Property("BinaryConversion", &CControlFrame::GetBinaryConversion,
                   &CControlFrame::SetBinaryConversion)
            .Property("CheckHealthText", &CControlFrame::GetCheckHealthText)
            .Property("Claimed", &CControlFrame::GetClaimed)
            .Property("DeviceEnabled", &CControlFrame::GetDeviceEnabled,
                      &CControlFrame::SetDeviceEnabled)
            .Property("FreezeEvents", &CControlFrame::GetFreezeEvents,
                      &CControlFrame::SetFreezeEvents)
            .Property("ResultCode", &CControlFrame::GetResultCode)
            .Property("ResultCodeExtended", &CControlFrame::GetResultCodeExtended)
            .Property("State", &CControlFrame::GetState)
            .Property("ControlObjectDescription", &CControlFrame::GetControlObjectDescription)
            .Property("ControlObjectVersion", &CControlFrame::GetControlObjectVersion)
            .Property("ServiceObjectDescription", &CControlFrame::GetServiceObjectDescription)
            .Property("ServiceObjectVersion", &CControlFrame::GetServiceObjectVersion)
            .Property("DeviceDescription", &CControlFrame::GetDeviceDescription)
            .Property("DeviceName", &CControlFrame::GetDeviceName)
            .Property("KeyPosition", &CKeyswCtrl::GetKeyPosition)
            .Property("PositionCount", &CKeyswCtrl::GetPositionCount)
            .Property("CapPowerReporting", &CControlFrame::GetCapPowerReporting)
            .Property("PowerNotify", &CControlFrame::GetPowerNotify, &CControlFrame::SetPowerNotify)
            .Property("PowerState", &CControlFrame::GetPowerState);
        m.Method("Open", &CControlFrame::Open)
            .Method("Close", &CControlFrame::Close)
            .Method("Claim", &CControlFrame::Claim)
            .Method("Release", &CControlFrame::ReleaseDevice)
            .Method("CheckHealth", &CControlFrame::CheckHealth)
            .Method("DirectIO", &CControlFrame::DirectIO)
            .Method("WaitForKeylockChange", &CKeyswCtrl::WaitForKeylockChange)
            .Method("SODirectIO", &CControlFrame::SODirectIO)
            .Method("SOStatusUpdate", &CControlFrame::SOStatusUpdate)
            .Method("SOProcessID", &CControlFrame::SOProcessID);
        // The hooks come after the 29 positional ids and carry their own fixed ids.
        DescribeContainerHooks(m);
    }

    // Each read asks the service; the control keeps no copy of either value.
    LONG GetKeyPosition() { return ServiceNumber(PIDXLock_KeyPosition); }
    LONG GetPositionCount() { return ServiceNumber(PIDXLock_PositionCount); }
    // The whole held result is cleared first; 101 at once while closed.
    LONG WaitForKeylockChange(LONG position, LONG timeout) {
        // The position and timeout go to the service in that order, at the index given by
        // KM_WaitForKeylockChange.
        return ForwardMethod(KM_WaitForKeylockChange, {position, timeout});
    }

    KAVRO_DISPATCH_TABLE(CKeyswCtrl)
};

plat::ComModule& Module() {
    static plat::ComModule module = MakeControlModule(
        {kKeyswProgId, kKeyswClsid, ResourceString(kKeyswIdsName), kKeyswTypeLib, kKeyswTypeLibHelp,
         kKeyswPageProgId, kKeyswPageClsid, ResourceString(kKeyswIdsPageCaption),
         ResourceString(kKeyswIdsPageTitle), "Not available for now."},
        []() -> IDispatch* { return new CKeyswCtrl; });
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
