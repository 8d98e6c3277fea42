// Print jobs through the POS printer control on the Ethernet build against the simulated
// network printer over loopback TCP, beside a plain socket doing the printer's part of
// the same work against the same kind of simulator in the same run.
//
//   SyncPrintNormal   PrintNormal of one receipt line, synchronous: the job goes out with
//                     its completion request and the call returns once the printer's
//                     answer came back
//   PlainRoundTrip    the same bytes (select, the line, alignment, the completion
//                     request) written to a plain socket and the one-byte answer read
//                     back: the printer's own answer time, which the service cannot go
//                     below
//   AsyncJobs         100 PrintNormal calls in asynchronous mode, done when the
//                     application received their 100 OutputCompleteEvents
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "controls/frame/control.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "platform/window/window.h"
#include "posframe/reginfo.h"
#include "posframe/svcbase.h"
#include "sim/hex.h"
#include "sim/net_front.h"
#include "sim/printer.h"
#include "tests/support/bench_env.h"

namespace {

const char kEntry[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\ModelReceipt";
const std::string kLine = "Coffee, large                    2.80\n";
// What a synchronous job of kLine puts on the wire on this model: select the receipt,
// the line, left alignment again after the line, the completion request.
const std::string kJobBytes =
    std::string("\x1B\x3D\x01", 3) + kLine + std::string("\x1B\x61\x00\x1D\x72\x01", 6);
constexpr int kAsyncBatch = 100;
constexpr DWORD kWaitMs = 30000;

// The simulated network printer on a loopback address of its own.
struct Simulator {
    Simulator() : printer(std::make_shared<sim::Printer>()), front(printer) {}
    bool Start(std::string* error) { return front.Start(sim::NetOptions{}, error); }
    std::shared_ptr<sim::Printer> printer;
    sim::NetFront front;
};

// The application: the generic control on the receipt model of config/models, claimed and
// enabled on the Ethernet build, counting OutputCompleteEvents and ErrorEvents.
class PrinterApp : public benchenv::App {
  public:
    PrinterApp() : App("OPOS.POSPrinter", [this](DISPID id) { Count(id); }) {
        plat::RegisterServerLibrary(benchenv::LibPath("SOKAVRO4"));
        plat::reg::ImportFile(std::string(KAVRO_SOURCE_DIR) + "/config/models/m1-receipt.reg");
        plat::reg::SetString(kEntry, "", "SOKAVRO4.POSPrinter");
        plat::reg::SetDword(kEntry, "OutputBuf", 4096);
        // The simulator owns the status port on its address: the service takes a free one.
        plat::reg::SetDword(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig(),
                            "StatusLocalPort", 0);
    }

    // Open, Claim, enable on the simulator at `address`; empty on success, else what failed.
    std::string Start(const std::string& address, bool async) {
        if (!ok()) return "cannot create the control";
        plat::reg::SetString(kEntry, "Port", "NET" + address);
        if (LONG rc = Call("Open", {std::string("ModelReceipt")}); rc != OPOS_SUCCESS)
            return "Open " + std::to_string(rc);
        if (LONG rc = Call("Claim", {int32_t{5000}}); rc != OPOS_SUCCESS)
            return "Claim " + std::to_string(rc);
        Put("DeviceEnabled", 1);
        Put("AsyncMode", async ? 1 : 0);
        if (Number("ResultCode") != OPOS_SUCCESS)
            return "enable " + std::to_string(Number("ResultCodeExtended"));
        return "";
    }
    LONG Print() { return Call("PrintNormal", {int32_t{PTR_S_RECEIPT}, kLine}); }

    std::atomic<long> completions{0}, errors{0};

  private:
    void Count(DISPID id) {
        if (id == 4) ++completions;
        if (id == 3) ++errors;
    }
};

bool Prepare(benchmark::State& state, Simulator& sim, PrinterApp& app, bool async) {
    std::string error;
    if (!sim.Start(&error)) {
        state.SkipWithError(("simulator: " + error).c_str());
        return false;
    }
    error = app.Start(sim.front.Address(), async);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

void BM_SyncPrintNormal(benchmark::State& state) {
    benchenv::Setup env;
    Simulator sim;
    PrinterApp app;
    if (!Prepare(state, sim, app, false)) return;
    // The plain round trip stands for this job only while the job's bytes are the same.
    // (The first job after enabling restores the print mode as well.)
    app.Print();
    sim.printer->ClearReceived();
    if (app.Print() != OPOS_SUCCESS || sim.printer->Received() != kJobBytes) {
        state.SkipWithError(("the job sent " + sim::ToHex(sim.printer->Received())).c_str());
        return;
    }
    for (auto _ : state) {
        if (LONG rc = app.Print(); rc != OPOS_SUCCESS) {
            state.SkipWithError(("PrintNormal " + std::to_string(rc)).c_str());
            return;
        }
    }
}
BENCHMARK(BM_SyncPrintNormal)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainRoundTrip(benchmark::State& state) {
    benchenv::Setup env;
    Simulator sim;
    std::string error;
    if (!sim.Start(&error)) {
        state.SkipWithError(("simulator: " + error).c_str());
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sim.front.DataPort());
    ::inet_pton(AF_INET, sim.front.Address().c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        state.SkipWithError("connect failed");
        return;
    }
    char answer = 0;
    for (auto _ : state) {
        if (::send(fd, kJobBytes.data(), kJobBytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(kJobBytes.size()) ||
            ::recv(fd, &answer, 1, 0) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_PlainRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_AsyncJobs(benchmark::State& state) {
    benchenv::Setup env;
    Simulator sim;
    PrinterApp app;
    if (!Prepare(state, sim, app, true)) return;
    long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kAsyncBatch; ++i) {
            if (LONG rc = app.Print(); rc != OPOS_SUCCESS) {
                state.SkipWithError(("PrintNormal " + std::to_string(rc)).c_str());
                return;
            }
        }
        expected += kAsyncBatch;
        // The events arrive on this thread as it dispatches, as in an application.
        if (!PumpUntil([&] { return app.completions.load() >= expected || app.errors.load() > 0; },
                       kWaitMs) ||
            app.errors.load() > 0) {
            state.SkipWithError("jobs did not complete");
            return;
        }
    }
    state.SetItemsProcessed(expected);
}
BENCHMARK(BM_AsyncJobs)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
