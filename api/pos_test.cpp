// The typed interface as an application uses it: results as values, events on the thread
// that opened the device (its own or an event loop's), calls from other threads refused,
// and a receipt printed on the simulated network printer.
#include "api/kavro/pos.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "include/opos_micr.h"
#include "include/opos_ptr.h"
#include "platform/automation/automation.h"
#include "tests/support/model_profile.h"
#include "tests/support/programs.h"
#include "tests/support/receipt_printer.h"
#include "tests/support/testenv.h"
#include "tests/testso/testso_client.h"

namespace {

// The automation error, as a signed 32-bit value, that a call made from a thread other than the
// device's owner reports through AutomationError(); see CallsFromAnotherThreadAreRefused.
constexpr int32_t kWrongThread = static_cast<int32_t>(0x8001010Eu);

// A registry import that adds a device entry named Test under both the POSPrinter and MICR
// classes, each pointing at the same test service. The tests open "Test" through either class.
const char kTestEntries[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Test]
@="KavroTest.SO"

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\MICR\Test]
@="KavroTest.SO"
)";

using testso::TestSO;

// Each test gets the generic control and the test service registered, plus the Test entries
// imported into its own registry. ASSERT in SetUp ends the test before its body runs.
class WithTestService : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(testenv::Register("opos_generic"), S_OK);
        ASSERT_EQ(testenv::Register("kavro_testso"), S_OK);
        reg.Import(kTestEntries);
    }
    void TearDown() override {
        // Resets the test service only when its library was loaded, since a test that never opened
        // a Test device has nothing to reset.
        if (TestSO::Lib()) TestSO::Forget();
    }
    testenv::Registry reg;
};

TEST_F(WithTestService, FailuresAreValuesWithTheirNames) {
    kavro::POSPrinter printer;
    // Never opened: CallMethod finds no control, so Refusal answers OPOS_E_CLOSED without reaching
    // any service.
    const kavro::Result never = printer.PrintNormal(PTR_S_RECEIPT, "x\n");
    EXPECT_EQ(never.ResultCode(), OPOS_E_CLOSED);
    EXPECT_EQ(never.ResultCodeName(), "OPOS_E_CLOSED");

    // The control is created and advised, but its Open fails. Device::Open sets open only when the
    // result is ok, so the control stays in place while IsOpen stays false.
    const kavro::Result missing = printer.Open("NoSuchPrinter");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.ResultCode(), OPOS_E_NOEXIST);
    EXPECT_EQ(missing.ResultCodeName(), "OPOS_E_NOEXIST");
    EXPECT_EQ(missing.AutomationError(), 0);
    // ToString adds nothing after "NAME (code)" because both ResultCodeExtended and Message are
    // empty.
    EXPECT_EQ(missing.ToString(), "OPOS_E_NOEXIST (109)");
    EXPECT_FALSE(printer.IsOpen());
    // The control stays until Close, so its properties can still be read.
    EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
    // The control's own Close answers OPOS_E_CLOSED. Since State is OPOS_S_CLOSED, Device::Close
    // still drops the control, so the Open below creates a fresh one.
    EXPECT_EQ(printer.Close().ResultCode(), OPOS_E_CLOSED);

    // The same object opens another device afterwards.
    ASSERT_TRUE(printer.Open("Test"));
    EXPECT_TRUE(printer.IsOpen());
    EXPECT_EQ(printer.DeviceName(), "Test");
    const kavro::Result notClaimed = printer.SetDeviceEnabled(true);
    // DeviceEnabled is written before Claim, so the device answers OPOS_E_NOTCLAIMED. Finish tags
    // the Result with the device class from kClasses.
    EXPECT_EQ(notClaimed.ResultCode(), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(notClaimed.DeviceClass(), "POSPrinter");
    EXPECT_TRUE(printer.Close());
    EXPECT_FALSE(printer.IsOpen());
}

