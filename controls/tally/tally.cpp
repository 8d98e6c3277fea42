// The hard totals control ("OPOS.Totals"): the control frame on the posframe21
// generation, with the HardTotals class members. Totals files, transactions and sizes are
// all kept by the service object; every file method is forwarded to it unchanged, by-ref
// arguments and byte strings (00 included) passing through both ways.
#include "controls/tally/tally.h"

#include <string>

#include "controls/frame/control.h"
#include "controls/frame/control_module.h"
#include "include/opos.h"
#include "include/opos_tot.h"
#include "platform/automation/classes.h"
#include "posframe/reginfo.h"

namespace {

// The resources of the library: string table entries and the texts of the dialogs.
const char* ResourceString(int id) {
    // Only the four ids of tally.h have entries here; any other id falls through to the empty
    // string after the switch.
    switch (id) {
        case kTallyIdsName:
            return "KAVRO OPOS Hard Totals OLE Control";
        case kTallyIdsPageCaption:
            return "Tally Property Page";
        case kTallyIdsCopyright:
            return "Copyright (C) Kavro. All rights reserved.";
        case kTallyIdsPageTitle:
            return "General";
    }
    return "";
}

// ServiceMethod indexes of the class methods, in the order of kServiceMethods.
enum TallyMethod : size_t {
    // Each index is SM_ClassFirst plus the position of the same name in spec.methods, so both
    // lists must change together. For example, TM_Read is SM_ClassFirst + 8, and "Read" is the
    // ninth name in the list. This order is independent of the dispatch ids, which follow Describe
    // instead.
    TM_DirectIO = SM_ClassFirst,
    TM_BeginTrans,
    TM_ClaimFile,
    TM_CommitTrans,
    TM_Create,
    TM_Delete,
    TM_Find,
    TM_FindByIndex,
    TM_Read,
    TM_RecalculateValidationData,
    TM_ReleaseFile,
    TM_Rename,
    TM_Rollback,
    TM_SetAll,
    TM_ValidateData,
    TM_Write,
};

// One counter is shared by every CTallyCtrl frame. Together with captionFormat, the tests expect
// the second live control to draw "Totals2".
InstanceCounter g_instances;

// A fresh spec is built for each control. The frame looks devices up under this class name, and it
// will not open a service that lacks any name in methods; the tests check this by omitting
// "RollBack", "Write", "RecalculateValidationData" and "DirectIO" in turn.
ControlSpec TallySpec() {
    ControlSpec spec;
    spec.classCode = kClassHardTotals;
    spec.deviceClass = "HardTotals";
    spec.captionFormat = "Totals%ld";
    // "Rollback" resolves to a service's "RollBack": names match without regard to case.
    spec.methods = {
        "DirectIO",    "BeginTrans", "ClaimFile",   "CommitTrans", "Create",
        "Delete",      "Find",       "FindByIndex", "Read",        "RecalculateValidationData",
        "ReleaseFile", "Rename",     "Rollback",    "SetAll",      "ValidateData",
        "Write"};
    spec.description =
        std::string(ResourceString(kTallyIdsName)) + ", " + ResourceString(kTallyIdsCopyright);
    // These are ids 1 and 2 of _DTallyEvents in tally.h, which the frame fires with when the
    // service raises DirectIO and status update events.
    spec.directIOEvent = kTallyDirectIOEvent;
    spec.statusUpdateEvent = kTallyStatusUpdateEvent;
    // The class has no data, error or output-complete events.
    spec.dataEvent = spec.errorEvent = spec.outputCompleteEvent = plat::DISPID_UNKNOWN;
    return spec;
}

// Only the HardTotals properties and file methods are defined here. Open, Claim, CheckHealth, the
// SO callbacks and the common properties all come from CControlFrame.
class CTallyCtrl : public CControlFrame {
  public:
    CTallyCtrl() : CControlFrame(TallySpec(), g_instances) {}

