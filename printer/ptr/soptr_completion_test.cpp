// Print completion through the control: the request of each synchronisation type, a
// cover opened while a job waits for its print, ClearOutput while a job waits,
// process-ID confirmations, and a power loss in the middle of a job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

class Completion : public Printer {
  protected:
    // A printer of model profile `file` on a loop device of its own, claimed and enabled.
    std::shared_ptr<sim::Printer> Profile(App& app, const char* file, const std::string& name,
                                          const std::string& values = "") {
        const std::string p = NewPort();
        reg.Import(testenv::ModelProfile(
            file, name, "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n" + values));
        auto printer = PrinterAt(p);
        Enabled(app, name);
        return printer;
    }
};

// A synchronous print asks for its completion in the model's way and waits for the answer;
// "print complete when sent" asks for nothing.
TEST_F(Completion, EachSynchronisationTypeAsksForItsCompletion) {
    struct Case {
        const char* file;
        const char* values;
        const char* end;  // after the data: the line end, then the completion request
    } cases[] = {
        {"m0-empty.reg", "\"CapReceipt\"=dword:00002000\n\"RecDpi\"=dword:0002bfd4\n", "79 0A"},
        {"m1-receipt.reg", "", "79 0A 1B 61 00 1D 72 01"},
        {"m2-journal-receipt-slip.reg", "", "79 0A 1B 61 00 1B 72 00 1B 76"},
        {"m4-double-byte-label.reg", "",
         "79 0A 1B 61 00 1D 28 48 06 00 30 30 53 59 4E 43"},  // "SYNC"
        {"m1-receipt.reg", "\"Settings\"=dword:00000001\n", "79 0A 1B 61 00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.values);
        App app;
        auto printer = Profile(app, c.file, "Sync" + std::to_string(n++), c.values);
        ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("x\n")}), OPOS_SUCCESS);
        printer->ClearReceived();
        ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("y\n")}), OPOS_SUCCESS)
            << app.Number("ResultCodeExtended");
        const std::string sent = sim::ToHex(printer->Received());
        const std::string end = c.end;
        ASSERT_GE(sent.size(), end.size()) << sent;
        EXPECT_EQ(sent.substr(sent.size() - end.size()), end) << sent;
    }
}

// The cover opens while a job waits for its print: ErrorEvent 114 / 201 with State ERROR;
// RETRY once the cover is closed sends the same bytes again, and the job completes.
TEST_F(Completion, ACoverOpenedWhileAJobPrintsGivesAnErrorAndRetrySendsItAgain) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "Slow");
    ASSERT_TRUE(app.WaitStatus(2));  // cover and receipt
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    LONG stateInHandler = 0;
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name != "ErrorEvent") return;
        stateInHandler = app.Number("State");
        EXPECT_EQ(printer->Control("cover close"), "ok");
        *args[3].GetLongRef() = OPOS_ER_RETRY;
    };
    ASSERT_EQ(printer->Control("answer slow 3000"), "ok");  // the printer takes its time
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("slow job\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return printer->Received().find("slow job") != std::string::npos; },
                          kWait));
    const std::string first = printer->Received();
    ASSERT_EQ(printer->Control("answer now"), "ok");
    ASSERT_EQ(printer->Control("cover open"), "ok");
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    EXPECT_EQ(app.Named("ErrorEvent")[0].a, OPOS_E_EXTENDED);
    EXPECT_EQ(app.Named("ErrorEvent")[0].b, OPOS_EPTR_COVER_OPEN);
    EXPECT_EQ(stateInHandler, OPOS_S_ERROR);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    EXPECT_EQ(printer->Received(), first + first) << "the job again, byte for byte";
}