// The classes whose controls are not registered answer as an application creating them
// would learn it: no service, the automation error and what failed.
TEST_F(WithTestService, AControlThatIsNotRegisteredIsNoService) {
    kavro::MSR msr;
    kavro::Keylock keylock;
    kavro::HardTotals totals;  // its control is built, but not registered in this store
    for (kavro::Device* d : std::initializer_list<kavro::Device*>{&msr, &keylock, &totals}) {
        SCOPED_TRACE(d->DeviceClass());
        // CreateObject fails, so the Result comes from NotReached: OPOS_E_NOSERVICE, the
        // automation error, and "cannot create <ProgID>: " followed by DescribeHresult.
        const kavro::Result r = d->Open("Any");
        EXPECT_EQ(r.ResultCode(), OPOS_E_NOSERVICE);
        EXPECT_EQ(r.AutomationError(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(r.Message(), std::string("cannot create ") + d->ProgID() +
                                   ": 0x80040154 (class not registered)");
        EXPECT_FALSE(d->IsOpen());
        // A failed creation leaves no control, unlike a failed Open, so later calls answer
        // OPOS_E_CLOSED.
        EXPECT_EQ(d->Claim(0).ResultCode(), OPOS_E_CLOSED);
    }
    EXPECT_STREQ(totals.ProgID(), "OPOS.Totals");
}

// Hard totals through their own control: by-reference results, totals data with 00 bytes
// both ways, and the class's two events by their names.
TEST_F(WithTestService, HardTotalsThroughTheirControl) {
    ASSERT_EQ(testenv::Register("Tally"), S_OK);
    // This class needs its own control ("Tally") and a service entry pointing at a separate test
    // service for totals.
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Test]\n"
        "@=\"KavroTest.TotalsSO\"\n");
    kavro::HardTotals totals;
    std::vector<std::string> seen;
    totals.OnDirectIOEvent([&](kavro::DirectIOEvent& e) {
        seen.push_back("directio " + std::to_string(e.EventNumber));
    });
    totals.OnStatusUpdateEvent([&](const kavro::StatusUpdateEvent& e) {
        seen.push_back("status " + std::to_string(e.Status));
    });
    ASSERT_TRUE(totals.Open("Test"));
    ASSERT_TRUE(totals.Claim(0));
    ASSERT_TRUE(totals.SetDeviceEnabled(true));
    // Create and Find write file and size through LongRef arguments, which the control fills in
    // place.
    int32_t file = 0, size = 0;
    ASSERT_TRUE(totals.Create("day", file, 8, true));
    ASSERT_TRUE(totals.Find("day", file, size));
    EXPECT_EQ(size, 8);
    // Built with an explicit length so that the NUL bytes stay in the string. A bare literal would
    // end at the first NUL.
    const std::string bytes("\0a\0\xff", 4);
    ASSERT_TRUE(totals.Write(file, bytes, 2, 4));
    std::string back;
    ASSERT_TRUE(totals.Read(file, back, 2, 4));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(totals.NumberOfFiles(), 1);
    EXPECT_TRUE(totals.Rollback());

    int32_t number = 9;
    std::string text = "io";
    ASSERT_TRUE(totals.DirectIO(1, number, text));  // queues a DirectIOEvent
    TestSO::Raise(5, 2001);
    // Both events were queued on this thread and run only while it dispatches. PumpUntil checks
    // the predicate after each message, so it returns once both have arrived.
    ASSERT_TRUE(kavro::PumpUntil([&] { return seen.size() == 2; }, kavro::kForever));
    EXPECT_EQ(seen, (std::vector<std::string>{"directio 9", "status 2001"}));
    EXPECT_TRUE(totals.Close());
}