    // Dispatch ids are positions: properties 1..24, methods 25..48, in this order.
    static void Describe(plat::DispatchMap<CTallyCtrl>& m) {
        // Only BinaryConversion, DeviceEnabled, FreezeEvents and PowerNotify get setters; a Put on
        // any other property is refused with CTL_E_SETNOTSUPPORTED. Moving or inserting an entry
        // shifts the id of every member after it, which the dispatch id test catches.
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
            .Property("CapErrorDetection", &CTallyCtrl::GetCapErrorDetection)
            .Property("CapSingleFile", &CTallyCtrl::GetCapSingleFile)
            .Property("CapTransactions", &CTallyCtrl::GetCapTransactions)
            .Property("FreeData", &CTallyCtrl::GetFreeData)
            .Property("TotalsSize", &CTallyCtrl::GetTotalsSize)
            .Property("NumberOfFiles", &CTallyCtrl::GetNumberOfFiles)
            .Property("TransactionInProgress", &CTallyCtrl::GetTransactionInProgress)
            .Property("CapPowerReporting", &CControlFrame::GetCapPowerReporting)
            .Property("PowerNotify", &CControlFrame::GetPowerNotify, &CControlFrame::SetPowerNotify)
            .Property("PowerState", &CControlFrame::GetPowerState);
        // Methods continue numbering after the 24 properties, so Open is 25 and SOStatusUpdate is
        // 48.
        m.Method("Open", &CControlFrame::Open)
            .Method("Close", &CControlFrame::Close)
            .Method("Claim", &CControlFrame::Claim)
            .Method("Release", &CControlFrame::ReleaseDevice)
            .Method("CheckHealth", &CControlFrame::CheckHealth)
            .Method("DirectIO", &CControlFrame::DirectIO)
            .Method("ClaimFile", &CTallyCtrl::ClaimFile)
            .Method("ReleaseFile", &CTallyCtrl::ReleaseFile)
            .Method("Read", &CTallyCtrl::Read)
            .Method("Write", &CTallyCtrl::Write)
            .Method("SetAll", &CTallyCtrl::SetAll)
            .Method("ValidateData", &CTallyCtrl::ValidateData)
            .Method("RecalculateValidationData", &CTallyCtrl::RecalculateValidationData)
            .Method("Create", &CTallyCtrl::Create)
            .Method("Find", &CTallyCtrl::Find)
            .Method("FindByIndex", &CTallyCtrl::FindByIndex)
            .Method("Delete", &CTallyCtrl::Delete)
            .Method("Rename", &CTallyCtrl::Rename)
            .Method("BeginTrans", &CTallyCtrl::BeginTrans)
            .Method("CommitTrans", &CTallyCtrl::CommitTrans)
            .Method("Rollback", &CTallyCtrl::Rollback)
            .Method("SODirectIO", &CControlFrame::SODirectIO)
            .Method("SOProcessID", &CControlFrame::SOProcessID)
            .Method("SOStatusUpdate", &CControlFrame::SOStatusUpdate);
        // The hooks are registered after the 48 numbered members, so they do not disturb the
        // positional ids.
        DescribeContainerHooks(m);
    }

    // --- Class properties: the service's values, 0 while closed ---
    LONG GetCapErrorDetection() { return ServiceNumber(PIDXTot_CapErrorDetection); }
    // Each getter reads one PIDXTot_ index from the service; a wrong index would silently show
    // another property's value. None of these properties has a setter in Describe.
    LONG GetCapSingleFile() { return ServiceNumber(PIDXTot_CapSingleFile); }
    LONG GetCapTransactions() { return ServiceNumber(PIDXTot_CapTransactions); }
    LONG GetFreeData() { return ServiceNumber(PIDXTot_FreeData); }
    LONG GetTotalsSize() { return ServiceNumber(PIDXTot_TotalsSize); }
    LONG GetNumberOfFiles() { return ServiceNumber(PIDXTot_NumberOfFiles); }
    LONG GetTransactionInProgress() { return ServiceNumber(PIDXTot_TransactionInProgress); }

