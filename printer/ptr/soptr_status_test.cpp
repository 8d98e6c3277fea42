// Enabling, status events, power reports, the event hand-over and the final reset,
// through the control.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"

namespace soptr_test {
namespace {

// (A sensor that leaves the printer online: an open cover makes a USB printer busy.)
TEST_P(AnyPrinter, EnablingReportsPowerThenTheSensors) {
    EXPECT_EQ(sim->Control("paper receipt near-end"), "ok");
    App app;
    Claimed(app);
    EXPECT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitStatus(4));
    std::vector<LONG> got = app.Statuses();
    EXPECT_EQ(got[0], OPOS_SUE_POWER_ONLINE);
    EXPECT_EQ(got[1], PTR_SUE_COVER_OK);
    EXPECT_EQ(got[2], PTR_SUE_JRN_PAPEROK);
    EXPECT_EQ(got[3], PTR_SUE_REC_NEAREMPTY);
    EXPECT_EQ(app.Number("RecNearEnd"), 1);
    EXPECT_EQ(app.Number("PowerState"), OPOS_PS_ONLINE);
    // A change afterwards comes as its own event.
    Sim(app, "paper receipt ok");
    ASSERT_TRUE(app.WaitStatus(5));
    EXPECT_EQ(app.Statuses()[4], PTR_SUE_REC_PAPEROK);
    EXPECT_EQ(app.Number("RecNearEnd"), 0);
}

TEST_P(AnyPrinter, StatusWhileDisabledIsDroppedExceptTheIdleReport) {
    App app;
    Claimed(app);
    Sim(app, "cover open");
    Sim(app, "paper receipt near-end");
    EXPECT_EQ(app.Set("FlagWhenIdle", 1).first, OPOS_SUCCESS);
    PumpUntil([] { return false; }, 500);
    EXPECT_TRUE(app.Statuses().empty()) << "nothing is handed over while disabled";
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitStatus(4));
    // The kept idle report first, then the enable-time report of the current state; the
    // changes made while disabled never arrive on their own.
    EXPECT_EQ(app.Statuses(), (std::vector<LONG>{PTR_SUE_IDLE, PTR_SUE_COVER_OPEN,
                                                 PTR_SUE_JRN_PAPEROK, PTR_SUE_REC_NEAREMPTY}));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(app.Statuses().size(), 4u);
}

TEST_P(AnyPrinter, FlagWhenIdleWhileIdleDeliversOneIdleReport) {
    App app;
    Enabled(app);
    ASSERT_TRUE(app.WaitStatus(3));  // cover, journal, receipt
    app.Forget();
    EXPECT_EQ(app.Set("FlagWhenIdle", 1).first, OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitStatus(1));
    EXPECT_EQ(app.Statuses()[0], PTR_SUE_IDLE);
    EXPECT_EQ(app.Number("FlagWhenIdle"), 0);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(app.Statuses().size(), 1u) << "the output thread does not report it again";
}

// The final reset selects every present station for its settings and restores its line
// spacing; a printer with one station needs no station select.
TEST_P(AnyPrinter, CloseOfAnEnabledObjectSendsTheFinalReset) {
    struct Case {
        const char* name;
        std::string values;
        std::string reset;
    } cases[] = {
        {"journal and receipt", kModel,
         std::string("\x1b\x3d\x01\x1b\x63\x31\x01\x1b\x33\x18\x1b\x63\x31\x02\x1b\x33\x1e", 17)},
        {"receipt only",
         "\"INFVersion\"=dword:000f6180\n\"CapReceipt\"=dword:00002000\n"
         "\"CapPtrElse\"=dword:00000001\n\"LineSpacing\"=dword:00007530\n"
         "\"RecBasePitch\"=dword:0002bfd4\n\"RecDpi\"=dword:0002bfd4\n",
         std::string("\x1b\x3d\x01\x1b\x33\x1e", 6)},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string p = NewPort(), name = "Reset" + std::to_string(n++);
        reg.Import("Windows Registry Editor Version 5.00\n\n" +
                   Entry("POSPrinter", name, p, c.values));
        auto printer = PrinterAt(p);
        App app;
        Enabled(app, name);
        printer->ClearReceived();
        EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS) << c.name;
        EXPECT_EQ(printer->Received(), c.reset) << c.name;
        EXPECT_EQ(app.Number("State"), OPOS_S_CLOSED) << c.name;
    }
}

