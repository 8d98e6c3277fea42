// The keylock control driven as an application drives it, over the keyboard keylock
// service on the process's simulated hub (reached through the hub's control socket, as
// another process would): its dispatch ids, what it answers while closed, a key turned
// and its StatusUpdateEvent, and a blocking WaitForKeylockChange during which events
// still arrive.
#include "controls/keysw/keysw.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "include/opos.h"
#include "tests/support/control_app.h"
#include "tests/support/programs.h"
#include "tests/support/testenv.h"
#include "wedge/hook/sim_hub.h"

namespace {

const char kEntries[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\Keylock\Lock]
@="WedgeKey.Keylock"
"PositionCount"=dword:00000003
)";

class KeyswApp : public testapp::ControlApp {
  public:
    KeyswApp() : ControlApp(kKeyswProgId, {"DirectIOEvent", "StatusUpdateEvent"}) {}
    // The StatusUpdateEvents received so far.
    std::vector<LONG> Updates() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<LONG> out;
        for (const auto& e : events) {
            if (e.name == "StatusUpdateEvent") out.push_back(e.a);
        }
        return out;
    }
};

class Keysw : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("KAVRO_HOOK", "sim", 1);
        ASSERT_EQ(testenv::Register("Keysw"), S_OK);
        ASSERT_EQ(testenv::Register("WedgeKey"), S_OK);
        reg.Import(kEntries);
    }
    void TearDown() override { unsetenv("KAVRO_HOOK"); }

    // The control socket of this process's hub (the service's).
    static std::string Hub() {
        const std::string own = "hub." + std::to_string(getpid()) + ".sock";
        for (const std::string& s : wedge::hook::hub_client::Sockets()) {
            if (s.size() >= own.size() && s.compare(s.size() - own.size(), own.size(), own) == 0) {
                return s;
            }
        }
        return {};
    }
    static bool Move(int32_t code) {
        return wedge::hook::hub_client::InjectKey(Hub(), code).delivered == 1;
    }

    testenv::Registry reg;
};

TEST_F(Keysw, DispatchIdsAreThoseOfTheInterface) {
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
                                   "KeyPosition",
                                   "PositionCount",
                                   "CapPowerReporting",
                                   "PowerNotify",
                                   "PowerState",
                                   "Open",
                                   "Close",
                                   "Claim",
                                   "Release",
                                   "CheckHealth",
                                   "DirectIO",
                                   "WaitForKeylockChange",
                                   "SODirectIO",
                                   "SOStatusUpdate",
                                   "SOProcessID"};
    KeyswApp app;
    for (size_t i = 0; i < std::size(members); ++i) {
        DISPID id = 0;
        EXPECT_EQ(app.ctrl.GetId(members[i], &id), S_OK) << members[i];
        EXPECT_EQ(id, static_cast<DISPID>(i + 1)) << members[i];
    }
    DISPID id = 0;
    EXPECT_EQ(app.ctrl.GetId("AboutBox", &id), S_OK);
    EXPECT_EQ(id, plat::DISPID_ABOUTBOX);
    for (const char* absent : {"SOData", "SOError", "SOOutputComplete"})
        EXPECT_EQ(app.ctrl.GetId(absent, &id), DISP_E_UNKNOWNNAME) << absent;
}

TEST_F(Keysw, ClosedControlAnswersItself) {
    KeyswApp app;
    EXPECT_EQ(app.Number("KeyPosition"), 0);
    EXPECT_EQ(app.Number("PositionCount"), 0);
    EXPECT_EQ(app.Number("ControlObjectVersion"), 1003001);
    EXPECT_EQ(app.String("ControlObjectDescription"),
              "KAVRO OPOS Keylock OLE Control, Copyright (C) Kavro. All rights reserved.");
    EXPECT_EQ(app.Call("WaitForKeylockChange", {1, -1}), OPOS_E_CLOSED);
}

