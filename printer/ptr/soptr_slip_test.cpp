// The slip station through the control, against the simulated printer's slip station: a
// form in, printed and out, the bytes each step sends, the waits an operator or the
// printer's state ends, and ValidateData.
#include <gtest/gtest.h>

#include <thread>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

std::string H(const std::string& hex) {
    std::string out, error;
    EXPECT_TRUE(sim::ParseHex(hex, &out, &error)) << error;
    return out;
}

class SlipMethods : public Printer {
  protected:
    // A journal, receipt and slip printer (model profile m2) on a loop device of its own,
    // claimed and enabled; `lines` are added to its entry.
    std::shared_ptr<sim::Printer> Slip(App& app, const std::string& lines = "") {
        const std::string p = NewPort();
        reg.Import(
            testenv::ModelProfile("m2-journal-receipt-slip.reg", "M2",
                                  "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n" + lines));
        auto printer = PrinterAt(p);
        Enabled(app, "M2");
        return printer;
    }
    static std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
};

TEST_F(SlipMethods, AFormGoesInIsPrintedAndComesOut) {
    App app;
    auto printer = Slip(app);
    ASSERT_EQ(printer->Control("slip insert"), "ok");
    printer->ClearReceived();
    EXPECT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
    // The form guide is released for the form.
    EXPECT_EQ(printer->Received(), H("1B 3D 01 1B 71"));

    printer->ClearReceived();
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS) << Result(app).second;
    // The slip select pulls the form in; the slip's settings follow it.
    EXPECT_EQ(sim::ToHex(printer->Received()),
              "1B 3D 01 1B 7B 00 1B 63 30 04 "  // select printer, rotation, slip select
              "1B 21 00 1B 63 31 04 1B 33 30 1B 55 00 1D 62 00 1B 74 00 1B 52 00 "
              "1B 61 00 1B 72 00");  // the slip's font, spacing, quality, code page, line end

    for (const char* line : {"PAY TO KAVRO STORE\n", "FIVE DOLLARS 00/100\n", "FOR DEPOSIT ONLY\n"})
        EXPECT_EQ(app.Call("PrintNormal", {PTR_S_SLIP, std::string(line)}), OPOS_SUCCESS)
            << Result(app).second;

    printer->ClearReceived();
    EXPECT_EQ(app.Call("BeginRemoval", {5000}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(printer->Received(), H("1B 3D 01 0C"));
    EXPECT_EQ(app.Call("EndRemoval"), OPOS_SUCCESS) << Result(app).second;

    const std::string page = printer->RenderPrinted();
    EXPECT_NE(page.find("PAY TO KAVRO STORE"), std::string::npos) << page;
    EXPECT_NE(page.find("FOR DEPOSIT ONLY"), std::string::npos) << page;
}

TEST_F(SlipMethods, WaitsTheOperatorEnds) {
    App app;
    auto printer = Slip(app);
    // No form comes: the time-out.
    EXPECT_EQ(app.Call("BeginInsertion", {300}), OPOS_E_TIMEOUT);
    // The printer is asked to pull in a form that is not there: its waiting is ended.
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_E_EXTENDED);
    EXPECT_EQ(Result(app).second, OPOS_EPTR_SLP_EMPTY);

    ASSERT_EQ(printer->Control("slip insert"), "ok");
    EXPECT_EQ(app.Call("BeginInsertion", {5000}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS) << Result(app).second;
    // The operator holds the ejected form: it is not removed until taken.
    ASSERT_EQ(printer->Control("slip hold on"), "ok");
    EXPECT_EQ(app.Call("BeginRemoval", {300}), OPOS_E_TIMEOUT);
    EXPECT_EQ(app.Call("EndRemoval"), OPOS_E_EXTENDED);
    EXPECT_EQ(Result(app).second, OPOS_EPTR_SLP_FORM);
    ASSERT_EQ(printer->Control("slip remove"), "ok");
    EXPECT_TRUE(PumpUntil([&] { return app.Call("EndRemoval") == OPOS_SUCCESS; }, kWait));
}

// The cover opens while one thread waits for a form for ever and a second thread calls in:
// the status reaches the service, the wait ends with the cover's code, and the second
// call, which waited for the object, gets the same answer.
TEST_F(SlipMethods, TheCoverOpenedDuringAnEndlessWaitEndsIt) {
    App app;
    auto printer = Slip(app);
    printer->ClearReceived();
    LONG first = 0, second = 0;
    std::thread waiting([&] { first = app.Call("BeginInsertion", {OPOS_FOREVER}); });
    ASSERT_TRUE(WaitReceived(*printer, H("1B 71")));
    std::thread other([&] { second = app.Call("BeginInsertion", {OPOS_FOREVER}); });
    ASSERT_EQ(printer->Control("cover open"), "ok");
    waiting.join();
    other.join();
    EXPECT_EQ(first, OPOS_E_EXTENDED);
    EXPECT_EQ(second, OPOS_E_EXTENDED);
    EXPECT_EQ(Result(app).second, OPOS_EPTR_COVER_OPEN);
}

// An application that closes the printer from an event handler while BeginInsertion waits
// for ever: the wait ends with the closed state's answer.
TEST_F(SlipMethods, ClosedFromAHandlerWhileWaiting) {
    App app;
    auto printer = Slip(app);
    app.onStatus = [&](LONG) { app.Call("Close"); };
    printer->ClearReceived();
    std::thread operatorSide([&] {
        // A status change that is no error: only its event reaches the waiting call.
        if (WaitReceived(*printer, H("1B 71"))) {
            EXPECT_EQ(printer->Control("paper receipt near-end"), "ok");
        }
    });
    EXPECT_EQ(app.Call("BeginInsertion", {OPOS_FOREVER}), OPOS_E_CLOSED);
    operatorSide.join();
    EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED);
}

