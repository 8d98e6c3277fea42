/*
 * Tests the window message layer within one process: sent messages running before posted ones,
 * sends across threads and nested sends, pending sends that end without running, missing handles,
 * the posted-queue bound, removal of pending messages, pump rules, waits that dispatch, and name
 * lookup for windows and registered messages. Windows are made either on the test thread or on
 * WindowThread threads, which loop until WM_CLOSE. WaitSendsQueued reads the local window table
 * under the wait hub, so a test can be sure a send is queued before the owner pumps. Tests whose
 * outcome depends on time install a ManualClock, so their time-outs pass only on Advance.
 */
#include "platform/window/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/section/own_prefix.h"
#include "platform/window/queue.h"

namespace {

// A window table of this run only.
const bool g_prefix = [] {
    // A per-process prefix, so test runs in parallel do not see each other's windows or names.
    plat::UseOwnIpcPrefix("kwt-" + std::to_string(getpid()));
    return true;
}();

constexpr DWORD kLongMs = 60000;  // generous bound for waits that must succeed

// A thread owning one window and running its message loop until WM_CLOSE.
class WindowThread {
  public:
    explicit WindowThread(WNDPROC proc) {
        auto made = std::make_shared<std::promise<HWND>>();
        thread_ = std::thread([this, made, proc] {
            tid_ = GetCurrentThreadId();
            HWND h = CreateHiddenWindow([proc](HWND hwnd, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                // Handled before proc is called, so every WindowThread loop ends with exit code 7,
                // whatever proc does.
                if (m == WM_CLOSE) {
                    PostQuitMessage(7);
                    return 0;
                }
                return proc(hwnd, m, w, l);
            });
            made->set_value(h);
            exitCode_ = RunMessageLoop();
        });
        // Blocks until the thread has made its window; tid_ is written before set_value, so it is
        // also visible once this returns.
        hwnd_ = made->get_future().get();
    }
    ~WindowThread() { Stop(); }
    // Ends the loop; returns its exit code.
    int Stop() {
        // After the first join the thread is no longer joinable, so a later Stop, or the
        // destructor, only returns the stored code.
        if (thread_.joinable()) {
            PostMessage(hwnd_, WM_CLOSE, 0, 0);
            thread_.join();
        }
        return exitCode_;
    }
    HWND hwnd() const { return hwnd_; }
    DWORD tid() const { return tid_; }

  private:
    std::thread thread_;
    HWND hwnd_ = 0;
    DWORD tid_ = 0;
    int exitCode_ = -1;
};

// Waits until `n` sends are queued for the thread owning `hwnd`.
bool WaitSendsQueued(HWND hwnd, size_t n) {
    plat::UniqueLock lk(plat::g_waitHub);
    // Bounded by kLongMs on GetTickCount64; the predicate stays false while the window is not in
    // the table.
    return plat::WaitHubUntil(lk, GetTickCount64() + kLongMs, [&]() REQUIRES(plat::g_waitHub) {
        auto& windows = plat::win::LocalWindowsLocked();
        auto it = windows.find(hwnd);
        return it != windows.end() && it->second.queue->sent.size() >= n;
    });
}

struct Record {
    UINT msg;
    WPARAM wParam;
};

TEST(WindowMessages, SentRunBeforePostedAndPostedInOrder) {
    std::vector<Record> seen;
    HWND w = CreateHiddenWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        seen.push_back({m, wp});
        return 100 + wp;
    });
    ASSERT_NE(w, 0u);
    for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(w, WM_USER, i, 0));
    LRESULT sent = 0;
    // This send blocks in its own thread until the test thread pumps.
    std::thread sender([&] { SendMessageEx(w, WM_USER + 1, 9, 0, &sent); });
    ASSERT_TRUE(WaitSendsQueued(w, 1));
    // 4 = one send plus three posts; the send runs first (seen[0]) although it was queued after
    // the posts.
    EXPECT_EQ(PumpMessages(), 4);
    sender.join();
    // 100 + wParam 9.
    EXPECT_EQ(sent, 109);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].msg, WM_USER + 1);
    for (WPARAM i = 1; i <= 3; ++i) EXPECT_EQ(seen[i].wParam, i);
    DestroyWindow(w);
}

TEST(WindowMessages, SendOnOwnerThreadRunsDirectlyAndNests) {
    const DWORD self = GetCurrentThreadId();
    HWND w = CreateHiddenWindow([&](HWND h, UINT, WPARAM wp, LPARAM) -> LRESULT {
        EXPECT_EQ(GetCurrentThreadId(), self);
        // Sends to its own window run directly on the owner thread, so wp 5 recurses down to 0 and
        // doubles back up: 2^5 = 32.
        return wp == 0 ? 1 : 2 * SendMessage(h, WM_USER, wp - 1, 0);
    });
    EXPECT_EQ(SendMessage(w, WM_USER, 5, 0), 32);
    EXPECT_EQ(PumpMessages(), 0);  // nothing was queued
    DestroyWindow(w);
}

