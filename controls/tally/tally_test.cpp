// The hard totals control driven as an application drives it, against the test totals
// service: its dispatch ids, forwarding with arguments and results, byte strings with 00
// bytes both ways, the version gates, the frame's state rules, events, its resources and
// registration, and posctl on top.
#include "controls/tally/tally.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "include/opos.h"
#include "include/opos_tot.h"
#include "platform/automation/classes.h"
#include "platform/ui/ui.h"
#include "posframe/control_support.h"
#include "posframe/event_queue.h"
#include "posframe/reginfo.h"
#include "tests/support/control_app.h"
#include "tests/support/programs.h"
#include "tests/support/testenv.h"
#include "tests/testso/testso_client.h"

namespace {

using plat::DispParams;
using plat::Variant;

// T carries a description, and Small sets TotalsSize to 0x12c (300). The three V entries hold
// Version 1001000, 1002000 and 1003000 for the version gate test. The last entry registers the
// same service under the POSPrinter class.
const char kEntries[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\T]
@="KavroTest.TotalsSO"
"Description"="Test totals"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\Small]
@="KavroTest.TotalsSO"
"TotalsSize"=dword:0000012c
"Caps"=dword:00000002

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\V1001]
@="KavroTest.TotalsSO"
"Version"=dword:000f4628

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\V1002]
@="KavroTest.TotalsSO"
"Version"=dword:000f4a10

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\HardTotals\V1003]
@="KavroTest.TotalsSO"
"Version"=dword:000f4df8

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\T]
@="KavroTest.TotalsSO"
)";

// These are the two events the control declares, in the order of their ids in tally.h.
const std::vector<std::string> kTallyEvents = {"DirectIOEvent", "StatusUpdateEvent"};

using testso::CallLog;
using testso::TestSO;

class TallyApp : public testapp::ControlApp {
  public:
    TallyApp() : ControlApp(kTallyProgId, kTallyEvents) {}
};

class Tally : public ::testing::Test {
  protected:
    // The control library and the test service are registered, then the device entries are
    // imported, so every test starts from the same devices.
    void SetUp() override {
        ASSERT_EQ(testenv::Register("Tally"), S_OK);
        ASSERT_EQ(testenv::Register("kavro_testso"), S_OK);
        reg.Import(kEntries);
    }
    void TearDown() override {
        // Forget is called only when the test service library was loaded, because tests that never
        // open a device have nothing to reset.
        if (TestSO::Lib()) TestSO::Forget();
    }
    // This writes an Omit value for the test service listing the method names it should leave out,
    // so that Open can be shown refusing a service that lacks one.
    void Omit(const std::string& names) {
        reg.Import(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\TestSO]\n\"Omit\"=\"" +
            names + "\"\n");
    }
    testenv::Registry reg;
};

TEST_F(Tally, DispatchIdsAreThoseOfTheInterface) {
    const char* const members[] = {"BinaryConversion",
                                   "CheckHealthText",
                                   "Claimed",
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
                                   "CapErrorDetection",
                                   "CapSingleFile",
                                   "CapTransactions",
                                   "FreeData",
                                   "TotalsSize",
                                   "NumberOfFiles",
                                   "TransactionInProgress",
                                   "CapPowerReporting",
                                   "PowerNotify",
                                   "PowerState",
                                   "Open",
                                   "Close",
                                   "Claim",
                                   "Release",
                                   "CheckHealth",
                                   "DirectIO",
                                   "ClaimFile",
                                   "ReleaseFile",
                                   "Read",
                                   "Write",
                                   "SetAll",
                                   "ValidateData",
                                   "RecalculateValidationData",
                                   "Create",
                                   "Find",
                                   "FindByIndex",
                                   "Delete",
                                   "Rename",
                                   "BeginTrans",
                                   "CommitTrans",
                                   "Rollback",
                                   "SODirectIO",
                                   "SOProcessID",
                                   "SOStatusUpdate"};
    TallyApp app;
    // Ids are expected to be positions plus one; for example "Open", at index 24, must have id 25.
    for (size_t i = 0; i < std::size(members); ++i) {
        DISPID id = 0;
        EXPECT_EQ(app.ctrl.GetId(members[i], &id), S_OK) << members[i];
        EXPECT_EQ(id, static_cast<DISPID>(i + 1)) << members[i];
    }
    DISPID id = 0;
    // AboutBox sits outside the numbered members, with the standard DISPID_ABOUTBOX.
    EXPECT_EQ(app.ctrl.GetId("AboutBox", &id), S_OK);
    EXPECT_EQ(id, plat::DISPID_ABOUTBOX);
    // The class has no data, error or output-complete events to take from a service.
    for (const char* absent : {"SOData", "SOError", "SOOutputComplete", "ClearInput"})
        EXPECT_EQ(app.ctrl.GetId(absent, &id), DISP_E_UNKNOWNNAME) << absent;
}