TEST_F(WithTestService, EventsReachTheHandlersOnTheOpeningThread) {
    // A MICR: its control fires every kind of event.
    kavro::MICR micr;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    auto note = [&](std::string line) {
        seen.push_back(std::move(line));
        threads.push_back(std::this_thread::get_id());
    };
    // Each handler records a line and the thread it ran on. The expected lines follow the MICR row
    // of kClasses: ids 1 to 5 are data, DirectIO, error, output complete and status update.
    micr.OnDataEvent([&](const kavro::DataEvent& e) { note("data " + std::to_string(e.Status)); });
    micr.OnDirectIOEvent([&](kavro::DirectIOEvent& e) {
        note("directio " + std::to_string(e.EventNumber) + " " + std::to_string(e.Data) + " " +
             e.String);
    });
    micr.OnErrorEvent([&](kavro::ErrorEvent& e) {
        // The extended code is named as the device's class has it.
        note("error " + e.AsResult().ToString() + " " + std::to_string(e.ErrorLocus) + " " +
             std::to_string(e.ErrorResponse));
        e.ErrorResponse = OPOS_ER_CLEAR;
    });
    micr.OnOutputCompleteEvent([&](const kavro::OutputCompleteEvent& e) {
        note("complete " + std::to_string(e.OutputID));
    });
    micr.OnStatusUpdateEvent([&](const kavro::StatusUpdateEvent& e) {
        note("status " + std::to_string(e.Status) + " " + std::string(e.StatusName));
    });
    ASSERT_TRUE(micr.Open("Test"));
    ASSERT_TRUE(micr.ClaimDevice(1000));
    ASSERT_TRUE(micr.SetDeviceEnabled(true));
    ASSERT_TRUE(micr.SetDataEventEnabled(true));

    // Raised from another thread; delivered only when this one dispatches.
    std::thread([] {
        // The raises come from another thread, and the join ensures all five are queued before
        // this thread checks that nothing has run yet.
        TestSO::Raise(1, 7);
        TestSO::Raise(2, 9, 5, 0, 0, "io");
        TestSO::Raise(3, OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK, OPOS_EL_INPUT, OPOS_ER_RETRY);
        TestSO::Raise(4, 3);
        TestSO::Raise(5, OPOS_SUE_POWER_ONLINE);
    }).join();
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(kavro::PumpUntil([&] { return seen.size() == 5; }, kavro::kForever));
    // The error line comes from AsResult().ToString(), which names the extended code under MICR.
    // It is followed by the locus and the response the service offered, printed as numbers.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "data 7", "directio 9 5 io",
                        "error OPOS_E_EXTENDED (114), OPOS_EMICR_NOCHECK (201) 2 11", "complete 3",
                        "status 2001 OPOS_SUE_POWER_ONLINE"}));
    for (std::thread::id t : threads) EXPECT_EQ(t, std::this_thread::get_id());
    EXPECT_EQ(TestSO::Call("LastErrorResponse"), OPOS_ER_CLEAR) << "the handler's response";

    // By-reference arguments come back from the device.
    int32_t data = 21;
    std::string text = "io";
    // data and text go to the control as LongRef and StringRef arguments, so the values the test
    // service writes back land in these variables.
    ASSERT_TRUE(micr.DirectIO(2, data, text));
    EXPECT_EQ(data, 42);
    EXPECT_EQ(text, "io!");
    EXPECT_TRUE(micr.ReleaseDevice());
}

TEST_F(WithTestService, AHandlersExceptionIsRethrownByThePump) {
    kavro::POSPrinter printer;
    int delivered = 0;
    printer.OnStatusUpdateEvent([&](const kavro::StatusUpdateEvent& e) {
        ++delivered;
        // Deliver catches the exception. With no event-loop sink on this thread, it is stored in
        // t_handlerError until a pump rethrows it.
        if (e.Status == 1) throw std::runtime_error("handler failed");
    });
    ASSERT_TRUE(printer.Open("Test"));
    ASSERT_TRUE(printer.Claim(1000));
    ASSERT_TRUE(printer.SetDeviceEnabled(true));
    TestSO::Raise(5, 1);
    // The predicate never holds, so only the stored exception ends this endless wait. PumpUntil
    // stops on it and RethrowHandlerError throws it.
    EXPECT_THROW(kavro::PumpUntil([] { return false; }, kavro::kForever), std::runtime_error);
    EXPECT_EQ(delivered, 1);
    // The device goes on delivering.
    TestSO::Raise(5, 2);
    // RethrowHandlerError cleared the stored exception, so this pump runs until the second
    // delivery instead of stopping at once.
    EXPECT_TRUE(kavro::PumpUntil([&] { return delivered == 2; }, kavro::kForever));
}

