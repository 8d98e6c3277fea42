// The MSR control ("OPOS.MSR"): the control frame on the posframe22 generation, with the
// MSR class members. Tracks, parsed card fields and every setting are the service object's;
// the control forwards each property and method and re-fires the service's events.
#include "controls/stripe/stripe.h"

#include <string>

#include "controls/frame/control.h"
#include "controls/frame/control_module.h"
#include "include/opos.h"
#include "include/opos_msr.h"
#include "platform/automation/classes.h"
#include "posframe/reginfo.h"

namespace {

// The resources of the library: string table entries and the texts of the dialogs.
const char* ResourceString(int id) {
    switch (id) {
        case kStripeIdsName:
            return "KAVRO OPOS MSR OLE Control";
        case kStripeIdsPageCaption:
            return "Stripe Property Page";
        case kStripeIdsCopyright:
            return "Copyright (C) Kavro. All rights reserved.";
        case kStripeIdsPageTitle:
            return "General";
    }
    // An id outside the table gives an empty string, never null, so concatenating the result into
    // a std::string or passing it on as text stays valid.
    return "";
}

// ServiceMethod indexes of the class methods, in the order of ControlSpec::methods below.
enum StripeMethod : size_t {
    // Class methods are numbered on from the frame's common methods, so ClearInput's index is
    // SM_ClassFirst and DirectIO's is the next one; both names are listed in spec.methods in the
    // same order.
    SM_ClearInput = SM_ClassFirst,
    SM_DirectIO,
};

// Service version from which ErrorReportingType, DataCount, AutoDisable and
// BinaryConversion exist.
constexpr LONG kGate12 = 1002000;

// Shared by every CStripeCtrl in the library and handed to each frame. In the test the second
// control created draws the caption "MSR2", the number filling captionFormat's %ld.
InstanceCounter g_instances;

ControlSpec StripeSpec() {
    // Built anew for each control, since the constructor takes it by value from this function.
    ControlSpec spec;
    spec.classCode = kClassMSR;
    spec.deviceClass = "MSR";
    spec.captionFormat = "MSR%ld";
    // The tests show Open refusing with OPOS_E_NOSERVICE, and leaving State closed, when the
    // service lacks either of these names.
    spec.methods = {"ClearInput", "DirectIO"};
    spec.description =
        std::string(ResourceString(kStripeIdsName)) + ", " + ResourceString(kStripeIdsCopyright);
    // The frame re-fires the service's events under these ids from stripe.h, 1 to 4; posctl names
    // StatusUpdateEvent by id 4.
    spec.dataEvent = kStripeDataEvent;
    spec.directIOEvent = kStripeDirectIOEvent;
    spec.errorEvent = kStripeErrorEvent;
    spec.statusUpdateEvent = kStripeStatusUpdateEvent;
    // The class has no output-complete event.
    spec.outputCompleteEvent = plat::DISPID_UNKNOWN;
    return spec;
}

class CStripeCtrl : public CControlFrame {
  public:
    CStripeCtrl() : CControlFrame(StripeSpec(), g_instances) {}

    // Dispatch ids are positions: properties 1..41, methods 42..53, in this order.
    static void Describe(plat::DispatchMap<CStripeCtrl>& m) {
        // Each Property call takes the next dispatch id, so AutoDisable is 1, ParseDecodedData 23,
        // the alias ParseDecodeData 38 and PowerState 41. Inserting or moving an entry renumbers
        // every property after it and every method.
        m.Property("AutoDisable", &CControlFrame::GetAutoDisable, &CControlFrame::SetAutoDisable)
            .Property("BinaryConversion", &CControlFrame::GetBinaryConversion,
                      &CControlFrame::SetBinaryConversion)
            .Property("CheckHealthText", &CControlFrame::GetCheckHealthText)
            .Property("Claimed", &CControlFrame::GetClaimed)
            .Property("DataCount", &CControlFrame::GetDataCount)
            .Property("DataEventEnabled", &CControlFrame::GetDataEventEnabled,
                      &CControlFrame::SetDataEventEnabled)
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
            .Property("CapISO", &CStripeCtrl::GetCapISO)
            .Property("CapJISOne", &CStripeCtrl::GetCapJISOne)
            .Property("CapJISTwo", &CStripeCtrl::GetCapJISTwo)
            .Property("TracksToRead", &CStripeCtrl::GetTracksToRead, &CStripeCtrl::SetTracksToRead)
            .Property("DecodeData", &CStripeCtrl::GetDecodeData, &CStripeCtrl::SetDecodeData)
            .Property("ParseDecodedData", &CStripeCtrl::GetParseDecodeData,
                      &CStripeCtrl::SetParseDecodeData)
            .Property("ErrorReportingType", &CStripeCtrl::GetErrorReportingType,
                      &CStripeCtrl::SetErrorReportingType)
            .Property("Track1Data", &CStripeCtrl::GetTrack1Data)
            .Property("Track2Data", &CStripeCtrl::GetTrack2Data)
            .Property("Track3Data", &CStripeCtrl::GetTrack3Data)
            .Property("AccountNumber", &CStripeCtrl::GetAccountNumber)
            .Property("ExpirationDate", &CStripeCtrl::GetExpirationDate)
            .Property("Title", &CStripeCtrl::GetTitle)
            .Property("FirstName", &CStripeCtrl::GetFirstName)
            .Property("MiddleInitial", &CStripeCtrl::GetMiddleInitial)
            .Property("Surname", &CStripeCtrl::GetSurname)
            .Property("Suffix", &CStripeCtrl::GetSuffix)
            .Property("ServiceCode", &CStripeCtrl::GetServiceCode)
            .Property("Track1DiscretionaryData", &CStripeCtrl::GetTrack1DiscretionaryData)
            .Property("Track2DiscretionaryData", &CStripeCtrl::GetTrack2DiscretionaryData)
            // The same property as ParseDecodedData, under the name the service uses.
            .Property("ParseDecodeData", &CStripeCtrl::GetParseDecodeData,
                      &CStripeCtrl::SetParseDecodeData)
            .Property("CapPowerReporting", &CControlFrame::GetCapPowerReporting)
            .Property("PowerNotify", &CControlFrame::GetPowerNotify, &CControlFrame::SetPowerNotify)
            .Property("PowerState", &CControlFrame::GetPowerState);
        // The methods continue after the 41 properties: Open is 42 and SOStatusUpdate 53. Release
        // binds to ReleaseDevice.
        m.Method("Open", &CControlFrame::Open)
            .Method("Close", &CControlFrame::Close)
            .Method("Claim", &CControlFrame::Claim)
            .Method("Release", &CControlFrame::ReleaseDevice)
            .Method("CheckHealth", &CControlFrame::CheckHealth)
            .Method("ClearInput", &CStripeCtrl::ClearInput)
            .Method("DirectIO", &CControlFrame::DirectIO)
            .Method("SOData", &CControlFrame::SOData)
            .Method("SODirectIO", &CControlFrame::SODirectIO)
            .Method("SOError", &CControlFrame::SOError)
            .Method("SOProcessID", &CControlFrame::SOProcessID)
            .Method("SOStatusUpdate", &CControlFrame::SOStatusUpdate);
        // It comes after all 53 numbered members, so whatever it adds cannot move their positional
        // ids; AboutBox answers at DISPID_ABOUTBOX in the test.
        DescribeContainerHooks(m);
    }

