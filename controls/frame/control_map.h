// Dispatch-map fragments shared by every control (included by control.h).
#pragma once

// Adds the members every control shares to a control's dispatch map, binding each name to a
// CControlFrame member. DescribeCommonProperties adds the common properties; a property with a
// setter is writable and one with only a getter is read-only. DescribeCommonMethods adds the
// common methods and then calls DescribeContainerHooks, which gives the container-side methods
// their fixed ids. Each call chains on the map returned by the previous one. The map's type is the
// derived control's, so a control such as the generic one can add its own members before, between
// or after these calls.
template <class C>
void DescribeCommonProperties(plat::DispatchMap<C>& m) {
    // Only a getter means the name is read-only: the test expects a put on ResultCode to fail with
    // CTL_E_SETNOTSUPPORTED, with no write reaching the service.
    m.Property("Claimed", &CControlFrame::GetClaimed)
        .Property("DeviceEnabled", &CControlFrame::GetDeviceEnabled,
                  &CControlFrame::SetDeviceEnabled)
        .Property("FreezeEvents", &CControlFrame::GetFreezeEvents, &CControlFrame::SetFreezeEvents)
        .Property("ResultCode", &CControlFrame::GetResultCode)
        .Property("ResultCodeExtended", &CControlFrame::GetResultCodeExtended)
        .Property("State", &CControlFrame::GetState)
        .Property("ServiceObjectVersion", &CControlFrame::GetServiceObjectVersion)
        .Property("CheckHealthText", &CControlFrame::GetCheckHealthText)
        .Property("DeviceDescription", &CControlFrame::GetDeviceDescription)
        .Property("DeviceName", &CControlFrame::GetDeviceName)
        .Property("ServiceObjectDescription", &CControlFrame::GetServiceObjectDescription)
        .Property("ControlObjectDescription", &CControlFrame::GetControlObjectDescription)
        .Property("ControlObjectVersion", &CControlFrame::GetControlObjectVersion)
        .Property("AutoDisable", &CControlFrame::GetAutoDisable, &CControlFrame::SetAutoDisable)
        .Property("BinaryConversion", &CControlFrame::GetBinaryConversion,
                  &CControlFrame::SetBinaryConversion)
        .Property("CapPowerReporting", &CControlFrame::GetCapPowerReporting)
        .Property("PowerNotify", &CControlFrame::GetPowerNotify, &CControlFrame::SetPowerNotify)
        .Property("PowerState", &CControlFrame::GetPowerState);
}

// AboutBox and the container's side (the ActiveX site): events, freeze, reset, draw; each
// with its fixed id, so any control adds them after its own members.
template <class C>
void DescribeContainerHooks(plat::DispatchMap<C>& m) {
    // Each WithId comes right before the Method it numbers. OleResetState and OleDraw are exported
    // under names that differ from their members, OnResetState and OnDraw.
    m.WithId(plat::DISPID_ABOUTBOX)
        .Method("AboutBox", &CControlFrame::AboutBox)
        .WithId(kDispOleAdvise)
        .Method("OleAdvise", &CControlFrame::OleAdvise)
        .WithId(kDispOleUnadvise)
        .Method("OleUnadvise", &CControlFrame::OleUnadvise)
        .WithId(kDispOleFreezeEvents)
        .Method("OleFreezeEvents", &CControlFrame::OleFreezeEvents)
        .WithId(kDispOleResetState)
        .Method("OleResetState", &CControlFrame::OnResetState)
        .WithId(kDispOleDraw)
        .Method("OleDraw", &CControlFrame::OnDraw);
}

template <class C>
void DescribeCommonMethods(plat::DispatchMap<C>& m) {
    // Release binds to ReleaseDevice. The SO* methods are the callbacks the service object calls
    // on the control; the test calls SOStatusUpdate directly and expects 1 while frozen and 0 once
    // it is delivered.
    m.Method("Open", &CControlFrame::Open)
        .Method("Close", &CControlFrame::Close)
        .Method("Claim", &CControlFrame::Claim)
        .Method("Release", &CControlFrame::ReleaseDevice)
        .Method("CheckHealth", &CControlFrame::CheckHealth)
        .Method("DirectIO", &CControlFrame::DirectIO)
        .Method("SOData", &CControlFrame::SOData)
        .Method("SODirectIO", &CControlFrame::SODirectIO)
        .Method("SOError", &CControlFrame::SOError)
        .Method("SOOutputComplete", &CControlFrame::SOOutputComplete)
        .Method("SOStatusUpdate", &CControlFrame::SOStatusUpdate)
        .Method("SOProcessID", &CControlFrame::SOProcessID);
    // The hooks come last, so their fixed ids follow the common methods. A control that lists its
    // own methods instead of calling DescribeCommonMethods, as the keylock does, must call
    // DescribeContainerHooks itself.
    DescribeContainerHooks(m);
}
