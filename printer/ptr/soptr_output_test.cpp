// Asynchronous output through the control: OutputIDs and OutputCompleteEvents in order,
// ErrorEvents answered with RETRY or CLEAR, Release and Close while an ErrorEvent waits,
// ClearOutput, TransactionPrint, and many jobs at once.
#include <gtest/gtest.h>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"

namespace soptr_test {
namespace {

class Output : public Printer {
  protected:
    explicit Output(Transport transport = Transport::kLoop) : Printer(transport) {}
    // Claimed, enabled, asynchronous; the enabling's status events already taken.
    void Async(App& app, const std::string& name = "P1") {
        Enabled(app, name);
        ASSERT_TRUE(app.WaitStatus(3));
        ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
        app.Forget();
    }
    static LONG Print(App& app, const std::string& data) {
        return app.Call("PrintNormal", {PTR_S_RECEIPT, data});
    }
    // A printer that holds transactions, on a loop device of its own, claimed and enabled;
    // the first job's restore already sent.
    std::shared_ptr<sim::Printer> Txn(App& app, const std::string& name = "Txn") {
        const std::string p = NewPort();
        reg.Import("Windows Registry Editor Version 5.00\n\n" +
                   Entry("POSPrinter", name, p,
                         std::string(kModel) + "\"CapTransaction\"=dword:00000001\n"));
        Enabled(app, name);
        EXPECT_TRUE(app.WaitStatus(3));
        EXPECT_EQ(Print(app, ""), OPOS_SUCCESS);
        app.Forget();
        return PrinterAt(p);
    }
};

// The tests that do not depend on the port, on every build.
class AnyOutput : public Output, public ::testing::WithParamInterface<Transport> {
  protected:
    AnyOutput() : Output(GetParam()) {}
};

TEST_P(AnyOutput, AsynchronousJobsCompleteInOrderWithTheirOutputIds) {
    App app;
    Async(app);
    const LONG n = app.Number("OutputID");
    ASSERT_EQ(Print(app, "one\n"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("OutputID"), n + 1);
    ASSERT_EQ(Print(app, "two\n"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("OutputID"), n + 2);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 2));
    const auto done = app.Named("OutputCompleteEvent");
    EXPECT_EQ(done[0].a, n + 1);
    EXPECT_EQ(done[1].a, n + 2);
    ASSERT_TRUE(PumpUntil([&] { return app.Number("State") == OPOS_S_IDLE; }, kWait));
    // Complete means written to the port: over the network the printer reads it a little
    // later.
    std::string printed;
    EXPECT_TRUE(PumpUntil(
        [&] { return (printed = sim->Received()).find("two\n") != std::string::npos; }, kWait));
    EXPECT_LT(printed.find("one\n"), printed.find("two\n"));
}

// The printer cannot take the job: ErrorEvent with the check's code, State ERROR while it
// waits for its answer; RETRY once the cover is closed prints it.
TEST_P(AnyOutput, AnErrorAnsweredWithRetryPrintsTheJob) {
    App app;
    Async(app);
    LONG stateInHandler = 0;
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name != "ErrorEvent") return;
        stateInHandler = app.Number("State");
        EXPECT_EQ(Sim(app, "cover close"), "ok");
        *args[3].GetLongRef() = OPOS_ER_RETRY;
    };
    ASSERT_EQ(Sim(app, "cover open"), "ok");
    ASSERT_TRUE(app.WaitStatus(1));
    sim->ClearReceived();
    ASSERT_EQ(Print(app, "retry me\n"), OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    const auto errors = app.Named("ErrorEvent");
    EXPECT_EQ(errors[0].a, OPOS_E_EXTENDED);
    EXPECT_EQ(errors[0].b, OPOS_EPTR_COVER_OPEN);
    EXPECT_EQ(stateInHandler, OPOS_S_ERROR);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    EXPECT_EQ(app.Named("ErrorEvent").size(), 1u);
    // Complete means written to the port: over the network the printer reads it a little
    // later.
    EXPECT_TRUE(
        PumpUntil([&] { return sim->Received().find("retry me\n") != std::string::npos; }, kWait));
    EXPECT_EQ(app.Number("ErrorLevel"), PTR_EL_NONE) << "the cover closed: the error is gone";
}

// CLEAR drops every queued job: no OutputCompleteEvent for any of them, State idle.
TEST_P(AnyOutput, AnErrorAnsweredWithClearDropsEveryQueuedJob) {
    App app;
    Async(app);
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name == "ErrorEvent") *args[3].GetLongRef() = OPOS_ER_CLEAR;
    };
    ASSERT_EQ(Sim(app, "cover open"), "ok");
    ASSERT_TRUE(app.WaitStatus(1));
    sim->ClearReceived();
    for (const char* job : {"a\n", "b\n", "c\n"}) ASSERT_EQ(Print(app, job), OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    ASSERT_TRUE(PumpUntil([&] { return app.Number("State") == OPOS_S_IDLE; }, kWait));
    ASSERT_EQ(Sim(app, "cover close"), "ok");
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(app.Named("OutputCompleteEvent").empty());
    EXPECT_EQ(app.Named("ErrorEvent").size(), 1u);
    EXPECT_EQ(sim->Received(), "") << "nothing of the cleared jobs was sent";
}

