// The keyboard keylock service on a simulated hub, with a control played by the test:
// the open table, enabling and moves with their events, the WaitForKeylockChange table
// with events and re-entrant calls during the wait, DirectIO -131 and the interactive
// check.
#include "wedge/keylock/solock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "platform/window/window.h"
#include "tests/support/fake_control.h"
#include "tests/support/testenv.h"
#include "wedge/hook/sim_hub.h"

namespace wedge::keylock {
namespace {

using plat::DispParams;
using plat::Variant;
using wedge::hook::HubCall;
using wedge::hook::SimHub;

constexpr LONG kKeyPosition = 4001;
constexpr LONG kPositionCount = 4002;
constexpr char kEntry[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Keylock\\Lock";

// A control that records the status updates it is given and may run a handler on them.
struct FakeControl : testenv::FakeControl {
    std::mutex lock;
    std::vector<int32_t> status;
    std::vector<std::thread::id> threads;
    std::function<void(int32_t)> handler;

    FakeControl()
        : testenv::FakeControl([this](const std::string& name, DispParams& args, Variant*) {
              if (name != "SOStatusUpdate" || args.empty()) return;
              int32_t value = 0;
              args[0].ToLong(&value);
              {
                  std::lock_guard<std::mutex> g(lock);
                  status.push_back(value);
                  threads.push_back(std::this_thread::get_id());
              }
              if (handler) handler(value);
          }) {}
    std::vector<int32_t> Status() {
        std::lock_guard<std::mutex> g(lock);
        return status;
    }
};

class Keylock : public ::testing::Test {
  protected:
    void SetUp() override {
        Entry();
        plat::SetOperatorUi(&ui);
    }
    void TearDown() override { plat::SetOperatorUi(nullptr); }

    // The entry "Lock": three positions, the codes 2, 1, 3 named in that order.
    void Entry() {
        plat::reg::DeleteKey(kEntry);
        reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\Keylock\Lock]
@="WedgeKey.Keylock"
"PositionCount"=dword:00000003
"KeySequence"=hex:02,01,03
"KeyPosition1"="Lock"
"KeyPosition2"="Normal"
"KeyPosition3"="Supervisor"
)");
    }

    plat::ComPtr<CSolockCtrl> Make() {
        return plat::ComPtr<CSolockCtrl>::Adopt(
            new CSolockCtrl([this] { return std::make_unique<CHookDrv>(hub.CreateBackend()); }));
    }
    plat::ComPtr<CSolockCtrl> Open(FakeControl& co) {
        auto so = Make();
        EXPECT_EQ(so->OpenService("Keylock", "Lock", co.disp.get()), OPOS_SUCCESS)
            << so->GetPropertyNumber(PIDX_ResultCodeExtended);
        return so;
    }
    plat::ComPtr<CSolockCtrl> Enabled(FakeControl& co) {
        auto so = Open(co);
        so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCode), OPOS_SUCCESS);
        return so;
    }
    // Moves the key and waits until the service's control has the status updates.
    void Move(int32_t code) { ASSERT_EQ(hub.InjectKey(code).delivered, 1) << code; }

    testenv::Registry reg;
    SimHub hub;
    plat::ScriptedUi ui;
};