TEST_F(Tally, ClosedControlAnswersItselfAndLeavesArgumentsAlone) {
    TallyApp app;
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_CLOSED);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
    // The control's own version answers even while closed, with no service behind it.
    EXPECT_EQ(app.Number("ControlObjectVersion"), 1003001);
    EXPECT_EQ(app.String("ControlObjectDescription"),
              "KAVRO OPOS Hard Totals OLE Control, Copyright (C) Kavro. All rights reserved.");
    // While closed, the string properties answer "[Error]" and the numeric ones answer 0.
    for (const char* p :
         {"CheckHealthText", "DeviceDescription", "DeviceName", "ServiceObjectDescription"})
        EXPECT_EQ(app.String(p), "[Error]") << p;
    for (const char* p :
         {"Claimed", "CapErrorDetection", "FreeData", "TotalsSize", "NumberOfFiles",
          "TransactionInProgress", "BinaryConversion", "PowerState", "ServiceObjectVersion"})
        EXPECT_EQ(app.Number(p), 0) << p;

    // These sentinel values show whether any by-ref argument was written during a refused call.
    int32_t file = 77, size = 78;
    std::string text = "keep";
    struct Call {
        const char* method;
        DispParams args;
    } calls[] = {
        {"Create", {std::string("f"), &file, 10, true}},
        {"Find", {std::string("f"), &file, &size}},
        {"FindByIndex", {0, &text}},
        {"Read", {1, &text, 0, 2}},
        {"Write", {1, std::string("ab"), 0, 2}},
        {"Delete", {std::string("f")}},
        {"Rename", {1, std::string("g")}},
        {"ClaimFile", {1, 0}},
        {"ReleaseFile", {1}},
        {"SetAll", {1, 0}},
        {"ValidateData", {1}},
        {"RecalculateValidationData", {1}},
        {"BeginTrans", {}},
        {"CommitTrans", {}},
        {"Rollback", {}},
        {"Claim", {0}},
        {"DirectIO", {2, &size, &text}},
    };
    // Each refused call also sets ResultCode, not just its return value.
    for (Call& c : calls) {
        EXPECT_EQ(app.Call(c.method, c.args), OPOS_E_CLOSED) << c.method;
        EXPECT_EQ(app.Number("ResultCode"), OPOS_E_CLOSED) << c.method;
    }
    EXPECT_EQ(file, 77);
    EXPECT_EQ(size, 78);
    EXPECT_EQ(text, "keep");
    // None of the calls reached the service factory.
    EXPECT_FALSE(TestSO::Last()) << "no service was ever created";
}