TEST(WindowMessages, SendFromAnotherThreadWaitsForTheOwner) {
    std::atomic<DWORD> ranOn{0};
    WindowThread wt([&](HWND, UINT, WPARAM wp, LPARAM lp) -> LRESULT {
        ranOn = GetCurrentThreadId();
        return static_cast<LRESULT>(wp) * lp;
    });
    LRESULT r = 0;
    // Runs on wt's thread: 6 * 7 = 42.
    EXPECT_EQ(SendMessageEx(wt.hwnd(), WM_USER, 6, 7, &r), SendStatus::Delivered);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(ranOn.load(), wt.tid());
    EXPECT_EQ(GetWindowThreadId(wt.hwnd()), wt.tid());
    EXPECT_EQ(GetWindowProcessId(wt.hwnd()), static_cast<DWORD>(getpid()));
    EXPECT_EQ(wt.Stop(), 7);
    // The thread ended without calling DestroyWindow, yet its window is gone.
    EXPECT_FALSE(IsWindow(wt.hwnd()));  // its thread ended
}

TEST(WindowMessages, NestedSendsBetweenThreadsDoNotDeadlock) {
    constexpr UINT kToB = WM_USER, kBackToA = WM_USER + 1, kFirst = WM_USER + 2;
    std::atomic<HWND> a{0}, b{0};
    WindowThread ta([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m == kFirst) return SendMessage(b, kToB, wp + 1, 0) + 1;
        if (m == kBackToA) return static_cast<LRESULT>(wp) * 10;
        return -1;
    });
    WindowThread tb([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        return m == kToB ? SendMessage(a, kBackToA, wp + 1, 0) + 1 : -1;
    });
    a = ta.hwnd();
    b = tb.hwnd();
    // Main sends kFirst(1) to A; A sends kToB(2) to B; B sends kBackToA(3) to A, which is itself
    // blocked in a send but still answers 30; B returns 31 and A returns 32. This only ends if a
    // thread waiting on a send still runs sends made to it.
    EXPECT_EQ(SendMessage(a, kFirst, 1, 0), 32);  // 1 -> 2 -> 3*10, +1, +1
}

// A send that waits on a window whose owner is not pumping, then one of these happens.
enum class Ending { DestroyedByAnotherThread, RemovedByOwner, OwnerThreadEnds, TimedOut };

class PendingSendTest : public ::testing::TestWithParam<Ending> {};

TEST_P(PendingSendTest, EndsWithoutEverRunning) {
    const Ending ending = GetParam();
    // With the manual clock, the 1000 ms time-out can only pass through Advance.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    std::atomic<int> ran{0};
    plat::Handle act(CreateEvent(TRUE, FALSE));
    std::promise<HWND> made;
    std::thread owner([&] {
        made.set_value(CreateHiddenWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
            ++ran;
            return 1;
        }));
        // The owner blocks here without dispatching, so the send stays queued.
        WaitForSingleObject(act.get(), INFINITE);  // does not dispatch
        if (ending == Ending::OwnerThreadEnds) return;
        if (ending == Ending::RemovedByOwner) {
            // The queued send counts as one pending WM_USER message, and removing it ends the send
            // as not delivered.
            EXPECT_EQ(RemovePendingMessages(WM_USER), 1);
        }
        PumpMessages();
        // Whatever the ending, no WM_USER message is left for this thread.
        EXPECT_EQ(RemovePendingMessages(WM_USER), 0);
    });
    const HWND w = made.get_future().get();
    SendStatus status = SendStatus::Delivered;
    LRESULT result = -1;
    std::thread sender([&] {
        status =
            SendMessageEx(w, WM_USER, 0, 0, &result, ending == Ending::TimedOut ? 1000 : INFINITE);
    });
    ASSERT_TRUE(WaitSendsQueued(w, 1));
    switch (ending) {
        case Ending::DestroyedByAnotherThread:
            EXPECT_TRUE(DestroyWindow(w));
            break;
        case Ending::TimedOut:
            clock.Advance(1000);
            // Joining before SetEvent shows that the sender gave up while the owner was still
            // blocked.
            sender.join();  // gave up before the owner pumps
            break;
        default:
            break;
    }
    SetEvent(act.get());
    if (sender.joinable()) sender.join();
    owner.join();
    EXPECT_EQ(status, ending == Ending::TimedOut ? SendStatus::TimedOut : SendStatus::NotDelivered);
    // The result is set to 0 on failure, overwriting the -1 it started with.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(IsWindow(w));  // destroyed, or its owner thread ended
}

