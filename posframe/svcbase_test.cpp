// The base of service objects with a control played by the test: event hand-over,
// refused deliveries, the event mask and the event thread's end.
#include "posframe/svcbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "include/opos.h"
#include "posframe/reginfo.h"
#include "tests/support/testenv.h"

namespace {

using plat::DispParams;
using plat::Variant;

// Open sets m_bOpen only after OpenInit succeeds and before StartEventThread, because
// ProcessEvents leaves its loop as soon as it sees the open flag clear.
class MiniSO : public CSvcBase {
  public:
    static void Describe(plat::DispatchMap<MiniSO>&) {}
    LONG Open(IDispatch* co, LONG mask, const std::string& name = "Mini") {
        LONG rc = OpenInit("POSPrinter", name, co, mask, FALSE);
        if (rc) return rc;
        m_bOpen = TRUE;
        StartEventThread();
        return 0;
    }
    // The flag is cleared before CloseBase, as StopEventThread requires, so the event thread ends
    // instead of sending another hand-over.
    void Close() {
        m_bOpen = FALSE;
        CloseBase();
    }
    // Each setter wakes the event thread, which otherwise stays parked up to a second before it
    // re-checks the flags.
    void Enable() {
        m_bDeviceEnabled = TRUE;
        m_bDataEventEnabled = TRUE;
        WakeEventThread();
    }
    void EnableWithoutData() {
        m_bDeviceEnabled = TRUE;
        m_bDataEventEnabled = FALSE;
        WakeEventThread();
    }
    void SetFreeze(bool frozen) {
        m_bFreezeEvents = frozen ? TRUE : FALSE;
        WakeEventThread();
    }
    using CSvcBase::GetCOVersion;
    using CSvcBase::OnEventHandOver;
    using CSvcBase::StopEventThread;

    KAVRO_DISPATCH_TABLE(MiniSO)
};

// A control: records callbacks, refuses the first `refuse` of them.
struct FakeControl {
    // The position in this list plus one is the DISPID the fake hands out, so 1 is SOData and 6
    // ControlObjectVersion.
    std::vector<std::string> names{"SOData",           "SODirectIO",     "SOError",
                                   "SOOutputComplete", "SOStatusUpdate", "ControlObjectVersion"};
    std::atomic<int> refuse{0};
    std::mutex lock;
    std::vector<std::pair<int, DWORD>> calls;  // (callback id, thread)
    plat::ComPtr<> disp;

    explicit FakeControl(std::vector<std::string> n = {}) {
        if (!n.empty()) names = std::move(n);
        disp = plat::LambdaDispatch::Create(
            [this](DISPID id, uint16_t flags, DispParams& args, Variant* r) -> HRESULT {
                // ControlObjectVersion answers 1003000 and is not recorded in `calls`, so Count
                // only sees SO* callbacks.
                if (names[static_cast<size_t>(id - 1)] == "ControlObjectVersion") {
                    *r = Variant(int32_t{1003000});
                    return S_OK;
                }
                std::lock_guard<std::mutex> g(lock);
                calls.emplace_back(id, GetCurrentThreadId());
                *r = Variant(int32_t{refuse > 0 ? (refuse--, 1) : 0});
                return S_OK;
            },
            names);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return calls.size();
    }
};

class SvcBase : public ::testing::Test {
  protected:
    // Each test starts from these four entries: Mini and Mini2 name one port in different case,
    // Other names another, and Fixed carries its own PortIndex.
    void SetUp() override {
        reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Mini]
"Port"="USB1"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Mini2]
"Port"="usb1"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Other]
"Port"="LAN7"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Fixed]
"PortIndex"=dword:0000002a
)");
    }
    testenv::Registry reg;
};

// Mask 30 sets bits 1 to 4, so SOData is not resolved and DataEventEnabled starts TRUE; three
// refusals plus the final delivery make four calls, each on this thread, which owns the hidden
// window and dispatches it in PumpUntil.
TEST_F(SvcBase, ARefusedDeliveryStaysQueuedUntilTheControlTakesIt) {
    FakeControl co;
    co.refuse = 3;
    plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
    ASSERT_EQ(so->Open(co.disp.get(), 30), 0);
    so->Enable();
    so->QueueEvent(OposEvent{EVT_STATUSUPDATE, 1001, 0, 0, 0, ""});
    ASSERT_TRUE(PumpUntil([&] { return co.Count() >= 4 && so->m_Events.GetSize() == 0; }, 5000));
    EXPECT_EQ(co.Count(), 4u) << "three refusals, then one delivery";
    for (auto& c : co.calls) EXPECT_EQ(c.second, GetCurrentThreadId());
    so->Close();
}

// A hand-over the event thread queued just before FreezeEvents was set runs afterwards:
// it must leave the event queued.
TEST_F(SvcBase, AHandOverThatRunsWhileFrozenDeliversNothing) {
    FakeControl co;
    plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
    ASSERT_EQ(so->Open(co.disp.get(), 31), 0);
    so->Enable();
    so->SetFreeze(true);
    so->QueueEvent(OposEvent{EVT_STATUSUPDATE, 1001, 0, 0, 0, ""});
    // A direct call stands for a hand-over already in the window's queue: CanHandOver is false, so
    // it refuses and the event stays queued.
    EXPECT_EQ(so->OnEventHandOver(0, 0), SO_NOT_DELIVERED);  // the queued hand-over runs
    PumpMessages();
    EXPECT_EQ(co.Count(), 0u);
    EXPECT_EQ(so->m_Events.GetSize(), 1);
    so->SetFreeze(false);
    ASSERT_TRUE(PumpUntil([&] { return co.Count() == 1 && so->m_Events.GetSize() == 0; }, 5000));
    so->Close();
}