TEST_P(AnyPrinter, PropertyAccessFollowsTheClaimAndEnableState) {
    App app;
    ASSERT_EQ(app.Call("Open", {"P1"}), OPOS_SUCCESS);
    struct SetCase {
        const char* prop;
        LONG value, rc, rcx;
    };
    const SetCase unclaimed[] = {
        {"DeviceEnabled", 1, OPOS_E_NOTCLAIMED, 0},
        {"RecLineChars", 42, OPOS_E_NOTCLAIMED, 0},
        {"PowerNotify", 2, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"BinaryConversion", 3, OPOS_E_ILLEGAL, 0},
        {"MapMode", 5, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"MapMode", PTR_MM_METRIC, OPOS_SUCCESS, 0},
        {"AsyncMode", 7, OPOS_SUCCESS, 0},
    };
    for (const SetCase& c : unclaimed) {
        EXPECT_EQ(app.Set(c.prop, c.value), std::make_pair(c.rc, c.rcx))
            << c.prop << " " << c.value;
    }
    EXPECT_EQ(app.Number("AsyncMode"), 1);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    EXPECT_EQ(app.Set("RecLineChars", 42).first, OPOS_E_DISABLED);
    EXPECT_EQ(app.Number("RecLineChars"), 0) << "hidden while disabled";
    EXPECT_EQ(app.Number("DeviceEnabled"), 0);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("RecLineChars"), 42);
    const SetCase enabled[] = {
        {"PowerNotify", 1, OPOS_E_ILLEGAL, 0},  // only while disabled
        {"RecLineChars", 50, OPOS_SUCCESS, 0},
        {"RecLineChars", 57, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"CharacterSet", 932, OPOS_SUCCESS, 0},
        {"CharacterSet", 850, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"SlpLineChars", 40, OPOS_E_ILLEGAL, KAVRO_E_NOSTATION},
        {"RotateSpecial", PTR_RP_LEFT90, OPOS_E_ILLEGAL, KAVRO_E_NOCAPABILITY},
        {"RotateSpecial", 7, OPOS_E_ILLEGAL, KAVRO_E_BADVALUE},
        {"CoverOpen", 1, OPOS_E_ILLEGAL, 0},  // read-only
    };
    for (const SetCase& c : enabled) {
        EXPECT_EQ(app.Set(c.prop, c.value), std::make_pair(c.rc, c.rcx))
            << c.prop << " " << c.value;
    }
    EXPECT_EQ(app.Number("RecLineChars"), 56) << "the second font's longest line";
    EXPECT_EQ(app.Number("CharacterSet"), 932);
    EXPECT_EQ(app.Number("PowerState"), OPOS_PS_UNKNOWN) << "PowerNotify is off";
    // A string property cannot be set.
    EXPECT_EQ(app.ctrl.PutProperty("ErrorString", Variant(std::string("x"))), S_OK);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_E_ILLEGAL);
}

TEST_P(AnyPrinter, PowerLossAndReturnAreReported) {
    App app;
    Claimed(app);
    EXPECT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitStatus(4));
    app.Forget();
    EXPECT_EQ(sim->Control("power off"), "ok");
    ASSERT_TRUE(app.WaitStatus(1));
    EXPECT_EQ(app.Statuses()[0], OPOS_SUE_POWER_OFF_OFFLINE);
    EXPECT_EQ(app.Number("PowerState"), OPOS_PS_OFF_OFFLINE);
    EXPECT_EQ(sim->Control("power on"), "ok");
    ASSERT_TRUE(PumpUntil(
        [&] {
            auto s = app.Statuses();
            return std::find(s.begin(), s.end(), OPOS_SUE_POWER_ONLINE) != s.end();
        },
        kWait));
    EXPECT_EQ(app.Number("PowerState"), OPOS_PS_ONLINE);
    // The printer was set up again: automatic status flows.
    ASSERT_TRUE(PumpUntil([&] { return sim->AutoStatusEnabled(); }, kWait));
    app.Forget();
    Sim(app, "cover open");
    ASSERT_TRUE(app.WaitStatus(1));
    EXPECT_EQ(app.Statuses()[0], PTR_SUE_COVER_OPEN);
}