TEST_F(Tally, OpenNeedsEveryTotalsMethodOfTheService) {
    {
        TallyApp app;
        CallLog log;
        ASSERT_EQ(app.Call("Open", {"T"}), OPOS_SUCCESS);
        // Only the first 24 characters are compared: "OpenService(HardTotals,T". The rest of the
        // logged line is left unchecked.
        EXPECT_EQ(log.Since().substr(0, 24), "OpenService(HardTotals,T");
        EXPECT_EQ(app.String("ServiceObjectDescription"), "Test totals");
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    }
    // The entry of another class is not found under HardTotals, and a service lacking one
    // method of the table cannot be opened ("RollBack" is the one "Rollback" finds).
    {
        TallyApp app;
        EXPECT_EQ(app.Call("Open", {"Missing"}), OPOS_E_NOEXIST);
    }
    // Each pass omits a single method. The open must fail with OPOS_E_NOSERVICE, and the control
    // must stay closed.
    for (const char* missing : {"RollBack", "Write", "RecalculateValidationData", "DirectIO"}) {
        Omit(missing);
        TallyApp app;
        EXPECT_EQ(app.Call("Open", {"T"}), OPOS_E_NOSERVICE) << missing;
        EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED) << missing;
    }
}

TEST_F(Tally, FileMethodsForwardTheirArgumentsAndResults) {
    TallyApp app;
    CallLog log;
    ASSERT_EQ(app.Call("Open", {"T"}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    // This call drains the Open and Claim entries, so the next comparison sees only the file
    // calls.
    log.Since();

    int32_t file = 0, other = 0, size = 0;
    ASSERT_EQ(app.Call("Create", {std::string("sales"), &file, 100, true}), OPOS_SUCCESS);
    EXPECT_EQ(file, 1);
    // The service logs the BOOL argument as TRUE or FALSE.
    EXPECT_EQ(log.Since(), "Create(\"sales\",100,TRUE)\n");
    ASSERT_EQ(app.Call("Create", {std::string("tax"), &other, 50, false}), OPOS_SUCCESS);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(log.Since(), "Create(\"tax\",50,FALSE)\n");

    ASSERT_EQ(app.Call("Find", {std::string("tax"), &file, &size}), OPOS_SUCCESS);
    EXPECT_EQ(file, 2);
    EXPECT_EQ(size, 50);
    std::string name;
    ASSERT_EQ(app.Call("FindByIndex", {0, &name}), OPOS_SUCCESS);
    EXPECT_EQ(name, "sales");
    EXPECT_EQ(app.Call("Rename", {2, std::string("vat")}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("ClaimFile", {2, 500}), OPOS_SUCCESS);
    // 0x2A reaches the service as 42. Reading 2 bytes at offset 48 covers the last two of the
    // file's 50 bytes, giving "**".
    EXPECT_EQ(app.Call("SetAll", {2, 0x2A}), OPOS_SUCCESS);
    std::string data;
    ASSERT_EQ(app.Call("Read", {2, &data, 48, 2}), OPOS_SUCCESS);
    EXPECT_EQ(data, "**");
    EXPECT_EQ(app.Call("ValidateData", {2}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("RecalculateValidationData", {2}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("ReleaseFile", {2}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Delete", {std::string("vat")}), OPOS_SUCCESS);
    EXPECT_EQ(log.Since(),
              "Find(\"tax\")\nFindByIndex(0)\nRename(2,\"vat\")\nClaimFile(2,500)\nSetAll(2,42)\n"
              "Read(2,48,2)\nValidateData(2)\nRecalculateValidationData(2)\nReleaseFile(2)\n"
              "Delete(\"vat\")\n");

    // The service's failures come back as they are, with its extended code.
    EXPECT_EQ(app.Call("Create", {std::string("sales"), &file, 1, false}), OPOS_E_EXISTS);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_EXISTS);
    // File T holds 1000 bytes in total, of which 150 are already used, so 5000 cannot fit. The
    // failure comes back as OPOS_E_EXTENDED with OPOS_EHT_NOROOM.
    EXPECT_EQ(app.Call("Create", {std::string("big"), &file, 5000, false}), OPOS_E_EXTENDED);
    EXPECT_EQ(app.Number("ResultCodeExtended"), OPOS_EHT_NOROOM);
    // "vat" was deleted above, so the lookup fails.
    EXPECT_EQ(app.Call("Find", {std::string("vat"), &file, &size}), OPOS_E_NOEXIST);
    // File 1 is 100 bytes long, and reading 2 bytes at offset 99 would run past its end.
    EXPECT_EQ(app.Call("Read", {1, &data, 99, 2}), OPOS_E_ILLEGAL);

    // The common methods too.
    int32_t n = 21;
    std::string s = "x";
    // With command 2, the test service doubles the number (21 becomes 42) and appends "!" to the
    // string. Both changes reach the caller through the by-ref arguments.
    EXPECT_EQ(app.Call("DirectIO", {2, &n, &s}), OPOS_SUCCESS);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(s, "x!");
    EXPECT_EQ(app.Call("CheckHealth", {1}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Successful");
    EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

TEST_F(Tally, BinaryDataSurvivesWriteAndReadUnchanged) {
    TallyApp app;
    CallLog log;
    ASSERT_EQ(app.Call("Open", {"T"}), OPOS_SUCCESS);
    std::string bytes;
    // The pattern holds every byte value from 0 to 255, followed by two more zero bytes, for 258
    // bytes in all.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += std::string("\0\0", 2);
    const int32_t count = static_cast<int32_t>(bytes.size());
    int32_t file = 0;
    // A 300-byte file holds 258 bytes written at offset 4, since 4 + 258 = 262.
    ASSERT_EQ(app.Call("Create", {std::string("bin"), &file, 300, false}), OPOS_SUCCESS);
    log.Since();
    ASSERT_EQ(app.Call("Write", {file, bytes, 4, count}), OPOS_SUCCESS);
    // The log shows the bytes escaped, which proves the leading zero byte reached the service.
    EXPECT_NE(log.Since().find("\\x00\\x01\\x02"), std::string::npos);

    std::string back = "old text";  // replaced by what the service read
    ASSERT_EQ(app.Call("Read", {file, &back, 4, count}), OPOS_SUCCESS);
    EXPECT_EQ(back, bytes);
    std::string head;
    ASSERT_EQ(app.Call("Read", {file, &head, 0, 6}), OPOS_SUCCESS);
    // Bytes 0 to 3 were never written and still read 0. Bytes 4 and 5 are the first two written,
    // 00 and 01.
    EXPECT_EQ(head, std::string("\0\0\0\0\0\x01", 6));
}

TEST_F(Tally, RollbackReachesTheServicesRollBack) {
    TallyApp app;
    CallLog log;
    ASSERT_EQ(app.Call("Open", {"T"}), OPOS_SUCCESS);
    int32_t file = 0;
    ASSERT_EQ(app.Call("Create", {std::string("day"), &file, 4, false}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("BeginTrans"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("TransactionInProgress"), 1);
    ASSERT_EQ(app.Call("Write", {file, std::string("abcd"), 0, 4}), OPOS_SUCCESS);
    log.Since();
    EXPECT_EQ(app.Call("Rollback"), OPOS_SUCCESS);
    // The control's Rollback arrives at the service under the name RollBack.
    EXPECT_EQ(log.Since(), "RollBack()\n");
    EXPECT_EQ(app.Number("TransactionInProgress"), 0);
    std::string data;
    ASSERT_EQ(app.Call("Read", {file, &data, 0, 4}), OPOS_SUCCESS);
    // The rolled-back write is gone, and the new file still reads as four zero bytes.
    EXPECT_EQ(data, std::string(4, '\0'));

    ASSERT_EQ(app.Call("BeginTrans"), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Write", {file, std::string("abcd"), 0, 4}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("CommitTrans"), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Read", {file, &data, 0, 4}), OPOS_SUCCESS);
    // After CommitTrans, the same write stays.
    EXPECT_EQ(data, "abcd");
}

TEST_F(Tally, ClassPropertiesReadTheirOwnPidx) {
    struct Case {
        const char* device;
        LONG errorDetection, singleFile, transactions, totalsSize;
    } cases[] = {{"T", 1, 0, 1, 1000}, {"Small", 0, 1, 0, 300}};
    for (const Case& c : cases) {
        TallyApp app;
        ASSERT_EQ(app.Call("Open", {c.device}), OPOS_SUCCESS);
        int32_t file = 0;
        ASSERT_EQ(app.Call("Create", {std::string("a"), &file, 100, false}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("BeginTrans"), OPOS_SUCCESS);
        EXPECT_EQ(app.Number("CapErrorDetection"), c.errorDetection) << c.device;
        EXPECT_EQ(app.Number("CapSingleFile"), c.singleFile) << c.device;
        EXPECT_EQ(app.Number("CapTransactions"), c.transactions) << c.device;
        EXPECT_EQ(app.Number("TotalsSize"), c.totalsSize) << c.device;
        // After one 100-byte file, FreeData is 900 for T and 200 for Small.
        EXPECT_EQ(app.Number("FreeData"), c.totalsSize - 100) << c.device;
        EXPECT_EQ(app.Number("NumberOfFiles"), 1) << c.device;
        EXPECT_EQ(app.Number("TransactionInProgress"), 1) << c.device;
        // These properties have no setter, so the dispatch layer refuses the Put.
        for (const char* p : {"CapErrorDetection", "TotalsSize", "FreeData", "NumberOfFiles",
                              "TransactionInProgress", "ServiceObjectVersion"})
            EXPECT_EQ(app.Put(p, 1), CTL_E_SETNOTSUPPORTED) << p;
    }
}

TEST_F(Tally, VersionGatesHoldOldServicesBack) {
    struct Case {
        const char* device;
        bool binaryConversion, power;  // forwarded
    } cases[] = {{"V1001", false, false}, {"V1002", true, false}, {"V1003", true, true}};
    for (const Case& c : cases) {
        TallyApp app;
        CallLog log;
        ASSERT_EQ(app.Call("Open", {c.device}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
        log.Since();

        // Set returns the pair of ResultCode and ResultCodeExtended after the write.
        auto [rc, rcx] = app.Set("BinaryConversion", 1);
        if (c.binaryConversion) {
            EXPECT_EQ(rc, OPOS_SUCCESS) << c.device;
            EXPECT_EQ(app.Number("BinaryConversion"), 1) << c.device;
            EXPECT_NE(log.Since().find("SetPropertyNumber(11,1)"), std::string::npos) << c.device;
        } else {
            EXPECT_EQ(rc, OPOS_E_NOSERVICE) << c.device;
            // The refusal comes from the control alone, with both codes set and nothing logged by
            // the service.
            EXPECT_EQ(rcx, 10100) << c.device;
            EXPECT_EQ(app.Number("BinaryConversion"), 0) << c.device;
            EXPECT_EQ(log.Since(), "") << c.device << ": the service is not called";
        }
        std::tie(rc, rcx) = app.Set("PowerNotify", 1);
        if (c.power) {
            EXPECT_EQ(rc, OPOS_SUCCESS) << c.device;
            EXPECT_EQ(app.Number("PowerNotify"), 1) << c.device;
            EXPECT_NE(log.Since().find("SetPropertyNumber(13,1)"), std::string::npos) << c.device;
        } else {
            EXPECT_EQ(rc, OPOS_E_NOSERVICE) << c.device;
            EXPECT_EQ(rcx, 10100) << c.device;
            EXPECT_EQ(app.Number("PowerNotify"), 0) << c.device;
            EXPECT_EQ(log.Since(), "") << c.device << ": the service is not called";
        }
        // The next method clears the held result.
        EXPECT_EQ(app.Call("CheckHealth", {1}), OPOS_SUCCESS);
        // A later successful method replaces the held error codes.
        EXPECT_EQ(app.Number("ResultCode"), OPOS_SUCCESS) << c.device;
    }
}

TEST_F(Tally, StateRulesOfTheFrame) {
    TallyApp app;
    CallLog log;
    // Closed: a forwarded write reaches nothing.
    EXPECT_EQ(app.Put("DeviceEnabled", 1), S_OK);
    EXPECT_FALSE(TestSO::Last());

    ASSERT_EQ(app.Call("Open", {"T"}), OPOS_SUCCESS);
    // A second Open fails but leaves the first one in place, in the idle state.
    EXPECT_EQ(app.Call("Open", {"T"}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
    // Not claimed: the service's own refusal shows.
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_E_NOTCLAIMED);
    EXPECT_EQ(app.Number("DeviceEnabled"), 0);
    ASSERT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("Claimed"), 1);
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("DeviceEnabled"), 1);
    EXPECT_EQ(app.Set("FreezeEvents", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("FreezeEvents"), 1);
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
    // Closing twice gives OPOS_E_CLOSED on the second call.
    EXPECT_EQ(app.Call("Close"), OPOS_E_CLOSED);
}

TEST_F(Tally, EventsFireWithTheClassIds) {
    TallyApp app;
    ASSERT_EQ(app.Call("Open", {"T"}), OPOS_SUCCESS);
    int32_t gate = -1;
    std::string text;
    // The gate result is read once before any events and once after they are delivered. The test
    // expects -2 first and 0 afterwards.
    EXPECT_EQ(app.Call("DirectIO", {kDirectIOGateResult, &gate, &text}), OPOS_SUCCESS);
    EXPECT_EQ(gate, -2);
    ASSERT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);  // status updates need it

    int32_t number = 5;
    std::string io = "io";
    // With command 1, the test service queues a DirectIOEvent carrying the number 5.
    ASSERT_EQ(app.Call("DirectIO", {1, &number, &io}), OPOS_SUCCESS);  // queues DirectIOEvent
    plat::DispatchDriver so(TestSO::Last().get());
    // The service is made to raise a status update with status 2001, using the class's
    // StatusUpdateEvent id.
    DispParams a{EVT_STATUSUPDATE, 2001, 0, 0, 0, std::string()};
    Variant r;
    ASSERT_EQ(so.Call("RaiseEvent", a, &r), S_OK);
    // Both events are delivered in the order they were raised, the DirectIO event first.
    ASSERT_TRUE(app.PumpFor(2));
    EXPECT_EQ(app.At(0).name, "DirectIOEvent");
    EXPECT_EQ(app.At(0).a, 5);
    EXPECT_EQ(app.At(1).name, "StatusUpdateEvent");
    EXPECT_EQ(app.At(1).a, 2001);
    gate = -1;
    EXPECT_EQ(app.Call("DirectIO", {kDirectIOGateResult, &gate, &text}), OPOS_SUCCESS);
    EXPECT_EQ(gate, 0);
    // The service runs in this process, so its process id matches the test's own.
    EXPECT_EQ(app.Call("SOProcessID"), static_cast<LONG>(GetCurrentProcessId()));
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

TEST_F(Tally, ResourcesCaptionAboutBoxAndPropertyPage) {
    // Two controls are alive at once, and the second one draws the caption "Totals2".
    TallyApp first, second;
    DispParams none;
    Variant r;
    ASSERT_EQ(second.ctrl.Invoke(kDispOleDraw, plat::DISPATCH_METHOD, none, &r), S_OK);
    EXPECT_EQ(LastDrawnCaption(), "Totals2");

    plat::ScriptedUi ui;
    // The scripted UI captures the dialog. It is removed afterwards so that later tests do not see
    // it.
    plat::SetOperatorUi(&ui);
    ASSERT_EQ(first.ctrl.Call("AboutBox", none, &r), S_OK);
    plat::SetOperatorUi(nullptr);
    ASSERT_EQ(ui.count(), 1u);
    EXPECT_EQ(ui.shown()[0].caption, "About KAVRO OPOS Hard Totals OLE Control");
    EXPECT_EQ(ui.shown()[0].text,
              "KAVRO OPOS Hard Totals OLE Control, Version 1.3.1\n"
              "Copyright (C) Kavro. All rights reserved.");

    plat::ComPtr<> page;
    ASSERT_EQ(plat::CreateObject(kTallyPageProgId, page.put()), S_OK);
    plat::DispatchDriver p(page.get());
    // The page answers with the strings Module() gave it: caption, tab title and text.
    for (auto [prop, text] :
         {std::pair{"Caption", "Tally Property Page"}, std::pair{"Title", "General"},
          std::pair{"Text", "Not avaliable for now."}}) {
        Variant v;
        ASSERT_EQ(p.GetProperty(prop, &v), S_OK) << prop;
        EXPECT_EQ(*v.GetString(), text) << prop;
    }
}

// Registration maps the ProgID to the control's CLSID, which points at libTally.so. The CLSID key
// is marked as a control and names the type library, whose version 1.0 carries the help string.
TEST_F(Tally, RegistrationWritesTheControlAndItsTypeLibrary) {
    std::string clsid, path, type, lib, libText;
    EXPECT_EQ(plat::reg::GetString("HKEY_CLASSES_ROOT\\OPOS.Totals\\CLSID", "", &clsid),
              ERROR_SUCCESS);
    EXPECT_EQ(clsid, kTallyClsid);
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
    EXPECT_EQ(plat::reg::GetString(key + "\\InprocServer32", "", &path), ERROR_SUCCESS);
    EXPECT_NE(path.find("libTally.so"), std::string::npos);
    EXPECT_EQ(plat::reg::GetString(key, "", &type), ERROR_SUCCESS);
    EXPECT_EQ(type, "KAVRO OPOS Hard Totals OLE Control");
    EXPECT_TRUE(plat::reg::KeyExists(key + "\\Control"));
    EXPECT_EQ(plat::reg::GetString(key + "\\TypeLib", "", &lib), ERROR_SUCCESS);
    EXPECT_EQ(lib, kTallyTypeLib);
    EXPECT_EQ(plat::reg::GetString("HKEY_CLASSES_ROOT\\TypeLib\\" + lib + "\\1.0", "", &libText),
              ERROR_SUCCESS);
    EXPECT_EQ(libText, "KAVRO OPOS HardTotals Control 1.3");
    std::string pageClsid;
    EXPECT_EQ(
        plat::reg::GetString("HKEY_CLASSES_ROOT\\Tally.TallyPropPage.1\\CLSID", "", &pageClsid),
        ERROR_SUCCESS);
    EXPECT_EQ(pageClsid, kTallyPageClsid);
}

// posctl opens the class by name, passes byte strings with 00 both ways and names the
// control's events by its own interface.
TEST_F(Tally, PosctlDrivesTheControl) {
    // posctl runs against the same registry file the fixture imported.
    testenv::Programs programs("tally-posctl", reg.dir() / "registry.reg");
    // The script creates an 8-byte file and writes the four bytes a, 00, b, ff at offset 2, then
    // reads all 8 bytes back. It also calls Rollback with no transaction open, and sends DirectIO
    // command 1 with 7 and "x".
    auto out = programs.Run(
        "posctl",
        {"--numbers", "-e", "open HardTotals T", "-e", "call Create \"f\" &0 8 1", "-e",
         "call Write 1 \"a\\x00b\\xff\" 2 4", "-e", "call Read 1 &\"\" 0 8", "-e", "call Rollback",
         "-e", "call DirectIO 1 &7 &\"x\"", "-e", "wait DirectIOEvent", "-e", "close"});
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.status, 0);
    // Each method line shows the result and extended codes, and "ARG" lines show the by-ref
    // values. The read returns two untouched zero bytes, the four bytes written, then two more
    // zero bytes.
    EXPECT_EQ(out.out,
              "open T: 0\n"
              "Create: 0 0\n  ARG2 = 1\n"
              "Write: 0 0\n"
              "Read: 0 0\n  ARG2 = \"\\x00\\x00a\\x00b\\xff\\x00\\x00\"\n"
              "Rollback: 0 0\n"
              "DirectIO: 0 0\n  ARG2 = 7\n  ARG3 = \"x\"\n"
              "event DirectIOEvent 7 0 \"x\"\n"
              "close: 0\n");
}

}  // namespace
