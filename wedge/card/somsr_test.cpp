// The keyboard card reader's MSR service on a simulated hub, with a control played by the
// test: the open table, claims between objects, a swipe to its DataEvent and properties,
// the overflow, AutoDisable, freezing and a refused delivery, read errors under both
// error reporting types, DirectIO -131, ClearInput, and swipes racing the application's
// calls.
#include "wedge/card/somsr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_msr.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "platform/window/window.h"
#include "tests/support/fake_control.h"
#include "tests/support/testenv.h"
#include "wedge/hook/sim_hub.h"

namespace wedge::card {
namespace {

using plat::DispParams;
using plat::Variant;
using wedge::hook::HubCall;
using wedge::hook::SimHub;

// Entry() deletes and re-imports this key, so each test and each table case starts from CapISO 1
// alone.
constexpr char kEntry[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\MSR\\Card";

// Sentinels are included as a reader sends them, so the string is 46 characters, 44 without % and
// ?. The name field splits into surname SMITH JR, first name JOHN, initial Q and title MR.
const std::string kTrack1 = "%B4111111111111111^SMITH JR/JOHN Q.MR^2512101?";
// The string is 26 characters, 24 without ; and ?.
const std::string kTrack2 = ";4111111111111111=2512101?";

struct Delivered {
    bool data;  // else an error
    LONG a, b;  // data: the status; error: ResultCode, extended
    std::string track1, track2, account;
};

// A control that records the data and error events it is given, as the properties stand
// during the event, and refuses the next n deliveries on request.
struct FakeControl : testenv::FakeControl {
    std::mutex lock;
    std::vector<Delivered> events;
    std::atomic<int> refuse{0};
    CSomsrCtrl* so = nullptr;
    std::function<void(bool data)> during;  // the application's handler, after recording

    FakeControl()
        : testenv::FakeControl([this](const std::string& name, DispParams& args, Variant* r) {
              // Only the service's data and error calls are recorded; any other call the control
              // gets is ignored.
              if (name != "SOData" && name != "SOError") return;
              // A refused call answers 1 without recording and lowers the count, so refuse = 1
              // rejects exactly the next delivery.
              if (refuse > 0) {
                  --refuse;
                  *r = Variant(int32_t{1});
                  return;
              }
              Delivered d{name == "SOData", 0, 0, "", "", ""};
              args[0].ToLong(&d.a);
              if (args.size() > 1) args[1].ToLong(&d.b);
              // Read inside the callback, so the properties are those the service set for this
              // very event, not what a later swipe left.
              d.track1 = so->GetPropertyString(PIDXMsr_Track1Data);
              d.track2 = so->GetPropertyString(PIDXMsr_Track2Data);
              d.account = so->GetPropertyString(PIDXMsr_AccountNumber);
              {
                  std::lock_guard<std::mutex> g(lock);
                  events.push_back(d);
              }
              // Called after the lock is released, so a handler that calls back into the service
              // does not hold it while the test polls Count or Events.
              if (during) during(d.data);
          }) {}
    std::vector<Delivered> Events() {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return events.size();
    }
};

class Card : public ::testing::Test {
  protected:
    void SetUp() override {
        Entry();
        plat::SetOperatorUi(&ui);
    }
    void TearDown() override { plat::SetOperatorUi(nullptr); }
    void Entry() {
        plat::reg::DeleteKey(kEntry);
        reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\MSR\Card]
@="WedgeCard.MSR"
"CapISO"=dword:00000001
)");
    }

    // The hook is built on this fixture's hub, not on the backend the environment or entry names,
    // so InjectSwipe, InjectError and SetFault reach every object made here.
    plat::ComPtr<CSomsrCtrl> Make() {
        return plat::ComPtr<CSomsrCtrl>::Adopt(
            new CSomsrCtrl([this] { return std::make_unique<CHookDrv>(hub.CreateBackend()); }));
    }
    // Opened, claimed, enabled, DataEventEnabled.
    plat::ComPtr<CSomsrCtrl> Ready(FakeControl& co) {
        auto so = Make();
        co.so = so.get();
        // ResultCodeExtended is printed on failure to show which open check refused.
        EXPECT_EQ(so->OpenService("MSR", "Card", co.disp.get()), OPOS_SUCCESS)
            << so->GetPropertyNumber(PIDX_ResultCodeExtended);
        EXPECT_EQ(so->Claim(1000), OPOS_SUCCESS);
        so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        so->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        // SetPropertyNumber returns nothing, so ResultCode is read to check that the sets
        // succeeded.
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCode), OPOS_SUCCESS);
        return so;
    }
    void Swipe(const std::vector<std::string>& tracks) {
        ASSERT_TRUE(hub.InjectSwipe(tracks).completed);
    }
    // Returns whether done became true within 5000 ms while PumpUntil pumps.
    static bool Until(const std::function<bool()>& done) { return PumpUntil(done, 5000); }

    testenv::Registry reg;
    SimHub hub;
    plat::ScriptedUi ui;
};

