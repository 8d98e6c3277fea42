// The control frame driven as an application drives it: the generic POSPrinter control
// opens the test service object found in the registry, forwards calls and fires events.
#include "controls/frame/control.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "include/opos.h"
#include "platform/automation/classes.h"
#include "platform/clock/clock.h"
#include "posframe/event_queue.h"
#include "posframe/reginfo.h"
#include "tests/support/control_app.h"
#include "tests/support/testenv.h"
#include "tests/testso/testso_client.h"

namespace {

using plat::DispParams;
using plat::Variant;

// This is imported into the registry by SetUp, with one POSPrinter device entry per case, each
// default value naming the service ProgId. Test and Test2 are working entries. NoProgId has no
// default value, and BadProgId names a ProgId that is not registered. OpenFails sets the results
// the test service's open reports, Old carries a Version value, and CloseFails makes the first
// close fail.
const char kEntries[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Test]
@="KavroTest.SO"
"Description"="Test printer"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Test2]
@="KavroTest.SO"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\NoProgId]

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\BadProgId]
@="No.Such.Service"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\OpenFails]
@="KavroTest.SO"
"OpenResult"=dword:0000006a
"OpenResultExtended"=dword:00002724

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Old]
@="KavroTest.SO"
"Version"=dword:000f4628

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\CloseFails]
@="KavroTest.SO"
"CloseFailures"=dword:00000001
)";

using testso::TestSO;

using App = testapp::ControlApp;
using testapp::Event;

// Each test registers the generic control library and the test service, then imports kEntries
// through the registry handle the fixture holds for the whole test.
class ControlFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(testenv::Register("opos_generic"), S_OK);
        ASSERT_EQ(testenv::Register("kavro_testso"), S_OK);
        reg.Import(kEntries);
    }
    void TearDown() override {
        // Forget runs only when TestSO::Lib() is set, the same guard the open-failure test uses
        // before reading Destroyed.
        if (TestSO::Lib()) TestSO::Forget();
    }
    // Opens, claims and enables `app` on device `name`.
    void Ready(App& app, const std::string& name = "Test") {
        // An ASSERT inside this helper returns only from Ready, so a failed step skips the later
        // steps but does not end the calling test. Claim is given a 1000 timeout.
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
        ASSERT_EQ(app.Put("DeviceEnabled", 1), S_OK);
        // DataEventEnabled is not a common property; the generic control adds it to its own map.
        ASSERT_EQ(app.Put("DataEventEnabled", 1), S_OK);
    }
    testenv::Registry reg;
};

// Missing has no entry at all and gives NOEXIST, while NoProgId and BadProgId give NOSERVICE. In
// every case the control stays closed, and ResultCode afterwards reads CLOSED, not the open's own
// result. OpenFails is the only case with a nonzero extended result, 10020.
TEST_F(ControlFrame, OpenFailuresGiveTheirResultsAndReleaseTheService) {
    struct Case {
        const char* device;
        LONG open, resultCode, extended;
    } cases[] = {
        {"Missing", OPOS_E_NOEXIST, OPOS_E_CLOSED, 0},
        {"NoProgId", OPOS_E_NOSERVICE, OPOS_E_CLOSED, 0},
        {"BadProgId", OPOS_E_NOSERVICE, OPOS_E_CLOSED, 0},
        {"OpenFails", OPOS_E_ILLEGAL, OPOS_E_CLOSED, 10020},
    };
    for (const Case& c : cases) {
        App app;
        // The count is taken before the open, and only when the test service library is loaded;
        // the first cases never create a service.
        long destroyed = TestSO::Lib() ? TestSO::Destroyed() : 0;
        EXPECT_EQ(app.Call("Open", {c.device}), c.open) << c.device;
        EXPECT_EQ(app.Number("ResultCode"), c.resultCode) << c.device;
        EXPECT_EQ(app.Number("ResultCodeExtended"), c.extended) << c.device;
        EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED) << c.device;
        if (std::string(c.device) == "OpenFails") {
            // After Forget, Destroyed must be one higher than it was before the open, showing that
            // the control released the service whose open failed.
            TestSO::Forget();
            EXPECT_EQ(TestSO::Destroyed(), destroyed + 1) << "the failed service is released";
        }
    }
}