    // --- Class properties: the service's values, 0 or "[Error]" while closed ---
    LONG GetCapISO() { return ServiceNumber(PIDXMsr_CapISO); }
    // Plain reads: a number read returns 0 while closed, with no version check.
    LONG GetCapJISOne() { return ServiceNumber(PIDXMsr_CapJISOne); }
    LONG GetCapJISTwo() { return ServiceNumber(PIDXMsr_CapJISTwo); }
    // Only properties with a setter bound in Describe can be written; the test shows a write to
    // any other one refused with CTL_E_SETNOTSUPPORTED before any service call.
    LONG GetTracksToRead() { return ServiceNumber(PIDXMsr_TracksToRead); }
    // Forwards the value to the service at the property's PIDX; the test log records it as
    // SetPropertyNumber(pidx,value).
    void SetTracksToRead(LONG v) { ForwardNumber(PIDXMsr_TracksToRead, v); }
    LONG GetDecodeData() { return ServiceNumber(PIDXMsr_DecodeData); }
    void SetDecodeData(LONG v) { ForwardNumber(PIDXMsr_DecodeData, v); }
    // Both ParseDecodedData (id 23) and ParseDecodeData (id 38) bind to this pair, so a write
    // through either name reads back through both.
    LONG GetParseDecodeData() { return ServiceNumber(PIDXMsr_ParseDecodeData); }
    void SetParseDecodeData(LONG v) { ForwardNumber(PIDXMsr_ParseDecodeData, v); }
    // Held back below kGate12. The test shows a service below the gate reading as 0, and a write
    // returning OPOS_E_NOSERVICE without reaching the service.
    LONG GetErrorReportingType() { return GatedNumber(PIDXMsr_ErrorReportingType, kGate12); }
    void SetErrorReportingType(LONG v) { GatedForward(PIDXMsr_ErrorReportingType, v, kGate12); }

    // Strings come back whole, including an embedded NUL and bytes above 0x7f, and read as
    // "[Error]" while closed.
    std::string GetTrack1Data() { return ServiceString(PIDXMsr_Track1Data); }
    std::string GetTrack2Data() { return ServiceString(PIDXMsr_Track2Data); }
    std::string GetTrack3Data() { return ServiceString(PIDXMsr_Track3Data); }
    std::string GetAccountNumber() { return ServiceString(PIDXMsr_AccountNumber); }
    std::string GetExpirationDate() { return ServiceString(PIDXMsr_ExpirationDate); }
    std::string GetTitle() { return ServiceString(PIDXMsr_Title); }
    std::string GetFirstName() { return ServiceString(PIDXMsr_FirstName); }
    std::string GetMiddleInitial() { return ServiceString(PIDXMsr_MiddleInitial); }
    std::string GetSurname() { return ServiceString(PIDXMsr_Surname); }
    std::string GetSuffix() { return ServiceString(PIDXMsr_Suffix); }
    std::string GetServiceCode() { return ServiceString(PIDXMsr_ServiceCode); }
    std::string GetTrack1DiscretionaryData() {
        return ServiceString(PIDXMsr_Track1DiscretionaryData);
    }
    std::string GetTrack2DiscretionaryData() {
        return ServiceString(PIDXMsr_Track2DiscretionaryData);
    }

    // --- Class methods ---
    LONG ClearInput() { return ForwardMethod(SM_ClearInput, {}); }

    KAVRO_DISPATCH_TABLE(CStripeCtrl)
};

plat::ComModule& Module() {
    // A function-local static: it is built once, on the first call, and serves every later one.
    // The factory makes a new control for each object created.
    static plat::ComModule module =
        MakeControlModule({kStripeProgId, kStripeClsid, ResourceString(kStripeIdsName),
                           kStripeTypeLib, kStripeTypeLibHelp, kStripePageProgId, kStripePageClsid,
                           ResourceString(kStripeIdsPageCaption),
                           ResourceString(kStripeIdsPageTitle), "Not available for now."},
                          []() -> IDispatch* { return new CStripeCtrl; });
    return module;
}

}  // namespace

KAVRO_SERVER_EXPORTS(Module())
