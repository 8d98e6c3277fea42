// The printer service tests' application and fixtures: the generic POSPrinter control
// opens the service of the build under test from the registry, and the service talks to
// the simulated printer of the same process: over the loop port ("SOKAVROL.*"), over
// TCP and UDP on a loopback address of its own ("SOKAVRO4.*"), or over a simulated USB
// device on local sockets ("SOKAVRO3.*").
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/frame/control.h"
#include "include/opos.h"
#include "platform/automation/classes.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"
#include "printer/frame/build_traits.h"
#include "sim/loop_device.h"
#include "sim/net_front.h"
#include "sim/usb_front.h"
#include "tests/support/control_app.h"
#include "tests/support/model_profile.h"
#include "tests/support/testenv.h"

namespace soptr_test {

using plat::DispParams;
using plat::Variant;

// Every fixed wait of the lifecycle runs at a fifth of its time; time-outs below are in
// clock milliseconds and generous.
constexpr DWORD kWait = 20000;

class ScaledTime : public ::testing::Environment {
  public:
    void SetUp() override { plat::SetClock(&clock_); }
    void TearDown() override { plat::SetClock(nullptr); }

  private:
    plat::ScaledClock clock_{0.2};
};
inline const auto* const kTime = ::testing::AddGlobalTestEnvironment(new ScaledTime);

// A journal and receipt printer with cover and paper sensors and automatic status.
inline const char kModel[] =
    "\"INFVersion\"=dword:000f6180\n"
    "\"CapCoverSensor\"=dword:00000001\n"
    "\"CapJournal\"=dword:00002880\n"
    "\"CapReceipt\"=dword:00003880\n"
    "\"CapPtrElse\"=dword:00000001\n"
    "\"KindOfCutter\"=dword:00001d06\n"  // the receipt's cutter: 1D 56, full and 90 % cut
    "\"CharacterSet\"=dword:000001b5\n"
    "\"CharacterSetList\"=\"437,932\"\n"
    "\"LineChars\"=dword:02818290\n"  // journal 42, receipt 42
    "\"RecLineCharsList\"=\"42,56\"\n"
    "\"JrnLineCharsList\"=\"42\"\n"
    "\"LineSpacing\"=dword:016eab30\n"   // journal 24, receipt 30 dots
    "\"JrnLineWidth\"=dword:000001f8\n"  // 504 dots
    "\"RecLineWidth\"=dword:004ce780\n"  // 504 dots (A*10000+B)
    // Both stations: motion units and dots 180 x 180, spacing steps of 180/180, default 30,
    // minimum 24; fonts 12 x 24 and 9 x 17 dots.
    "\"JrnBasePitch\"=dword:0002bfd4\n\"JrnDpi\"=dword:0002bfd4\n\"JrnLF\"=dword:0abb0a48\n"
    "\"JrnCharWidth\"=dword:0001d51a\n\"JrnCharHeight\"=dword:00005dd1\n"
    "\"RecBasePitch\"=dword:0002bfd4\n\"RecDpi\"=dword:0002bfd4\n\"RecLF\"=dword:0abb0a48\n"
    "\"RecCharWidth\"=dword:0001d51a\n\"RecCharHeight\"=dword:00005dd1\n";

// What a printer of model profile m1 gets when it is set up again after a power loss (the
// initialisation without 1B 40), in hex.
inline const char kM1SetUpAgain[] =
    "00 00 1B 3D 01 10 05 03 1B 63 34 FC 1D 61 FF 1B 61 00 1B 21 00";

// A fresh loop device name for every printer.
inline std::string NewLoopName() {
    static std::atomic<int> n{0};
    return "ptr" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

// How the service reaches its printer.
enum class Transport { kLoop, kLan, kUsb };
inline std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
        case Transport::kLoop:
            return "Loop";
        case Transport::kLan:
            return "Lan";
        case Transport::kUsb:
            return "Usb";
    }
    return "?";
}
inline const char* ProgIdPrefix(Transport transport) {
    switch (transport) {
        case Transport::kLoop:
            return "SOKAVROL";
        case Transport::kLan:
            return "SOKAVRO4";
        case Transport::kUsb:
            return "SOKAVRO3";
    }
    return "?";
}

