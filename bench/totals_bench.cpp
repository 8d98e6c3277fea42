// The hard totals through the hard totals control (OPOS.Totals): the FileTotals service
// on a drive mapped to a folder of the run's own, and the MemTotals service on a
// simulated window in that folder, beside SQLite doing the same durable update in the
// same folder, in the same run:
//
//   ControlWrite       one Write of 64 bytes at offset 0 of a 4 KiB totals file; the call
//                      returns once the bytes are durable. service:0 FileTotals (journal
//                      committed, data written and synced, journal retired); service:1
//                      MemTotals with the backup flag (journal committed, window written,
//                      journal retired); service:2 MemTotals without it (the window
//                      alone, durable as battery memory is). Call to return.
//   SqliteUpdate       one autocommit UPDATE of a table's only row, a 64-byte blob, with
//                      PRAGMA synchronous=FULL; journal:0 the rollback journal
//                      (journal_mode=DELETE), journal:1 write-ahead logging (WAL).
//   ControlRead        one Read of 64 bytes or 4 KiB from the same file, of FileTotals
//                      (service:0) or MemTotals (service:1). Call to return.
//
// Every Write and UPDATE carries bytes of its own (the iteration number), so that none
// is a rewrite of what is already there; the runs check the result of every call.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "include/opos.h"
#include "platform/registry/registry.h"
#include "platform/section/own_prefix.h"
#include "tests/support/bench_env.h"