TEST_F(ControlFrame, AMissingServiceMethodIsNoService) {
    // The Omit value under the test service's own key makes it leave out ClearInput and
    // CheckHealth, and the control then refuses the Open with NOSERVICE.
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\TestSO]\n"
        "\"Omit\"=\"ClearInput,CheckHealth\"\n");
    App app;
    EXPECT_EQ(app.Call("Open", {"Test"}), OPOS_E_NOSERVICE);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_CLOSED);
}

TEST_F(ControlFrame, SecondOpenIsHeldIllegalUntilTheNextCall) {
    App app;
    ASSERT_EQ(app.Call("Open", {"Test"}), OPOS_SUCCESS);
    // A second Open on an open control gives ILLEGAL with extended 0. ResultCode keeps ILLEGAL
    // until the next call, Claim with timeout 0, resets it to SUCCESS.
    EXPECT_EQ(app.Call("Open", {"Test"}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), 0);
    EXPECT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

TEST_F(ControlFrame, PropertiesWhileClosedAndOpen) {
    App app;
    EXPECT_EQ(app.Number("Claimed"), 0);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_CLOSED);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
    EXPECT_EQ(app.Number("ServiceObjectVersion"), 0);
    // While closed, string properties read "[Error]", numbers read 0 and ResultCode reads CLOSED.
    // ControlObjectVersion is the control's own value and reads 1003001 even then. CapRecPresent
    // is a printer class property, and it also reads 0 with no service.
    EXPECT_EQ(app.String("CheckHealthText"), "[Error]");
    EXPECT_EQ(app.String("DeviceName"), "[Error]");
    EXPECT_EQ(app.Number("ControlObjectVersion"), 1003001);
    EXPECT_EQ(app.Call("Claim", {0}), OPOS_E_CLOSED);
    EXPECT_EQ(app.Number("CapRecPresent"), 0);

    ASSERT_EQ(app.Call("Open", {"Test"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
    // Once open, ServiceObjectVersion reports the service's version, which here equals the
    // control's 1003001.
    EXPECT_EQ(app.Number("ServiceObjectVersion"), 1003001);
    EXPECT_EQ(app.String("DeviceName"), "Test");
    EXPECT_EQ(app.String("ServiceObjectDescription"), "Test printer");
    // Names resolve in any case; a read-only property refuses writes without a call.
    EXPECT_EQ(app.Number("cLaImEd"), 0);
    EXPECT_EQ(app.Put("ResultCode", 5), CTL_E_SETNOTSUPPORTED);
    // The call log must hold no SetPropertyNumber(6 entry, so the refused write never reached the
    // service.
    EXPECT_EQ(TestSO::CallLog().find("SetPropertyNumber(6"), std::string::npos);
    // Open wrote the service's description and version into the entry.
    std::string desc;
    // The key is kServiceOposKey followed by the class and the device name that was opened.
    EXPECT_EQ(plat::reg::GetString(std::string(kServiceOposKey) + "\\POSPrinter\\Test",
                                   "ServiceObjectDescription", &desc),
              ERROR_SUCCESS);
    EXPECT_EQ(desc, "Test printer");
}

TEST_F(ControlFrame, GatedPropertiesOnAnOldServiceAreNotForwarded) {
    App app;
    ASSERT_EQ(app.Call("Open", {"Old"}), OPOS_SUCCESS);
    // On the Old entry, the put returns S_OK at the automation level, but the OPOS result is
    // NOSERVICE with extended 10100. PowerNotify behaves the same way, and the log shows that
    // neither property reached the service's SetPropertyNumber.
    EXPECT_EQ(app.Number("BinaryConversion"), 0);
    EXPECT_EQ(app.Put("BinaryConversion", 1), S_OK);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_NOSERVICE);
    EXPECT_EQ(app.Number("ResultCodeExtended"), 10100);
    EXPECT_EQ(app.Put("PowerNotify", 1), S_OK);
    EXPECT_EQ(app.Number("ResultCodeExtended"), 10100);
    EXPECT_EQ(TestSO::CallLog().find("SetPropertyNumber(11"), std::string::npos);
    EXPECT_EQ(TestSO::CallLog().find("SetPropertyNumber(13"), std::string::npos);
}

TEST_F(ControlFrame, ByReferenceArgumentsReachTheCaller) {
    App app;
    int32_t n = 20;
    std::string s = "x";
    // Closed: 101, arguments untouched.
    EXPECT_EQ(app.Call("DirectIO", {2, &n, &s}), OPOS_E_CLOSED);
    EXPECT_EQ(n, 20);
    ASSERT_EQ(app.Call("Open", {"Test"}), OPOS_SUCCESS);
    // The test service doubles the number and appends "!" to the string: 20 becomes 40, and "x"
    // becomes "x!".
    EXPECT_EQ(app.Call("DirectIO", {2, &n, &s}), OPOS_SUCCESS);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(s, "x!");
    // Four bytes with an embedded NUL and high bytes pass by reference, and EchoRef appends "?". A
    // length of 5 shows nothing was cut at the NUL. EchoRef is not in the generic map, so it
    // reaches the service through forwarding by name.
    std::string bytes("a\0\x80\xff", 4);
    EXPECT_EQ(app.Call("EchoRef", {&n, &bytes}), OPOS_SUCCESS);
    EXPECT_EQ(bytes, std::string("a\0\x80\xff?", 5));
    // "Rollback" finds the service's "RollBack".
    EXPECT_EQ(app.Call("Rollback", {3}), OPOS_SUCCESS);
    EXPECT_NE(TestSO::CallLog().find("RollBack(3)"), std::string::npos);
}

TEST_F(ControlFrame, EveryEventTypeFiresOnTheContainerThread) {
    App app;
    Ready(app);
    // The handler writes its error response through the reference in args[3] of ErrorEvent.
    app.onEvent = [](const Event& e, DispParams& args) {
        if (e.name == "ErrorEvent") *args[3].GetLongRef() = OPOS_ER_CLEAR;
    };
    // Raised from another thread, as a device thread would.
    std::thread([] {
        TestSO::Raise(EVT_DATA, 7);
        TestSO::Raise(EVT_DIRECTIO, 9, 5, 0, 0, "io");
        TestSO::Raise(EVT_ERROR, 111, 0, OPOS_EL_OUTPUT, OPOS_ER_RETRY);
        TestSO::Raise(EVT_OUTPUTCOMPLETE, 3);
        TestSO::Raise(EVT_STATUSUPDATE, 1001);
    }).join();
    // The events raised on the worker thread are delivered during this pump, so each handler runs
    // on the test's own thread, as the thread check below requires.
    ASSERT_TRUE(app.PumpFor(5));
    const char* expected[] = {"DataEvent", "DirectIOEvent", "ErrorEvent", "OutputCompleteEvent",
                              "StatusUpdateEvent"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(app.At(i).name, expected[i]);
        EXPECT_EQ(app.At(i).thread, GetCurrentThreadId());
    }
    EXPECT_EQ(app.At(0).a, 7);
    EXPECT_EQ(app.At(1).b, 5);
    // This asks the most recently created service object, through its own dispatch, which error
    // response it received.
    plat::DispatchDriver so(TestSO::Last().get());
    DispParams none;
    Variant r;
    so.Call("LastErrorResponse", none, &r);
    EXPECT_EQ(*r.GetLong(), OPOS_ER_CLEAR) << "the handler's response reaches the service";
    // The gate's result of the last firing.
    int32_t data = -1;
    std::string text;
    // After five deliveries, the gate result of the last firing is 0; right after Open with
    // nothing fired, the next test expects -2.
    EXPECT_EQ(app.Call("DirectIO", {kDirectIOGateResult, &data, &text}), OPOS_SUCCESS);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

TEST_F(ControlFrame, GateResultIsMinusTwoAfterOpen) {
    App app;
    ASSERT_EQ(app.Call("Open", {"Test"}), OPOS_SUCCESS);
    int32_t data = -1;
    std::string text;
    EXPECT_EQ(app.Call("DirectIO", {kDirectIOGateResult, &data, &text}), OPOS_SUCCESS);
    EXPECT_EQ(data, -2);
}

TEST_F(ControlFrame, FreezeHoldsEventsAcrossOpenAndReleasesThemOnThaw) {
    App app;
    app.Freeze(true);  // before Open: the new service is told
    Ready(app);
    // The new service receives COFreezeEvents(1) during Open, because the freeze was set while the
    // control was still closed.
    EXPECT_NE(TestSO::CallLog().find("COFreezeEvents(1)"), std::string::npos);
    TestSO::Raise(EVT_STATUSUPDATE, 2001);
    // No event is delivered within the 100 wait while frozen. The service holds the event, as
    // QueuedEvents shows, and it arrives only after the thaw.
    EXPECT_FALSE(app.PumpFor(1, 100));
    plat::DispatchDriver so(TestSO::Last().get());
    DispParams none;
    Variant queued;
    so.Call("QueuedEvents", none, &queued);
    EXPECT_EQ(*queued.GetLong(), 1) << "the service keeps the frozen event";
    app.Freeze(false);
    ASSERT_TRUE(app.PumpFor(1));
    EXPECT_EQ(app.At(0).a, 2001);
    // Still frozen after Close and a new Open.
    app.Freeze(true);
    ASSERT_EQ(app.Call("Close"), OPOS_SUCCESS);
    Ready(app);
    // A freeze set while open survives Close and is passed on to the next service at the next
    // Open.
    EXPECT_NE(TestSO::CallLog().find("COFreezeEvents(1)"), std::string::npos);
}

TEST_F(ControlFrame, AFrozenControlRefusesADirectCallback) {
    App app;
    ASSERT_EQ(app.Call("Open", {"Test"}), OPOS_SUCCESS);
    app.Freeze(true);
    // The call is made directly, as the service would make it. A frozen control returns 1 and
    // leaves the event with the service, and Received counts only the delivery that followed the
    // thaw.
    EXPECT_EQ(app.Call("SOStatusUpdate", {5}), 1) << "refused: the service keeps it";
    app.Freeze(false);
    EXPECT_EQ(app.Call("SOStatusUpdate", {5}), 0);
    EXPECT_EQ(app.Received(), 1u);
}

TEST_F(ControlFrame, CloseDeliversNothingLateAndDoesNotHang) {
    App app;
    Ready(app);
    // The first three events are pumped so the event path is running. The next three are raised
    // but not pumped before Close runs.
    for (LONG i = 0; i < 3; ++i) TestSO::Raise(EVT_STATUSUPDATE, i);
    ASSERT_TRUE(app.PumpFor(3));
    // Events still queued (not dispatched: the container does not pump) when Close runs.
    for (LONG i = 0; i < 3; ++i) TestSO::Raise(EVT_STATUSUPDATE, 10 + i);
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    size_t after = app.Received();
    // Pumping for 50 with a predicate that is never true only lets pending messages run, and the
    // received count must not grow.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(app.Received(), after) << "nothing arrives after Close";
}

TEST_F(ControlFrame, AFailedCloseLeavesTheControlOpenAndDelivering) {
    App app;
    // The CloseFails entry fails only the first close. The control stays IDLE and keeps delivering
    // events, and the second Close succeeds.
    Ready(app, "CloseFails");
    EXPECT_EQ(app.Call("Close"), OPOS_E_FAILURE);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
    TestSO::Raise(EVT_STATUSUPDATE, 42);
    ASSERT_TRUE(app.PumpFor(1));
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

// Two threads each run their own application and control on a separate device. The shared mutex
// tracks which thread is inside a handler and how deep, and overlap is set if a handler starts
// while another thread's handler is still running.
TEST_F(ControlFrame, HandlersOfTwoControlsOnTwoThreadsNeverOverlap) {
    std::mutex m;
    DWORD owner = 0;
    int depth = 0;
    bool overlap = false;
    std::atomic<int> nested{0};
    auto run = [&](const std::string& device) {
        App app;
        Ready(app, device);
        app.onEvent = [&](const Event& e, DispParams&) {
            {
                std::lock_guard<std::mutex> g(m);
                if (depth > 0 && owner != GetCurrentThreadId()) overlap = true;
                owner = GetCurrentThreadId();
                ++depth;
            }
            // The first event (a == 0) makes a nested SOStatusUpdate call from inside its own
            // handler. It must be delivered (returns 0) while the gate is held, because it is on
            // the same thread. So each application receives 20 + 1 = 21 events, nested ends at 2,
            // and a same-thread nesting never sets overlap.
            if (e.a == 0) {
                // A nested firing on the same thread passes the recursive gate.
                EXPECT_EQ(app.Call("SOStatusUpdate", {99}), 0);
                ++nested;
            }
            Sleep(1);
            std::lock_guard<std::mutex> g(m);
            --depth;
        };
        // Each application raises through its own control (TestSO::Last is shared).
        for (LONG i = 0; i < 20; ++i)
            EXPECT_EQ(app.Call("RaiseEvent", {EVT_STATUSUPDATE, i, 0, 0, 0, std::string()}), 0);
        EXPECT_TRUE(app.PumpFor(21, 10000));
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
    };
    std::thread a(run, "Test"), b(run, "Test2");
    a.join();
    b.join();
    EXPECT_EQ(nested.load(), 2);
    EXPECT_FALSE(overlap);
}

TEST_F(ControlFrame, DroppingAnOpenControlClosesAndReleasesItsService) {
    // The count is taken and Forget is called inside the scope. Leaving the scope without Close
    // destroys the control, which must close and release its service, so Destroyed grows by one.
    long destroyed = 0;
    {
        App app;
        Ready(app);
        destroyed = TestSO::Destroyed();
        TestSO::Forget();
    }  // no Close: the application just lets the control go
    EXPECT_EQ(TestSO::Destroyed(), destroyed + 1);
}

TEST_F(ControlFrame, CloseFromInsideAnEventHandlerNeedsNoWait) {
    App app;
    Ready(app);
    plat::ManualClock frozenTime;  // a wait for the event thread would never end
    LONG closed = -1;
    app.onEvent = [&](const Event&, DispParams&) {
        // The frozen clock is installed only while the handler runs, so any timed wait Close made
        // for the event thread from inside that thread would never end.
        plat::ScopedClock noTime(frozenTime);
        closed = app.Call("Close");
    };
    TestSO::Raise(EVT_STATUSUPDATE, 1);
    ASSERT_TRUE(app.PumpFor(1));
    EXPECT_EQ(closed, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
    // The stopped event thread is joined by the next Open.
    Ready(app);
    TestSO::Raise(EVT_STATUSUPDATE, 2);
    // The handler is cleared so the second event does not close the control again. The count of 2
    // covers both events this application has received.
    app.onEvent = nullptr;
    ASSERT_TRUE(app.PumpFor(2));
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

// This reads what registering the generic library in SetUp wrote: the ProgId's CLSID, that CLSID's
// InprocServer32 path, its Control key and its MiscStatus\1 value, which must be "132241".
TEST_F(ControlFrame, RegistrationWritesTheControlKeys) {
    std::string clsid, path, misc;
    EXPECT_EQ(plat::reg::GetString("HKEY_CLASSES_ROOT\\OPOS.POSPrinter\\CLSID", "", &clsid),
              ERROR_SUCCESS);
    std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
    EXPECT_EQ(plat::reg::GetString(key + "\\InprocServer32", "", &path), ERROR_SUCCESS);
    EXPECT_NE(path.find("libopos_generic.so"), std::string::npos);
    EXPECT_TRUE(plat::reg::KeyExists(key + "\\Control"));
    EXPECT_EQ(plat::reg::GetString(key + "\\MiscStatus\\1", "", &misc), ERROR_SUCCESS);
    EXPECT_EQ(misc, "132241");
}

}  // namespace