// An ErrorEvent nobody can answer (events frozen, or the device disabled) does not keep
// Release or Close from ending.
TEST_P(AnyOutput, ReleaseAndCloseEndWhileAnErrorEventWaits) {
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "disabled");
        App app;
        Async(app);
        ASSERT_EQ(Sim(app, "cover open"), "ok");
        ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 1; }, kWait));
        if (frozen) app.Freeze(true);
        ASSERT_EQ(Print(app, "stuck\n"), OPOS_SUCCESS);
        // The job failed: State ERROR until an answer, which a thawed control gives at once.
        ASSERT_TRUE(PumpUntil(
            [&] { return app.Number("State") == OPOS_S_ERROR || !app.Named("ErrorEvent").empty(); },
            kWait));
        if (!frozen) {
            ASSERT_EQ(app.Set("DeviceEnabled", 0).first, OPOS_SUCCESS);
        }
        EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
        EXPECT_EQ(sim->Control("cover close"), "ok");
    }
}

// ClearOutput with an ErrorEvent waiting: the queue empties, no event follows for the
// cleared jobs, and the printer gets its recovery, the rotation reset and the zero block.
TEST_P(AnyOutput, ClearOutputWithAnErrorPending) {
    App app;
    Async(app);
    app.Freeze(true);
    ASSERT_EQ(Sim(app, "cover open"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 1; }, kWait));
    for (const char* job : {"a\n", "b\n"}) ASSERT_EQ(Print(app, job), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return app.Number("State") == OPOS_S_ERROR; }, kWait));
    sim->ClearReceived();
    EXPECT_EQ(app.Call("ClearOutput"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
    const std::string zeros = "1B 3D 01 " + sim::ToHex(std::string(64, '\0')) + " 0A";
    PumpUntil([&] { return sim::ToHex(sim->Received()).find(zeros) != std::string::npos; }, kWait);
    const std::string sent = sim::ToHex(sim->Received());
    EXPECT_NE(sent.find("1B 3D 01 10 05 02"), std::string::npos) << sent;
    EXPECT_NE(sent.find("1B 3D 01 1B 7B 00"), std::string::npos) << sent;
    EXPECT_NE(sent.find(zeros), std::string::npos) << sent;
    app.Freeze(false);
    ASSERT_EQ(Sim(app, "cover close"), "ok");
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(app.Named("ErrorEvent").empty()) << "the error of a cleared job is not delivered";
    EXPECT_TRUE(app.Named("OutputCompleteEvent").empty());
}

TEST_F(Output, TransactionPrint) {
    const std::string p = NewPort();
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n" +
        Entry("POSPrinter", "Txn", p, std::string(kModel) + "\"CapTransaction\"=dword:00000001\n"));
    auto printer = PrinterAt(p);
    App plain;
    Enabled(plain);
    EXPECT_EQ(plain.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_E_ILLEGAL);
    EXPECT_EQ(plain.Number("ResultCodeExtended"), KAVRO_E_NOCAPABILITY);
    ASSERT_EQ(plain.Call("Close"), OPOS_SUCCESS);

    App app;
    Enabled(app, "Txn");
    ASSERT_EQ(Print(app, ""), OPOS_SUCCESS);  // the restore goes out first
    struct Refused {
        LONG station, control, rcx;
    } refused[] = {{3, PTR_TP_TRANSACTION, KAVRO_E_ARG1},
                   {PTR_S_SLIP, PTR_TP_TRANSACTION, KAVRO_E_NOSTATION},
                   {PTR_S_RECEIPT, 13, KAVRO_E_ARG2}};
    for (const Refused& r : refused) {
        EXPECT_EQ(app.Call("TransactionPrint", {r.station, r.control}), OPOS_E_ILLEGAL);
        EXPECT_EQ(app.Number("ResultCodeExtended"), r.rcx);
    }
    printer->ClearReceived();
    EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS)
        << "none open";
    EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS)
        << "one buffer";
    EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "") << "nothing printed: nothing sent";

    // Two prints go out as one job when the transaction ends, the open line fed.
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "first\n"), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "second"), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "") << "kept until the transaction ends";
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    const LONG n = app.Number("OutputID");
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("OutputID"), n + 1) << "one job";
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard<std::mutex> g(app.lock);
            for (const auto& e : app.events)
                if (e.name == "OutputCompleteEvent") return true;
            return false;
        },
        kWait));
    // The header: station, code page 437, font, spacing 30 dots, draft quality.
    EXPECT_EQ(sim::ToHex(printer->Received()),
              "1B 3D 01 1B 63 30 02 1B 74 00 1B 52 00 1B 21 00 1B 33 1E 1B 55 00 1D 62 00 "
              "66 69 72 73 74 0A 73 65 63 6F 6E 64 0A");
}

