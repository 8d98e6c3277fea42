// The cash drawer service through the generic CashDrawer control, on the loop build with
// the printer simulator: the drawer's life, the pulse at the printer, status events in
// every drawer object of the port, and waiting for the drawer to close.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_cash.h"
#include "include/opos_ptr.h"
#include "platform/beep/beep.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "printer/ptr/soptr_test_app.h"
#include "tests/support/hex_bytes.h"

namespace soptr_test {
namespace {

using testhex::H;

// The printer entry the drawers use: the test model, the 2 ms pulse unit.
const std::string kDrawerPrinter = std::string(kModel) + "\"PulseUNITTime\"=dword:00000002\n";
// A drawer entry on the fixture's port, watching bit 2 (DrawerASB 1 with the printer's
// automatic status).
std::string DrawerValues(const std::string& extra = {}) {
    return "\"Uses\"=\"DP\"\n\"DrawerASB\"=dword:00000001\n" + extra;
}

// A beeper that records each beep and runs a step at the n-th.
class StepBeeper : public plat::IBeeper {
  public:
    void Beep(DWORD frequency, DWORD ms) override {
        int n;
        {
            std::lock_guard<std::mutex> g(lock);
            beeps.push_back({frequency, ms, GetTickCount64()});
            n = static_cast<int>(beeps.size());
        }
        Sleep(ms);
        if (onBeep) onBeep(n);
    }
    struct Call {
        DWORD frequency, ms;
        uint64_t at;
    };
    std::vector<Call> Beeps() {
        std::lock_guard<std::mutex> g(lock);
        return beeps;
    }
    std::function<void(int)> onBeep;