// A device moves with its control and its handlers; what it leaves behind is closed.
TEST_F(WithTestService, AMovedDeviceKeepsItsControlAndHandlers) {
    std::vector<int32_t> statuses;
    kavro::POSPrinter first;
    first.OnStatusUpdateEvent(
        [&](const kavro::StatusUpdateEvent& e) { statuses.push_back(e.Status); });
    ASSERT_TRUE(first.Open("Test"));
    // Moving transfers impl_, which holds the control, the advise cookie and the shared Handlers
    // that the sink calls. The handler registered on first therefore still runs.
    kavro::POSPrinter second = std::move(first);
    EXPECT_TRUE(second.IsOpen());
    EXPECT_TRUE(second.Claim(1000));
    ASSERT_TRUE(second.SetDeviceEnabled(true));
    TestSO::Raise(5, OPOS_SUE_POWER_ONLINE);
    ASSERT_TRUE(kavro::PumpUntil([&] { return !statuses.empty(); }, kavro::kForever));
    EXPECT_EQ(statuses, std::vector<int32_t>{OPOS_SUE_POWER_ONLINE});

    EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved from on purpose
    // first's impl_ is null after the move, so Claim answers OPOS_E_CLOSED from CallMethod's first
    // check.
    EXPECT_EQ(first.Claim(0).ResultCode(), OPOS_E_CLOSED);
    // Assigning over an open device closes it first.
    kavro::POSPrinter third;
    ASSERT_TRUE(third.Open("Test"));
    // Move assignment closes and drops third's own control before taking second's. Third then
    // reports the claim that second made.
    third = std::move(second);
    EXPECT_TRUE(third.Claimed());
    EXPECT_TRUE(third.Close());
}

TEST_F(WithTestService, CallsFromAnotherThreadAreRefused) {
    kavro::POSPrinter printer;
    ASSERT_TRUE(printer.Open("Test"));
    kavro::Result claim;
    std::string name = "unread";
    // Both calls fail Refusal's owner check. Claim returns a NotReached result, and the property
    // read returns an empty string.
    std::thread([&] {
        claim = printer.Claim(0);
        name = printer.DeviceName();
    }).join();
    EXPECT_EQ(claim.ResultCode(), OPOS_E_ILLEGAL);
    EXPECT_EQ(claim.AutomationError(), kWrongThread);
    EXPECT_EQ(name, "");
    EXPECT_FALSE(printer.Claimed()) << "the refused claim never reached the device";
    EXPECT_TRUE(printer.Claim(0));
}

TEST_F(WithTestService, AnEventLoopOwnsItsDevicesAndDeliversTheirEvents) {
    std::promise<std::string> handlerError;
    // The loop passes each handler exception here, on its own thread. This callback turns it into
    // the message the test thread waits for.
    kavro::EventLoop loop([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            handlerError.set_value(x.what());
        }
    });
    kavro::POSPrinter printer;
    // From a thread other than the loop's, Call queues a packaged task and blocks on its future.
    const std::thread::id loopThread = loop.Call([] { return std::this_thread::get_id(); });
    EXPECT_NE(loopThread, std::this_thread::get_id());

    std::promise<std::thread::id> delivered;
    bool first = true;
    printer.OnStatusUpdateEvent([&](const kavro::StatusUpdateEvent& e) {
        if (e.Status == 99) throw std::runtime_error("handler failed");
        // std::exchange ensures the promise is fulfilled only once, even if more status events
        // follow.
        if (std::exchange(first, false)) delivered.set_value(std::this_thread::get_id());
    });
    // The loop's thread creates the control, so it becomes the device's owner, and events are
    // dispatched there from now on.
    const kavro::Result ready = loop.Call([&] {
        kavro::Result r = printer.Open("Test");
        if (r) r = printer.Claim(1000);
        if (r) r = printer.SetDeviceEnabled(true);
        return r;
    });
    ASSERT_TRUE(ready) << ready.ToString();
    // Nobody but the loop pumps: the event arrives on its thread all the same.
    TestSO::Raise(5, OPOS_SUE_POWER_ONLINE);
    EXPECT_EQ(delivered.get_future().get(), loopThread);
    // No pump of the application's rethrows there: the loop hands the exception over.
    TestSO::Raise(5, 99);
    EXPECT_EQ(handlerError.get_future().get(), "handler failed");

    EXPECT_EQ(printer.Release().AutomationError(), kWrongThread) << "the device is the loop's";
    // The task's exception is stored in its future, and done.get() rethrows it here on the calling
    // thread.
    EXPECT_THROW(loop.Call([]() -> int { throw std::runtime_error("work failed"); }),
                 std::runtime_error);
    // The printer is destroyed on this thread, before the loop. Closing it here, inside a Call,
    // leaves its destructor with no control to drop.
    EXPECT_TRUE(loop.Call([&] { return printer.Close(); }));
}