TEST_F(SlipMethods, WithoutAutomaticStatusTheCallsSendNothing) {
    App app;
    auto printer = Slip(app, "\"CapPtrElse\"=dword:00000000\n");
    printer->ClearReceived();
    EXPECT_EQ(app.Call("BeginInsertion", {-1}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("EndInsertion"), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("BeginRemoval", {-1}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("EndRemoval"), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "");
    EXPECT_EQ(app.Call("BeginInsertion", {-2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
}

TEST_F(SlipMethods, APrinterWithoutASlipRefuses) {
    App app;
    Enabled(app);  // journal and receipt only
    for (const char* method : {"EndInsertion", "EndRemoval"}) {
        EXPECT_EQ(app.Call(method), OPOS_E_ILLEGAL) << method;
        EXPECT_EQ(Result(app).second, KAVRO_E_NOSTATION) << method;
    }
    // The station is tested before the time-out.
    EXPECT_EQ(app.Call("BeginInsertion", {-2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOSTATION);
}

// ValidateData walks the data against the station and sends nothing; its answer's
// extended code is 0 unless an argument was refused.
TEST_F(SlipMethods, ValidateDataAnswersWithoutPrinting) {
    App app;
    Enabled(app);  // kModel: journal and receipt, no italics, no slip
    const struct {
        LONG binary;
        LONG station;
        std::string data;
        LONG rc, rcx;
    } cases[] = {
        {OPOS_BC_NONE, PTR_S_RECEIPT, "TOTAL\x1b|N\t5.00\r\n", OPOS_SUCCESS, 0},
        {OPOS_BC_NONE, PTR_S_RECEIPT, "\x1b|bCbold", OPOS_E_FAILURE, 0},  // no bold here
        {OPOS_BC_NONE, PTR_S_RECEIPT, "\x1b|iCitalic", OPOS_E_FAILURE, 0},
        {OPOS_BC_NONE, PTR_S_RECEIPT, "\x1b|zZunknown", OPOS_E_ILLEGAL, 0},
        {OPOS_BC_NONE, PTR_S_RECEIPT, "bell\x07", OPOS_E_ILLEGAL, 0},
        {OPOS_BC_NONE, PTR_S_RECEIPT, "\x1b|100P", OPOS_SUCCESS, 0},   // the cutter's full cut
        {OPOS_BC_NONE, PTR_S_RECEIPT, "\x1b|70P", OPOS_E_ILLEGAL, 0},  // it has no 70 % cut
        {OPOS_BC_NONE, PTR_S_JOURNAL, "\x1b|P", OPOS_E_FAILURE, 0},    // the journal has no cutter
        {OPOS_BC_NIBBLE, PTR_S_RECEIPT, "4142", OPOS_SUCCESS, 0},
        {OPOS_BC_NIBBLE, PTR_S_RECEIPT, "41G", OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {OPOS_BC_NONE, 3, "x", OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {OPOS_BC_NONE, PTR_S_SLIP, "x", OPOS_E_ILLEGAL, KAVRO_E_NOSTATION},
    };
    sim->ClearReceived();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        ASSERT_EQ(app.Set("BinaryConversion", c.binary).first, OPOS_SUCCESS);
        EXPECT_EQ(app.Call("ValidateData", {c.station, c.data}), c.rc);
        EXPECT_EQ(Result(app), std::make_pair(c.rc, c.rcx));
    }
    EXPECT_EQ(sim->Received(), "");
}

}  // namespace
}  // namespace soptr_test