// A TransactionPrint(12) that is refused (the cover is open; the printer is busy) keeps
// the transaction as it was: a later one sends it once, with one line end.
TEST_F(Output, ARefusedTransactionEndKeepsTheTransaction) {
    App app;
    auto printer = Txn(app);
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "first\n"), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "second"), OPOS_SUCCESS);
    ASSERT_EQ(Sim(app, "cover open"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 1; }, kWait));
    EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_E_EXTENDED);
    EXPECT_EQ(app.Number("ResultCodeExtended"), OPOS_EPTR_COVER_OPEN);
    ASSERT_EQ(Sim(app, "cover close"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 0; }, kWait));

    // Busy: a queued job waits for its answer.
    ASSERT_EQ(Sim(app, "answer slow 2000"), "ok");
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_JOURNAL, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_JOURNAL, std::string("j\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_JOURNAL, PTR_TP_NORMAL}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("AsyncMode", 0).first, OPOS_SUCCESS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_E_BUSY);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    ASSERT_EQ(Sim(app, "answer now"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("State") == OPOS_S_IDLE; }, kWait));

    printer->ClearReceived();
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    const std::string sent = printer->Received();
    EXPECT_NE(sent.find("first\nsecond\n"), std::string::npos) << sim::ToHex(sent);
    EXPECT_EQ(sent.find("second\n\n"), std::string::npos) << "one line end: " << sim::ToHex(sent);
    printer->ClearReceived();
    EXPECT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "") << "sent once";
}

