// The MICR check reader service on the loop port against the simulated slip printer,
// beside the simulated printer's own part of a read, in the same run:
//
//   CheckReadCycle   one check read through the generic MICR control: the check placed at
//                    the simulated reader, BeginInsertion, EndInsertion, the DataEvent
//                    (RawData read and compared), BeginRemoval, EndRemoval. Wall time of
//                    the whole cycle; the counters split it per read, in ms:
//                    begin_insertion, end_insertion (the call), to_data_event (from
//                    EndInsertion's call to the DataEvent's arrival), removal
//   SimulatorRead    the simulated printer alone: the read command's bytes handed to a
//                    sim::Printer with a check at its entrance, to its reply's last byte
//                    at the sink
//
// Both run on the real monotonic clock, so the service's fixed waits count in full.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>

#include "controls/frame/control.h"
#include "include/opos.h"
#include "platform/window/window.h"
#include "sim/loop_device.h"
#include "sim/printer.h"
#include "tests/support/bench_env.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kServiceOpos[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
const char kPrinterName[] = "ModelJournalReceiptSlip";  // the entry of the m2 model profile
const char kReaderName[] = "BenchCheck";
const char kLoopName[] = "micrbench";
const std::string kLine = "T123456780T1234567890O1001";
const std::string kRawData = "t123456780t1234567890o1001";  // the line as RawData shows it
constexpr DWORD kWaitMs = 10000;
constexpr DISPID kDataEvent = 1, kErrorEvent = 3;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The generic MICR control on a reader entry that uses the slip printer of model profile
// m2 on the loop port, noting when each DataEvent arrives.
struct MicrApp : benchenv::App {
    MicrApp()
        : App("OPOS.MICR", [this](DISPID id) {
              if (id == kDataEvent) {
                  dataAt = Clock::now();
                  ++data;
              }
              errors += id == kErrorEvent;
          }) {
        const std::string printer = std::string(kServiceOpos) + "POSPrinter\\" + kPrinterName;
        const std::string reader = std::string(kServiceOpos) + "MICR\\" + kReaderName;
        const std::string port = std::string("LOOP:") + kLoopName;
        plat::reg::ImportFile(std::string(KAVRO_SOURCE_DIR) +
                              "/config/models/m2-journal-receipt-slip.reg");
        plat::reg::SetString(printer, "", "SOKAVROL.POSPrinter");
        plat::reg::SetString(printer, "Port", port);
        plat::reg::SetString(reader, "", "SOKAVROL.MICR");
        plat::reg::SetString(reader, "Port", port);
        plat::reg::SetDword(reader, "INFVersion", 1008000);
        plat::reg::SetString(reader, "Uses", kPrinterName);
        plat::reg::SetDword(reader, "ReadCommand", 0x30);
        plat::reg::SetDword(reader, "Settings", 8);  // E-13B
    }
    std::string String(const std::string& prop) {
        plat::Variant v;
        ctrl.GetProperty(prop, &v);
        return v.GetString() ? *v.GetString() : std::string();
    }
    // Open, Claim, enable with data events; empty on success, else what failed.
    std::string Start() {
        if (!ok()) return "cannot create the control";
        if (LONG rc = Call("Open", {std::string(kReaderName)}); rc != OPOS_SUCCESS)
            return "Open " + std::to_string(rc);
        if (LONG rc = Call("Claim", {int32_t{5000}}); rc != OPOS_SUCCESS)
            return "Claim " + std::to_string(rc);
        Put("DeviceEnabled", 1);
        Put("DataEventEnabled", 1);
        if (Number("DeviceEnabled") != 1) return "DeviceEnabled";
        return {};
    }

    std::atomic<long> data{0}, errors{0};
    Clock::time_point dataAt;  // written and read on the dispatching thread
};