// ClearOutput while a job waits for its print: the job and the one queued behind it are
// dropped without an event, and the cleared job's late answer ends no later job's wait.
TEST_F(Completion, ClearOutputWithAJobInFlight) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "InFlight");
    ASSERT_TRUE(app.WaitStatus(2));  // cover and receipt
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(printer->Control("answer slow 1000"), "ok");
    printer->ClearReceived();
    for (const char* job : {"in flight\n", "queued\n"})
        ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string(job)}), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil(
        [&] { return printer->Received().find("in flight") != std::string::npos; }, kWait));
    EXPECT_EQ(app.Call("ClearOutput"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
    ASSERT_EQ(printer->Control("answer now"), "ok");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("after\n")}), OPOS_SUCCESS);
    const LONG after = app.Number("OutputID");
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    // The cleared job's answer comes late; nothing more may follow it.
    ASSERT_TRUE(PumpUntil(
        [&] { return printer->Control("status").find(" late=0 ") != std::string::npos; }, kWait));
    PumpUntil([] { return false; }, 300);
    const auto done = app.Named("OutputCompleteEvent");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].a, after);
    EXPECT_TRUE(app.Named("ErrorEvent").empty());
    EXPECT_EQ(printer->Received().find("queued"), std::string::npos);
}

// A request the printer never answers (silence until the wait runs out, or data the
// printer reports it dropped) fails its job, and the jobs after it are not held back by it.
TEST_F(Completion, ALostAnswerHoldsBackNoLaterJob) {
    struct Case {
        const char* name;
        const char* loss;  // a control line while the job waits, or none
    } cases[] = {{"silent", nullptr}, {"dropped", "inject 37 23 00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        auto printer = Profile(app, "m1-receipt.reg", std::string("Lost") + c.name);
        ASSERT_EQ(printer->Control("answer none"), "ok");
        if (c.loss) {
            // The record arrives while the job waits for its answer.
            std::thread late([&] {
                for (int i = 0; i < 20000; ++i) {
                    if (printer->Received().find("lost") != std::string::npos) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                printer->Control(c.loss);
            });
            EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("lost\n")}),
                      OPOS_E_ILLEGAL);
            late.join();
        } else {
            EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("lost\n")}),
                      OPOS_E_ILLEGAL);
        }
        EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_NOTCOMPLETED);
        ASSERT_EQ(printer->Control("answer now"), "ok");
        for (const char* job : {"one\n", "two\n"})
            EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string(job)}), OPOS_SUCCESS)
                << job << app.Number("ResultCodeExtended");
    }
}

// The printer prints a job while its ErrorEvent waits (the cover closed before the
// application answered): the job is complete, and RETRY does not print it again.
TEST_F(Completion, AJobPrintedWhileItsErrorWaitsIsNotSentAgain) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "PrintedMeanwhile");
    ASSERT_TRUE(app.WaitStatus(2));  // cover and receipt
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name != "ErrorEvent") return;
        // The printer prints what it held and answers; a status record behind the answer
        // tells when the service has read it.
        EXPECT_TRUE(PumpUntil(
            [&] { return printer->Control("status").find(" late=0 ") != std::string::npos; },
            kWait));
        EXPECT_EQ(printer->Control("answer now"), "ok");
        EXPECT_EQ(printer->Control("cover close"), "ok");
        EXPECT_EQ(printer->Control("paper receipt near-end"), "ok");
        EXPECT_TRUE(PumpUntil([&] { return app.Number("RecNearEnd") == 1; }, kWait));
        *args[3].GetLongRef() = OPOS_ER_RETRY;
    };
    ASSERT_EQ(printer->Control("answer slow 1000"), "ok");
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("once\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return printer->Received().find("once") != std::string::npos; }, kWait));
    ASSERT_EQ(printer->Control("cover open"), "ok");
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    // A job sent again would have gone out before its completion.
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    const std::string sent = printer->Received();
    const size_t first = sent.find("once");
    EXPECT_EQ(sent.find("once", first + 1), std::string::npos)
        << "printed once: " << sim::ToHex(sent);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
}

