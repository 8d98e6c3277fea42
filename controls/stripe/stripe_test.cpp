// The MSR control driven as an application drives it, against the test MSR service: its
// dispatch ids, every property forwarded to its own PIDX (from one table), the
// ParseDecodeData alias, the version gates, events with the class's ids, its resources
// and registration, and posctl on top.
#include "controls/stripe/stripe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "include/opos.h"
#include "include/opos_msr.h"
#include "platform/automation/classes.h"
#include "platform/ui/ui.h"
#include "posframe/control_support.h"
#include "posframe/event_queue.h"
#include "tests/support/control_app.h"
#include "tests/support/programs.h"
#include "tests/support/testenv.h"
#include "tests/testso/testso_client.h"

namespace {

using plat::DispParams;
using plat::Variant;

// Device M carries the Description read back as ServiceObjectDescription. V1001 to V1003 each
// register their own Version for the gate test. HardTotals\M shares the device name M under
// another class, and the open log shows the service opened as MSR.
const char kEntries[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\MSR\M]
@="KavroTest.MsrSO"
"Description"="Test MSR"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\MSR\V1001]
@="KavroTest.MsrSO"
"Version"=dword:000f4628

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\MSR\V1002]
@="KavroTest.MsrSO"
"Version"=dword:000f4a10

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\MSR\V1003]
@="KavroTest.MsrSO"
"Version"=dword:000f4df8

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\M]
@="KavroTest.MsrSO"
)";

// Listed in the order of their ids in stripe.h, 1 to 4.
const std::vector<std::string> kStripeEvents = {"DataEvent", "DirectIOEvent", "ErrorEvent",
                                                "StatusUpdateEvent"};

using testso::CallLog;
using testso::TestSO;

class StripeApp : public testapp::ControlApp {
  public:
    StripeApp() : ControlApp(kStripeProgId, kStripeEvents) {}
};

class Stripe : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both libraries must be registered before any control or service can be created, and the
        // device entries are imported after them.
        ASSERT_EQ(testenv::Register("Stripe"), S_OK);
        ASSERT_EQ(testenv::Register("kavro_testso"), S_OK);
        reg.Import(kEntries);
    }
    void TearDown() override {
        // Only when the test service library has been loaded; tests that never open a service
        // leave it alone.
        if (TestSO::Lib()) TestSO::Forget();
    }
    void Omit(const std::string& names) {
        // Each call rewrites the same Omit value, so only the names given last are left out of the
        // test service.
        reg.Import(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\TestSO]\n\"Omit\"=\"" +
            names + "\"\n");
    }
    testenv::Registry reg;
};

