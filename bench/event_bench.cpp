// Latency from a service object's QueueEvent to the container's event handler: the
// event thread wakes, hands the event over with SendMessage and the control fires it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>

#include "controls/frame/control.h"
#include "include/opos.h"
#include "posframe/event_queue.h"
#include "tests/support/bench_env.h"

namespace {

void BM_QueueEventToHandler(benchmark::State& state) {
    benchenv::Setup env;
    std::atomic<long> received{0};
    benchenv::App app("OPOS.POSPrinter", [&](DISPID) { ++received; });
    if (!app.ok()) {
        state.SkipWithError("cannot create the control (registration failed)");
        return;
    }
    // Open, Claim and enabling come first, so that the service object can queue events to this
    // control.
    app.Call("Open", {std::string("Bench")});
    app.Call("Claim", {int32_t{1000}});
    app.Put("DeviceEnabled", 1);
    app.Put("DataEventEnabled", 1);

    // RTLD_NOLOAD finds the test service object library that the control has already loaded,
    // without loading a second copy.
    auto* last = reinterpret_cast<IDispatch* (*)()>(
        dlsym(dlopen(benchenv::LibPath("kavro_testso").c_str(), RTLD_NOW | RTLD_NOLOAD),
              "KavroTestSO_Last"));
    // Adopt takes over the reference that KavroTestSO_Last returns.
    plat::DispatchDriver so(plat::ComPtr<>::Adopt(last()).get());
    plat::Variant r;
    for (auto _ : state) {
        // The count is taken before raising, so the wait below ends only once this iteration's
        // event has been handled.
        long before = received.load();
        plat::DispParams a{int32_t{EVT_STATUSUPDATE},
                           int32_t{1},
                           int32_t{0},
                           int32_t{0},
                           int32_t{0},
                           std::string()};
        so.Call("RaiseEvent", a, &r);
        // The handler runs on this thread while it dispatches, waiting up to 5000 ms.
        PumpUntil([&] { return received.load() > before; }, 5000);
    }
}
// Real time is used because the event's path goes through another thread.
BENCHMARK(BM_QueueEventToHandler)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