// Looks until the printer has received `bytes` (by another thread's call); false when it
// never does (bounded, so a broken service fails the test instead of hanging it).
inline bool WaitReceived(sim::Printer& printer, const std::string& bytes) {
    for (int i = 0; i < 4000; ++i) {
        if (printer.Received().find(bytes) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The application of these tests: the shared test application plus status helpers.
class App : public testapp::ControlApp {
  public:
    explicit App(const std::string& progId = "OPOS.POSPrinter") : ControlApp(progId) {
        onEvent = [this](const testapp::Event& e, DispParams&) {
            if (e.name == "StatusUpdateEvent" && onStatus) onStatus(e.a);
        };
    }
    ~App() { Call("Close"); }

    // Dispatches until `count` status events arrived.
    bool WaitStatus(size_t count, DWORD ms = kWait) {
        return PumpUntil([&] { return Statuses().size() >= count; }, ms);
    }
    // The events of one kind, in the order they came.
    std::vector<testapp::Event> Named(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<testapp::Event> out;
        for (const testapp::Event& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Dispatches until `count` events of that kind arrived.
    bool WaitNamed(const std::string& name, size_t count, DWORD ms = kWait) {
        return PumpUntil([&] { return Named(name).size() >= count; }, ms);
    }
    std::vector<LONG> Statuses() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<LONG> out;
        for (const testapp::Event& e : events)
            if (e.name == "StatusUpdateEvent") out.push_back(e.a);
        return out;
    }
    void Forget() {
        std::lock_guard<std::mutex> g(lock);
        events.clear();
    }
    // Sends a control line to the simulated printer through the service (DirectIO).
    std::string Sim(const std::string& line) {
        int32_t data = 0;
        std::string text = line;
        EXPECT_EQ(Call("DirectIO", {printer::kDirectIOSimControl, &data, &text}), OPOS_SUCCESS);
        return text;
    }

    std::function<void(LONG)> onStatus;  // runs inside the StatusUpdateEvent handler
};

// The fixture: a simulated printer with device entries P1 and P2 on it (two objects on
// one port). Printer runs on the loop build; AnyPrinter on the build of its parameter.
class Printer : public ::testing::Test {
  protected:
    explicit Printer(Transport transport = Transport::kLoop) : transport_(transport) {}

    void SetUp() override {
        ASSERT_EQ(testenv::Register("opos_generic"), S_OK);
        ASSERT_EQ(testenv::Register(ProgIdPrefix(transport_)), S_OK);
        // Every process binds a status port of its own (tests run in parallel).
        reg.Import(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
            "\"StatusLocalPort\"=dword:00000000\n");
        port = NewPort();
        ASSERT_FALSE(port.empty());
        reg.Import("Windows Registry Editor Version 5.00\n\n" + Entry("POSPrinter", "P1", port) +
                   Entry("POSPrinter", "P2", port));
        sim = PrinterAt(port);
        ASSERT_TRUE(sim);
    }
    void TearDown() override {
        for (auto& f : fronts_) f.second->Stop();
        for (auto& f : usbFronts_) f.second->Stop();
    }

    bool Lan() const { return transport_ == Transport::kLan; }
    bool Usb() const { return transport_ == Transport::kUsb; }

    // A new simulated printer; its "Port" text.
    std::string NewPort() {
        if (Usb()) return NewUsbPort();
        if (!Lan()) return "LOOP:" + NewLoopName();
        auto printer = std::make_shared<sim::Printer>();
        auto front = std::make_unique<sim::NetFront>(printer);
        std::string error;
        if (!front->Start(sim::NetOptions{}, &error)) {
            ADD_FAILURE() << error;
            return {};
        }
        const std::string text = "NET" + front->Address();
        printers_[text] = printer;
        fronts_[text] = std::move(front);
        return text;
    }
    // A simulated USB device with its own device number, entered in the device table.
    std::string NewUsbPort() {
        static std::atomic<int> devices{0};
        const int device = 1 + devices++ % 999;
        auto printer = std::make_shared<sim::Printer>();
        auto front = std::make_unique<sim::UsbFront>(printer);
        const std::string path =
            "/tmp/kavro-usb-" + std::to_string(getpid()) + "-" + std::to_string(device);
        std::string error;
        if (!front->Start(path, &error)) {
            ADD_FAILURE() << error;
            return {};
        }
        // As the printer's own device driver: real-time requests pass a busy printer.
        EXPECT_EQ(front->Control("usb flow-capable on"), "ok");
        const std::string text = "USB" + std::to_string(device);
        printers_[text] = printer;
        usbFronts_[text] = std::move(front);
        usbPaths_[text] = path;
        UsbTableEntry(text, device);
        return text;
    }
    // Enters device number `device` in the device table as the simulated USB device of
    // `portText`.
    void UsbTableEntry(const std::string& portText, int device) {
        char key[32];
        std::snprintf(key, sizeof key, "QXUSB%03d", device - 1);
        reg.Import(std::string("Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\OPOS\\QXUSB\\") +
                   key + "]\n\"PortName\"=\"sim:" + usbPaths_.at(portText) + "\"\n");
    }
    std::shared_ptr<sim::Printer> PrinterAt(const std::string& portText) {
        if (transport_ == Transport::kLoop) return sim::LoopPrinter(portText.substr(5));
        auto it = printers_.find(portText);
        return it == printers_.end() ? nullptr : it->second;
    }
    // A control line for the printer behind `portText` (the fixture's by default): on the
    // loop build through the service of `app` (DirectIO), else to the simulator's front.
    // A printer of model profile `file` (config/models/) with transactions and the values
    // of `extra`, as entry `name` on a port of its own: claimed and enabled, the first
    // job's restore sent, nothing received or printed yet. Its "Port" text in *portText.
    std::shared_ptr<sim::Printer> ReadyProfile(App& app, const char* file, const std::string& name,
                                               const std::string& extra = {},
                                               std::string* portText = nullptr) {
        const std::string p = NewPort();
        if (portText) *portText = p;
        reg.Import(testenv::ModelProfile(file, name,
                                         "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p +
                                             "\"\n\"CapTransaction\"=dword:00000001\n" + extra));
        auto printer = PrinterAt(p);
        Enabled(app, name);
        EXPECT_EQ(app.Call("PrintNormal", {2, std::string("\n")}), OPOS_SUCCESS);
        printer->ClearReceived();
        printer->ClearPrinted();
        return printer;
    }
    std::string Sim(App& app, const std::string& line, const std::string& portText = {}) {
        const std::string& at = portText.empty() ? port : portText;
        if (Usb()) return usbFronts_.at(at)->Control(line);
        if (!Lan()) return app.Sim(line);
        return fronts_.at(at)->Control(line);
    }
    std::string Entry(const std::string& cls, const std::string& name, const std::string& portText,
                      const std::string& values = kModel) const {
        return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + cls + "\\" + name +
               "]\n@=\"" + ProgIdPrefix(transport_) + "." + cls + "\"\n\"Port\"=\"" + portText +
               "\"\n" + (Lan() ? "\"OutputBuf\"=dword:00000200\n" : "") + values + "\n";
    }

    // Opens `app` on device `name` and claims it.
    void Claimed(App& app, const std::string& name = "P1") {
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    }
    void Enabled(App& app, const std::string& name = "P1") {
        Claimed(app, name);
        ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    }

    // The simulated USB device of `portText` (the fixture's by default; USB build only).
    sim::UsbFront& UsbDevice(const std::string& portText = {}) {
        return *usbFronts_.at(portText.empty() ? port : portText);
    }

    const Transport transport_;
    testenv::Registry reg;
    std::string port;
    std::shared_ptr<sim::Printer> sim;

  private:
    std::map<std::string, std::shared_ptr<sim::Printer>> printers_;
    std::map<std::string, std::unique_ptr<sim::NetFront>> fronts_;
    std::map<std::string, std::unique_ptr<sim::UsbFront>> usbFronts_;
    std::map<std::string, std::string> usbPaths_;  // the device's socket path
};

// The same tests on every build.
class AnyPrinter : public Printer, public ::testing::WithParamInterface<Transport> {
  protected:
    AnyPrinter() : Printer(GetParam()) {}
};

}  // namespace soptr_test