// possim on a loopback address of its own as a network printer of model profile m1, the
// Ethernet build, the generic control under the typed interface.
TEST(Receipt, PrintedOnTheSimulatedPrinterThroughTheTypedInterface) {
    testenv::Registry reg;
    testenv::Programs programs("api-receipt", reg.dir() / "registry.reg");
    const std::string control = (programs.dir / "ctl").string();
    const std::string rendering = (programs.dir / "printed.txt").string();
    // Starts the simulated network printer for the Receipt entry. An empty answer means it did not
    // start.
    ASSERT_FALSE(testenv::StartReceiptPrinter(reg, programs, control).empty());

    kavro::POSPrinter printer;
    std::vector<int32_t> statuses, completed;
    const std::thread::id self = std::this_thread::get_id();
    printer.OnStatusUpdateEvent([&](const kavro::StatusUpdateEvent& e) {
        statuses.push_back(e.Status);
        EXPECT_EQ(std::this_thread::get_id(), self);
    });
    printer.OnOutputCompleteEvent(
        [&](const kavro::OutputCompleteEvent& e) { completed.push_back(e.OutputID); });
    kavro::Result r = printer.Open("Receipt");
    ASSERT_TRUE(r) << r.ToString();
    ASSERT_TRUE(r = printer.ClaimDevice(5000)) << r.ToString();
    // PowerNotify is set before DeviceEnabled, which is why the first status event recorded is
    // OPOS_SUE_POWER_ONLINE.
    ASSERT_TRUE(printer.SetPowerNotify(OPOS_PN_ENABLED));
    ASSERT_TRUE(printer.SetDeviceEnabled(true));
    EXPECT_EQ(printer.RecLineChars(), 42);
    EXPECT_TRUE(printer.CapRecPapercut());

    // The escape prefix of the standard's print sequences. Here cA centers, bC sets bold and 2C
    // sets double width, as the rendering below shows.
    const std::string esc = "\x1b|";
    EXPECT_TRUE(
        printer.PrintNormal(PTR_S_RECEIPT, esc + "cA" + esc + "bC" + esc + "2CKAVRO STORE\n"));
    EXPECT_TRUE(printer.PrintNormal(PTR_S_RECEIPT, "Coffee                              2.50\n"));
    // The last part asynchronously: its completion is an event.
    ASSERT_TRUE(printer.SetAsyncMode(true));
    ASSERT_TRUE(printer.PrintNormal(PTR_S_RECEIPT, esc + "bCTOTAL" + esc +
                                                       "N                               2.50\n" +
                                                       esc + "2lF" + esc + "P"));
    // OutputID is read right after the asynchronous PrintNormal, so it identifies that job. The
    // completion event must carry the same value.
    const int32_t id = printer.OutputID();
    ASSERT_TRUE(kavro::PumpUntil([&] { return !completed.empty(); }, kavro::kForever));
    EXPECT_EQ(completed, std::vector<int32_t>{id});
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), OPOS_SUE_POWER_ONLINE);
    EXPECT_TRUE(printer.ReleaseDevice());
    EXPECT_TRUE(printer.Close());

    // Tells the simulator to write what it printed to the rendering file and then to exit. Both
    // the control program and the simulator must exit with status 0.
    const auto sim = programs.Run("posctl", {"-e", "sim " + control + " render " + rendering, "-e",
                                             "sim " + control + " quit"});
    EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
    EXPECT_EQ(programs.Exited(programs.possim), 0);
    // The 42 columns match RecLineChars. The two blank rows come from the 2lF feed, and the full
    // cut comes from the final P sequence.
    EXPECT_EQ(testenv::ReadFile(rendering),
              "== receipt (42 columns) ==\n"
              "|          K A V R O   S T O R E           |   bold, double width\n"
              "|Coffee                              2.50  |\n"
              "|TOTAL                               2.50  |   bold\n"
              "|                                          |\n"
              "|                                          |\n"
              "~~~~~~~~~~~~~~~~ cut (full) ~~~~~~~~~~~~~~~~\n");
}

}  // namespace