TEST_P(AnyPrinter, FrozenEventsWaitForTheThaw) {
    App app;
    Enabled(app);
    ASSERT_TRUE(app.WaitStatus(3));
    app.Forget();
    app.Freeze(true);
    Sim(app, "cover open");
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(app.Statuses().empty());
    app.Freeze(false);
    ASSERT_TRUE(app.WaitStatus(1));
    EXPECT_EQ(app.Statuses()[0], PTR_SUE_COVER_OPEN);
}

// Another object opening and closing on a claimed port leaves the holder's status alone:
// the holder reports changes only.
TEST_P(AnyPrinter, AnotherObjectOnTheClaimedPortKeepsItsStatus) {
    App a;
    Enabled(a);
    ASSERT_TRUE(a.WaitStatus(3));
    Sim(a, "cover open");
    ASSERT_TRUE(a.WaitStatus(4));
    {
        App b;
        ASSERT_EQ(b.Call("Open", {"P2"}), OPOS_SUCCESS);
        EXPECT_EQ(b.Call("Close"), OPOS_SUCCESS);
    }
    a.Forget();
    Sim(a, "paper receipt near-end");
    ASSERT_TRUE(a.WaitStatus(1));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(a.Statuses(), std::vector<LONG>{PTR_SUE_REC_NEAREMPTY}) << "no second cover report";
}

// A printer of another port opened beside a claimed one, its entry without "PortIndex"
// and its model without automatic status, gets a port index of its own: the claimed
// printer's checks stay as they were.
TEST_P(AnyPrinter, OpeningAnotherPrinterLeavesTheClaimedOnesChecksAlone) {
    std::string model = kModel;
    const std::string autoStatus = "\"CapPtrElse\"=dword:00000001\n";
    model.replace(model.find(autoStatus), autoStatus.size(), "\"CapPtrElse\"=dword:00000000\n");
    // On USB the port index is the device number: the fixture's device's own.
    char fixed[48];
    std::snprintf(fixed, sizeof fixed, "\"PortIndex\"=dword:%08lx\n",
                  Usb() ? std::stoul(port.substr(3)) : 1ul);
    reg.Import("Windows Registry Editor Version 5.00\n\n" +
               Entry("POSPrinter", "A", port, std::string(kModel) + fixed) +
               Entry("POSPrinter", "B", NewPort(), model));
    App a, b;
    Enabled(a, "A");
    Sim(a, "cover open");
    ASSERT_TRUE(a.WaitStatus(4));
    EXPECT_EQ(a.Call("PrintNormal", {PTR_S_RECEIPT, std::string("x\n")}), OPOS_E_EXTENDED);
    EXPECT_EQ(a.Number("ResultCodeExtended"), OPOS_EPTR_COVER_OPEN);
    ASSERT_EQ(b.Call("Open", {"B"}), OPOS_SUCCESS);
    EXPECT_EQ(a.Call("PrintNormal", {PTR_S_RECEIPT, std::string("x\n")}), OPOS_E_EXTENDED);
    EXPECT_EQ(a.Number("ResultCodeExtended"), OPOS_EPTR_COVER_OPEN);
}

