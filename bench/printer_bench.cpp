// The printer service on the loop port against the simulator: one whole
// Open+Claim+Enable+Release+Close cycle, and the latency from an automatic status frame
// (the simulated cover opening) to the application's StatusUpdateEvent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>

#include "controls/frame/control.h"
#include "include/opos.h"
#include "platform/clock/clock.h"
#include "sim/loop_device.h"
#include "sim/printer.h"
#include "tests/support/bench_env.h"

namespace {

const char kEntry[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\BenchPrinter";

// The control on the device entry of a receipt printer on the loop port, counting its
// StatusUpdateEvents.
struct PrinterApp : benchenv::App {
    PrinterApp() : App("OPOS.POSPrinter", [this](DISPID id) { statuses += id == 5; }) {
        plat::reg::SetString(kEntry, "", "SOKAVROL.POSPrinter");
        plat::reg::SetString(kEntry, "Port", "LOOP:bench");
        plat::reg::SetDword(kEntry, "INFVersion", 1008000);
        plat::reg::SetDword(kEntry, "CapCoverSensor", 1);
        plat::reg::SetDword(kEntry, "CapReceipt", 0x3880);
        plat::reg::SetDword(kEntry, "KindOfCutter", 0x1D06);
        plat::reg::SetDword(kEntry, "CapPtrElse", 1);
        plat::reg::SetDword(kEntry, "RecBasePitch", 180180);
        plat::reg::SetDword(kEntry, "RecDpi", 180180);
    }
    std::atomic<long> statuses{0};
};

void BM_OpenClaimEnableReleaseClose(benchmark::State& state) {
    benchenv::Setup env;
    PrinterApp app;
    if (!app.ok()) {
        state.SkipWithError("cannot create the control");
        return;
    }
    for (auto _ : state) {
        app.Call("Open", {std::string("BenchPrinter")});
        app.Call("Claim", {int32_t{1000}});
        app.Put("DeviceEnabled", 1);
        app.Put("DeviceEnabled", 0);
        app.Call("Release");
        app.Call("Close");
    }
}
BENCHMARK(BM_OpenClaimEnableReleaseClose)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StatusFrameToEvent(benchmark::State& state) {
    benchenv::Setup env;
    PrinterApp app;
    // The simulated printer outlives a run: each run starts with the cover closed.
    auto sim = sim::LoopPrinter("bench");
    sim->Control("cover close");
    app.Call("Open", {std::string("BenchPrinter")});
    if (LONG rc = app.Call("Claim", {int32_t{1000}}); rc != OPOS_SUCCESS) {
        state.SkipWithError(("Claim " + std::to_string(rc)).c_str());
        return;
    }
    app.Put("DeviceEnabled", 1);
    PumpUntil([] { return false; }, 200);  // the enable-time report
    bool open = false;
    for (auto _ : state) {
        long before = app.statuses.load();
        open = !open;
        sim->Control(open ? "cover open" : "cover close");
        if (!PumpUntil([&] { return app.statuses.load() > before; }, 5000)) {
            state.SkipWithError("no StatusUpdateEvent");
            break;
        }
    }
}
BENCHMARK(BM_StatusFrameToEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
