// What the port driver benchmarks share: a service object that counts the driver's
// callbacks and lets the benchmark wait on them, and the check that a peer got every byte.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/section/own_prefix.h"
#include "posframe/svcbase.h"

namespace portbench {

// The longest a benchmark waits for the driver or a peer: it ends a lost run only.
constexpr auto kWaitBound = std::chrono::seconds(30);

// A folder, registry file and IPC prefix of the run's own, named `tag`-PID; gone after.
class RunEnv {
  public:
    explicit RunEnv(const std::string& tag) {
        const std::string name = "kavro-" + tag + "-" + std::to_string(getpid());
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir_);
        plat::reg::SetStorePath((dir_ / "registry.reg").string());
        plat::UseOwnIpcPrefix(name);
    }
    ~RunEnv() {
        plat::reg::SetStorePath("");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    RunEnv(const RunEnv&) = delete;
    RunEnv& operator=(const RunEnv&) = delete;
    const std::filesystem::path& Dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
};

// Counts the callbacks. A waiter is woken only once its count is reached, so that it does
// not compete with the driver's threads for the CPU while they work.
class CountingSvc : public CSvcBase {
  public:
    CountingSvc() { m_strDevClass = "POSPrinter"; }
    static void Describe(plat::DispatchMap<CountingSvc>&) {}

    void DataUpdate(const BYTE*, LONG length) override {
        Add(&data_, static_cast<uint64_t>(length));
    }
    void OutputDataComplete(LONG) override { Add(&completions_, 1); }
    void PortError(LONG) override { Add(&errors_, 1); }

    // Wait until the count reaches `target`; false when a PortError came or the bound ran out.
    bool WaitCompletions(uint64_t target) { return WaitFor(&completions_, target); }
    bool WaitData(uint64_t target) { return WaitFor(&data_, target); }

    KAVRO_DISPATCH_TABLE(CountingSvc)

  private:
    void Add(uint64_t* counter, uint64_t n) {
        bool wake;
        {
            std::lock_guard<std::mutex> g(lock_);
            *counter += n;
            wake = errors_ > 0 || (watched_ == counter && *counter >= target_);
        }
        if (wake) cv_.notify_all();
    }
    bool WaitFor(uint64_t* counter, uint64_t target) {
        std::unique_lock<std::mutex> lk(lock_);
        watched_ = counter;
        target_ = target;
        cv_.wait_for(lk, kWaitBound, [&] { return *counter >= target || errors_ > 0; });
        watched_ = nullptr;
        return *counter >= target && errors_ == 0;
    }

    std::mutex lock_;
    std::condition_variable cv_;
    uint64_t data_ = 0, completions_ = 0, errors_ = 0;
    const uint64_t* watched_ = nullptr;  // the count a waiter waits on, and for what
    uint64_t target_ = 0;
};

// Waits until `peer` (anything with Received()) took `bytes` in: the run's check that
// nothing was lost or added.
template <class Peer>
bool PeerGot(const Peer& peer, uint64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (peer.Received() < bytes) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return peer.Received() == bytes;
}

}  // namespace portbench