// The class's own properties and the gated common ones: DISPID, name, PIDX, whether the
// control writes it, the service version it needs.
enum Kind { kNumber, kString };
// One row per property that the tests drive one by one.
struct Prop {
    // Its dispatch id, which must equal its position in the members list of
    // DispatchIdsAreThoseOfTheInterface.
    DISPID id;
    const char* name;
    LONG pidx;
    Kind kind;
    bool writable;
    // The service version the property needs; 0 means ungated, and VersionGatesHoldOldServicesBack
    // skips the row.
    LONG gate;
};
// Covers the class's own properties and the gated common ones, not every member, so the loops
// below touch only these.
const Prop kProps[] = {
    {1, "AutoDisable", PIDX_AutoDisable, kNumber, true, 1002000},
    {2, "BinaryConversion", PIDX_BinaryConversion, kNumber, true, 1002000},
    {5, "DataCount", PIDX_DataCount, kNumber, false, 1002000},
    {18, "CapISO", PIDXMsr_CapISO, kNumber, false, 0},
    {19, "CapJISOne", PIDXMsr_CapJISOne, kNumber, false, 0},
    {20, "CapJISTwo", PIDXMsr_CapJISTwo, kNumber, false, 0},
    {21, "TracksToRead", PIDXMsr_TracksToRead, kNumber, true, 0},
    {22, "DecodeData", PIDXMsr_DecodeData, kNumber, true, 0},
    {23, "ParseDecodedData", PIDXMsr_ParseDecodeData, kNumber, true, 0},
    {24, "ErrorReportingType", PIDXMsr_ErrorReportingType, kNumber, true, 1002000},
    {25, "Track1Data", PIDXMsr_Track1Data, kString, false, 0},
    {26, "Track2Data", PIDXMsr_Track2Data, kString, false, 0},
    {27, "Track3Data", PIDXMsr_Track3Data, kString, false, 0},
    {28, "AccountNumber", PIDXMsr_AccountNumber, kString, false, 0},
    {29, "ExpirationDate", PIDXMsr_ExpirationDate, kString, false, 0},
    {30, "Title", PIDXMsr_Title, kString, false, 0},
    {31, "FirstName", PIDXMsr_FirstName, kString, false, 0},
    {32, "MiddleInitial", PIDXMsr_MiddleInitial, kString, false, 0},
    {33, "Surname", PIDXMsr_Surname, kString, false, 0},
    {34, "Suffix", PIDXMsr_Suffix, kString, false, 0},
    {35, "ServiceCode", PIDXMsr_ServiceCode, kString, false, 0},
    {36, "Track1DiscretionaryData", PIDXMsr_Track1DiscretionaryData, kString, false, 0},
    {37, "Track2DiscretionaryData", PIDXMsr_Track2DiscretionaryData, kString, false, 0},
    {38, "ParseDecodeData", PIDXMsr_ParseDecodeData, kNumber, true, 0},
    {39, "CapPowerReporting", PIDX_CapPowerReporting, kNumber, false, 1003000},
    {40, "PowerNotify", PIDX_PowerNotify, kNumber, true, 1003000},
    {41, "PowerState", PIDX_PowerState, kNumber, false, 1003000},
};

TEST_F(Stripe, DispatchIdsAreThoseOfTheInterface) {
    // The index of each name plus one is its dispatch id, so this list fixes the order of
    // Describe; a reordered binding fails here with the name printed.
    const char* const members[] = {"AutoDisable",
                                   "BinaryConversion",
                                   "CheckHealthText",
                                   "Claimed",
                                   "DataCount",
                                   "DataEventEnabled",
                                   "DeviceEnabled",
                                   "FreezeEvents",
                                   "ResultCode",
                                   "ResultCodeExtended",
                                   "State",
                                   "ControlObjectDescription",
                                   "ControlObjectVersion",
                                   "ServiceObjectDescription",
                                   "ServiceObjectVersion",
                                   "DeviceDescription",
                                   "DeviceName",
                                   "CapISO",
                                   "CapJISOne",
                                   "CapJISTwo",
                                   "TracksToRead",
                                   "DecodeData",
                                   "ParseDecodedData",
                                   "ErrorReportingType",
                                   "Track1Data",
                                   "Track2Data",
                                   "Track3Data",
                                   "AccountNumber",
                                   "ExpirationDate",
                                   "Title",
                                   "FirstName",
                                   "MiddleInitial",
                                   "Surname",
                                   "Suffix",
                                   "ServiceCode",
                                   "Track1DiscretionaryData",
                                   "Track2DiscretionaryData",
                                   "ParseDecodeData",
                                   "CapPowerReporting",
                                   "PowerNotify",
                                   "PowerState",
                                   "Open",
                                   "Close",
                                   "Claim",
                                   "Release",
                                   "CheckHealth",
                                   "ClearInput",
                                   "DirectIO",
                                   "SOData",
                                   "SODirectIO",
                                   "SOError",
                                   "SOProcessID",
                                   "SOStatusUpdate"};
    StripeApp app;
    for (size_t i = 0; i < std::size(members); ++i) {
        DISPID id = 0;
        EXPECT_EQ(app.ctrl.GetId(members[i], &id), S_OK) << members[i];
        EXPECT_EQ(id, static_cast<DISPID>(i + 1)) << members[i];
    }
    // Cross-checks the ids written in kProps against the names, so a mistake in the table shows up
    // here rather than as wrong later results.
    for (const Prop& p : kProps) {
        DISPID id = 0;
        EXPECT_EQ(app.ctrl.GetId(p.name, &id), S_OK) << p.name;
        EXPECT_EQ(id, p.id) << p.name;
    }
    DISPID id = 0;
    EXPECT_EQ(app.ctrl.GetId("AboutBox", &id), S_OK);
    EXPECT_EQ(id, plat::DISPID_ABOUTBOX);
    // SOOutputComplete is absent because the spec has no output-complete event; OutputID is absent
    // as well.
    for (const char* absent : {"SOOutputComplete", "OutputID"})
        EXPECT_EQ(app.ctrl.GetId(absent, &id), DISP_E_UNKNOWNNAME) << absent;
}

