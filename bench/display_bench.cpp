// The customer display service of the USB build through the generic LineDisplay control,
// against the simulated USB device's display pipe, beside the screen model's own work and
// the pipe's own write, in the same run (a 2 × 20 display):
//
//   DisplayTextAt       one DisplayTextAt(0, 0, 20 characters, 0): the call returns once
//                       the device took its bytes on the display pipe. Call to return.
//   RefreshWindow       RefreshWindow of a 1 × 40 window shown 20 columns at a time (its
//                       text laid in under MarqueeType INIT): a repaint of a marquee step's
//                       size through the same output routine. Call to return.
//   MarqueeStepService  the marquee on that window, played by the window's worker on a
//                       manual process clock: from moving the clock by the unit wait to the
//                       step's bytes taken by the device (the worker's wake-up, the step,
//                       the send).
//   MarqueeStepModel    the screen model alone: disp::MarqueeStep on the same window,
//                       building the repaint's bytes.
//   DeviceWrite         the display pipe opened through the device seam and written from
//                       the benchmark's thread, the same byte counts as the calls above
//                       send: the transport alone.
//
// Every service run checks that each call's bytes reached the display pipe.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/port_bench.h"
#include "include/opos.h"
#include "include/opos_disp.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "ports/usb/pipe_device.h"
#include "ports/usb/settings.h"
#include "posframe/reginfo.h"
#include "printer/disp/screen.h"
#include "sim/printer.h"
#include "sim/usb_front.h"
#include "tests/support/bench_env.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kDeviceName[] = "LD-C6";  // a 2 × 20 display
const disp::Size kDevice{2, 20};
constexpr char kLine[] = "TOTAL          12.95";
constexpr char kMarqueeText[] = "Thank you for your visit - see you soon!";
static_assert(sizeof kLine - 1 == 20 && sizeof kMarqueeText - 1 == 40);
// What the calls put on the pipe: the select prefix 1B 3D 02, then for the text the
// cursor placement and modes (8 bytes) and the line, for a repaint of the 20-column
// viewport the hardware window (8), cursor and mode (6), the cells and the cancel (4).
constexpr size_t kTextBytes = 3 + 8 + 20;
constexpr size_t kRepaintBytes = 3 + 8 + 6 + 20 + 4;
constexpr int32_t kUnitWaitMs = 10;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A registry file, IPC prefix and folder of the run's own, with the generic controls and
// the USB build registered; the display entry on a device number of its own (a fresh one
// per run, so that nothing an earlier run left in the process is reused) whose device
// table entry names the simulated device at Path().
class Env : public portbench::RunEnv {
  public:
    Env() : RunEnv("dispbench") {
        static std::atomic<int> devices{0};
        const int device = 1 + devices++ % 999;
        for (const char* lib : {"opos_generic", "SOKAVRO3"})
            plat::RegisterServerLibrary(benchenv::LibPath(lib));
        const std::string entry = std::string(kServiceOposKey) + "\\LineDisplay\\" + kDeviceName;
        plat::reg::SetString(entry, "", "SOKAVRO3.LineDisplay");
        plat::reg::SetString(entry, "Port", "USB" + std::to_string(device));
        char key[32];
        std::snprintf(key, sizeof key, "\\QXUSB%03d", device - 1);
        plat::reg::SetString(std::string(usb::kDeviceTableKey) + key, "PortName", "sim:" + Path());
    }
    std::string Path() const { return (Dir() / "dev").string(); }
};

// The simulated device; the printer pipe flow-capable as with the printer's own driver.
class Device {
  public:
    Device() : front_(std::make_shared<sim::Printer>()) {}
    // Empty on success, else what failed.
    std::string Start(const Env& env) {
        std::string error;
        if (!front_.Start(env.Path(), &error)) return "device: " + error;
        if (front_.Control("usb flow-capable on") != "ok") return "usb flow-capable";
        return {};
    }
    size_t Written() const { return front_.Stats(usb::kDisplayPipe).written; }
    std::string Taken() const { return front_.Written(usb::kDisplayPipe); }
    size_t Received() const { return Written(); }  // for portbench::PeerGot

  private:
    sim::UsbFront front_;
};