TEST_F(Card, OpenServiceTable) {
    // Each case edits the fresh entry or the hub, then expects one open result and one extended
    // code. A 65-byte CommHead fails because ReadHookEntry accepts a head table only at exactly
    // its field's size.
    struct Case {
        const char* what;
        std::function<void()> entry;
        LONG result, extended;
    } cases[] = {
        {"an ISO reader", [] {}, OPOS_SUCCESS, 0},
        {"a head table of 65 bytes",
         [] { plat::reg::SetBinary(kEntry, "CommHead", std::string(65, '\0')); }, OPOS_E_ILLEGAL,
         KAVRO_E_REGVALUE},
        {"DecEncMode 3", [] { plat::reg::SetDword(kEntry, "DecEncMode", 3); }, OPOS_E_ILLEGAL,
         KAVRO_E_REGVALUE},
        {"no capability", [] { plat::reg::SetDword(kEntry, "CapISO", 0); }, OPOS_E_ILLEGAL, 80006},
        {"the hook cannot be opened", [this] { hub.SetFault(HubCall::kOpen, true); },
         OPOS_E_ILLEGAL, 80002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset per case, so one case's broken value does not carry into the next.
        Entry();
        c.entry();
        FakeControl co;
        auto so = Make();
        EXPECT_EQ(so->OpenService("MSR", "Card", co.disp.get()), c.result);
        // All four failing cases return OPOS_E_ILLEGAL, so the extended code is what tells the
        // refusing checks apart.
        EXPECT_EQ(so->GetPropertyNumber(PIDX_ResultCodeExtended), c.extended);
        // Close follows every case, a failed open included.
        so->Close();
    }
}

TEST_F(Card, ClaimsWithinTheProcess) {
    FakeControl co1, co2;
    auto a = Make(), b = Make();
    ASSERT_EQ(a->OpenService("MSR", "Card", co1.disp.get()), OPOS_SUCCESS);
    ASSERT_EQ(b->OpenService("MSR", "Card", co2.disp.get()), OPOS_SUCCESS);
    // A timeout of -2 is refused, with the extended code naming the first argument.
    EXPECT_EQ(a->Claim(-2), OPOS_E_ILLEGAL);
    EXPECT_EQ(a->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_ARG1);
    a->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(a->GetPropertyNumber(PIDX_ResultCode), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(a->ReleaseDevice(), OPOS_E_ILLEGAL);
    EXPECT_EQ(a->GetPropertyNumber(PIDX_ResultCodeExtended), KAVRO_E_NOTCLAIMED);
    ASSERT_EQ(a->Claim(0), OPOS_SUCCESS);
    // The holder's second Claim nests: it needs two ReleaseDevice calls before b can claim.
    ASSERT_EQ(a->Claim(0), OPOS_SUCCESS);  // nested
    // b waits 30 ms and times out, since a holds the claim within the same process.
    EXPECT_EQ(b->Claim(30), OPOS_E_TIMEOUT);
    b->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(b->GetPropertyNumber(PIDX_ResultCode), OPOS_E_CLAIMED);
    ASSERT_EQ(a->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(b->Claim(0), OPOS_E_TIMEOUT) << "still claimed once";
    ASSERT_EQ(a->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(b->Claim(0), OPOS_SUCCESS);
    a->Close();
    b->Close();
}

// A swipe gives a DataEvent with the card's fields; DataEventEnabled then reads FALSE. Two
// more swipes before it is set again overflow: one ErrorEvent 111, both lost.
TEST_F(Card, SwipeDataEventAndOverflow) {
    FakeControl co;
    auto so = Ready(co);
    Swipe({kTrack1, kTrack2});
    ASSERT_TRUE(Until([&] { return co.Count() >= 1; }));
    Delivered d = co.Events()[0];
    EXPECT_TRUE(d.data);
    // Worked status for the pair: (46 − 2) + 256 × (26 − 2) = 44 + 6144 = 6188. Track 1's length
    // sits in the low byte and track 2's above it.
    EXPECT_EQ(d.a, static_cast<LONG>((kTrack1.size() - 2) + 256 * (kTrack2.size() - 2)));
    EXPECT_EQ(d.account, "4111111111111111");
    // The track properties hold the data without its sentinels.
    EXPECT_EQ(d.track2, kTrack2.substr(1, kTrack2.size() - 2));
    EXPECT_EQ(so->GetPropertyString(PIDXMsr_Surname), "SMITH JR");
    EXPECT_EQ(so->GetPropertyString(PIDXMsr_FirstName), "JOHN");
    EXPECT_EQ(so->GetPropertyString(PIDXMsr_MiddleInitial), "Q");
    EXPECT_EQ(so->GetPropertyString(PIDXMsr_Title), "MR");
    EXPECT_EQ(so->GetPropertyString(PIDXMsr_ExpirationDate), "2512");
    EXPECT_EQ(so->GetPropertyString(PIDXMsr_ServiceCode), "101");
    EXPECT_EQ(so->GetPropertyNumber(PIDX_DataEventEnabled), 0);

    // DataEventEnabled is FALSE here, so the first swipe waits in the slot and the second finds
    // the slot taken.
    Swipe({kTrack1, kTrack2});
    Swipe({kTrack1, kTrack2});
    so->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    ASSERT_TRUE(Until([&] { return co.Count() >= 2; }));
    // A further 150 ms shows that no third event follows the overflow.
    PumpUntil([] { return false; }, 150);
    const auto events = co.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].data);
    EXPECT_EQ(events[1].a, OPOS_E_FAILURE);
    EXPECT_EQ(events[1].track1, "") << "an overflow shows no tracks";
    so->Close();
}

TEST_F(Card, AutoDisable) {
    FakeControl co;
    auto so = Ready(co);
    so->SetPropertyNumber(PIDX_AutoDisable, 1);
    Swipe({kTrack1, kTrack2});
    ASSERT_TRUE(Until([&] { return co.Count() >= 1; }));
    // With AutoDisable, DeviceEnabled is already off by the time the swipe's event is recorded.
    EXPECT_EQ(so->GetPropertyNumber(PIDX_DeviceEnabled), 0);
    so->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    EXPECT_EQ(hub.InjectSwipe({kTrack1, kTrack2}).delivered, 0) << "the hook is stopped";
    so->Close();

    // The product's special mode: the device stays enabled and takes no input until it is
    // enabled again.
    reg.Import(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
        "\"AutoDisableSpecial\"=dword:00000001\n");
    // The special mode is read from the kit's ServiceInfo key, so it takes effect at the open
    // inside Ready.
    FakeControl co2;
    so = Ready(co2);
    so->SetPropertyNumber(PIDX_AutoDisable, 1);
    Swipe({kTrack1, kTrack2});
    ASSERT_TRUE(Until([&] { return co2.Count() >= 1; }));
    // In this mode DeviceEnabled drops only after the delivery, so it is polled. The poll's result
    // is ignored and the check below reports a timeout.
    Until([&] { return so->GetPropertyNumber(PIDX_DeviceEnabled) == 0; });
    EXPECT_EQ(so->GetPropertyNumber(PIDX_DeviceEnabled), 0) << "after the delivery";
    so->Close();
}

// Frozen events wait; a refused delivery puts the properties back, and the event comes
// once when the control takes it.
TEST_F(Card, FreezeAndARefusedDelivery) {
    FakeControl co;
    auto so = Ready(co);
    so->SetPropertyNumber(PIDX_FreezeEvents, 1);
    Swipe({kTrack1, kTrack2});
    // While frozen, the parsed swipe waits 150 ms without any delivery.
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(co.Count(), 0u);
    // The first delivery after thawing is refused. The recorded account on the one later delivery
    // shows that the properties are set again for it.
    co.refuse = 1;
    so->SetPropertyNumber(PIDX_FreezeEvents, 0);
    ASSERT_TRUE(Until([&] { return co.Count() >= 1; }));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(co.Count(), 1u) << "delivered once after the refusal";
    EXPECT_EQ(co.Events()[0].account, "4111111111111111");
    so->Close();
}

TEST_F(Card, ReadErrorsUnderBothReportingTypes) {
    FakeControl co;
    auto so = Ready(co);
    // Under the default reporting type the injected code arrives as the extended result:
    // OPOS_E_EXTENDED with 202.
    ASSERT_TRUE(hub.InjectError({0, 202, 0}).completed);
    ASSERT_TRUE(Until([&] { return co.Count() >= 1; }));
    EXPECT_FALSE(co.Events()[0].data);
    EXPECT_EQ(co.Events()[0].a, OPOS_E_EXTENDED);
    EXPECT_EQ(co.Events()[0].b, 202);
    // Under MSR_ERT_TRACK the extended code is built differently: 203 comes out as 111 << 8, that
    // is 28416.
    so->SetPropertyNumber(PIDXMsr_ErrorReportingType, MSR_ERT_TRACK);
    ASSERT_TRUE(hub.InjectError({0, 203, 0}).completed);
    ASSERT_TRUE(Until([&] { return co.Count() >= 2; }));
    EXPECT_EQ(co.Events()[1].b, 111 << 8) << "a code other than 202 is 111 in its byte";
    so->Close();
}

// An error handler that clears the input itself before answering "clear" leaves the
// service taking the next swipe.
TEST_F(Card, AnErrorHandlerThatClearsTheInput) {
    FakeControl co;
    auto so = Ready(co);
    // The handler calls ClearInput from inside the error delivery. The service must accept the
    // call there and still take the next swipe once DataEventEnabled is set again.
    co.during = [&](bool data) {
        if (!data) {
            EXPECT_EQ(so->ClearInput(), OPOS_SUCCESS);
        }
    };
    ASSERT_TRUE(hub.InjectError({0, 202, 0}).completed);
    ASSERT_TRUE(Until([&] { return co.Count() >= 1; }));
    so->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    Swipe({kTrack1, kTrack2});
    ASSERT_TRUE(Until([&] { return co.Count() >= 2; }));
    EXPECT_TRUE(co.Events()[1].data);
    EXPECT_EQ(co.Events()[1].account, "4111111111111111");
    so->Close();
}

TEST_F(Card, DirectIOSwipeAndClearInput) {
    FakeControl co;
    auto so = Ready(co);
    LONG data = 0;
    // DirectIO takes the tracks as one text split by "|", and the result ends in a DataEvent as a
    // hub swipe does.
    std::string text = kTrack1 + "|" + kTrack2;
    EXPECT_EQ(so->DirectIO(kDioSwipe, &data, &text), OPOS_SUCCESS);
    ASSERT_TRUE(Until([&] { return co.Count() >= 1; }));
    EXPECT_EQ(co.Events()[0].account, "4111111111111111");
    std::string empty;
    // An empty text is refused with OPOS_E_ILLEGAL and one operator message, whose wording is
    // checked as it stands.
    EXPECT_EQ(so->DirectIO(kDioSwipe, &data, &empty), OPOS_E_ILLEGAL);
    ASSERT_EQ(ui.shown().size(), 1u);
    EXPECT_EQ(ui.shown()[0].text, "Too many characters are set!");

    // A swipe waiting while DataEventEnabled is FALSE is gone after ClearInput.
    Swipe({kTrack1, kTrack2});
    // The DataEvent above cleared DataEventEnabled, so this swipe waits and counts in DataCount.
    EXPECT_EQ(so->GetPropertyNumber(PIDX_DataCount), 1);
    EXPECT_EQ(so->ClearInput(), OPOS_SUCCESS);
    EXPECT_EQ(so->GetPropertyNumber(PIDX_DataCount), 0);
    so->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    // No event appears within 150 ms of enabling, since ClearInput dropped the waiting swipe.
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(co.Count(), 1u);
    so->Close();
}

// Swipes of numbered cards race enabling, DataEventEnabled and ClearInput: every DataEvent
// shows tracks 1 and 2 of one and the same card.
TEST_F(Card, SwipesRacingTheApplication) {
    FakeControl co;
    auto so = Ready(co);
    std::atomic<bool> stop{false};
    // Each card carries its number in both tracks, so a DataEvent that mixed two swipes would show
    // two different numbers.
    std::thread swiper([&] {
        for (int i = 0; !stop && i < 3000; ++i) {
            // 1000000000000000 + i stays 16 digits for every i below 3000; for example, i = 42
            // gives 1000000000000042.
            const std::string n = std::to_string(1000000000000000 + i);
            hub.InjectSwipe({"%B" + n + "^DOE/JANE^2512101?", ";" + n + "=2512101?"});
        }
    });
    // Rounds 0, 7, 14 and so on also clear input, and rounds 0, 11, 22 and so on cycle
    // DeviceEnabled, so swipes land in every state.
    for (int round = 0; round < 60; ++round) {
        so->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        PumpUntil([] { return false; }, 3);
        if (round % 7 == 0) so->ClearInput();
        if (round % 11 == 0) {
            so->SetPropertyNumber(PIDX_DeviceEnabled, 0);
            so->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        }
    }
    stop = true;
    swiper.join();
    for (const Delivered& d : co.Events()) {
        if (!d.data) continue;
        // The track 1 property begins with the format code B, so characters 1 to 16 are the card
        // number; track 2 starts with it.
        ASSERT_EQ(d.track1.substr(1, 16), d.track2.substr(0, 16));
        ASSERT_EQ(d.account, d.track2.substr(0, 16));
    }
    // Close while swipes still come.
    std::thread late([&] {
        for (int i = 0; i < 200; ++i) hub.InjectSwipe({kTrack1, kTrack2});
    });
    // Swipes keep arriving from another thread while Close runs, so Close has to return and the
    // thread has to join.
    so->Close();
    late.join();
}

}  // namespace
}  // namespace wedge::card