// A key turned reaches the application as a StatusUpdateEvent. A Wait for position 3
// blocks while the key goes to 1 (whose event reaches the application during the wait)
// and then to 3; a result held from a refused property write does not survive it.
TEST_F(Keysw, KeyTurnsAndABlockingWait) {
    KeyswApp app;
    ASSERT_EQ(app.Call("Open", {std::string("Lock")}), OPOS_SUCCESS);
    ASSERT_FALSE(Hub().empty());
    EXPECT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    EXPECT_EQ(app.Number("PositionCount"), 3);
    ASSERT_TRUE(Move(2));
    ASSERT_TRUE(PumpUntil([&] { return app.Updates().size() >= 2; }, 5000));
    EXPECT_EQ(app.Number("KeyPosition"), 2);

    EXPECT_EQ(app.Set("BinaryConversion", 7).first, OPOS_E_ILLEGAL);
    // The 1 is delivered only while the waiting thread serves its messages; its handler
    // turns the key on to 3, which ends the wait.
    bool sawOne = false;
    app.onEvent = [&](const testapp::Event& e, plat::DispParams&) {
        if (e.name != "StatusUpdateEvent" || e.a != 1 || sawOne) return;
        sawOne = true;
        EXPECT_TRUE(Move(3));
    };
    ASSERT_TRUE(Move(1));
    EXPECT_EQ(app.Call("WaitForKeylockChange", {3, -1}), OPOS_SUCCESS);
    EXPECT_TRUE(sawOne);
    EXPECT_EQ(app.Number("ResultCode"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("KeyPosition"), 3);
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

// Two posctl processes: one waits for position 3 through the control, the other turns
// the key through the first one's simulated hub; the wait ends with 0 and the moves came
// as StatusUpdateEvents.
TEST(KeyswPosctl, AWaitEndsAtAMoveFromAnotherProcess) {
    setenv("KAVRO_HOOK", "sim", 1);
    testenv::Programs p("keysw-posctl");
    for (const char* module : {"libKeysw.so", "libWedgeKey.so"}) {
        ASSERT_EQ(
            p.Run("posreg", {"register", testenv::Programs::BinDir() + "/../lib/" + module}).status,
            0)
            << module;
    }
    std::ofstream(p.dir / "lock.reg") << kEntries;
    ASSERT_EQ(p.Run("posreg", {"import", (p.dir / "lock.reg").string()}).status, 0);
    testenv::Programs::Session a(p, "posctl", "a");
    a.Send("open Keylock Lock");
    ASSERT_EQ(a.WaitLine("open Lock:"), "open Lock: 0 (OPOS_SUCCESS)") << a.Output();
    a.Send("set DeviceEnabled TRUE");
    ASSERT_EQ(a.WaitLine("DeviceEnabled"), "DeviceEnabled <- 1: 0 (OPOS_SUCCESS) 0");
    a.Send("call WaitForKeylockChange 3 -1");

    testenv::Programs::Session b(p, "posctl", "b");
    b.Send("hub key 1");
    EXPECT_EQ(b.WaitLine("hub key"), "hub key: delivered 1, dropped 0") << b.Output();
    EXPECT_EQ(a.WaitLine("event StatusUpdateEvent 1"), "event StatusUpdateEvent 1 (LOCK_KP_LOCK)")
        << a.Output();
    b.Send("hub key 3");
    EXPECT_EQ(a.WaitLine("WaitForKeylockChange:"), "WaitForKeylockChange: 0 (OPOS_SUCCESS) 0")
        << a.Output();
    a.Send("get KeyPosition");
    EXPECT_EQ(a.WaitLine("KeyPosition"), "KeyPosition = 3 (LOCK_KP_SUPR)") << a.Output();
    for (testenv::Programs::Session* s : {&a, &b}) {
        s->Send("close");
        s->Finish();
    }
    unsetenv("KAVRO_HOOK");
}

}  // namespace
