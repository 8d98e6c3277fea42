// The hook daemon's loop with real hook clients: recorded key streams go in through a
// pipe, records come out at the clients' callbacks and typing at a collecting sink.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "wedge/hook/devinf.h"
#include "wedge/hook/hook.h"
#include "wedge/hook/input_client.h"
#include "wedge/hookd/event_script.h"
#include "wedge/hookd/server.h"

namespace wedge::hookd {
namespace {

using hook::KeyStroke;
using testing::RawEvents;
using testing::Script;
using namespace std::chrono_literals;

// Upper bound for every wait on the daemon thread; each wait returns as soon as its condition
// holds.
constexpr auto kWait = 10s;

// Emit runs on the server thread and WaitTyped on the test thread, with mu_ guarding typed_
// between them.
class Collecting : public TypingSink {
  public:
    void Emit(const std::vector<KeyEvent>& events) override {
        std::lock_guard<std::mutex> lock(mu_);
        typed_.insert(typed_.end(), events.begin(), events.end());
        cv_.notify_all();
    }
    // Waits until `n` events were typed and gives them.
    std::vector<KeyEvent> WaitTyped(size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        // After the timeout it returns whatever arrived, so a shortfall shows as a failed
        // comparison rather than a hang.
        cv_.wait_for(lock, kWait, [&] { return typed_.size() >= n; });
        return typed_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<KeyEvent> typed_;
};

// A daemon on a pipe, its clock the recorded stream's.
class Daemon {
  public:
    // The server runs on its own thread over a non-blocking pipe. Its clock reads now_, which
    // starts at 0 and moves only through Advance.
    Daemon() {
        char tmpl[] = "/tmp/kavro-hookd-test-XXXXXX";
        EXPECT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        socket_ = dir_ + "/hookd.sock";
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        write_.Reset(fds[1]);
        source_ = std::make_unique<StreamSource>(plat::UniqueFd(fds[0]));
        std::string error;
        plat::UniqueFd listen = ListenAt(socket_, &error);
        EXPECT_TRUE(listen.Valid()) << error;
        server_ = std::make_unique<HookServer>(std::move(listen), source_.get(), &typed_,
                                               [this] { return now_.load(); });
        thread_ = std::thread([this] { server_->Run(); });
    }
    // Stop makes Run return; the thread is joined before the directory holding the socket is
    // removed.
    ~Daemon() {
        server_->Stop();
        thread_.join();
        std::filesystem::remove_all(dir_);
    }
    // Writes the events in pieces of `chunk` bytes. The clock stays where it is: gaps
    // show in the events' own times.
    void Write(const Script& s, size_t chunk = 4096) {
        const std::string raw = RawEvents(s.Events());
        for (size_t at = 0; at < raw.size(); at += chunk) {
            const size_t n = std::min(chunk, raw.size() - at);
            // The pipe is non-blocking, so each piece must fit into it at once; a short write
            // fails the test.
            ASSERT_EQ(::write(write_.Get(), raw.data() + at, n), static_cast<ssize_t>(n));
        }
    }
    // Moves the clock on and wakes the loop (an event that is no key) to look at it.
    void Advance(uint64_t nowUs) {
        // Run expires bursts on every wake with this clock, so Advance is how a burst left without
        // its foot gets cut.
        now_.store(nowUs);
        input_event syn{};
        syn.type = EV_SYN;
        ASSERT_EQ(::write(write_.Get(), &syn, sizeof syn), static_cast<ssize_t>(sizeof syn));
    }
    const std::string& Socket() const { return socket_; }
    Collecting& Typed() { return typed_; }

  private:
    std::string dir_, socket_;
    plat::UniqueFd write_;
    std::atomic<uint64_t> now_{0};
    std::unique_ptr<StreamSource> source_;
    Collecting typed_;
    std::unique_ptr<HookServer> server_;
    std::thread thread_;
};

// Filled by the hook callbacks and read by the test under mu. Wait counts records of both kinds
// together and returns the count reached.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::array<std::string, 3>> swipes;
    std::vector<int32_t> keys;
    std::vector<int32_t> failed;  // track 1's length of each failed record
    // Called from OnSwipe before mu is taken; one test uses it to destroy the hook from inside its
    // own callback.
    std::function<void()> also;