TEST_F(Keylock, OpenServiceTable) {
    struct Case {
        const char* what;
        std::function<void()> entry;
        LONG result, extended;
        std::string hookSequence = {};  // what the hook was given, when opened
    } cases[] = {
        {"three positions named", [] {}, OPOS_SUCCESS, 0, std::string{2, 1, 3}},
        {"a sequence shorter than the count",
         [] { plat::reg::SetDword(kEntry, "PositionCount", 4); }, OPOS_E_ILLEGAL, KAVRO_E_REGVALUE},
        {"a code outside the sequence",
         [] { plat::reg::SetBinary(kEntry, "KeySequence", std::string("\x01\x05\x02", 3)); },
         OPOS_E_ILLEGAL, KAVRO_E_REGVALUE},
        {"nine positions",
         [] {
             plat::reg::SetDword(kEntry, "PositionCount", 9);
             plat::reg::SetBinary(kEntry, "KeySequence", "\x01\x02\x03\x04\x05\x06\x07\x08\x09");
         },
         OPOS_E_ILLEGAL, KAVRO_E_REGVALUE},
        {"a count above INT_MAX",
         [] {
             plat::reg::SetDword(kEntry, "PositionCount", 0x80000000u);
             plat::reg::DeleteValue(kEntry, "KeySequence");
         },
         OPOS_E_ILLEGAL, KAVRO_E_REGVALUE},
        {"a count stored as text is ignored",
         [] {
             plat::reg::SetString(kEntry, "PositionCount", "3");
             plat::reg::DeleteValue(kEntry, "KeySequence");
         },
         OPOS_SUCCESS, 0, ""},
        {"a head table of 65 bytes",
         [] { plat::reg::SetBinary(kEntry, "CommHead", std::string(65, '\0')); }, OPOS_E_ILLEGAL,
         KAVRO_E_REGVALUE},
        {"the hook cannot be opened", [this] { hub.SetFault(HubCall::kOpen, true); },
         OPOS_E_ILLEGAL, 50002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry();
        c.entry();
        FakeControl co;
        auto so = Make();
        EXPECT_EQ(so->OpenService("Keylock", "Lock", co.disp.get()), c.result);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), c.extended);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_State), c.result == 0 ? OPOS_S_IDLE : OPOS_S_CLOSED);
        if (c.result == OPOS_SUCCESS) {
            EXPECT_EQ(hub.Log().keySequences.back(), c.hookSequence);
        }
        so->Close();
    }
}

TEST_F(Keylock, EnablingAndMovesRaiseStatusUpdatesInOrder) {
    FakeControl co;
    auto so = Open(co);
    EXPECT_EQ(so->GetPropertyNumber(kPositionCount), 3);
    hub.InjectKey(2);  // before enabling: dropped, but the hook knows the position
    EXPECT_EQ(so->GetPropertyNumber(kKeyPosition), 0) << "0 while disabled";
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(so->GetPropertyNumber(kKeyPosition), 2);
    Move(1);
    Move(7);  // outside 1..3: the position moves, no event
    Move(3);
    Move(-1);  // the hook's "not moved" is no position
    ASSERT_TRUE(PumpUntil([&] { return co.Status().size() >= 3; }, 5000));
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(co.Status(), (std::vector<int32_t>{2, 1, 3})) << "one event for two enables";
    EXPECT_EQ(so->GetPropertyNumber(kKeyPosition), 3);
    so->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    EXPECT_EQ(so->GetPropertyNumber(kKeyPosition), 0);

    hub.SetFault(HubCall::kStart, true);
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCode), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_DeviceEnabled), 0);
    so->Close();
    EXPECT_EQ(so->Close(), OPOS_SUCCESS) << "Close on a closed object";
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCode), OPOS_E_CLOSED);
}

TEST_F(Keylock, WaitTable) {
    FakeControl co;
    auto so = Make();
    EXPECT_EQ(so->WaitForKeylockChange(1, 0), OPOS_E_CLOSED);
    ASSERT_EQ(so->OpenService("Keylock", "Lock", co.disp.get()), OPOS_SUCCESS);
    EXPECT_EQ(so->WaitForKeylockChange(1, 0), OPOS_E_DISABLED);
    so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    Move(2);
    struct Case {
        LONG position, timeout, result, extended;
    } cases[] = {
        {-1, 0, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {4, 0, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {1, -2, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {2, -1, OPOS_SUCCESS, 0},  // already there
        {1, 0, OPOS_E_TIMEOUT, 0},
        {0, 0, OPOS_E_TIMEOUT, 0},  // 0: any change
        {3, 30, OPOS_E_TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << ", " << c.timeout);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(so->WaitForKeylockChange(c.position, c.timeout), c.result);
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), c.extended);
        if (c.timeout > 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(c.timeout));
        }
    }
    so->Close();
}

