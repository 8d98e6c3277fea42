// The port driver benchmarks' service object: it counts the driver's callbacks and lets
// the benchmark wait on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "posframe/svcbase.h"

namespace benchsvc {

// Counts the callbacks. A waiter is woken only once its count is reached, so that it does
// not compete with the driver's threads for the CPU while they work.
class CountingSvc : public CSvcBase {
public:
    static constexpr auto kWaitBound = std::chrono::seconds(30);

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

}  // namespace benchsvc
