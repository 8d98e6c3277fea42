// The loop port: the conformance suite with a fake device, and what is the loop port's
// own (opening by device entry, the close rule, the device table).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/clock/clock.h"
#include "ports/conformance/conformance.h"
#include "ports/loop/fake_loop_device.h"
#include "ports/loop/loop_port.h"

namespace {

using portconf::Eventually;
using portconf::FakeSvc;
using portconf::Svc;

// Each entry drives one outcome of an open: upper- and lower-case prefix, a non-loop port, no Port
// value, an empty name, an unknown device name, a dword value, and a loop entry under another
// class key.
constexpr const char* kEntries = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\LoopPtr]
"Port"="LOOP:peer"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Lower]
"Port"="loop:peer"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Usb]
"Port"="USB1"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\NoPort]
"Model"="x"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Bare]
"Port"="LOOP:"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Elsewhere]
"Port"="LOOP:nosuch"
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Dword]
"Port"=dword:00000001
[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\CashDrawer\Drawer]
"Port"="LOOP:peer"
)";

// Installs a factory that knows one device, "peer"; removes it again.
class PeerFactory {
  public:
    PeerFactory() : device(std::make_shared<FakeLoopDevice>()) {
        // The factory keeps a copy of the device, so it lives as long as the factory stays
        // installed. Any other name gets nullptr, and opening it fails with PD_E_OPEN.
        loop::SetDeviceFactory([d = device](const std::string& name) {
            return name == "peer" ? std::static_pointer_cast<loop::ILoopDevice>(d) : nullptr;
        });
    }
    // Removing the factory also empties the device table, so the next test makes its own device.
    ~PeerFactory() { loop::SetDeviceFactory(nullptr); }
    std::shared_ptr<FakeLoopDevice> device;
};

// Plugs the loop port into the shared conformance suite. The fake device is the peer, and the
// suite gets the same power bound as the driver.
class LoopAdapter : public portconf::PortAdapter {
  public:
    std::string Entries() override { return kEntries; }
    std::string DeviceName() override { return "LoopPtr"; }
    std::unique_ptr<CPortDriver> CreateDriver() override { return std::make_unique<CLoopPort>(); }
    portconf::PeerDevice& Peer() override { return *factory_.device; }
    DWORD NoPowerAfterMs() override { return CLoopPort::kNoPowerAfterMs; }

  private:
    PeerFactory factory_;
};

}  // namespace

namespace portconf {
KAVRO_PORT_CONFORMANCE(Loop, (DriverParam{"Loop", [] { return std::make_unique<LoopAdapter>(); }}));
}  // namespace portconf

namespace {

class LoopPort : public ::testing::Test {
  protected:
    // The entries are imported before any driver opens, because OpenSession looks the device up
    // through them.
    LoopPort() { reg.Import(kEntries); }
    // Services not marked closed are closed on both drivers, since a test may have opened them on
    // either. This runs before the members are destroyed, so the drivers go first and the services
    // outlive them.
    ~LoopPort() override {
        for (auto& s : svcs) {
            if (!s->Closed()) {
                for (auto* d : {&port, &other}) d->PortClose(s.get());
            }
        }
    }
    Svc NewSvc(const std::string& devClass = "POSPrinter") {
        svcs.push_back(Svc::Adopt(new FakeSvc(devClass)));
        return svcs.back();
    }