TEST_F(Stripe, ClosedControlAnswersItself) {
    StripeApp app;
    // Before Open the control answers from its own state: ResultCode and State say closed, and the
    // version and description are its own.
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_CLOSED);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
    EXPECT_EQ(app.Number("ControlObjectVersion"), 1003001);
    EXPECT_EQ(app.String("ControlObjectDescription"),
              "KAVRO OPOS MSR OLE Control, Copyright (C) Kavro. All rights reserved.");
    // Every class property reads 0 if a number and "[Error]" if a string while closed.
    for (const Prop& p : kProps) {
        if (p.kind == kNumber)
            EXPECT_EQ(app.Number(p.name), 0) << p.name;
        else
            EXPECT_EQ(app.String(p.name), "[Error]") << p.name;
    }
    // Preset so the checks after the loop can see that a refused DirectIO writes nothing back into
    // its by-reference arguments.
    int32_t data = 5;
    std::string text = "keep";
    for (auto [method, args] : {std::pair<const char*, DispParams>{"ClearInput", {}},
                                {"Claim", {0}},
                                {"Release", {}},
                                {"CheckHealth", {1}},
                                {"DirectIO", {1, &data, &text}}}) {
        // Each method is refused with OPOS_E_CLOSED, and ResultCode keeps that refusal.
        EXPECT_EQ(app.Call(method, args), OPOS_E_CLOSED) << method;
        EXPECT_EQ(app.Number("ResultCode"), OPOS_E_CLOSED) << method;
    }
    EXPECT_EQ(data, 5);
    EXPECT_EQ(text, "keep");
    // None of these calls creates a service object.
    EXPECT_FALSE(TestSO::Last()) << "no service was ever created";
}

TEST_F(Stripe, OpenNeedsClearInputAndDirectIO) {
    {
        StripeApp app;
        CallLog log;
        ASSERT_EQ(app.Call("Open", {"M"}), OPOS_SUCCESS);
        // The first 16 characters of the log are "OpenService(MSR,", so the service is opened for
        // the MSR class.
        EXPECT_EQ(log.Since().substr(0, 16), "OpenService(MSR,");
        EXPECT_EQ(app.String("ServiceObjectDescription"), "Test MSR");
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    }
    for (const char* missing : {"ClearInput", "DirectIO"}) {
        // One name missing at a time: ClearInput first, then DirectIO.
        Omit(missing);
        StripeApp app;
        EXPECT_EQ(app.Call("Open", {"M"}), OPOS_E_NOSERVICE) << missing;
        EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED) << missing;
    }
}

