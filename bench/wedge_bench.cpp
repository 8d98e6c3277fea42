// A swipe from the simulated hub to the application, beside the hook's own delivery in
// the same run:
//
//   SwipeToDataEvent   a swipe sent to the hub of this process over its control socket
//                      (as posctl's `hub card` does), taken by the WedgeCard service
//                      behind the MSR control, parsed, and delivered as a DataEvent to the
//                      application's handler; then DataEventEnabled set again. Send to
//                      handler.
//   HookRecord         the same swipe injected into a hub of the benchmark's own and
//                      delivered to a bare hook's callback: the part of the path before
//                      the service.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "include/opos.h"
#include "platform/registry/registry.h"
#include "platform/section/own_prefix.h"
#include "platform/window/window.h"
#include "tests/support/bench_env.h"
#include "wedge/hook/sim_hub.h"

namespace {

const char kEntry[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\MSR\\Bench";
const std::string kTrack1 = "%B4111111111111111^DOE/JANE^2512101123400000000?";
const std::string kTrack2 = ";4111111111111111=25121011234?";

// A registry of the run's own with the control and the service registered, the entry
// "Bench" on the simulated hub.
class Env {
  public:
    Env() {
        const std::string process = "kavro-wedgebench-" + std::to_string(getpid());
        dir_ = std::filesystem::temp_directory_path() / process;
        std::filesystem::create_directories(dir_);
        plat::reg::SetStorePath((dir_ / "registry.reg").string());
        plat::UseOwnIpcPrefix(process);
        setenv("KAVRO_HOOK", "sim", 1);
        for (const char* lib : {"Stripe", "WedgeCard"})
            plat::RegisterServerLibrary(benchenv::LibPath(lib));
        plat::reg::SetString(kEntry, "", "WedgeCard.MSR");
        plat::reg::SetDword(kEntry, "CapISO", 1);
    }
    ~Env() {
        plat::reg::SetStorePath("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::filesystem::path dir_;
};

void BM_SwipeToDataEvent(benchmark::State& state) {
    Env env;
    std::atomic<int> data{0};
    benchenv::App app("OPOS.MSR", [&](DISPID id) {
        if (id == 1) ++data;
    });
    if (!app.ok() || app.Call("Open", {std::string("Bench")}) != OPOS_SUCCESS ||
        app.Call("Claim", {int32_t{1000}}) != OPOS_SUCCESS) {
        state.SkipWithError("cannot open and claim the reader");
        return;
    }
    app.Put("DeviceEnabled", 1);
    app.Put("DataEventEnabled", 1);
    std::string hub;
    for (const std::string& s : wedge::hook::hub_client::Sockets()) {
        if (s.find("hub." + std::to_string(getpid()) + ".") != std::string::npos) hub = s;
    }
    if (hub.empty()) {
        state.SkipWithError("no hub");
        return;
    }
    wedge::hook::SimRecord swipe;
    swipe.data[0] = kTrack1;
    swipe.data[1] = kTrack2;
    for (auto _ : state) {
        const int before = data;
        if (wedge::hook::hub_client::Inject(hub, swipe).delivered != 1 ||
            !PumpUntil([&] { return data > before; }, 5000)) {
            state.SkipWithError("the swipe did not arrive");
            return;
        }
        app.Put("DataEventEnabled", 1);
    }
}
BENCHMARK(BM_SwipeToDataEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HookRecord(benchmark::State& state) {
    wedge::hook::SimHub hub;
    CHookDrv hook(hub.CreateBackend());
    DevInf devInf{};
    std::atomic<int> seen{0};
    auto cb = [](void* ctx, void*) { ++*static_cast<std::atomic<int>*>(ctx); };
    if (hook.Open(DEV_CLASS_MSR, &devInf, {100, 100}, 0, cb, &seen, cb, &seen) == 0 ||
        hook.Start() == 0) {
        state.SkipWithError("cannot open the hook");
        return;
    }
    for (auto _ : state) {
        if (hub.InjectSwipe({kTrack1, kTrack2}).delivered != 1) {
            state.SkipWithError("not delivered");
            return;
        }
    }
    hook.Close();
}
BENCHMARK(BM_HookRecord)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