// Wait(0, -1) ends at the next move. During a Wait(3, -1) the move to 1 reaches the
// waiting thread as an event, whose handler's call re-enters; another thread's call
// waits until the wait ends.
TEST_F(Keylock, WaitServesEventsAndHoldsOtherThreads) {
    FakeControl co;
    auto so = Enabled(co);
    // The enable event reaches the control only once the wait pumps messages, so the key
    // turned from its handler turns during the wait.
    bool turned = false;
    co.handler = [&](int32_t) {
        if (turned) return;
        turned = true;
        Move(1);
    };
    EXPECT_EQ(so->WaitForKeylockChange(0, -1), OPOS_SUCCESS);
    // The turn's own event is delivered before the handler changes.
    ASSERT_TRUE(PumpUntil([&] { return co.Status().size() >= 2; }, 5000));

    Move(2);
    std::atomic<bool> otherReturned{false};
    bool otherReturnedDuringWait = true;
    LONG insideHandler = -1;
    std::thread other;
    co.handler = [&](int32_t value) {
        if (value != 1) return;
        insideHandler = so->GetPropertyNumber(kKeyPosition);  // re-enters the object
        // Another thread's call must wait for the wait to end.
        other = std::thread([&] {
            so->GetPropertyNumber(kPositionCount);
            otherReturned = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!otherReturned && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        otherReturnedDuringWait = otherReturned;
        hub.InjectKey(3);  // queued on the hub's thread: arrives after this handler
    };
    std::thread trigger([&] { hub.InjectKey(1); });
    const auto waiter = std::this_thread::get_id();
    EXPECT_EQ(so->WaitForKeylockChange(3, 10000), OPOS_SUCCESS);
    trigger.join();
    other.join();
    EXPECT_EQ(insideHandler, 1);
    EXPECT_FALSE(otherReturnedDuringWait) << "another thread's call got in during the wait";
    {
        std::lock_guard<std::mutex> g(co.lock);
        const auto one = std::find(co.status.rbegin(), co.status.rend(), 1);
        ASSERT_NE(one, co.status.rend());
        EXPECT_EQ(co.threads[static_cast<size_t>(co.status.rend() - one - 1)], waiter)
            << "the event reached the waiting thread";
    }
    so->Close();
}

TEST_F(Keylock, CloseFromAHandlerEndsAWait) {
    FakeControl co;
    auto so = Enabled(co);
    Move(2);
    co.handler = [&](int32_t value) {
        if (value == 1) so->Close();
    };
    std::thread mover([&] { hub.InjectKey(1); });
    EXPECT_EQ(so->WaitForKeylockChange(3, -1), OPOS_E_CLOSED);
    mover.join();
    EXPECT_EQ(so->GetPropertyNumber(PIDX_State), OPOS_S_CLOSED);
}

TEST_F(Keylock, DirectIOMovesTheKeyAndAnswers106) {
    FakeControl co;
    auto so = Enabled(co);
    Move(2);
    // The current position (no move), above PositionCount, negative, a move to 3, and a
    // move to 0 (no event: outside 1..3). Every one answers 106.
    for (LONG value : {2, 4, -1, 3, 0}) {
        SCOPED_TRACE(value);
        LONG data = value;
        std::string text;
        EXPECT_EQ(so->DirectIO(kDioMove, &data, &text), OPOS_E_ILLEGAL);
    }
    ASSERT_TRUE(PumpUntil([&] { return co.Status().size() >= 3; }, 5000));
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(co.Status(), (std::vector<int32_t>{0, 2, 3}));
    so->Close();
}

// A UI whose dialog moves the key while it is up (or not) before it is closed.
struct MovingUi : plat::ScriptedUi {
    std::function<void()> during;
    int ShowDialog(const plat::DialogSpec& spec) override {
        if (during) during();
        return ScriptedUi::ShowDialog(spec);
    }
};

TEST_F(Keylock, InteractiveCheck) {
    MovingUi moving;
    plat::SetOperatorUi(&moving);
    FakeControl co;
    auto so = Enabled(co);
    Move(1);  // code 1 is the second name of the sequence 2, 1, 3
    moving.during = [&] { Move(3); };
    ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyString(PIDX_CheckHealthText), "Interactive HCheck: Complete");
    auto shown = moving.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Keylock   Check Health Interactive");
    EXPECT_EQ(shown[0].field, "Normal");
    moving.during = nullptr;
    ASSERT_EQ(so->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyString(PIDX_CheckHealthText), "Interactive HCheck: Canceled");
    EXPECT_EQ(so->CheckHealth(OPOS_CH_INTERNAL), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_NOTSUPPORTED);
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(co.Status(), (std::vector<int32_t>{0, 1})) << "no events during the check";
    so->Close();
}

}  // namespace
}  // namespace wedge::keylock
