// The callback gate: Remove waits for running callbacks and none starts after it, except
// that a Remove from inside a callback to the same service object does not wait for
// itself.
#include "ports/callback_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "include/portdrv_codes.h"
#include "ports/conformance/fake_svc.h"

namespace {

using portconf::Eventually;
using portconf::FakeSvc;
using portconf::Svc;
using ports::CallbackGate;

// A latch a callback blocks on until the test opens it.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Set under the mutex just before blocking, so a test that polls it knows the callback has
    // reached Wait. It is atomic because the test reads it without taking the lock.
    std::atomic<bool> waiting{false};
    void Wait() {
        std::unique_lock<std::mutex> lk(m);
        waiting = true;
        // The predicate form returns at once if Open already ran, and it rides out spurious
        // wakeups.
        cv.wait(lk, [this] { return open; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

class Gate : public ::testing::Test {
  protected:
    // Each test gets a fresh fake service object and a gate built without an argument, unlike the
    // CallbackGate(50) the time-out tests make.
    Svc svc = Svc::Adopt(new FakeSvc);
    CallbackGate gate;
};

TEST_F(Gate, RemoveWaitsForARunningCallbackAndNoneStartsAfterIt) {
    ASSERT_TRUE(gate.Add(svc.get(), 31));
    // Add refuses a service object that is already registered and keeps the first registration.
    EXPECT_FALSE(gate.Add(svc.get(), 31)) << "already open";
    Latch latch;
    std::atomic<bool> callbackEnded{false};
    std::thread cb([&] {
        // Call hands the callback the service object and the read size given to Add (31 here), and
        // returns true when the callback ran.
        EXPECT_TRUE(gate.Call(svc.get(), [&](CSvcBase*, LONG readSize) {
            EXPECT_EQ(readSize, 31);
            latch.Wait();
            callbackEnded = true;
        }));
    });
    // Wait until the callback is blocked in the latch, so the Remove below really overlaps a
    // running callback.
    ASSERT_TRUE(Eventually([&] { return latch.waiting.load(); }));
    // Remove runs on its own thread because it blocks until the callback ends. The check on
    // callbackEnded inside it would fail if Remove returned early.
    auto removed = std::async(std::launch::async, [&] {
        LONG rc = gate.Remove(svc.get());
        EXPECT_TRUE(callbackEnded) << "Remove returned while the callback ran";
        return rc;
    });
    // Closed at once: no new callback starts while Remove waits.
    ASSERT_TRUE(Eventually([&] { return !gate.IsOpen(svc.get()); }));
    // The gate is already closed, so this Call must refuse; ADD_FAILURE flags it if the lambda
    // runs anyway.
    EXPECT_FALSE(gate.Call(svc.get(), [](CSvcBase*, LONG) { ADD_FAILURE(); }));
    latch.Open();
    // get() blocks until Remove returns, which can only happen after the latch opened and the
    // callback ended.
    EXPECT_EQ(removed.get(), PD_OK);
    cb.join();
    EXPECT_TRUE(gate.Empty());
    EXPECT_EQ(gate.Remove(svc.get()), PD_E_NOTOPEN);
}

TEST_F(Gate, RemoveFromInsideItsOwnCallbackDoesNotWaitForItself) {
    ASSERT_TRUE(gate.Add(svc.get(), 1));
    auto ref = gate.Snapshot().at(0);
    bool ran = gate.Call(ref, [&](CSvcBase* s, LONG) {
        // A Remove from inside the service object's own callback returns PD_OK at once; if it
        // waited for this callback, the test would hang.
        EXPECT_EQ(gate.Remove(s), PD_OK);
        EXPECT_EQ(gate.Remove(s), PD_E_NOTOPEN) << "already closed";
        EXPECT_FALSE(gate.Call(ref, [](CSvcBase*, LONG) { ADD_FAILURE(); }));
        // Remove has closed the registration, but the entry stays until the running callback
        // returns.
        EXPECT_FALSE(gate.Empty()) << "the registration goes when the callback ends";
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(gate.Empty());
}

TEST_F(Gate, TwoCallbacksClosingTheSameServiceDoNotDeadlock) {
    ASSERT_TRUE(gate.Add(svc.get(), 1));
    std::atomic<int> inside{0};
    std::vector<LONG> results(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            gate.Call(svc.get(), [&](CSvcBase* s, LONG) {
                ++inside;
                // Both callbacks are inside before either removes, so each Remove runs while the
                // other's callback is still running.
                ASSERT_TRUE(Eventually([&] { return inside == 2; }));
                results[i] = gate.Remove(s);
            });
        });
    }
    for (auto& t : threads) t.join();
    // Which thread's Remove wins is not fixed, so only the sorted pair is checked: exactly one
    // PD_OK and one PD_E_NOTOPEN.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<LONG>{PD_OK, PD_E_NOTOPEN}));
    EXPECT_TRUE(gate.Empty());
}

TEST_F(Gate, AStuckCallbackMakesRemoveBusyUntilItEnds) {
    CallbackGate shortGate(50);
    ASSERT_TRUE(shortGate.Add(svc.get(), 1));
    Latch latch;
    std::thread cb([&] { shortGate.Call(svc.get(), [&](CSvcBase*, LONG) { latch.Wait(); }); });
    ASSERT_TRUE(Eventually([&] { return latch.waiting.load(); }));
    // With the bound of 50 given to this gate, Remove stops waiting for the stuck callback and
    // returns PD_E_BUSY.
    EXPECT_EQ(shortGate.Remove(svc.get()), PD_E_BUSY);
    EXPECT_FALSE(shortGate.IsOpen(svc.get())) << "stays closed after the time-out";
    // WaitIdle also gives up and returns false while the stuck callback is still running.
    EXPECT_FALSE(shortGate.WaitIdle());
    latch.Open();
    cb.join();
    // The close that timed out still took effect once the callback ended, so nothing is left to
    // remove.
    EXPECT_EQ(shortGate.Remove(svc.get()), PD_E_NOTOPEN) << "gone once the callback ended";
    EXPECT_TRUE(shortGate.Empty());
}

TEST_F(Gate, AddWithdrawsAPendingClose) {
    CallbackGate shortGate(50);
    ASSERT_TRUE(shortGate.Add(svc.get(), 1));
    Latch latch;
    std::thread cb([&] { shortGate.Call(svc.get(), [&](CSvcBase*, LONG) { latch.Wait(); }); });
    ASSERT_TRUE(Eventually([&] { return latch.waiting.load(); }));
    EXPECT_EQ(shortGate.Remove(svc.get()), PD_E_BUSY);
    // Add after the busy Remove withdraws the pending close and stores the new read size (7).
    EXPECT_TRUE(shortGate.Add(svc.get(), 7));
    EXPECT_EQ(CallbackGate::ReadSizeOf(shortGate.Snapshot().at(0)), 7);
    latch.Open();
    cb.join();
    // Still one open registration after the callback ended: the withdrawn close did not remove it.
    EXPECT_EQ(shortGate.OpenCount(), 1u);
    EXPECT_EQ(shortGate.Remove(svc.get()), PD_OK);
}

TEST_F(Gate, WaitIdleIgnoresTheCallingThreadsOwnCallback) {
    Svc second = Svc::Adopt(new FakeSvc);
    ASSERT_TRUE(gate.Add(svc.get(), 1));
    ASSERT_TRUE(gate.Add(second.get(), 1));
    EXPECT_EQ(gate.OpenCount(), 2u);
    gate.Call(svc.get(), [&](CSvcBase*, LONG) {
        // Both callbacks run on this thread, so WaitIdle must not wait for them and returns true
        // instead of hanging.
        gate.Call(second.get(), [&](CSvcBase*, LONG) { EXPECT_TRUE(gate.WaitIdle()); });
    });
}

}  // namespace