// The generic LineDisplay control on the run's display, opened, claimed and enabled.
class Display {
  public:
    Display() : app_("OPOS.LineDisplay", [](DISPID) {}) {}
    // Empty on success, else what failed.
    std::string Start() {
        if (std::string failed = device_.Start(env_); !failed.empty()) return failed;
        if (!app_.ok()) return "cannot create the control";
        if (LONG rc = app_.Call("Open", {std::string(kDeviceName)}); rc != OPOS_SUCCESS)
            return "Open " + std::to_string(rc);
        if (LONG rc = app_.Call("Claim", {int32_t{5000}}); rc != OPOS_SUCCESS)
            return "Claim " + Failure(rc);
        app_.Put("DeviceEnabled", 1);
        if (app_.Number("DeviceEnabled") != 1) return "DeviceEnabled";
        return {};
    }
    // A call that must succeed; empty when it did.
    std::string Must(const std::string& method, plat::DispParams args = {}) {
        const LONG rc = app_.Call(method, std::move(args));
        return rc == OPOS_SUCCESS ? std::string() : method + " " + Failure(rc);
    }
    std::string Set(const std::string& property, int32_t value) {
        app_.Put(property, value);
        return app_.Number(property) == value ? std::string() : property;
    }
    std::string Failure(LONG rc) {
        return std::to_string(rc) + "/" + std::to_string(app_.Number("ResultCodeExtended"));
    }
    const Device& Pipe() const { return device_; }

  private:
    // Destroyed in reverse: the control closes before the device stops.
    Env env_;
    Device device_;
    benchenv::App app_;
};