    testenv::Registry reg;
    PeerFactory peer;
    std::vector<Svc> svcs;  // outlive the drivers
    // Two separate driver objects, both reaching the one "peer" device.
    CLoopPort port, other;
};

// "Drawer" sits under the CashDrawer key, so it is found only when the class is empty. "Elsewhere"
// is a valid loop value, but the factory has no "nosuch" device, which gives PD_E_OPEN rather than
// PD_E_NOPORT.
TEST_F(LoopPort, PortOpenFindsTheDeviceThroughItsEntry) {
    struct Case {
        const char* entry;
        const char* devClass;
        LONG readSize;
        LONG result;
    } cases[] = {
        {"LoopPtr", "POSPrinter", 31, PD_OK},
        {"Lower", "POSPrinter", 31, PD_OK},
        {"Drawer", "", 31, PD_OK},  // no class: every class key is searched
        {"Drawer", "POSPrinter", 31, PD_E_OPEN},
        {"NoSuchEntry", "POSPrinter", 31, PD_E_OPEN},
        {"Elsewhere", "POSPrinter", 31, PD_E_OPEN},
        {"Usb", "POSPrinter", 31, PD_E_NOPORT},
        {"NoPort", "POSPrinter", 31, PD_E_NOPORT},
        {"Bare", "POSPrinter", 31, PD_E_NOPORT},
        {"Dword", "POSPrinter", 31, PD_E_NOPORT},
        {"LoopPtr", "POSPrinter", 0, PD_E_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + "/" + c.devClass);
        Svc s = NewSvc(c.devClass);
        PortOpenOptions o;
        o.readSize = c.readSize;
        EXPECT_EQ(port.PortOpen(c.entry, s.get(), o), c.result);
        // The device is connected only after a successful open, and a failed open leaves it free.
        EXPECT_EQ(peer.device->Connected(), c.result == PD_OK);
        EXPECT_EQ(port.PortClose(s.get()), c.result == PD_OK ? PD_OK : PD_E_NOTOPEN)
            << "a failed open leaves nothing registered";
        // Marked closed so the fixture does not close it again.
        s->MarkClosed();
    }
    EXPECT_EQ(port.PortOpen("LoopPtr", nullptr, PortOpenOptions{}), PD_E_PARAM);
}

TEST_F(LoopPort, ADeviceConnectedToAnotherDriverIsInUse) {
    Svc a = NewSvc(), b = NewSvc();
    ASSERT_EQ(port.PortOpen("LoopPtr", a.get(), {}), PD_OK);
    // The second driver's session is refused by Connect because the device already has a host.
    // Once the first driver closes, the device is free again.
    EXPECT_EQ(other.PortOpen("LoopPtr", b.get(), {}), PD_E_INUSE);
    ASSERT_EQ(port.PortClose(a.get()), PD_OK);
    a->MarkClosed();
    EXPECT_EQ(other.PortOpen("LoopPtr", b.get(), {}), PD_OK);
}

// A1 stalls inside the device's Write while A2 and B1 wait. Closing a returns at once: A1 finishes
// but gets no completion, A2 is never written, and B1 follows A1.
TEST_F(LoopPort, CloseNeverRefusesAndFinishesTheBlockBeingWrittenWithoutCompletion) {
    Svc a = NewSvc(), b = NewSvc();
    ASSERT_EQ(port.PortOpen("LoopPtr", a.get(), {}), PD_OK);
    ASSERT_EQ(port.PortOpen("LoopPtr", b.get(), {}), PD_OK);
    peer.device->StallWrites(true);
    ASSERT_EQ(port.PortOutputData("A1", 2, 1, a.get(), 0, 1, 1, 0), PD_OK);
    ASSERT_TRUE(Eventually([&] { return peer.device->WriteStalled(); }));
    ASSERT_EQ(port.PortOutputData("A2", 2, 1, a.get(), 0, 1, 2, 0), PD_OK);
    ASSERT_EQ(port.PortOutputData("B1", 2, 1, b.get(), 0, 1, 3, 0), PD_OK);
    EXPECT_EQ(port.PortClose(a.get()), PD_OK) << "while its block is being written";
    a->MarkClosed();
    peer.device->StallWrites(false);
    ASSERT_TRUE(Eventually([&] { return !b->Completions().empty(); }));
    EXPECT_EQ(portconf::AllWritten(*peer.device), "A1B1");
    EXPECT_TRUE(a->Completions().empty());
}

TEST_F(LoopPort, ADeviceFoundOffIsReportedAndRefusesOutputAfterTheBound) {
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    // Set before the open, so Start reads the off state and reports exactly one PD_PS_OFF.
    peer.device->SetPower(PD_PS_OFF);
    Svc a = NewSvc();
    ASSERT_EQ(port.PortOpen("LoopPtr", a.get(), {}), PD_OK);
    ASSERT_TRUE(Eventually([&] { return !a->Powers().empty(); }));
    EXPECT_EQ(a->Powers(), (std::vector<LONG>{PD_PS_OFF}));
    // Advancing exactly the bound still allows output; one more millisecond refuses it.
    clock.Advance(CLoopPort::kNoPowerAfterMs);
    EXPECT_EQ(port.PortOutputData("x", 1, 1, a.get(), 0, 1, 1, 0), PD_OK) << "not yet longer";
    clock.Advance(1);
    EXPECT_EQ(port.PortOutputData("x", 1, 1, a.get(), 0, 1, 1, 0), PD_E_NOPOWER);
}

TEST_F(LoopPort, ADeviceMayAnswerFromInsideWrite) {
    // The device calls Input from inside Write on the output thread. This works because WritePiece
    // holds no lock while calling the device.
    peer.device->AnswerEachWrite("ok");
    Svc a = NewSvc();
    ASSERT_EQ(port.PortOpen("LoopPtr", a.get(), {}), PD_OK);
    for (LONG tag = 1; tag <= 3; ++tag) {
        ASSERT_EQ(port.PortOutputData("?", 1, 1, a.get(), 0, 1, tag, 1), PD_OK);
    }
    ASSERT_TRUE(Eventually([&] { return a->Data() == "okokok" && a->Completions().size() == 3; }));
}

// The last registration closes while a callback of an earlier close that timed out still
// runs: the port closes once that callback has ended.
TEST_F(LoopPort, AClosedPortWithACallbackStillRunningClosesWhenItEnds) {
    plat::ScaledClock fast(0.01);  // the gate's 3 s bound at a hundredth
    plat::ScopedClock scoped(fast);
    struct Held {
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, release = false;
    };
    auto held = std::make_shared<Held>();
    Svc stuck = NewSvc(), last = NewSvc();
    // Blocks the data callback until release, first signalling that it is inside, so the input
    // thread stays in the callback.
    stuck->hook = [held](FakeSvc&, FakeSvc::Kind kind) {
        if (kind != FakeSvc::Kind::kData) return;
        std::unique_lock<std::mutex> g(held->lock);
        held->inside = true;
        held->changed.notify_all();
        held->changed.wait_for(g, std::chrono::seconds(20), [&] { return held->release; });
    };
    ASSERT_EQ(port.PortOpen("LoopPtr", stuck.get(), {}), PD_OK);
    ASSERT_EQ(port.PortOpen("LoopPtr", last.get(), {}), PD_OK);
    // The injected byte reaches the input thread, which then hangs in stuck's callback.
    peer.device->Inject("x");
    {
        std::unique_lock<std::mutex> g(held->lock);
        ASSERT_TRUE(
            held->changed.wait_for(g, std::chrono::seconds(20), [&] { return held->inside; }));
    }
    EXPECT_EQ(port.PortClose(stuck.get()), PD_E_BUSY) << "its callback outlasts the wait";
    // The last close succeeds, yet the device stays connected while the callback still runs.
    EXPECT_EQ(port.PortClose(last.get()), PD_OK);
    last->MarkClosed();
    EXPECT_TRUE(peer.device->Connected()) << "not closed under a running callback";
    {
        std::lock_guard<std::mutex> g(held->lock);
        held->release = true;
    }
    held->changed.notify_all();
    // Once released, the callback returns and the port disconnects with no registration left.
    EXPECT_TRUE(Eventually([&] { return !peer.device->Connected(); })) << "no registration is left";
    const LONG rc = port.PortClose(stuck.get());
    // Either result is accepted, since stuck's registration may already be gone.
    EXPECT_TRUE(rc == PD_OK || rc == PD_E_NOTOPEN) << rc;
    stuck->MarkClosed();
}

TEST_F(LoopPort, DestroyingTheDriverDisconnects) {
    auto driver = std::make_unique<CLoopPort>();
    Svc a = NewSvc();
    ASSERT_EQ(driver->PortOpen("LoopPtr", a.get(), {}), PD_OK);
    ASSERT_EQ(driver->PortOutputData("x", 1, 1, a.get(), 0, 1, 1, 0), PD_OK);
    driver.reset();
    a->MarkClosed();
    // Destroying the driver disconnects the device. The late injection then has no host to reach.
    EXPECT_FALSE(peer.device->Connected());
    peer.device->Inject("late");
}

TEST(LoopDevices, OneDevicePerNameWhileHeldFromTheInstalledFactory) {
    // made counts factory calls, so the test can see when the table serves a device without making
    // one.
    int made = 0;
    loop::SetDeviceFactory([&](const std::string& name) -> std::shared_ptr<loop::ILoopDevice> {
        ++made;
        return name == "known" ? std::make_shared<FakeLoopDevice>() : nullptr;
    });
    auto first = loop::GetDevice("known");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(loop::GetDevice("known"), first);
    EXPECT_EQ(loop::GetDevice("unknown"), nullptr);
    // An empty name never reaches the factory, so made stays 2: one call each for "known" and
    // "unknown".
    EXPECT_EQ(loop::GetDevice(""), nullptr);
    EXPECT_EQ(made, 2);
    first.reset();
    // The table holds only a weak reference. Once first is released the device is gone, and the
    // next look-up makes a third one.
    EXPECT_NE(loop::GetDevice("known"), nullptr) << "made again once nobody held it";
    EXPECT_EQ(made, 3);
    loop::SetDeviceFactory(nullptr);
    EXPECT_EQ(loop::GetDevice("known"), nullptr);
}

TEST(LoopDevices, PortValues) {
    struct Case {
        const char* port;
        bool ok;
        const char* name;
    } cases[] = {{"LOOP:sim", true, "sim"}, {"Loop:A b", true, "A b"}, {"LOOP:", false, ""},
                 {"LOOP", false, ""},       {"USB1", false, ""},       {" LOOP:x", false, ""}};
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(CLoopPort::ParsePort(c.port, &name), c.ok) << c.port;
        if (c.ok) {
            EXPECT_EQ(name, c.name);
        }
    }
}

}  // namespace