// Only data events and errors about input wait for DataEventEnabled; the others go in
// their order meanwhile.
TEST_F(SvcBase, OnlyInputEventsWaitForDataEventEnabled) {
    FakeControl co;
    plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
    ASSERT_EQ(so->Open(co.disp.get(), 31), 0);
    so->EnableWithoutData();
    // Freezing first keeps the event thread from taking the first event before the other four are
    // queued, so the order below is fixed.
    so->SetFreeze(true);  // all queued before the first goes
    so->QueueEvent(OposEvent{EVT_DATA, 5, 0, 0, 0, ""});
    so->QueueEvent(OposEvent{EVT_ERROR, 111, 0, OPOS_EL_INPUT, 0, ""});
    so->QueueEvent(OposEvent{EVT_STATUSUPDATE, 1001, 0, 0, 0, ""});
    so->QueueEvent(OposEvent{EVT_OUTPUTCOMPLETE, 7, 0, 0, 0, ""});
    so->QueueEvent(OposEvent{EVT_ERROR, 114, 0, OPOS_EL_OUTPUT, 0, ""});
    so->SetFreeze(false);
    auto ids = [&] {
        std::lock_guard<std::mutex> g(co.lock);
        std::vector<int> v;
        for (auto& c : co.calls) v.push_back(c.first);
        return v;
    };
    // Callback ids: 1 SOData, 3 SOError, 4 SOOutputComplete, 5 SOStatusUpdate.
    ASSERT_TRUE(PumpUntil([&] { return co.Count() == 3; }, 5000));
    PumpMessages();
    // Status (5), output complete (4) and the output error (3) go in queue order; the data event
    // and the input error stay queued, which leaves two.
    EXPECT_EQ(ids(), (std::vector<int>{5, 4, 3}));
    EXPECT_EQ(so->m_Events.GetSize(), 2);
    so->Enable();
    ASSERT_TRUE(PumpUntil([&] { return co.Count() == 5; }, 5000));
    EXPECT_EQ(ids(), (std::vector<int>{5, 4, 3, 1, 3}));
    so->Close();
}

TEST_F(SvcBase, OpenInitResolvesOnlyTheCallbacksTheMaskNeeds) {
    // This control resolves only two names, as DISPIDs 1 and 2; a mask bit needing SOData or
    // SOError makes OpenInit fail.
    FakeControl withoutDataOrError({"SODirectIO", "SOStatusUpdate"});
    struct Case {
        LONG mask;
        LONG result;
        BOOL dataEventEnabled;
    } cases[] = {{18, 0, TRUE}, {2, 0, TRUE}, {7, OPOS_E_NOSERVICE, FALSE}};
    for (const Case& c : cases) {
        plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
        EXPECT_EQ(so->Open(withoutDataOrError.disp.get(), c.mask), c.result) << c.mask;
        if (c.result == 0) {
            EXPECT_EQ(so->m_bDataEventEnabled.load(), c.dataEventEnabled);
        }
        so->Close();
    }
    FakeControl full;
    plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
    EXPECT_EQ(so->Open(full.disp.get(), 31), 0);
    EXPECT_FALSE(so->m_bDataEventEnabled.load());
    EXPECT_EQ(so->GetCOVersion(), 1003000);
    // The window from the first Open still exists, so OpenInit refuses before it looks at the
    // registry.
    EXPECT_EQ(so->Open(full.disp.get(), 31), OPOS_E_ILLEGAL) << "already initialised";
    so->Close();
    plat::ComPtr<MiniSO> none = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
    EXPECT_EQ(none->Open(full.disp.get(), 31, "NoSuchEntry"), OPOS_E_NOEXIST);
    // A null control is refused before the registry lookup, giving ILLEGAL instead of NOEXIST.
    EXPECT_EQ(none->Open(nullptr, 31), OPOS_E_ILLEGAL);
}

TEST_F(SvcBase, EntriesNamingOnePortShareItsIndex) {
    FakeControl co;
    auto index = [&](const char* name) {
        plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
        // Mask 18 has no data bit, and Close releases the port index before the next entry opens.
        EXPECT_EQ(so->Open(co.disp.get(), 18, name), 0) << name;
        LONG i = so->m_nPortIndex;
        so->Close();
        return i;
    };
    LONG a = index("Mini"), b = index("Mini2"), c = index("Other");
    EXPECT_GE(a, 1);
    // Mini and Mini2 spell the port in different case, and the test expects them to share one
    // index.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Fixed's "PortIndex" value 0x2a is used as the index itself.
    EXPECT_EQ(index("Fixed"), 42);
}

TEST_F(SvcBase, CloseEndsAnEventThreadWaitingOnAnUnservedHandOver) {
    FakeControl co;
    plat::ComPtr<MiniSO> so = plat::ComPtr<MiniSO>::Adopt(new MiniSO);
    ASSERT_EQ(so->Open(co.disp.get(), 30), 0);
    so->Enable();
    // The event thread sends the hand-over; this thread does not dispatch it.
    so->QueueEvent(OposEvent{EVT_STATUSUPDATE, 1, 0, 0, 0, ""});
    so->QueueEvent(OposEvent{EVT_STATUSUPDATE, 2, 0, 0, 0, ""});
    // With this thread not pumping, the event thread blocks in its send; the flag is cleared
    // first, as StopEventThread requires.
    so->m_bOpen = FALSE;
    // The message-dispatching wait inside StopEventThread serves the blocked send, which
    // OnEventHandOver refuses now that the object is closed, so the thread reaches its stop flag
    // and ends.
    EXPECT_TRUE(so->StopEventThread(5000));
    so->Close();
}

}  // namespace