  private:
    std::mutex lock;
    std::vector<Call> beeps;
};

class Drawer : public Printer {
  protected:
    void SetUp() override {
        Printer::SetUp();
        reg.Import("Windows Registry Editor Version 5.00\n\n" +
                   Entry("POSPrinter", "DP", port, kDrawerPrinter) +
                   Entry("CashDrawer", "D1", port, DrawerValues()) +
                   Entry("CashDrawer", "D2", port, DrawerValues()) +
                   Entry("CashDrawer", "Blind", port, "\"Uses\"=\"DP\"\n") +
                   Entry("CashDrawer", "Set", port,
                         DrawerValues("\"ClosedStatusPhase\"=dword:00000000\n"
                                      "\"ConnectorPinNo\"=dword:00000000\n"
                                      "\"PulseONTime\"=dword:00000064\n"
                                      "\"PulseOFFTime\"=dword:00000190\n")) +
                   Entry("CashDrawer", "Pin5", port,
                         "\"DualDevClass\"=dword:00000001\n\"ConnectorPinNo\"=dword:00000001\n") +
                   Entry("CashDrawer", "NoPrinter", port, "\"Uses\"=\"Missing\"\n"));
        plat::SetBeeper(&beeper);
    }
    void TearDown() override {
        plat::SetBeeper(nullptr);
        Printer::TearDown();
    }
    // Opens and enables a drawer object; its first status event tells the drawer's state.
    void Enabled(App& app, const std::string& name = "D1") {
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(app.Set("DeviceEnabled", 1), std::make_pair(OPOS_SUCCESS, 0));
        ASSERT_TRUE(app.WaitStatus(1));
    }
    // What the printer received since the last call.
    std::string Received() {
        std::string r = sim->Received();
        sim->ClearReceived();
        return r;
    }
    StepBeeper beeper;
};

TEST_F(Drawer, OpenReportsTheDrawerAndItsPrinter) {
    App app("OPOS.CashDrawer");
    ASSERT_EQ(app.Call("Open", {"D1"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("State"), OPOS_S_IDLE);
    EXPECT_EQ(app.Number("CapStatus"), 1);
    EXPECT_EQ(app.Number("DrawerOpened"), 0);
    EXPECT_EQ(app.String("DeviceName"), "D1");
    EXPECT_EQ(app.Number("ServiceObjectVersion"), 1008001);

    App blind("OPOS.CashDrawer");
    ASSERT_EQ(blind.Call("Open", {"Blind"}), OPOS_SUCCESS);
    EXPECT_EQ(blind.Number("CapStatus"), 0) << "no DrawerASB: the state is not watched";

    App lost("OPOS.CashDrawer");
    EXPECT_EQ(lost.Call("Open", {"NoPrinter"}), OPOS_E_ILLEGAL);
    EXPECT_EQ(lost.Number("ResultCodeExtended"), KAVRO_E_CONFIG);
}

TEST_F(Drawer, ClaimsNestAndAreExclusive) {
    App app("OPOS.CashDrawer"), other("OPOS.CashDrawer");
    ASSERT_EQ(app.Call("Open", {"D1"}), OPOS_SUCCESS);
    ASSERT_EQ(other.Call("Open", {"D2"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("Release"), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_NOTCLAIMED);
    EXPECT_EQ(app.Call("Claim", {-2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_ARG1);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("Claimed"), 2);
    EXPECT_EQ(other.Call("Claim", {0}), OPOS_E_TIMEOUT);
    EXPECT_EQ(other.Call("Claim", {100}), OPOS_E_TIMEOUT);
    // Enabled but not claimed: the claim elsewhere refuses the drawer's methods.
    ASSERT_EQ(other.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(other.Call("OpenDrawer"), OPOS_E_CLAIMED);
    EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    EXPECT_EQ(other.Call("Claim", {0}), OPOS_E_TIMEOUT) << "one Release of two";
    EXPECT_EQ(app.Call("Release"), OPOS_SUCCESS);
    EXPECT_EQ(other.Call("Claim", {0}), OPOS_SUCCESS);
}

// The second drawer of a printer with two (pin 5) has a claim of its own and is opened
// with the real-time pulse; closing a claimed object frees its claim.
TEST_F(Drawer, TheSecondDrawerOfAPrinterIsClaimedOnItsOwn) {
    App pin2("OPOS.CashDrawer"), pin5("OPOS.CashDrawer"), other("OPOS.CashDrawer");
    ASSERT_EQ(pin2.Call("Open", {"D1"}), OPOS_SUCCESS);
    ASSERT_EQ(pin5.Call("Open", {"Pin5"}), OPOS_SUCCESS);
    ASSERT_EQ(other.Call("Open", {"D2"}), OPOS_SUCCESS);
    ASSERT_EQ(pin2.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(pin5.Call("Claim", {0}), OPOS_SUCCESS);
    ASSERT_EQ(pin5.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    Received();
    ASSERT_EQ(pin5.Call("OpenDrawer"), OPOS_SUCCESS);
    EXPECT_NE(Received().find(H("1B 3D 01 10 14 01 01 01 1D 61 FF 00")), std::string::npos);
    EXPECT_EQ(sim->Pulses().back(), (sim::DrawerPulse{5, 100, 100}));
    EXPECT_EQ(other.Call("Claim", {0}), OPOS_E_TIMEOUT);
    ASSERT_EQ(pin2.Call("Close"), OPOS_SUCCESS);
    EXPECT_EQ(other.Call("Claim", {0}), OPOS_SUCCESS);
}

TEST_F(Drawer, PropertiesAndDirectIO) {
    App app("OPOS.CashDrawer");
    EXPECT_EQ(app.String("CheckHealthText"), "[Error]") << "closed";
    ASSERT_EQ(app.Call("Open", {"D1"}), OPOS_SUCCESS);
    struct Case {
        const char* prop;
        LONG value, rc, rcx;
    } cases[] = {
        {"BinaryConversion", 3, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"BinaryConversion", 2, OPOS_SUCCESS, 0},
        {"PowerNotify", 1, OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY},
        {"PowerNotify", 7, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"PowerNotify", 0, OPOS_SUCCESS, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app.Set(c.prop, c.value), std::make_pair(c.rc, c.rcx)) << c.prop << c.value;
    int32_t data = 0;
    std::string text;
    EXPECT_EQ(app.Call("DirectIO", {-88127, &data, &text}), OPOS_SUCCESS);
    EXPECT_EQ(data, 1) << "the settings dialog is there";
    data = 0;
    EXPECT_EQ(app.Call("DirectIO", {5, &data, &text}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_NOTSUPPORTED);
}

// The pulse reaches the printer; every enabled drawer object of the port reports the
// drawer open and, once it is closed by hand, closed again.
TEST_F(Drawer, OpenDrawerReportsInEveryObjectOfThePort) {
    App a("OPOS.CashDrawer"), b("OPOS.CashDrawer");
    Enabled(a);
    Enabled(b, "D2");
    EXPECT_EQ(a.Statuses(), std::vector<LONG>{CASH_SUE_DRAWERCLOSED});
    a.Forget();
    b.Forget();
    Received();
    ASSERT_EQ(a.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(a.Call("OpenDrawer"), OPOS_SUCCESS);
    EXPECT_NE(Received().find(H("1B 3D 01 1B 70 00 32 C8 1D 61 FF 00")), std::string::npos);
    ASSERT_EQ(sim->Pulses().size(), 1u);
    EXPECT_EQ(sim->Pulses()[0], (sim::DrawerPulse{2, 100, 400}));
    ASSERT_TRUE(a.WaitStatus(1));
    ASSERT_TRUE(b.WaitStatus(1));
    EXPECT_EQ(a.Statuses(), std::vector<LONG>{CASH_SUE_DRAWEROPEN});
    EXPECT_EQ(b.Statuses(), std::vector<LONG>{CASH_SUE_DRAWEROPEN});
    EXPECT_EQ(a.Number("DrawerOpened"), 1);
    EXPECT_EQ(b.Number("DrawerOpened"), 1);

    EXPECT_EQ(sim->Control("drawer close"), "ok");
    ASSERT_TRUE(a.WaitStatus(2));
    ASSERT_TRUE(b.WaitStatus(2));
    EXPECT_EQ(b.Statuses().back(), CASH_SUE_DRAWERCLOSED);
    EXPECT_EQ(b.Number("DrawerOpened"), 0);
}

TEST_F(Drawer, WaitForDrawerCloseChecksItsArgumentsFirst) {
    App app("OPOS.CashDrawer");
    Enabled(app);
    Received();
    struct Case {
        LONG timeout, frequency, duration, delay, rcx;
    } cases[] = {
        {-1, 1000, 100, 100, KAVRO_E_ARG1}, {0, 36, 100, 100, KAVRO_E_ARG2},
        {0, 32768, 100, 100, KAVRO_E_ARG2}, {0, 1000, -1, 100, KAVRO_E_ARG3},
        {0, 1000, 100, -1, KAVRO_E_ARG4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app.Call("WaitForDrawerClose", {c.timeout, c.frequency, c.duration, c.delay}),
                  OPOS_E_ILLEGAL);
        EXPECT_EQ(app.Number("ResultCodeExtended"), c.rcx) << c.timeout << " " << c.frequency;
    }
    EXPECT_EQ(Received(), "") << "nothing sent for a refused call";
    // The limits themselves are fine; the drawer is closed, so no beep.
    EXPECT_EQ(app.Call("WaitForDrawerClose", {0, 37, 0, 0}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("WaitForDrawerClose", {0, 32767, 0, 0}), OPOS_SUCCESS);
    EXPECT_TRUE(beeper.Beeps().empty());
}

TEST_F(Drawer, WaitForDrawerCloseBeepsUntilTheDrawerIsClosed) {
    App app("OPOS.CashDrawer");
    Enabled(app);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("OpenDrawer"), OPOS_SUCCESS);
    beeper.onBeep = [&](int n) {
        if (n == 3) sim->Control("drawer close");
    };
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(app.Call("WaitForDrawerClose", {200, 880, 50, 300}), OPOS_SUCCESS);
    const auto beeps = beeper.Beeps();
    ASSERT_EQ(beeps.size(), 3u);
    EXPECT_EQ(beeps[0].frequency, 880u);
    EXPECT_EQ(beeps[0].ms, 50u);
    EXPECT_GE(beeps[0].at - start, 200u) << "quiet for BeepTimeout first";
    for (size_t i = 1; i < beeps.size(); ++i)
        EXPECT_GE(beeps[i].at - beeps[i - 1].at, 350u) << "a beep, then BeepDelay";
}

TEST_F(Drawer, StatusLostWhileBeepingEndsTheWait) {
    App app("OPOS.CashDrawer");
    Enabled(app);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("OpenDrawer"), OPOS_SUCCESS);
    beeper.onBeep = [&](int n) {
        if (n == 2) sim->Control("power off");
    };
    EXPECT_EQ(app.Call("WaitForDrawerClose", {0, 880, 10, 100}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_NOPOWER);
    EXPECT_GE(beeper.Beeps().size(), 2u);
    sim->Control("power on");
}

// The pulse and a receipt of the printer service in the same process share the port in
// its order; neither waits for the other.
TEST_F(Drawer, ADrawerOpensWhileAReceiptPrints) {
    App printer;
    Printer::Enabled(printer, "P1");
    ASSERT_EQ(printer.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    App drawer("OPOS.CashDrawer");
    Enabled(drawer);
    ASSERT_EQ(drawer.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(printer.Call("PrintNormal", {PTR_S_RECEIPT, "Total 12.00\n"}), OPOS_SUCCESS);
    EXPECT_EQ(drawer.Call("OpenDrawer"), OPOS_SUCCESS);
    ASSERT_TRUE(printer.WaitNamed("OutputCompleteEvent", 1));
    EXPECT_NE(sim->RenderPrinted().find("Total 12.00"), std::string::npos);
    EXPECT_EQ(sim->Pulses().size(), 1u);
    EXPECT_TRUE(sim->DrawerOpen());
}

// Release with the drawer open keeps the port until the drawer is seen closed, so the
// closing is reported; Close of an enabled object reports nothing more.
TEST_F(Drawer, ReleaseWithTheDrawerOpenKeepsWatchingUntilItCloses) {
    App app("OPOS.CashDrawer");
    Enabled(app);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("OpenDrawer"), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("Release"), OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitStatus(2));  // closed at enabling, then open
    app.Forget();
    sim->Control("drawer close");
    ASSERT_TRUE(app.WaitStatus(1));
    EXPECT_EQ(app.Statuses(), std::vector<LONG>{CASH_SUE_DRAWERCLOSED});
}

// The settings dialog asks each value in turn (help and a refused value on the way) and
// writes them to the entry: the next object pulses with them.
TEST_F(Drawer, TheSettingsDialogChangesTheEntry) {
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    constexpr int kOk = 1, kHelp = 3;
    ui.Answer(kHelp);  // open level: help first
    ui.Answer(kOk);    // the help window
    ui.Answer(kOk, "High");
    ui.Answer(kOk, "5");
    ui.Answer(kOk, "1001");  // out of range: refused with a message box
    ui.Answer(kOk);          // the message box
    ui.Answer(kOk, "150");
    ui.Answer(kOk, "500");
    {
        App app("OPOS.CashDrawer");
        ASSERT_EQ(app.Call("Open", {"Set"}), OPOS_SUCCESS);
        int32_t data = 1;
        std::string text;
        EXPECT_EQ(app.Call("DirectIO", {-88127, &data, &text}), OPOS_SUCCESS);
    }
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown[0].caption, "Setting CashDrawer");
    EXPECT_EQ(shown[1].caption, "Setting CashDrawer Help");
    EXPECT_EQ(shown[1].text.rfind("Open Level\t[drop down list combo box]\r\n", 0), 0u);
    EXPECT_FALSE(shown[5].dialog) << "the refused value";
    plat::SetOperatorUi(nullptr);

    App app("OPOS.CashDrawer");
    ASSERT_EQ(app.Call("Open", {"Set"}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    Received();
    ASSERT_EQ(app.Call("OpenDrawer"), OPOS_SUCCESS);
    // Pin 5, 150 / 2 = 75 units on; 500 / 2 = 250 off is below 4 x 75, so 255.
    EXPECT_NE(Received().find(H("1B 70 01 4B FF")), std::string::npos);
}

TEST_F(Drawer, CheckHealthLevels) {
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    App app("OPOS.CashDrawer");
    Enabled(app);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("CheckHealth", {4}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_ARG1);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERNAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Complete");
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_EXTERNAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "External HCheck: Complete");
    EXPECT_EQ(sim->Pulses().size(), 1u);
    sim->Control("drawer close");

    ui.Answer(2);  // Close at once
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Canceled");
    ui.Answer(1);  // Start, then Close
    ui.Answer(2);
    EXPECT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Complete");
    EXPECT_EQ(sim->Pulses().size(), 2u);
    const auto shown = ui.shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].caption, "Cash Drawer   Check Health Interactive");
    plat::SetOperatorUi(nullptr);
}

}  // namespace
}  // namespace soptr_test