namespace {

const char kEntry[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\Bench";
const char kMemEntry[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\HardTotals\\BenchMem";
const char kDriveTable[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\FileTotals\\Drives";
constexpr int32_t kFileSize = 4096;
constexpr size_t kRecord = 64;

// A folder and registry file of the run's own, the control and the service registered,
// the entry "Bench" on drive D: mapped to Dir()/card and the entry "BenchMem" with its
// simulated window and journals in Dir()/window; gone after. The IPC prefix is
// the process's, whose files go when it ends: one per run would be left behind.
class Env {
  public:
    Env() {
        static int runs = 0;
        const std::string process = "kavro-totbench-" + std::to_string(getpid());
        dir_ = std::filesystem::temp_directory_path() / (process + "-" + std::to_string(++runs));
        std::filesystem::create_directories(dir_ / "card");
        plat::reg::SetStorePath((dir_ / "registry.reg").string());
        plat::UseOwnIpcPrefix(process);
        for (const char* lib : {"Tally", "FileTotals", "MemTotals"})
            plat::RegisterServerLibrary(benchenv::LibPath(lib));
        plat::reg::SetString(kEntry, "", "FileTotals.HardTotals");
        plat::reg::SetString(kEntry, "DeviceDrive", "D:");
        plat::reg::SetDword(kEntry, "CapSingleFile", 0);
        plat::reg::SetString(kDriveTable, "D:", (dir_ / "card").string());
        plat::reg::SetString(kMemEntry, "", "MemTotals.HardTotals");
        plat::reg::SetString(kMemEntry, "SimulatedWindow", (dir_ / "window").string());
        plat::reg::SetString(kMemEntry, "Service", (dir_ / "window" / "service.so").string());
        plat::reg::SetDword(kMemEntry, "CapSingleFile", 0);
    }
    ~Env() {
        plat::reg::SetStorePath("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    const std::filesystem::path& Dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

// The hard totals control on an entry, opened, claimed, enabled, with one totals file.
class Totals {
  public:
    Totals() : app_("OPOS.Totals", [](DISPID) {}) {}
    // Empty on success, else what failed. backup: the memory totals' DirectIO 1.
    std::string Start(const std::string& entry = "Bench", bool backup = false) {
        if (!app_.ok()) return "cannot create the control";
        if (LONG rc = app_.Call("Open", {entry}); rc != OPOS_SUCCESS)
            return "Open " + std::to_string(rc);
        if (LONG rc = app_.Call("Claim", {int32_t{5000}}); rc != OPOS_SUCCESS)
            return "Claim " + std::to_string(rc);
        if (backup) {
            int32_t on = 1;
            std::string text;
            if (LONG rc = app_.Call("DirectIO", {int32_t{1}, &on, &text}); rc != OPOS_SUCCESS)
                return "DirectIO " + std::to_string(rc);
        }
        app_.Put("DeviceEnabled", 1);
        if (app_.Number("DeviceEnabled") != 1) return "DeviceEnabled";
        if (LONG rc = app_.Call("Create", {std::string("bench"), &file_, kFileSize, false});
            rc != OPOS_SUCCESS)
            return "Create " + std::to_string(rc) + " " +
                   std::to_string(app_.Number("ResultCodeExtended"));
        return {};
    }
    LONG Write(const std::string& data) {
        return app_.Call("Write", {file_, data, int32_t{0}, static_cast<int32_t>(data.size())});
    }
    LONG Read(int32_t count, std::string* out) {
        return app_.Call("Read", {file_, out, int32_t{0}, count});
    }

  private:
    benchenv::App app_;
    int32_t file_ = 0;
};

// 64 bytes that differ from one iteration to the next.
void Fill(std::string* record, uint64_t n) {
    for (size_t at = 0; at + sizeof n <= record->size(); at += sizeof n) {
        std::memcpy(record->data() + at, &n, sizeof n);
        ++n;
    }
}

void BM_ControlWrite(benchmark::State& state) {
    Env env;
    Totals totals;
    const int64_t service = state.range(0);
    if (std::string failed = totals.Start(service == 0 ? "Bench" : "BenchMem", service == 1);
        !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    std::string record(kRecord, '\0');
    uint64_t n = 0;
    for (auto _ : state) {
        Fill(&record, ++n);
        if (LONG rc = totals.Write(record); rc != OPOS_SUCCESS) {
            state.SkipWithError(("Write " + std::to_string(rc)).c_str());
            return;
        }
    }
    std::string back;
    if (totals.Read(static_cast<int32_t>(kRecord), &back) != OPOS_SUCCESS || back != record)
        state.SkipWithError("the last Write does not read back");
}
BENCHMARK(BM_ControlWrite)
    ->ArgName("service")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_SqliteUpdate(benchmark::State& state) {
    Env env;
    const bool wal = state.range(0) != 0;
    sqlite3* db = nullptr;
    sqlite3_stmt* update = nullptr;
    auto fail = [&](const char* what) {
        state.SkipWithError((std::string(what) + ": " + sqlite3_errmsg(db)).c_str());
        sqlite3_finalize(update);
        sqlite3_close(db);
    };
    if (sqlite3_open((env.Dir() / "totals.db").string().c_str(), &db) != SQLITE_OK)
        return fail("open");
    const std::string setup = std::string("PRAGMA journal_mode=") + (wal ? "WAL" : "DELETE") +
                              ";PRAGMA synchronous=FULL;"
                              "CREATE TABLE totals(id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
                              "INSERT INTO totals VALUES(1, zeroblob(64));";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("setup");
    if (sqlite3_prepare_v2(db, "UPDATE totals SET data = ?1 WHERE id = 1", -1, &update, nullptr) !=
        SQLITE_OK)
        return fail("prepare");
    std::string record(kRecord, '\0');
    uint64_t n = 0;
    for (auto _ : state) {
        Fill(&record, ++n);
        sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(update);
        sqlite3_reset(update);
        if (rc != SQLITE_DONE || sqlite3_changes(db) != 1) return fail("update");
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteUpdate)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ControlRead(benchmark::State& state) {
    Env env;
    Totals totals;
    if (std::string failed = totals.Start(state.range(1) == 0 ? "Bench" : "BenchMem");
        !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const auto count = static_cast<int32_t>(state.range(0));
    std::string written(static_cast<size_t>(count), '\0');
    Fill(&written, 1);
    if (totals.Write(written) != OPOS_SUCCESS) {
        state.SkipWithError("Write");
        return;
    }
    std::string data;
    for (auto _ : state) {
        data.clear();
        if (LONG rc = totals.Read(count, &data); rc != OPOS_SUCCESS || data != written) {
            state.SkipWithError(("Read " + std::to_string(rc)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ControlRead)
    ->ArgNames({"bytes", "service"})
    ->ArgsProduct({{64, kFileSize}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