// Every class property reads the service's value at its own PIDX; a writable one reaches
// the service at that PIDX, a read-only one is refused by the control.
TEST_F(Stripe, PropertiesForwardToTheirPidx) {
    StripeApp app;
    CallLog log;
    ASSERT_EQ(app.Call("Open", {"V1003"}), OPOS_SUCCESS);
    // Incremented before each row, so every property gets a distinct value: AutoDisable reads 101
    // and its write sends 1101.
    LONG value = 100;
    for (const Prop& p : kProps) {
        SCOPED_TRACE(p.name);
        ++value;
        if (p.kind == kString) {
            // The text ends in a NUL byte and a 0xff byte, so a string cut at the NUL or changed
            // at the high byte fails the comparison.
            const std::string text = std::string(p.name) + std::string("\0\xff", 2);
            TestSO::String(p.pidx, text);
            EXPECT_EQ(app.String(p.name), text);
        } else {
            TestSO::Number(p.pidx, value);
            EXPECT_EQ(app.Number(p.name), value);
        }
        // Drains the log, so the next Since holds only what the write caused.
        log.Since();
        if (!p.writable) {
            // A read-only property is refused by the control itself, and the empty log shows the
            // service was never called.
            EXPECT_EQ(app.Put(p.name, 1), CTL_E_SETNOTSUPPORTED);
            EXPECT_EQ(log.Since(), "");
            continue;
        }
        // The result is not checked here; only the log shows whether the write reached the PIDX.
        app.Put(p.name, Variant(static_cast<int32_t>(value + 1000)));
        EXPECT_EQ(log.Since(), "SetPropertyNumber(" + std::to_string(p.pidx) + "," +
                                   std::to_string(value + 1000) + ")\n");
    }
    // The service's refusal comes back as its result.
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_E_NOTCLAIMED);
    ASSERT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Set("DataEventEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("DataEventEnabled"), 1);
    // The service's extended code comes back alongside OPOS_E_ILLEGAL.
    EXPECT_EQ(app.Set("BinaryConversion", 9), std::make_pair(OPOS_E_ILLEGAL, 300001));
}

TEST_F(Stripe, ParseDecodedDataAndParseDecodeDataAreOneProperty) {
    StripeApp app;
    CallLog log;
    ASSERT_EQ(app.Call("Open", {"M"}), OPOS_SUCCESS);
    log.Since();
    // Alternates 0, 1, 0 so each write changes the value the other name must read back.
    for (auto [write, value] : {std::pair{"ParseDecodeData", 0}, std::pair{"ParseDecodedData", 1},
                                std::pair{"ParseDecodeData", 0}}) {
        app.Put(write, value);
        // Both names write to the one PIDX, 7002 in the log.
        EXPECT_EQ(log.Since(), "SetPropertyNumber(7002," + std::to_string(value) + ")\n");
        EXPECT_EQ(app.Number("ParseDecodeData"), value) << write;
        EXPECT_EQ(app.Number("ParseDecodedData"), value) << write;
    }
    // By id as well.
    Variant v;
    DispParams none;
    // Reading by id 38 gives the 0 written last, showing the alias is bound by id as well as by
    // name.
    ASSERT_EQ(app.ctrl.Invoke(38, plat::DISPATCH_PROPERTYGET, none, &v), S_OK);
    int32_t n = -1;
    v.ToLong(&n);
    EXPECT_EQ(n, 0);
}

TEST_F(Stripe, VersionGatesHoldOldServicesBack) {
    for (const char* device : {"V1001", "V1002", "V1003"}) {
        SCOPED_TRACE(device);
        StripeApp app;
        CallLog log;
        ASSERT_EQ(app.Call("Open", {device}), OPOS_SUCCESS);
        // Each V device reports its own version, and the gates compare it with each row's gate
        // value.
        const LONG version = app.Number("ServiceObjectVersion");
        for (const Prop& p : kProps) {
            if (p.gate == 0) continue;
            SCOPED_TRACE(p.name);
            // The service holds 1, so a read of 0 can only mean the control held the property
            // back.
            TestSO::Number(p.pidx, 1);
            const bool open = version >= p.gate;
            EXPECT_EQ(app.Number(p.name), open ? 1 : 0);
            if (!p.writable) continue;
            log.Since();
            auto [rc, rcx] = app.Set(p.name, 0);
            if (open) {
                EXPECT_EQ(rc, OPOS_SUCCESS);
                EXPECT_EQ(log.Since(), "SetPropertyNumber(" + std::to_string(p.pidx) + ",0)\n");
            } else {
                // A gated write below the version returns OPOS_E_NOSERVICE with extended code
                // 10100 and never calls the service.
                EXPECT_EQ(rc, OPOS_E_NOSERVICE);
                EXPECT_EQ(rcx, 10100);
                EXPECT_EQ(log.Since(), "") << "the service is not called";
            }
        }
        // The next method clears the held result.
        EXPECT_EQ(app.Call("CheckHealth", {1}), OPOS_SUCCESS);
        EXPECT_EQ(app.Number("ResultCode"), OPOS_SUCCESS);
    }
}