// A held job whose answer can no longer come (the printer dropped data while its
// ErrorEvent waited) is not taken for printed: RETRY sends it again.
TEST_F(Completion, AHeldJobWhoseRequestWasVoidedIsSentAgainOnRetry) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "VoidedMeanwhile");
    ASSERT_TRUE(app.WaitStatus(2));  // cover and receipt
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name != "ErrorEvent") return;
        // The status record behind the dropped-data record tells when it was read.
        EXPECT_EQ(printer->Control("inject 37 23 00"), "ok");
        EXPECT_EQ(printer->Control("cover close"), "ok");
        EXPECT_EQ(printer->Control("paper receipt near-end"), "ok");
        EXPECT_TRUE(PumpUntil([&] { return app.Number("RecNearEnd") == 1; }, kWait));
        EXPECT_EQ(printer->Control("answer now"), "ok");
        *args[3].GetLongRef() = OPOS_ER_RETRY;
    };
    ASSERT_EQ(printer->Control("answer none"), "ok");
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("held\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return printer->Received().find("held") != std::string::npos; }, kWait));
    ASSERT_EQ(printer->Control("cover open"), "ok");
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    const std::string sent = printer->Received();
    EXPECT_NE(sent.find("held", sent.find("held") + 1), std::string::npos)
        << "sent again: " << sim::ToHex(sent);
}

// A completion clears the error properties an earlier failure left: ErrorLevel none and
// ErrorString empty.
TEST_F(Completion, ACompletionClearsTheErrorString) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "ErrorString");
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name == "ErrorEvent") *args[3].GetLongRef() = OPOS_ER_CLEAR;
    };
    ASSERT_EQ(printer->Control("answer none"), "ok");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("dropped\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return printer->Received().find("dropped") != std::string::npos; }, kWait));
    ASSERT_EQ(printer->Control("inject 37 23 00"), "ok");  // the printer dropped it
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    EXPECT_EQ(app.Named("ErrorEvent")[0].b, KAVRO_E_NOTCOMPLETED);
    EXPECT_NE(app.String("ErrorString"), "");
    ASSERT_EQ(printer->Control("answer now"), "ok");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("next\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    EXPECT_EQ(app.Number("ErrorLevel"), PTR_EL_NONE);
    EXPECT_EQ(app.String("ErrorString"), "");
}

// Argument errors come before the busy check: undecodable data while a job runs is 106 /
// 300002, not 113.
TEST_F(Completion, ArgumentErrorsComeBeforeBusy) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "ArgsFirst");
    ASSERT_EQ(printer->Control("answer slow 2000"), "ok");
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("busy\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("AsyncMode", 0).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Number("State"), OPOS_S_BUSY);
    ASSERT_EQ(app.Set("BinaryConversion", OPOS_BC_NIBBLE).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("zz")}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_ARG2);
    EXPECT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("41")}), OPOS_E_BUSY);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    ASSERT_EQ(printer->Control("answer now"), "ok");
}