// A setter called inside a transaction puts its command into the transaction where the
// call came, so the printer leaves the transaction with the settings the property shows;
// the next job then needs to send none of them again.
TEST_F(Output, SettersInsideATransactionReachItsBytes) {
    struct Case {
        const char* prop;
        LONG value;
        const char* command;
    } cases[] = {
        {"RecLineSpacing", 60, "1B 33 3C"},
        {"RecLetterQuality", 1, "1B 55 01 1D 62 01"},
        {"CharacterSet", 932, ""},  // this model has no command for 932: nothing to add
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prop);
        App app;
        auto printer = Txn(app, std::string("Set") + c.prop);
        ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
        ASSERT_EQ(Print(app, "a\n"), OPOS_SUCCESS);
        ASSERT_EQ(app.Set(c.prop, c.value).first, OPOS_SUCCESS);
        ASSERT_EQ(Print(app, "b\n"), OPOS_SUCCESS);
        printer->ClearReceived();
        ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
        const std::string between =
            std::string(c.command).empty() ? "" : std::string(c.command) + " ";
        EXPECT_NE(sim::ToHex(printer->Received()).find("61 0A " + between + "62 0A"),
                  std::string::npos)
            << sim::ToHex(printer->Received());
        printer->ClearReceived();
        ASSERT_EQ(Print(app, "c\n"), OPOS_SUCCESS);
        EXPECT_EQ(sim::ToHex(printer->Received()), "1B 3D 01 1B 63 30 02 63 0A")
            << "the printer already has every setting";
    }
}

// A synchronous transaction on a station whose line has content starts on a new line.
TEST_F(Output, ATransactionEndsTheStationsOpenLineFirst) {
    App app;
    auto printer = Txn(app);
    ASSERT_EQ(Print(app, "abc"), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(Print(app, "def\n"), OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    const std::string sent = sim::ToHex(printer->Received());
    EXPECT_EQ(sent.rfind("1B 3D 01 1B 64 01 1B 63 30 02", 0), 0u) << sent;
}

// After an ErrorEvent answered with RETRY the jobs run again: State is BUSY (ERROR lasts
// only until the answer), so a synchronous print is refused as busy.
TEST_F(Output, StateIsBusyAgainAfterRetry) {
    App app;
    Async(app);
    app.onEvent = [&](const testapp::Event& e, plat::DispParams& args) {
        if (e.name != "ErrorEvent") return;
        EXPECT_EQ(app.Number("State"), OPOS_S_ERROR);
        EXPECT_EQ(Sim(app, "cover close"), "ok");
        EXPECT_EQ(Sim(app, "answer slow 2000"), "ok");
        *args[3].GetLongRef() = OPOS_ER_RETRY;
    };
    ASSERT_EQ(Sim(app, "cover open"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("CoverOpen") == 1; }, kWait));
    ASSERT_EQ(Print(app, "again\n"), OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitNamed("ErrorEvent", 1));
    EXPECT_EQ(app.Number("State"), OPOS_S_BUSY);
    ASSERT_EQ(app.Set("AsyncMode", 0).first, OPOS_SUCCESS);
    EXPECT_EQ(Print(app, "now\n"), OPOS_E_BUSY);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    ASSERT_EQ(Sim(app, "answer now"), "ok");
}

// Many jobs on a port that takes them at once: each completes exactly once, in order.
TEST_F(Output, TenThousandJobsCompleteOnceInOrder) {
    App app;
    Async(app);
    constexpr int kJobs = 10000;
    const LONG first = app.Number("OutputID") + 1;
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(Print(app, "x"), OPOS_SUCCESS);
    // Every event of this test is an OutputCompleteEvent; the bound only ends a lost run.
    ASSERT_TRUE(
        PumpUntil([&] { return app.Received() >= static_cast<size_t>(kJobs); }, 50 * kWait));
    const auto done = app.Named("OutputCompleteEvent");
    ASSERT_EQ(done.size(), static_cast<size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(done[static_cast<size_t>(i)].a, first + i) << i;
    ASSERT_TRUE(PumpUntil([&] { return app.Number("State") == OPOS_S_IDLE; }, kWait));
}

INSTANTIATE_TEST_SUITE_P(Builds, AnyOutput,
                         ::testing::Values(Transport::kLoop, Transport::kLan, Transport::kUsb),
                         TransportName);

}  // namespace
}  // namespace soptr_test
