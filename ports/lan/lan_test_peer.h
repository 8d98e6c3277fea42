// The network driver's tests: a simulated printer on its own loopback address (the
// simulator's network front) and the device entries that reach it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/conformance/conformance.h"
#include "ports/lan/lan_port.h"
#include "ports/lan/status_hub.h"
#include "sim/hex.h"
#include "sim/net_front.h"

namespace lantest {

constexpr const char* kRegHeader = "Windows Registry Editor Version 5.00\n\n";
// The process binds any free local status port (tests run in parallel).
constexpr const char* kProductKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6]\n"
    "\"StatusLocalPort\"=dword:00000000\n";

// A POSPrinter entry `name` with "Port"=`port` and extra value lines.
inline std::string Entry(const std::string& name, const std::string& port,
                         const std::string& values =
                             "\"OutputBuf\"=dword:00000200\n"
                             "\"Timeout\"=dword:00000032\n") {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\" + name +
           "]\n\"Port\"=\"" + port + "\"\n" + values;
}

// The simulated printer, muted (it answers nothing by itself), with what it read.
class Peer : public portconf::PeerDevice {
  public:
    Peer() : printer(std::make_shared<sim::Printer>()), front(printer) {
        printer->Control("mute on");
        front.onReceive = [this](const uint8_t* p, size_t n) {
            std::lock_guard<std::mutex> g(lock_);
            writes_.push_back({std::string(reinterpret_cast<const char*>(p), n), injected_});
            received_ += n;
        };
        std::string error;
        started = front.Start(sim::NetOptions{}, &error);
        EXPECT_TRUE(started) << error;
    }
    ~Peer() override { front.Stop(); }  // its thread records into members below
    std::string Port() const { return "NET" + front.Address(); }
    std::string Control(const std::string& line) { return front.Control(line); }

    // What the driver sent has been read (it reaches the peer after its completion).
    std::vector<WriteRecord> Writes() override {
        if (driver) {
            portconf::Eventually([&] {
                std::lock_guard<std::mutex> g(lock_);
                return received_ >= driver->Stats().bytes;
            });
        }
        std::lock_guard<std::mutex> g(lock_);
        return writes_;
    }
    int Connections() override { return front.Connections(); }
    bool Connected() override { return front.Connected(); }
    void Inject(const std::string& bytes) override {
        {
            std::lock_guard<std::mutex> g(lock_);
            ++injected_;
        }
        EXPECT_EQ(front.Control("inject " + sim::ToHex(bytes)), "ok");
    }
    // Off is a switched-off printer; offline is the status bit, which holds output back.
    void SetPower(LONG state) override {
        if (state == PD_PS_OFF) {
            EXPECT_EQ(printer->Control("power off"), "ok");
        } else {
            EXPECT_EQ(printer->Control("power on"), "ok");
            EXPECT_EQ(
                front.Control(state == PD_PS_OFFLINE ? "status offline on" : "status offline off"),
                "ok");
        }
    }
    // The printer reports itself offline: the driver holds the block it is writing.
    // The stall is in effect once the driver has heard of it.
    void StallWrites(bool on) override {
        stalled_ = on;
        EXPECT_EQ(front.Control(on ? "status offline on" : "status offline off"), "ok");
        if (on && driver) {
            EXPECT_TRUE(portconf::Eventually(
                [&] { return driver->Stats().status == lan::kStatusOffline; }));
        }
    }
    bool WriteStalled() override { return stalled_ && driver && driver->Stats().holding; }
    // An offline printer takes nothing: each send ends at its time limit having moved
    // nothing.
    bool FailWrites(bool on) override {
        StallWrites(on);
        return true;
    }

    std::shared_ptr<sim::Printer> printer;
    sim::NetFront front;
    bool started = false;
    CLanPort* driver = nullptr;  // the driver under test, for WriteStalled

  private:
    std::mutex lock_;
    std::vector<WriteRecord> writes_;
    int injected_ = 0;
    uint64_t received_ = 0;
    std::atomic<bool> stalled_{false};
};

}  // namespace lantest