// PrintImmediate on a printer that was switched off and on sets it up first, once, and
// reports the line it printed as printed.
TEST_F(Completion, PrintImmediateAfterAPowerLossSetsThePrinterUpFirst) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "Immediate");
    // Only the driver's power reports: the printer's own notices come at times of their own.
    ASSERT_EQ(printer->Control("notice off"), "ok");
    ASSERT_EQ(app.Set("DeviceEnabled", 0).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(printer->Control("power off"), "ok");
    ASSERT_TRUE(PumpUntil(  // the service knows
        [&] {
            const auto s = app.Statuses();
            return std::find(s.begin(), s.end(), OPOS_SUE_POWER_OFF_OFFLINE) != s.end();
        },
        kWait));
    printer->ClearReceived();
    // The port sees the power back; the window has not heard of it (no messages dispatched).
    ASSERT_EQ(printer->Control("power on"), "ok");
    for (int i = 0; i < 20000 && app.Number("PowerState") != OPOS_PS_ONLINE; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(app.Number("PowerState"), OPOS_PS_ONLINE);
    const LONG rc = app.Call("PrintImmediate", {PTR_S_RECEIPT, std::string("now\n")});
    const std::string sent = sim::ToHex(printer->Received());
    EXPECT_EQ(rc, OPOS_SUCCESS) << app.Number("ResultCodeExtended") << " " << sent;
    const size_t at = sent.find(kM1SetUpAgain);
    ASSERT_NE(at, std::string::npos) << sent;
    EXPECT_EQ(sent.find(kM1SetUpAgain, at + 1), std::string::npos) << "once: " << sent;
    EXPECT_LT(at, sent.find(sim::ToHex("now\n"))) << sent;
}

// Synchronisation type 3: queued jobs go out numbered and are confirmed by number; an
// answer no sent job carries confirms nothing.
TEST_F(Completion, ProcessIdAnswersConfirmQueuedJobsInOrder) {
    App app;
    auto printer = Profile(app, "m4-double-byte-label.reg", "Ids");
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    for (const char* job : {"a\n", "b\n", "c\n"})
        ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string(job)}), OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 3));
    const auto done = app.Named("OutputCompleteEvent");
    EXPECT_EQ(done[0].a, 1);
    EXPECT_EQ(done[1].a, 2);
    EXPECT_EQ(done[2].a, 3);
    const std::string sent = sim::ToHex(printer->Received());
    EXPECT_NE(sent.find("1D 28 48 06 00 30 30 30 30 30 33"), std::string::npos)
        << "job number 0003";

    // The printer keeps quiet: the job waits for its confirmation.
    ASSERT_EQ(printer->Control("answer none"), "ok");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("d\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return printer->Received().find("d\n") != std::string::npos; }, kWait));
    for (const char* wrong :
         {"37 22 30 30 47 34 00", "37 22 30 30 30 35 00", "37 22 30 30 30 33 00"}) {
        ASSERT_EQ(printer->Control(std::string("inject ") + wrong), "ok");
    }
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(app.Named("OutputCompleteEvent").size(), 3u) << "garbled, unknown and old numbers";
    EXPECT_EQ(app.Number("State"), OPOS_S_BUSY);
    ASSERT_EQ(printer->Control("inject 37 22 30 30 30 34 00"), "ok");
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 4));
    EXPECT_EQ(app.Named("OutputCompleteEvent")[3].a, 4);
}

// The printer is switched off and on while a job waits: the printer is set up again once,
// then the job goes out again and completes.
TEST_F(Completion, APowerLossDuringAJobSetsThePrinterUpAgainOnce) {
    App app;
    auto printer = Profile(app, "m1-receipt.reg", "Power");
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name == "ErrorEvent") *args[3].GetLongRef() = OPOS_ER_RETRY;
    };
    ASSERT_EQ(printer->Control("answer none"), "ok");
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("lost\n")}), OPOS_SUCCESS);
    ASSERT_TRUE(
        PumpUntil([&] { return printer->Received().find("lost") != std::string::npos; }, kWait));
    printer->ClearReceived();
    ASSERT_EQ(printer->Control("power off"), "ok");
    ASSERT_EQ(printer->Control("answer now"), "ok");
    ASSERT_EQ(printer->Control("power on"), "ok");
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    const std::string sent = sim::ToHex(printer->Received());
    // The initialisation without 1B 40, once, ahead of the job sent again.
    const std::string init = kM1SetUpAgain;
    const size_t at = sent.find(init);
    ASSERT_NE(at, std::string::npos) << sent;
    EXPECT_EQ(sent.find(init, at + 1), std::string::npos) << "set up once: " << sent;
    EXPECT_LT(at, sent.find(sim::ToHex("lost\n"))) << sent;
    EXPECT_EQ(app.Named("ErrorEvent").size(), 1u) << "the job lost with the printer's power";
}

}  // namespace
}  // namespace soptr_test