// One event of the library in delivery at a time: while an application handler of one
// printer waits with message dispatch, another printer's event stays queued.
TEST_P(AnyPrinter, AnEventWaitsWhileAnotherHandlerRuns) {
    std::string other = NewPort();
    reg.Import("Windows Registry Editor Version 5.00\n\n" + Entry("POSPrinter", "B", other) +
               Entry("POSPrinter", "C", other));
    App a, b, c;
    Enabled(a);
    Enabled(b, "B");
    ASSERT_EQ(c.Call("Open", {"C"}), OPOS_SUCCESS);
    ASSERT_TRUE(a.WaitStatus(3));
    ASSERT_TRUE(b.WaitStatus(3));
    a.Forget();
    b.Forget();
    std::vector<std::string> order;
    std::atomic<bool> inHandler{false};
    a.onStatus = [&](LONG status) {
        if (status != PTR_SUE_COVER_OPEN) return;
        order.push_back("a begins");
        inHandler = true;
        Sim(b, "cover open", other);
        // A claim that times out waits with message dispatch; b's event is handed over
        // meanwhile, and must be refused.
        EXPECT_EQ(c.Call("Claim", {500}), OPOS_E_TIMEOUT);
        inHandler = false;
        order.push_back("a ends");
    };
    b.onStatus = [&](LONG status) {
        if (status == PTR_SUE_COVER_OPEN) order.push_back(inHandler ? "b inside a" : "b");
    };
    Sim(a, "cover open");
    ASSERT_TRUE(b.WaitStatus(1));
    EXPECT_EQ(order, (std::vector<std::string>{"a begins", "a ends", "b"}));
}

class LanPrinter : public Printer {
  protected:
    LanPrinter() : Printer(Transport::kLan) {}
};

// The network connection drops in the middle of a session: power events, then the
// printer is set up again on the new connection and reports as before.
TEST_F(LanPrinter, ALostConnectionIsReportedAndTheSessionRecovers) {
    App app;
    Claimed(app);
    EXPECT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitStatus(4));
    app.Forget();
    sim->ClearReceived();
    EXPECT_EQ(Sim(app, "net drop"), "ok");
    ASSERT_TRUE(PumpUntil(
        [&] {
            auto s = app.Statuses();
            return std::find(s.begin(), s.end(), OPOS_SUE_POWER_ONLINE) != s.end();
        },
        kWait));
    EXPECT_EQ(app.Statuses()[0], OPOS_SUE_POWER_OFF_OFFLINE);
    ASSERT_TRUE(
        PumpUntil([&] { return sim->AutoStatusEnabled() && !sim->Received().empty(); }, kWait))
        << "set up again";
    EXPECT_EQ(app.Number("PowerState"), OPOS_PS_ONLINE);
    app.Forget();
    Sim(app, "cover open");
    ASSERT_TRUE(app.WaitStatus(1));
    EXPECT_EQ(app.Statuses()[0], PTR_SUE_COVER_OPEN);
}

// Open, claim, enable, status events, disable, release, close, many times, with two
// objects taking turns on one port.
TEST_P(AnyPrinter, LifecycleStress) {
    App a, b;
    ASSERT_EQ(a.Call("Open", {"P1"}), OPOS_SUCCESS);
    ASSERT_EQ(b.Call("Open", {"P2"}), OPOS_SUCCESS);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        App& user = round % 2 ? b : a;
        App& other = round % 2 ? a : b;
        const char* name = round % 2 ? "P2" : "P1";
        ASSERT_EQ(user.Call("Claim", {1000}), OPOS_SUCCESS);
        EXPECT_EQ(other.Call("Claim", {0}), OPOS_E_TIMEOUT);
        user.Forget();
        ASSERT_EQ(user.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
        ASSERT_TRUE(user.WaitStatus(3));
        Sim(user, "cover open");
        Sim(user, "cover close");
        ASSERT_TRUE(user.WaitStatus(5));
        EXPECT_EQ(user.Statuses()[3], PTR_SUE_COVER_OPEN);
        EXPECT_EQ(user.Statuses()[4], PTR_SUE_COVER_OK);
        ASSERT_EQ(user.Set("DeviceEnabled", 0).first, OPOS_SUCCESS);
        ASSERT_EQ(user.Call("Release"), OPOS_SUCCESS);
        ASSERT_EQ(user.Call("Close"), OPOS_SUCCESS);
        ASSERT_EQ(user.Call("Open", {name}), OPOS_SUCCESS);
    }
}

}  // namespace
}  // namespace soptr_test