INSTANTIATE_TEST_SUITE_P(Endings, PendingSendTest,
                         ::testing::Values(Ending::DestroyedByAnotherThread, Ending::RemovedByOwner,
                                           Ending::OwnerThreadEnds, Ending::TimedOut));

TEST(WindowMessages, MissingWindowsRefuseEverything) {
    HWND destroyed = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    ASSERT_TRUE(DestroyWindow(destroyed));
    // The null handle, a value this test never created and a destroyed handle must all behave
    // alike.
    for (HWND h : {HWND{0}, HWND{0x7FFFF123}, destroyed}) {
        SCOPED_TRACE(h);
        LRESULT r = -1;
        EXPECT_EQ(SendMessageEx(h, WM_USER, 0, 0, &r), SendStatus::NotDelivered);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
        EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(GetWindowThreadId(h), 0u);
        EXPECT_EQ(GetWindowProcessId(h), 0u);
        EXPECT_FALSE(DestroyWindow(h));
    }
}

TEST(WindowMessages, PostedQueueOfAThreadIsBounded) {
    size_t runs = 0;
    WNDPROC proc = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        return static_cast<LRESULT>(++runs);
    };
    // Both windows belong to this thread, so posts to either one count against the same bound.
    HWND w1 = CreateHiddenWindow(proc), w2 = CreateHiddenWindow(proc);  // one thread, one queue
    for (size_t i = 0; i < kMaxPostedMessages; ++i)
        ASSERT_TRUE(PostMessage(i % 2 ? w1 : w2, WM_USER, 0, 0)) << i;
    SetLastError(0);
    // Post number kMaxPostedMessages + 1 fails, setting ERROR_NOT_ENOUGH_QUOTA.
    EXPECT_FALSE(PostMessage(w1, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    // Sends still get through a full queue.
    EXPECT_EQ(SendMessage(w2, WM_USER, 0, 0), 1);
    // Only the posts are left to dispatch; the send did not add to the count.
    EXPECT_EQ(PumpMessages(), static_cast<int>(kMaxPostedMessages));
    EXPECT_TRUE(PostMessage(w1, WM_USER, 0, 0));
    EXPECT_EQ(PumpMessages(), 1);
    DestroyWindow(w1);
    DestroyWindow(w2);
}

TEST(WindowMessages, RemovePendingMessagesMatchesNumberAndWindow) {
    std::vector<std::pair<HWND, UINT>> seen;
    WNDPROC proc = [&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        seen.emplace_back(h, m);
        return 0;
    };
    HWND w1 = CreateHiddenWindow(proc), w2 = CreateHiddenWindow(proc);
    const UINT a = WM_USER, b = WM_USER + 1, c = WM_USER + 2;
    PostMessage(w1, a, 0, 0);
    PostMessage(w1, b, 0, 0);
    PostMessage(w2, a, 0, 0);
    PostMessage(w2, c, 0, 0);
    // Only w1's a is removed; next, w2's a goes by number alone; a number with nothing pending
    // removes 0.
    EXPECT_EQ(RemovePendingMessages(a, w1), 1);
    EXPECT_EQ(RemovePendingMessages(a), 1);
    EXPECT_EQ(RemovePendingMessages(WM_USER + 9), 0);
    EXPECT_EQ(PumpMessages(), 2);
    EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{w1, b}, {w2, c}}));
    DestroyWindow(w1);
    DestroyWindow(w2);
}

TEST(WindowMessages, PumpMessagesTakesQuitLastAndNeverChasesReposts) {
    int count = 0;
    HWND w = CreateHiddenWindow([&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        ++count;
        if (m == WM_USER + 1) PostMessage(h, WM_USER + 1, 0, 0);  // re-posts itself
        return 0;
    });
    PostMessage(w, WM_USER, 0, 0);
    PostQuitMessage(3);
    PostMessage(w, WM_USER, 0, 0);
    bool quit = false;
    // Quit was posted between the two posts, yet both posts run and quit is reported after them.
    EXPECT_EQ(PumpMessages(&quit), 2);
    EXPECT_TRUE(quit);
    // Quit is reported once; the next round sees nothing.
    EXPECT_EQ(PumpMessages(&quit), 0);
    EXPECT_FALSE(quit);

    PostMessage(w, WM_USER + 1, 0, 0);
    // A message posted during a round waits for the next round, so each round takes only what was
    // queued when it began.
    EXPECT_EQ(PumpMessages(&quit), 1);  // the re-post waits for the next round
    EXPECT_EQ(RemovePendingMessages(WM_USER + 1), 1);
    DestroyWindow(w);
}