    size_t Wait(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, kWait, [&] { return swipes.size() + keys.size() >= n; });
        return swipes.size() + keys.size();
    }
};

// Copies each track by its length; a negative length copies nothing. Only track 1's negative
// length is kept in failed.
void OnSwipe(void* ctx, void* record) {
    auto* seen = static_cast<Seen*>(ctx);
    auto* r = static_cast<MsrRecord*>(record);
    std::array<std::string, 3> t;
    for (int i = 0; i < 3; ++i)
        t[i].assign(reinterpret_cast<const char*>(r->data[i]), r->len[i] > 0 ? r->len[i] : 0);
    if (seen->also) seen->also();
    std::lock_guard<std::mutex> lock(seen->mu);
    if (r->len[0] < 0) seen->failed.push_back(r->len[0]);
    seen->swipes.push_back(t);
    seen->cv.notify_all();
}

// keys holds the position code each keylock record carried.
void OnKey(void* ctx, void* record) {
    auto* seen = static_cast<Seen*>(ctx);
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->keys.push_back(*static_cast<KeyRecord*>(record));
    seen->cv.notify_all();
}

// Head F11 from CommHead then F12 from SpecHead, and foot Enter, the same framing Swipe types.
DevInf MsrEntry() {
    DevInf d{};
    hook::PutKeyTable(d.CommHead, sizeof d.CommHead, {{KEY_F11, 0}});
    hook::PutKeyTable(d.SpecHead, sizeof d.SpecHead, {{KEY_F12, 0}});
    hook::PutKeyTable(d.CommFoot, sizeof d.CommFoot, {{KEY_ENTER, 0}});
    return d;
}

DevInf KeylockEntry() {
    DevInf d{};
    hook::PutKeyTable(d.CommHead, sizeof d.CommHead, {{KEY_F10, 0}});
    hook::PutKeyTable(d.CommFoot, sizeof d.CommFoot, {{KEY_ENTER, 0}});
    return d;
}

// Opens but does not start, and passes the same callback and context for both callback slots.
std::unique_ptr<CHookDrv> OpenMsr(const Daemon& d, Seen& seen) {
    auto hook = std::make_unique<CHookDrv>(std::make_unique<hook::InputClient>(d.Socket()));
    const DevInf entry = MsrEntry();
    EXPECT_NE(hook->Open(DEV_CLASS_MSR, &entry, TimeInf{50, 20}, 0, OnSwipe, &seen, OnSwipe, &seen),
              0);
    return hook;
}

Script Swipe(uint64_t t, const std::string& text) {
    Script s(t);
    s.Key(KEY_F11).Key(KEY_F12).Text(text).Key(KEY_ENTER);
    return s;
}

// 7000 s on the test clock.
constexpr uint64_t kT0 = 7000000000;

TEST(HookDaemon, StartedHookGetsOneRecordPerSwipeAndTypingPasses) {
    Daemon d;
    Seen seen;
    auto hook = OpenMsr(d, seen);
    ASSERT_NE(hook->Start(), 0);
    const Script swipe = Swipe(kT0, "%B41^A^25?;41=25?");
    d.Write(swipe, 7);  // a burst that arrives in pieces
    const Script typing = Script(swipe.Now() + 500000).Gap(200000).Text("ok");
    d.Write(typing);
    // Write leaves the clock alone, so the swipe is framed by its own foot and the typing by its
    // own times.
    ASSERT_EQ(seen.Wait(1), 1u);
    EXPECT_EQ(seen.swipes[0], (std::array<std::string, 3>{"%B41^A^25?", ";41=25?", ""}));
    EXPECT_EQ(d.Typed().WaitTyped(4), typing.Events());
}

TEST(HookDaemon, OpenHookThatIsNotStartedSwallowsTheBurst) {
    Daemon d;
    Seen seen;
    auto hook = OpenMsr(d, seen);
    const Script swipe = Swipe(kT0, "%B1?");
    d.Write(swipe);
    const Script marker = Script(swipe.Now() + 500000).Text("z");
    d.Write(marker);
    // The marker is typed once the burst before it was decided: swallowed, not typed.
    EXPECT_EQ(d.Typed().WaitTyped(2), marker.Events());
    // Started only now, the later swipe must be the first record the callback sees.
    ASSERT_NE(hook->Start(), 0);
    d.Write(Swipe(marker.Now() + 500000, "%B2?"));
    ASSERT_EQ(seen.Wait(1), 1u);
    EXPECT_EQ(seen.swipes[0][0], "%B2?") << "the swallowed swipe never came";
}

TEST(HookDaemon, BurstCutOffByThePauseComesAsAReadError) {
    Daemon d;
    Seen seen;
    auto hook = OpenMsr(d, seen);
    ASSERT_NE(hook->Start(), 0);
    const Script cut = Script(kT0).Key(KEY_F11).Key(KEY_F12).Text("%B4");
    d.Write(cut);
    // A second past the last event is beyond both gaps, so the expiry on this wake cuts the burst.
    d.Advance(cut.Now() + 1000000);
    ASSERT_EQ(seen.Wait(1), 1u);
    EXPECT_EQ(seen.swipes[0], (std::array<std::string, 3>{}));
    // A cut burst arrives with every track empty and track 1's length set to
    // MsrFailedLen(kCutOffCode).
    EXPECT_EQ(seen.failed, (std::vector<int32_t>{MsrFailedLen(kCutOffCode)}));
    const Script marker = Script(cut.Now() + 2000000).Text("z");
    d.Write(marker);
    EXPECT_EQ(d.Typed().WaitTyped(2), marker.Events()) << "nothing of the cut burst is typed";
}

TEST(HookDaemon, HooksCountAndKeylockPositions) {
    Daemon d;
    Seen msrSeen, keySeen;
    auto msr = OpenMsr(d, msrSeen);
    ASSERT_NE(msr->Start(), 0);
    EXPECT_EQ(msr->GetHookCnt(), 1u);
    CHookDrv keylock(std::make_unique<hook::InputClient>(d.Socket()));
    const DevInf entry = KeylockEntry();
    ASSERT_NE(keylock.Open(DEV_CLASS_KEYLOCK, &entry, TimeInf{50, 20}, 0, OnKey, &keySeen, nullptr,
                           nullptr),
              0);
    // No keylock burst has come yet; the daemon's empty keyChars_ gives PositionCode -1.
    EXPECT_EQ(keylock.GetKeyPosition(), -1);
    // The count covers every opened connection on the daemon, whatever its class.
    EXPECT_EQ(msr->GetHookCnt(), 2u);
    ASSERT_NE(keylock.Start(), 0);
    // A hook of the same keylock whose key sequence names the position typed as 3 code 1.
    Seen mappedSeen;
    CHookDrv mapped(std::make_unique<hook::InputClient>(d.Socket()));
    const uint8_t sequence[] = {3, 2, 1};
    mapped.SetKeySequence(sequence, sizeof sequence);
    ASSERT_NE(mapped.Open(DEV_CLASS_KEYLOCK, &entry, TimeInf{50, 20}, 0, OnKey, &mappedSeen,
                          nullptr, nullptr),
              0);
    ASSERT_NE(mapped.Start(), 0);

    // The keylock burst is "3". Plain, that gives 3; through sequence {3, 2, 1} it gives the third
    // byte, 1.
    const Script key = Script(kT0).Key(KEY_F10).Text("3").Key(KEY_ENTER);
    d.Write(key);
    d.Write(Swipe(key.Now() + 500000, "%B9?"));
    ASSERT_EQ(keySeen.Wait(1), 1u);
    EXPECT_EQ(keySeen.keys[0], 3);
    EXPECT_EQ(keylock.GetKeyPosition(), 3);
    ASSERT_EQ(mappedSeen.Wait(1), 1u);
    EXPECT_EQ(mappedSeen.keys[0], 1);
    EXPECT_EQ(mapped.GetKeyPosition(), 1);
    // Closing one hook of the keylock entry leaves the other serving it.
    ASSERT_NE(mapped.Close(), 0);
    ASSERT_EQ(msrSeen.Wait(1), 1u);
    EXPECT_EQ(msrSeen.swipes[0][0], "%B9?") << "each burst goes to its own entry's hooks";
    // The MSR swipe reached neither keylock hook.
    EXPECT_EQ(keySeen.keys.size(), 1u);

    ASSERT_NE(keylock.Close(), 0);
    EXPECT_EQ(msr->GetHookCnt(), 1u);
}

TEST(HookDaemon, PositionCodes) {
    const std::string none, sequence{3, 2, 1};
    struct Case {
        std::string chars, sequence;
        int32_t code;
    } const cases[] = {
        {"2", none, 2},        {"12", none, 12},   {"2", sequence, 2},        {"1", sequence, 3},
        {"3", sequence, 1},    {"4", sequence, 4}, {"0", sequence, 0},        {"A", none, 'A'},
        {"1A", sequence, '1'}, {"", sequence, -1}, {"1234567890", none, '1'},
    };
    // A sequence only remaps digit strings within its length; "1A" falls to its first byte, and
    // "4" beyond the sequence stays 4.
    for (const Case& c : cases)
        EXPECT_EQ(PositionCode(c.chars, c.sequence), c.code) << "'" << c.chars << "'";
}

TEST(HookDaemon, AnotherHookOfTheSameEntryDoesNotCutASwipeUnderWay) {
    Daemon d;
    Seen seen, other;
    auto hook = OpenMsr(d, seen);
    ASSERT_NE(hook->Start(), 0);
    const Script first = Script(kT0).Key(KEY_F11).Key(KEY_F12).Text("%B7");
    d.Write(first);
    // Same entry as the first hook, so Rebuild keeps the framer and the half-read swipe goes on.
    auto second = OpenMsr(d, other);  // the guard opening its hook mid-swipe
    d.Write(Script(first.Now()).Text("?").Key(KEY_ENTER));
    ASSERT_EQ(seen.Wait(1), 1u);
    EXPECT_EQ(seen.swipes[0][0], "%B7?");
    EXPECT_TRUE(seen.failed.empty());
}

TEST(HookDaemon, RefusedAndUnreachable) {
    Daemon d;
    Seen seen;
    DevInf bad{};
    bad.CommHead[0] = 40;  // more keys than the table holds
    CHookDrv hook(std::make_unique<hook::InputClient>(d.Socket()));
    EXPECT_EQ(hook.Open(DEV_CLASS_MSR, &bad, TimeInf{}, 0, OnSwipe, &seen, nullptr, nullptr), 0);
    // The entry fails ParseDevInf on the daemon.
    EXPECT_EQ(hook.GetErr(), hook::kErrRefused);

    // Nothing listens at this path, so the open fails while connecting.
    CHookDrv nowhere(std::make_unique<hook::InputClient>(d.Socket() + ".none"));
    const DevInf entry = MsrEntry();
    EXPECT_EQ(nowhere.Open(DEV_CLASS_MSR, &entry, TimeInf{}, 0, OnSwipe, &seen, nullptr, nullptr),
              0);
    EXPECT_EQ(nowhere.GetErr(), hook::kErrConnect);
}

TEST(HookDaemon, HookDestroyedInsideItsCallback) {
    Daemon d;
    Seen seen;
    std::unique_ptr<CHookDrv> hook = OpenMsr(d, seen);
    // The callback destroys the very hook that is delivering it.
    seen.also = [&] { hook.reset(); };
    ASSERT_NE(hook->Start(), 0);
    const Script swipe = Swipe(kT0, "%B1?");
    d.Write(swipe);
    ASSERT_EQ(seen.Wait(1), 1u);
    Seen other;
    auto next = OpenMsr(d, other);
    // Only opened connections are counted, so 1 means the destroyed hook's connection was closed
    // and dropped by the daemon.
    EXPECT_EQ(next->GetHookCnt(), 1u) << "the destroyed hook's connection is gone";
}

}  // namespace
}  // namespace wedge::hookd