// Times `call` (which returns an error text, empty on success) per iteration; each must
// put `bytes` on the display pipe, and the last call's bytes must be the pipe's newest.
template <class Call>
void TimeCalls(benchmark::State& state, Display& display, size_t bytes, Call call) {
    // One call outside the timing: its bytes, which every later call repeats.
    size_t before = display.Pipe().Written();
    if (std::string failed = call(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const std::string taken = display.Pipe().Taken();
    if (display.Pipe().Written() - before != bytes) {
        state.SkipWithError(("the call sent " + std::to_string(display.Pipe().Written() - before) +
                             " bytes, not " + std::to_string(bytes))
                                .c_str());
        return;
    }
    const std::string once = taken.substr(taken.size() - bytes);
    for (auto _ : state) {
        before = display.Pipe().Written();
        const auto start = Clock::now();
        std::string failed = call();
        const auto end = Clock::now();
        if (failed.empty() && display.Pipe().Written() - before != bytes)
            failed = "the display pipe did not get the call's bytes";
        if (!failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        state.SetIterationTime(Seconds(end - start));
    }
    const std::string last = display.Pipe().Taken();
    if (last.size() < bytes || last.compare(last.size() - bytes, bytes, once) != 0)
        state.SkipWithError("the display pipe's last bytes are not the call's");
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DisplayTextAt(benchmark::State& state) {
    Display display;
    if (std::string failed = display.Start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    TimeCalls(state, display, kTextBytes, [&] {
        return display.Must("DisplayTextAt",
                            {int32_t{0}, int32_t{0}, std::string(kLine), DISP_DT_NORMAL});
    });
}
BENCHMARK(BM_DisplayTextAt)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The current window: 1 × 40 on the top row's 20 columns, its text in the buffer only.
std::string MarqueeWindow(Display& display) {
    std::string failed = display.Must("CreateWindow", {0, 0, 1, 20, 1, 40});
    if (failed.empty()) failed = display.Set("MarqueeUnitWait", kUnitWaitMs);
    // The step after a cycle's end waits as long as any other.
    if (failed.empty()) failed = display.Set("MarqueeRepeatWait", kUnitWaitMs);
    if (failed.empty()) failed = display.Set("MarqueeType", DISP_MT_INIT);
    if (failed.empty())
        failed = display.Must("DisplayText", {std::string(kMarqueeText), DISP_DT_NORMAL});
    return failed;
}

void BM_RefreshWindow(benchmark::State& state) {
    Display display;
    if (std::string failed = display.Start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    if (std::string failed = MarqueeWindow(display); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    TimeCalls(state, display, kRepaintBytes,
              [&] { return display.Must("RefreshWindow", {int32_t{1}}); });
}
BENCHMARK(BM_RefreshWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MarqueeStepService(benchmark::State& state) {
    // The workers wait on the process clock: moved by hand, each move is one step. It
    // starts where the process clock stands (or where the last run's left it, which ran
    // ahead of real time): the libraries' state must never see time go back.
    static uint64_t lastRunEnd = 0;
    plat::ManualClock clock(std::max<uint64_t>(GetTickCount64(), lastRunEnd));
    plat::ScopedClock installed(clock);
    struct NoteEnd {
        plat::ManualClock& clock;
        ~NoteEnd() { lastRunEnd = clock.NowMs(); }
    } noteEnd{clock};
    Display display;
    if (std::string failed = display.Start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    if (std::string failed = MarqueeWindow(display); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    if (std::string failed = display.Set("MarqueeType", DISP_MT_LEFT); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const Device& pipe = display.Pipe();
    // A worker that reads the clock just before a move waits a whole unit from the moved
    // time: its step then needs a second move. Between steps the benchmark lets the
    // worker get back to its wait (as between the steps of a real marquee), and moves the
    // clock again when a step does not come; the time counts from the last move.
    const auto giveUp = std::chrono::milliseconds(100);
    long moves = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t before = pipe.Written();
        const auto first = Clock::now();
        auto start = first;
        clock.Advance(kUnitWaitMs);
        ++moves;
        while (pipe.Written() == before) {
            const auto now = Clock::now();
            if (now - first > portbench::kWaitBound) {
                state.SkipWithError("no marquee step reached the display pipe");
                return;
            }
            if (now - start > giveUp) {
                start = Clock::now();
                clock.Advance(kUnitWaitMs);
                ++moves;
            }
            std::this_thread::yield();
        }
        const auto end = Clock::now();
        if (pipe.Written() - before != kRepaintBytes) {
            state.SkipWithError(("a step sent " + std::to_string(pipe.Written() - before) +
                                 " bytes, not " + std::to_string(kRepaintBytes))
                                    .c_str());
            return;
        }
        state.SetIterationTime(Seconds(end - start));
    }
    using benchmark::Counter;
    state.counters["moves"] = Counter(static_cast<double>(moves), Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(kRepaintBytes);
}
BENCHMARK(BM_MarqueeStepService)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MarqueeStepModel(benchmark::State& state) {
    disp::TextContent w;
    if (!disp::MakeContent({1, 40}, {0, 0, 1, 20}, &w)) {
        state.SkipWithError("MakeContent");
        return;
    }
    disp::WriteText(w, kMarqueeText, disp::DoubleByte::kNone, kDevice);
    const auto left = disp::MarqueeDirection::kLeft;
    w.columnOffset = disp::MarqueeStartOffset(w, left);
    disp::MarqueeState marquee;
    size_t bytes = 0;
    for (auto _ : state) {
        const disp::MarqueeStepResult step = disp::MarqueeStep(w, marquee, left, false, kDevice);
        bytes += step.body.size();
        benchmark::DoNotOptimize(step.body.data());
    }
    // With the select prefix the service adds: what a step sends.
    const double steps = static_cast<double>(state.iterations());
    if (steps > 0) state.counters["bytes"] = 3 + static_cast<double>(bytes) / steps;
}
BENCHMARK(BM_MarqueeStepModel)->Unit(benchmark::kMicrosecond);

void BM_DeviceWrite(benchmark::State& state) {
    Env env;
    Device device;
    if (std::string failed = device.Start(env); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    usb::OpenError openError = usb::OpenError::kNone;
    std::unique_ptr<usb::PipeDevice> pipe =
        usb::Opener().Open("sim:" + env.Path(), usb::kDisplayPipe, &openError);
    if (!pipe || !pipe->SetTimeouts(500, 500)) {
        state.SkipWithError("the display pipe did not open");
        return;
    }
    const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
    uint64_t sent = 0;
    for (auto _ : state) {
        if (pipe->Write(bytes.data(), bytes.size()) != usb::IoError::kNone) {
            state.SkipWithError("the device refused a write");
            return;
        }
        sent += bytes.size();
    }
    if (!portbench::PeerGot(device, sent))
        state.SkipWithError("the display pipe did not get every byte");
}
BENCHMARK(BM_DeviceWrite)
    ->ArgName("bytes")
    ->Arg(kTextBytes)
    ->Arg(kRepaintBytes)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