TEST(WindowMessages, SleepWPMDispatchesWhileSleeping) {
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    const DWORD self = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    HWND w = CreateHiddenWindow([&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
        ranOn = GetCurrentThreadId();
        return static_cast<LRESULT>(wp) + 1;
    });
    LRESULT r = 0;
    std::thread helper([&] {
        // After the reply, advancing the clock lets SleepWPM's 1000 ms end; the sleep therefore
        // cannot return before the send is answered.
        r = SendMessage(w, WM_USER, 4, 0);  // answered only from inside SleepWPM
        clock.Advance(1000);
    });
    SleepWPM(1000);
    helper.join();
    EXPECT_EQ(r, 5);
    EXPECT_EQ(ranOn.load(), self);
    DestroyWindow(w);
}

TEST(WindowMessages, WaitForSingleObjectWPMDispatchesUntilSignalled) {
    int ran = 0;
    HWND w = CreateHiddenWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++ran; });
    plat::Handle ev(CreateEvent(TRUE, FALSE));
    std::thread helper([&] {
        SendMessage(w, WM_USER, 0, 0);  // answered only from inside the wait
        PostMessage(w, WM_USER, 0, 0);
        SetEvent(ev.get());
    });
    EXPECT_EQ(WaitForSingleObjectWPM(ev.get(), kLongMs), WAIT_OBJECT_0);
    helper.join();
    // The post may come after the event, so pumping here makes sure it has run before counting.
    PumpMessages();
    EXPECT_EQ(ran, 2);
    ResetEvent(ev.get());
    // A zero time-out on an unsignalled event returns WAIT_TIMEOUT; a null handle gives
    // WAIT_FAILED.
    EXPECT_EQ(WaitForSingleObjectWPM(ev.get(), 0), WAIT_TIMEOUT);
    HANDLE none = nullptr;
    EXPECT_EQ(WaitForMultipleObjectsWPM(1, &none, 0), WAIT_FAILED);
    DestroyWindow(w);
}

TEST(WindowMessages, PumpUntilSeesStateChangedWithoutMessages) {
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    // PumpUntil checks the predicate again even when no message arrives.
    EXPECT_TRUE(PumpUntil([&] { return flag.load(); }, kLongMs));
    setter.join();
    EXPECT_FALSE(PumpUntil([] { return false; }, 0));
}

TEST(WindowNames, FindWindowIgnoresCaseAndForgetsDestroyed) {
    HWND w = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                                "Kavro Test Window");
    ASSERT_NE(w, 0u);
    EXPECT_EQ(FindWindow("Kavro Test Window"), w);
    EXPECT_EQ(FindWindow("KAVRO test WINDOW"), w);
    // Only the whole name matches, ignoring case; a prefix, an empty name or null finds nothing.
    EXPECT_EQ(FindWindow("Kavro Test"), 0u);
    EXPECT_EQ(FindWindow(""), 0u);
    EXPECT_EQ(FindWindow(nullptr), 0u);
    DestroyWindow(w);
    EXPECT_EQ(FindWindow("Kavro Test Window"), 0u);
    // A title that cannot be stored whole is refused rather than cut.
    EXPECT_EQ(CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                                 std::string(64, 'x').c_str()),
              0u);
}

TEST(WindowNames, HandlesAreDistinctAndNeverZero) {
    std::vector<HWND> made;
    for (int i = 0; i < 3; ++i) {
        HWND w = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        ASSERT_NE(w, 0u);
        // Handles made after a DestroyWindow must not repeat earlier ones.
        for (HWND old : made) EXPECT_NE(w, old);
        made.push_back(w);
        DestroyWindow(w);  // the row is reused, the handle is not
    }
}

TEST(WindowNames, RegisterWindowMessageByName) {
    UINT a = RegisterWindowMessage("Kavro.Test.Message");
    // Registered numbers fall in 0xC000 to 0xFFFF, and a name in another case gives the same
    // number.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessage("KAVRO.test.MESSAGE"), a);
    UINT b = RegisterWindowMessage("Kavro.Test.Other");
    EXPECT_NE(b, 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
    // 128 characters are refused and 127 are accepted, so a name can have at most 127.
    EXPECT_EQ(RegisterWindowMessage(std::string(128, 'm').c_str()), 0u);
    EXPECT_NE(RegisterWindowMessage(std::string(127, 'm').c_str()), 0u);
}

}  // namespace
