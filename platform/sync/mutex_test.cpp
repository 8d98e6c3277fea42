/*
 * Tests the plat lock wrappers and the wait hub. MutexLock and UniqueLock hold the mutex only for
 * their scope or until unlocked. CondVar waits end when a predicate becomes true or report that it
 * stayed false. WaitHubUntil returns once another thread changes hub-guarded state and notifies.
 * FreeForOthers checks whether the mutex is held by trying it from a separate thread.
 */
#include "platform/sync/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/sync/sync.h"

namespace {

// Whether another thread can take `mu` right now.
bool FreeForOthers(plat::Mutex& mu) {
    bool took = false;
    // The probe runs on a new thread because calling try_lock on a std::mutex from the thread that
    // already holds it is undefined. Joining before the return makes `took` final.
    std::thread t([&] {
        if (mu.try_lock()) {
            took = true;
            mu.unlock();
        }
    });
    t.join();
    return took;
}

TEST(Mutex, ScopedLocksHoldItForTheirScopeOnly) {
    plat::Mutex mu;
    {
        plat::MutexLock g(mu);
        EXPECT_FALSE(FreeForOthers(mu));
    }
    EXPECT_TRUE(FreeForOthers(mu));
    {
        plat::UniqueLock lk(mu);
        EXPECT_FALSE(FreeForOthers(mu));
        lk.unlock();
        EXPECT_TRUE(FreeForOthers(mu));
        lk.lock();
        EXPECT_FALSE(FreeForOthers(mu));
    }
    EXPECT_TRUE(FreeForOthers(mu));
    {
        plat::UniqueLock lk(mu);
        lk.unlock();  // let go early: the end of the scope does not release it again
    }
    EXPECT_TRUE(FreeForOthers(mu));
}

struct Box {
    plat::Mutex mu;
    plat::CondVar cv;
    int value GUARDED_BY(mu) = 0;
};

TEST(CondVar, WaitReturnsOnceAnotherThreadChangedTheStateAndNotified) {
    Box box;
    std::thread producer([&] {
        {
            plat::MutexLock g(box.mu);
            box.value = 42;
        }
        // The notify comes after the lock is released. The predicate wait still works if the
        // producer finishes before the main thread starts waiting, because the predicate is
        // checked before any wait.
        box.cv.notify_all();
    });
    int seen;
    {
        plat::UniqueLock lk(box.mu);
        box.cv.wait(lk, [&]() REQUIRES(box.mu) { return box.value != 0; });
        seen = box.value;
    }
    producer.join();
    EXPECT_EQ(seen, 42);
}

TEST(CondVar, TimedWaitsReportAConditionNotMet) {
    Box box;
    plat::UniqueLock lk(box.mu);
    const auto never = [&]() REQUIRES(box.mu) { return box.value != 0; };
    EXPECT_FALSE(box.cv.wait_for(lk, std::chrono::milliseconds(0), never));
    EXPECT_FALSE(box.cv.wait_until(lk, std::chrono::steady_clock::now(), never));
    box.value = 1;
    EXPECT_TRUE(box.cv.wait_for(lk, std::chrono::milliseconds(0), never));
    EXPECT_FALSE(FreeForOthers(box.mu));  // a wait gives the lock back to its holder
}

TEST(WaitHub, CheckedWaitReturnsWhenAnotherThreadNotifies) {
    // The flag is static so the captureless lambdas can use it and GUARDED_BY can name the hub.
    // The ready predicate is checked before the first wait, so the test passes whichever thread
    // runs first.
    static bool ready GUARDED_BY(plat::g_waitHub) = false;
    std::thread t([] {
        plat::MutexLock g(plat::g_waitHub);
        ready = true;
        plat::NotifyHubWaiters();
    });
    bool done;
    {
        plat::UniqueLock hub(plat::g_waitHub);
        done =
            plat::WaitHubUntil(hub, UINT64_MAX, []() REQUIRES(plat::g_waitHub) { return ready; });
    }
    t.join();
    EXPECT_TRUE(done);
}

}  // namespace