void BM_CheckReadCycle(benchmark::State& state) {
    benchenv::Setup env;
    MicrApp app;
    // The simulated printer outlives a run: a check a failed run left behind goes.
    auto sim = sim::LoopPrinter(kLoopName);
    sim->Control("slip remove");
    if (std::string failed = app.Start(); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const std::string insert = "check insert e13b " + kLine;
    double beginInsertion = 0, endInsertion = 0, toDataEvent = 0, removal = 0;
    auto fail = [&](const std::string& what) {
        state.SkipWithError(what.c_str());
        sim->Control("slip remove");
    };
    for (auto _ : state) {
        const long before = app.data.load();
        if (sim->Control(insert) != "ok") {
            fail("check insert");
            break;
        }
        const auto t0 = Clock::now();
        if (LONG rc = app.Call("BeginInsertion", {int32_t{5000}}); rc != OPOS_SUCCESS) {
            fail("BeginInsertion " + std::to_string(rc));
            break;
        }
        const auto t1 = Clock::now();
        if (LONG rc = app.Call("EndInsertion"); rc != OPOS_SUCCESS) {
            fail("EndInsertion " + std::to_string(rc));
            break;
        }
        const auto t2 = Clock::now();
        if (!PumpUntil([&] { return app.data.load() > before; }, kWaitMs)) {
            fail("no DataEvent");
            break;
        }
        const auto t3 = app.dataAt;
        if (app.String("RawData") != kRawData || app.errors.load() != 0) {
            fail("RawData " + app.String("RawData") + ", ErrorEvents " +
                 std::to_string(app.errors.load()));
            break;
        }
        app.Put("DataEventEnabled", 1);  // each delivered read switches it off
        const auto t4 = Clock::now();
        if (LONG rc = app.Call("BeginRemoval", {int32_t{5000}}); rc != OPOS_SUCCESS) {
            fail("BeginRemoval " + std::to_string(rc));
            break;
        }
        if (LONG rc = app.Call("EndRemoval"); rc != OPOS_SUCCESS) {
            fail("EndRemoval " + std::to_string(rc));
            break;
        }
        const auto t5 = Clock::now();
        beginInsertion += Ms(t1 - t0);
        endInsertion += Ms(t2 - t1);
        toDataEvent += Ms(t3 - t1);
        removal += Ms(t5 - t4);
    }
    using benchmark::Counter;
    state.counters["begin_insertion"] = Counter(beginInsertion, Counter::kAvgIterations);
    state.counters["end_insertion"] = Counter(endInsertion, Counter::kAvgIterations);
    state.counters["to_data_event"] = Counter(toDataEvent, Counter::kAvgIterations);
    state.counters["removal"] = Counter(removal, Counter::kAvgIterations);
}
// A cycle takes about a second, most of it fixed waits: a few cycles per repetition.
BENCHMARK(BM_CheckReadCycle)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Takes the printer's bytes and notes when the expected reply is complete.
class ReplySink : public sim::Sink {
  public:
    explicit ReplySink(std::string reply) : reply_(std::move(reply)) {}
    void Send(const uint8_t* data, size_t length) override {
        got_.append(reinterpret_cast<const char*>(data), length);
        if (got_.size() >= reply_.size() && !done_) {
            done_ = true;
            at_ = Clock::now();
        }
    }
    void PowerChanged(bool) override {}
    void Reset() {
        got_.clear();
        done_ = false;
    }
    bool Replied() const { return done_ && got_ == reply_; }
    Clock::time_point At() const { return at_; }
    const std::string& Got() const { return got_; }

  private:
    const std::string reply_;
    std::string got_;
    bool done_ = false;
    Clock::time_point at_;
};

void BM_SimulatorRead(benchmark::State& state) {
    // The bytes the service sends for a read (select, MICR font, feed, read command 0x30),
    // and the printer's reply: a done read with the code line.
    const std::string read("\x1B\x3D\x01\x1B\x66\x00\x10\x1B\x64\x00\x1C\x61\x30\x30", 14);
    const std::string eject("\x1C\x61\x32", 3);
    ReplySink sink(std::string("\x5F\x40", 2) + kLine + std::string(1, '\0'));
    sim::Printer printer;
    if (!printer.Attach(&sink)) {
        state.SkipWithError("cannot attach the sink");
        return;
    }
    const std::string insert = "check insert e13b " + kLine;
    for (auto _ : state) {
        if (printer.Control(insert) != "ok") {
            state.SkipWithError("check insert");
            break;
        }
        sink.Reset();
        const auto start = Clock::now();
        printer.Receive(read);
        if (!sink.Replied()) {
            state.SkipWithError(("reply " + sink.Got()).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(sink.At() - start).count());
        printer.Receive(eject);  // out, MICR mode off: the next check goes in
        // The byte log trims its front once it holds 4 MiB: kept short, it stays out of
        // the read's time over millions of iterations.
        printer.ClearReceived();
    }
    printer.Detach(&sink);
}
BENCHMARK(BM_SimulatorRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