TEST_F(Stripe, MethodsForwardToTheService) {
    StripeApp app;
    CallLog log;
    ASSERT_EQ(app.Call("Open", {"M"}), OPOS_SUCCESS);
    log.Since();
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("ClearInput"), OPOS_SUCCESS);
    int32_t n = 21;
    std::string s = "x";
    // The number and string are passed by reference and come back as the service changed them, 21
    // to 42 and "x" to "x!".
    EXPECT_EQ(app.Call("DirectIO", {2, &n, &s}), OPOS_SUCCESS);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(s, "x!");
    EXPECT_EQ(app.Call("CheckHealth", {1}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Successful");
    EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    // The second Release is still passed on, as the log shows, and the service's refusal and
    // extended code 10014 come back.
    EXPECT_EQ(app.Call("Release"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), 10014);
    EXPECT_EQ(log.Since(),
              "Claim(1000)\nClearInput()\nDirectIO(2)\nCheckHealth(1)\nRelease()\nRelease()\n");
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

TEST_F(Stripe, EventsFireWithTheClassIds) {
    StripeApp app;
    ASSERT_EQ(app.Call("Open", {"M"}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DataEventEnabled", 1).first, OPOS_SUCCESS);

    // Drives the service object the control created directly, so RaiseEvent fires through the
    // control's event path as a real service would.
    plat::DispatchDriver so(TestSO::Last().get());
    Variant r;
    for (DispParams a :
         {DispParams{EVT_DATA, 38 + 256 * 18, 0, 0, 0, std::string()},
          DispParams{EVT_ERROR, OPOS_E_EXTENDED, 80012, OPOS_EL_INPUT, 0, std::string()},
          DispParams{EVT_STATUSUPDATE, 2001, 0, 0, 0, std::string()}}) {
        ASSERT_EQ(so.Call("RaiseEvent", a, &r), S_OK);
        // Waits for one more event after each raise, so the three arrive in the order raised.
        ASSERT_TRUE(app.PumpFor(app.Received() + 1));
    }
    int32_t number = 7;
    std::string io = "io";
    ASSERT_EQ(app.Call("DirectIO", {1, &number, &io}), OPOS_SUCCESS);  // queues DirectIOEvent
    // Four events in all: the three raised and the one DirectIO queued.
    ASSERT_TRUE(app.PumpFor(4));
    EXPECT_EQ(app.At(0).name, "DataEvent");
    EXPECT_EQ(app.At(0).a, 38 + 256 * 18);
    EXPECT_EQ(app.At(1).name, "ErrorEvent");
    EXPECT_EQ(app.At(1).a, OPOS_E_EXTENDED);
    EXPECT_EQ(app.At(1).b, 80012);
    EXPECT_EQ(app.At(2).name, "StatusUpdateEvent");
    EXPECT_EQ(app.At(2).a, 2001);
    EXPECT_EQ(app.At(3).name, "DirectIOEvent");
    EXPECT_EQ(app.At(3).a, 7);
    // The service runs in this process, so SOProcessID matches the current process id.
    EXPECT_EQ(app.Call("SOProcessID"), static_cast<LONG>(GetCurrentProcessId()));
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

TEST_F(Stripe, ResourcesCaptionAboutBoxAndPropertyPage) {
    StripeApp first, second;
    DispParams none;
    Variant r;
    // Only the second control is drawn; its caption carries its instance number from
    // captionFormat.
    ASSERT_EQ(second.ctrl.Invoke(kDispOleDraw, plat::DISPATCH_METHOD, none, &r), S_OK);
    EXPECT_EQ(LastDrawnCaption(), "MSR2");

    plat::ScriptedUi ui;
    // The scripted UI records the dialog instead of showing it, and is removed right after so
    // later code does not use it.
    plat::SetOperatorUi(&ui);
    ASSERT_EQ(first.ctrl.Call("AboutBox", none, &r), S_OK);
    plat::SetOperatorUi(nullptr);
    ASSERT_EQ(ui.count(), 1u);
    EXPECT_EQ(ui.shown()[0].caption, "About KAVRO OPOS MSR OLE Control");
    EXPECT_EQ(ui.shown()[0].text,
              "KAVRO OPOS MSR OLE Control, Version 1.3.1\n"
              "Copyright (C) Kavro. All rights reserved.");

    plat::ComPtr<> page;
    // The property page is a separate object created by its own ProgID, and it exposes the
    // caption, title and text given to MakeControlModule.
    ASSERT_EQ(plat::CreateObject(kStripePageProgId, page.put()), S_OK);
    plat::DispatchDriver p(page.get());
    for (auto [prop, text] :
         {std::pair{"Caption", "Stripe Property Page"}, std::pair{"Title", "General"},
          std::pair{"Text", "Not available for now."}}) {
        Variant v;
        ASSERT_EQ(p.GetProperty(prop, &v), S_OK) << prop;
        EXPECT_EQ(*v.GetString(), text) << prop;
    }
}

TEST_F(Stripe, RegistrationWritesTheControlAndItsTypeLibrary) {
    std::string clsid, path, type, lib, libText, pageClsid;
    // Follows the registration chain: ProgID to CLSID, then the CLSID's server path, name, Control
    // key and type library, then the library's 1.0 help string and the page's ProgID.
    EXPECT_EQ(plat::reg::GetString("HKEY_CLASSES_ROOT\\OPOS.MSR\\CLSID", "", &clsid),
              ERROR_SUCCESS);
    EXPECT_EQ(clsid, kStripeClsid);
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
    EXPECT_EQ(plat::reg::GetString(key + "\\InprocServer32", "", &path), ERROR_SUCCESS);
    EXPECT_NE(path.find("libStripe.so"), std::string::npos);
    EXPECT_EQ(plat::reg::GetString(key, "", &type), ERROR_SUCCESS);
    EXPECT_EQ(type, "KAVRO OPOS MSR OLE Control");
    EXPECT_TRUE(plat::reg::KeyExists(key + "\\Control"));
    EXPECT_EQ(plat::reg::GetString(key + "\\TypeLib", "", &lib), ERROR_SUCCESS);
    EXPECT_EQ(lib, kStripeTypeLib);
    EXPECT_EQ(plat::reg::GetString("HKEY_CLASSES_ROOT\\TypeLib\\" + lib + "\\1.0", "", &libText),
              ERROR_SUCCESS);
    EXPECT_EQ(libText, "KAVRO OPOS MSR Control 1.3");
    EXPECT_EQ(
        plat::reg::GetString("HKEY_CLASSES_ROOT\\Stripe.StripePropPage.1\\CLSID", "", &pageClsid),
        ERROR_SUCCESS);
    EXPECT_EQ(pageClsid, kStripePageClsid);
}

// posctl opens the class by name and names the control's events by its own interface:
// StatusUpdateEvent is id 4 here.
TEST_F(Stripe, PosctlDrivesTheControl) {
    // The registry file is passed to the child program so that it sees the same registered
    // libraries and devices as this test.
    testenv::Programs programs("stripe-posctl", reg.dir() / "registry.reg");
    auto out =
        programs.Run("posctl", {"--numbers", "-e", "open MSR M", "-e", "claim 0", "-e",
                                "set DeviceEnabled 1", "-e", "get TracksToRead", "-e",
                                "call SOStatusUpdate 2001", "-e", "wait StatusUpdateEvent", "-e",
                                "call SOData 4646", "-e", "wait DataEvent", "-e", "close"});
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.status, 0);
    // With --numbers results show as bare numbers. Each event line comes before its SO call's
    // result line, because the event is delivered while the call is still running.
    EXPECT_EQ(out.out,
              "open M: 0\n"
              "claim: 0 0\n"
              "DeviceEnabled <- 1: 0 0\n"
              "TracksToRead = 7\n"
              "event StatusUpdateEvent 2001\n"
              "SOStatusUpdate: 0 0\n"
              "event DataEvent 4646\n"
              "SOData: 0 0\n"
              "close: 0\n");
}

}  // namespace