    // --- File methods: forwarded unchanged; 101 while closed, arguments untouched ---
    LONG ClaimFile(LONG file, LONG timeout) { return ForwardMethod(TM_ClaimFile, {file, timeout}); }
    // Every forwarder returns the service's result code. On failure the ResultCode and
    // ResultCodeExtended properties show what the service reported.
    LONG ReleaseFile(LONG file) { return ForwardMethod(TM_ReleaseFile, {file}); }
    // The service writes the data into the caller's own string.
    LONG Read(LONG file, std::string* data, LONG offset, LONG count) {
        // Because data is passed as a pointer, the service replaces the caller's string. Zero
        // bytes inside it survive, and the old contents are discarded.
        return ForwardMethod(TM_Read, {file, data, offset, count});
    }
    // The string is passed whole while count travels separately, so the two may disagree and the
    // service decides what to use.
    LONG Write(LONG file, const std::string& data, LONG offset, LONG count) {
        return ForwardMethod(TM_Write, {file, data, offset, count});
    }
    // value is the byte written over the whole file; 0x2A reads back as "**".
    LONG SetAll(LONG file, LONG value) { return ForwardMethod(TM_SetAll, {file, value}); }
    LONG ValidateData(LONG file) { return ForwardMethod(TM_ValidateData, {file}); }
    LONG RecalculateValidationData(LONG file) {
        return ForwardMethod(TM_RecalculateValidationData, {file});
    }
    // ErrorDetection is a BOOL: passed on as the number the caller gave.
    LONG Create(const std::string& name, LONG* file, LONG size, LONG errorDetection) {
        // file is an out argument: in the test service the first file created gets handle 1 and
        // the next gets 2.
        return ForwardMethod(TM_Create, {name, file, size, errorDetection});
    }
    LONG Find(const std::string& name, LONG* file, LONG* size) {
        // Both file and size are filled in; finding "tax" gives handle 2 and size 50.
        return ForwardMethod(TM_Find, {name, file, size});
    }
    LONG FindByIndex(LONG index, std::string* name) {
        // index counts from 0, so index 0 names the first file created ("sales" in the test).
        return ForwardMethod(TM_FindByIndex, {index, name});
    }
    // Delete takes a name while Rename takes a handle plus the new name; the service sees them in
    // exactly that form.
    LONG Delete(const std::string& name) { return ForwardMethod(TM_Delete, {name}); }
    LONG Rename(LONG file, const std::string& name) {
        return ForwardMethod(TM_Rename, {file, name});
    }
    // The transaction methods have no arguments. TransactionInProgress reads 1 after BeginTrans
    // and 0 after Rollback.
    LONG BeginTrans() { return ForwardMethod(TM_BeginTrans, {}); }
    LONG CommitTrans() { return ForwardMethod(TM_CommitTrans, {}); }
    // The test service logs this call as "RollBack()", the service's own spelling.
    LONG Rollback() { return ForwardMethod(TM_Rollback, {}); }

    KAVRO_DISPATCH_TABLE(CTallyCtrl)
};

// The module is built once, on first use, as a function-local static. Each object request runs the
// lambda and gets a new CTallyCtrl. The final string is the property page's Text.
plat::ComModule& Module() {
    static plat::ComModule module = MakeControlModule(
        {kTallyProgId, kTallyClsid, ResourceString(kTallyIdsName), kTallyTypeLib, kTallyTypeLibHelp,
         kTallyPageProgId, kTallyPageClsid, ResourceString(kTallyIdsPageCaption),
         ResourceString(kTallyIdsPageTitle), "Not avaliable for now."},
        []() -> IDispatch* { return new CTallyCtrl; });
    return module;
}

}  // namespace

// The exported server entry points all work through the same Module() instance.
KAVRO_SERVER_EXPORTS(Module())
