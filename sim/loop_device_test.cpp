// The simulated printer behind the in-process loop port: the device side on its own,
// and a service object's view through the loop port driver.
#include "sim/loop_device.h"

#include <gtest/gtest.h>

#include "include/portdrv_codes.h"
#include "ports/conformance/fake_svc.h"
#include "ports/loop/loop_port.h"
#include "sim/sim_test_util.h"
#include "tests/support/testenv.h"

namespace sim {
namespace {

using test::Bytes;

// Records every input byte and power state under its own mutex; Hex and Powers return copies taken
// under it.
class FakeHost : public loop::ILoopHost {
  public:
    void Input(const BYTE* data, size_t length) override {
        std::lock_guard<std::mutex> g(lock_);
        input_.append(reinterpret_cast<const char*>(data), length);
        if (onInput) onInput();
    }
    void Power(LONG rawState) override {
        std::lock_guard<std::mutex> g(lock_);
        powers_.push_back(rawState);
    }
    std::string Hex() const {
        std::lock_guard<std::mutex> g(lock_);
        return ToHex(input_);
    }
    std::vector<LONG> Powers() const {
        std::lock_guard<std::mutex> g(lock_);
        return powers_;
    }
    std::function<void()> onInput;  // runs inside Input (under this host's own lock)

  private:
    mutable std::mutex lock_;
    std::string input_;
    std::vector<LONG> powers_;
};

class LoopDeviceTest : public ::testing::Test {
  protected:
    // The factory is installed per test and removed after it. The registry lives for the whole
    // process, so each test uses a name of its own to get a fresh printer.
    LoopDeviceTest() { InstallLoopDevices(); }
    ~LoopDeviceTest() override { loop::SetDeviceFactory(nullptr); }
};

TEST_F(LoopDeviceTest, EachNameReachesItsOwnPrinter) {
    auto a = loop::GetDevice("sim-a");
    ASSERT_NE(a, nullptr);
    // The same name gives the same device object.
    EXPECT_EQ(loop::GetDevice("sim-a"), a);
    auto b = loop::GetDevice("sim-b");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(loop::GetDevice(""), nullptr);

    // The printer behind "sim-a" is LoopPrinter("sim-a"), whoever created it first.
    ASSERT_EQ(LoopPrinter("sim-a")->Control("cover open"), "ok");
    FakeHost host;
    ASSERT_TRUE(a->Connect(&host));
    // The write reaches sim-a's printer alone, and its answer reaches the connected host.
    a->Write(reinterpret_cast<const BYTE*>("\x10\x04\x02"), 3);
    EXPECT_EQ(host.Hex(), "16");
    EXPECT_EQ(LoopPrinter("sim-a")->Received(), Bytes("10 04 02"));
    // Nothing written to sim-a appears at sim-b's printer.
    EXPECT_EQ(LoopPrinter("sim-b")->Received(), "");
    a->Disconnect(&host);
}

TEST_F(LoopDeviceTest, AnswersStatusAndPowerThroughTheHost) {
    auto device = loop::GetDevice("sim-power");
    auto printer = LoopPrinter("sim-power");
    FakeHost host;
    ASSERT_TRUE(device->Connect(&host));
    // A new printer reports online through the device.
    EXPECT_EQ(device->PowerState(), PD_PS_ONLINE);
    const std::string enable = Bytes("1B 3D 01 1D 61 FF");
    device->Write(reinterpret_cast<const BYTE*>(enable.data()), enable.size());
    // After the enabling write, the cover change reaches the host with no further write.
    ASSERT_EQ(printer->Control("cover open"), "ok");
    EXPECT_EQ(host.Hex(), "10 00 60 6F 38 00 60 6F");

    ASSERT_EQ(printer->Control("power off"), "ok");
    EXPECT_EQ(device->PowerState(), PD_PS_OFF);
    // Written while the printer is off; the device still passes it to the printer.
    device->Write(reinterpret_cast<const BYTE*>("\x10\x04\x01"), 3);
    ASSERT_EQ(printer->Control("power on"), "ok");
    EXPECT_EQ(device->PowerState(), PD_PS_ONLINE);
    EXPECT_EQ(host.Hex(), "10 00 60 6F 38 00 60 6F 3B 30 00 3B 31 00");
    // The host got exactly two power changes, off and then on, in that order.
    EXPECT_EQ(host.Powers(), (std::vector<LONG>{PD_PS_OFF, PD_PS_ONLINE}));
    device->Disconnect(&host);
}

TEST_F(LoopDeviceTest, OneHostAtATimeAndNothingAfterDisconnect) {
    auto device = loop::GetDevice("sim-hosts");
    auto printer = LoopPrinter("sim-hosts");
    FakeHost first, second;
    // A null host is refused.
    EXPECT_FALSE(device->Connect(nullptr));
    ASSERT_TRUE(device->Connect(&first));
    EXPECT_FALSE(device->Connect(&second)) << "the port is in use";
    // first stays connected, so the injection after this still reaches it.
    device->Disconnect(&second);  // not connected: no effect
    EXPECT_EQ(printer->Control("inject 01"), "ok");
    device->Disconnect(&first);
    // Injected while no host is connected, so it reaches neither host.
    EXPECT_EQ(printer->Control("inject 02"), "ok");
    ASSERT_TRUE(device->Connect(&second));
    EXPECT_EQ(printer->Control("inject 03"), "ok");
    device->Disconnect(&second);
    // Each host saw only what was injected while it was connected.
    EXPECT_EQ(first.Hex(), "01");
    EXPECT_EQ(second.Hex(), "03");
}

// The driver may write from inside its input callback; the answer to that write comes
// after the callback returns, and nothing deadlocks.
TEST_F(LoopDeviceTest, HostMayWriteFromInsideInput) {
    auto device = loop::GetDevice("sim-reentrant");
    FakeHost host;
    // The flag makes the callback write only once; without it, each answer would start another
    // write.
    bool wrote = false;
    host.onInput = [&] {
        if (wrote) return;
        wrote = true;
        device->Write(reinterpret_cast<const BYTE*>("\x10\x04\x01"), 3);
    };
    ASSERT_TRUE(device->Connect(&host));
    device->Write(reinterpret_cast<const BYTE*>("\x1D\x61\xFF"), 3);
    EXPECT_EQ(host.Hex(), "10 00 60 6F 12");
    device->Disconnect(&host);
}

// A service object's view: a device entry "Port"="LOOP:sim-svc" reaches the simulated
// printer through the loop port driver.
TEST_F(LoopDeviceTest, ServiceObjectTalksToThePrinterThroughTheLoopPort) {
    // The imported entry gives the device SimPtr the port LOOP:sim-svc, which the loop port driver
    // resolves through the installed factory.
    testenv::Registry reg;
    reg.Import(R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\SimPtr]
"Port"="LOOP:sim-svc"
)");
    auto printer = LoopPrinter("sim-svc");
    auto svc = portconf::Svc::Adopt(new portconf::FakeSvc("POSPrinter"));
    {
        CLoopPort port;
        PortOpenOptions options;
        options.readSize = 31;
        ASSERT_EQ(port.PortOpen("SimPtr", svc.get(), options), PD_OK);
        const std::string enable = Bytes("1B 3D 01 1D 61 FF");
        ASSERT_EQ(port.PortOutputData(enable.data(), enable.size(), 1, svc.get(), 0, 1, -1, 0),
                  PD_OK);
        // Eventually retries the check, because data may reach the service some time after the
        // write.
        ASSERT_TRUE(portconf::Eventually([&] { return svc->Data() == Bytes("10 00 60 6F"); }))
            << ToHex(svc->Data());
        ASSERT_EQ(printer->Control("cover open"), "ok");
        ASSERT_TRUE(
            portconf::Eventually([&] { return svc->Data() == Bytes("10 00 60 6F 38 00 60 6F"); }));
        const std::string request = Bytes("1B 3D 01 10 04 02");
        ASSERT_EQ(port.PortOutputData(request.data(), request.size(), -1, nullptr, 1, 0, -1, 1),
                  PD_OK);
        ASSERT_TRUE(portconf::Eventually(
            [&] { return svc->Data() == Bytes("10 00 60 6F 38 00 60 6F 16"); }));
        ASSERT_EQ(printer->Control("power off"), "ok");
        ASSERT_TRUE(portconf::Eventually([&] {
            const auto p = svc->Powers();
            return !p.empty() && p.back() == PD_PS_OFF;
        }));
        ASSERT_EQ(printer->Control("power on"), "ok");
        ASSERT_TRUE(portconf::Eventually([&] {
            const auto p = svc->Powers();
            return !p.empty() && p.back() == PD_PS_ONLINE;
        }));
        ASSERT_EQ(port.PortClose(svc.get()), PD_OK);
        svc->MarkClosed();
        // After PortClose the printer has no sink attached.
        EXPECT_FALSE(printer->Attached()) << "the port's close disconnects the printer";
        ASSERT_EQ(printer->Control("cover close"), "ok");  // reaches no one now
    }
    // The printer received both written blocks, in order and unchanged.
    EXPECT_EQ(printer->Received(), Bytes("1B 3D 01 1D 61 FF 1B 3D 01 10 04 02"));
}

}  // namespace
}  // namespace sim
