// The hook's contract on the simulated hub: when callbacks come and when they never come,
// what a record holds and for how long, the hook count across processes, faults, and the
// hub's control socket.
#include "wedge/hook/hook.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/section/section.h"
#include "wedge/hook/backend.h"
#include "wedge/hook/sim_hub.h"
#include "wedge/hook/wire.h"

namespace wedge::hook {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;

// What a hook's callbacks saw.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    std::vector<std::vector<std::string>> swipes;  // cb1 records, fields as text
    std::vector<std::vector<int32_t>> errors;      // cb2 records, the lengths
    std::vector<int32_t> keys;
    std::function<void(void* record)> also;  // runs inside the callback

    bool WaitCalls(int n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, kWait, [&] { return calls >= n; });
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    void Done() {
        std::lock_guard<std::mutex> lock(mu);
        ++calls;
        cv.notify_all();
    }
};

void OnSwipe(void* ctx, void* record) {
    auto* seen = static_cast<Seen*>(ctx);
    auto* r = static_cast<MsrRecord*>(record);
    std::vector<std::string> fields;
    for (int i = 0; i < kMsrFields; ++i)
        fields.emplace_back(reinterpret_cast<const char*>(r->data[i]),
                            r->len[i] > 0 ? r->len[i] : 0);
    {
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->swipes.push_back(fields);
    }
    if (seen->also) seen->also(record);
    seen->Done();
}

void OnError(void* ctx, void* record) {
    auto* seen = static_cast<Seen*>(ctx);
    auto* r = static_cast<MsrRecord*>(record);
    {
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->errors.emplace_back(r->len, r->len + kMsrFields);
    }
    seen->Done();
}

void OnKey(void* ctx, void* record) {
    auto* seen = static_cast<Seen*>(ctx);
    {
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->keys.push_back(*static_cast<KeyRecord*>(record));
    }
    if (seen->also) seen->also(record);
    seen->Done();
}

DevInf SomeDevInf() {
    DevInf d{};
    d.CommHead[0] = 1;
    d.CommHead[1] = 42;
    d.SpecFoot[0] = 1;
    d.SpecFoot[1] = 28;
    return d;
}

class HookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kavro-hook-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    HubOptions Options() const { return HubOptions{dir_ + "/hooks", false, {}}; }

    int OpenMsr(CHookDrv& hook, Seen& seen) {
        DevInf d = SomeDevInf();
        return hook.Open(DEV_CLASS_MSR, &d, TimeInf{100, 100}, 0, OnSwipe, &seen, OnError, &seen);
    }
    int OpenKeylock(CHookDrv& hook, Seen& seen) {
        DevInf d{};
        return hook.Open(DEV_CLASS_KEYLOCK, &d, TimeInf{100, 100}, 0, OnKey, &seen, nullptr,
                         nullptr);
    }

    std::string dir_;
};

TEST_F(HookTest, NoCallbackAfterStopReturnsOverManyCycles) {
    SimHub hub(Options());
    struct Ctx {
        Seen seen;
        std::atomic<bool> allowed{false};
        std::atomic<int> late{0};
    } ctx;
    ctx.seen.also = [&ctx](void*) {
        if (!ctx.allowed.load()) ctx.late.fetch_add(1);
    };
    {
        CHookDrv hook(hub.CreateBackend());
        ASSERT_NE(OpenMsr(hook, ctx.seen), 0);
        std::atomic<bool> done{false};
        std::thread injector([&] {
            while (!done.load()) hub.InjectSwipe({"%B1?", ";1=2?"});
        });
        for (int cycle = 0; cycle < 1000; ++cycle) {
            const int before = ctx.seen.Calls();
            ctx.allowed.store(true);
            ASSERT_NE(hook.Start(), 0);
            ASSERT_TRUE(ctx.seen.WaitCalls(before + 1)) << "cycle " << cycle;
            ASSERT_NE(hook.Stop(), 0);
            ctx.allowed.store(false);
        }
        done.store(true);
        injector.join();
    }
    EXPECT_EQ(ctx.late.load(), 0);
    EXPECT_GE(ctx.seen.Calls(), 1000);
}

// Calls a callback makes on its own hook return, and the hook behaves as they said.
TEST_F(HookTest, CallsFromInsideTheCallbackReturn) {
    SimHub hub(Options());
    struct Case {
        const char* name;
        std::function<void(CHookDrv*&)> inside;
        int deliveredNext;  // hooks that take the swipe after the one that ran these calls
    };
    const std::vector<Case> cases = {
        {"Stop", [](CHookDrv*& h) { EXPECT_NE(h->Stop(), 0); }, 0},
        {"Stop then Start",
         [](CHookDrv*& h) {
             EXPECT_NE(h->Stop(), 0);
             EXPECT_NE(h->Start(), 0);
         },
         1},
        {"Start again", [](CHookDrv*& h) { EXPECT_NE(h->Start(), 0); }, 1},
        {"Close", [](CHookDrv*& h) { EXPECT_NE(h->Close(), 0); }, 0},
        {"destroy",
         [](CHookDrv*& h) {
             delete h;
             h = nullptr;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        CHookDrv* hook = new CHookDrv(hub.CreateBackend());
        bool once = false;
        seen.also = [&](void*) {
            if (!once) c.inside(hook);
            once = true;
        };
        ASSERT_NE(OpenMsr(*hook, seen), 0);
        ASSERT_NE(hook->Start(), 0);
        InjectResult first = hub.InjectSwipe({"%A?"});
        ASSERT_TRUE(first.completed) << "the hub's thread waits for itself";
        EXPECT_EQ(first.delivered, 1);
        InjectResult next = hub.InjectSwipe({"%B?"});
        EXPECT_TRUE(next.completed);
        EXPECT_EQ(next.delivered, c.deliveredNext);
        delete hook;
    }
}

TEST_F(HookTest, RecordIsPoisonedOnceTheCallbackReturns) {
    SimHub hub(Options());
    Seen seen;
    MsrRecord* kept = nullptr;
    const uint8_t* keptData = nullptr;
    seen.also = [&](void* record) {
        kept = static_cast<MsrRecord*>(record);
        keptData = kept->data[1];
    };
    CHookDrv hook(hub.CreateBackend());
    ASSERT_NE(OpenMsr(hook, seen), 0);
    ASSERT_NE(hook.Start(), 0);
    ASSERT_EQ(hub.InjectSwipe({"%B4111^X^25?", ";4111=25?"}).delivered, 1);
    ASSERT_EQ(seen.swipes.size(), 1u);
    EXPECT_EQ(seen.swipes[0][0], "%B4111^X^25?");
    EXPECT_EQ(seen.swipes[0][1], ";4111=25?");
    // The hub's memory, still allocated: what a reader who kept the pointers finds.
    EXPECT_EQ(static_cast<uint32_t>(kept->len[0]), 0xDDDDDDDDu);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(keptData[i], 0xDD) << i;
}

TEST_F(HookTest, HookCountSpansProcessesAndHealsWhenOneIsKilled) {
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // The child forks from a single-threaded parent: its hub's threads are its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SimHub hub(Options());
        Seen seen;
        CHookDrv a(hub.CreateBackend()), b(hub.CreateBackend());
        if (OpenMsr(a, seen) == 0 || OpenKeylock(b, seen) == 0) ::_exit(1);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        (void)::read(hold[0], &c, 1);  // until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    SimHub hub(Options());
    Seen seen;
    CHookDrv hook(hub.CreateBackend());
    ASSERT_NE(OpenMsr(hook, seen), 0);
    char c = 0;
    ASSERT_EQ(plat::WaitFd(ready[0], POLLIN, -1, plat::SteadyNowMs() + 10000),
              plat::WaitResult::kReady);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(hook.GetHookCnt(), 3u);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(hook.GetHookCnt(), 1u);
    hub.SetExtraHookCount(2);
    EXPECT_EQ(hook.GetHookCnt(), 3u);
    ::close(ready[0]);
    ::close(hold[1]);
}

TEST_F(HookTest, KeyPositionIsTheLastCodeAndFailedTracksKeepTheirCode) {
    SimHub hub(Options());
    Seen keys, msr;
    CHookDrv keylock(hub.CreateBackend()), reader(hub.CreateBackend());
    ASSERT_NE(OpenKeylock(keylock, keys), 0);
    ASSERT_NE(OpenMsr(reader, msr), 0);
    EXPECT_EQ(keylock.GetKeyPosition(), -1);
    ASSERT_NE(keylock.Start(), 0);
    ASSERT_NE(reader.Start(), 0);

    InjectResult r = hub.InjectKey(3);
    EXPECT_EQ(r.delivered, 1) << "keys go to keylock hooks only";
    EXPECT_EQ(r.dropped, 0);
    hub.InjectKey(1);
    EXPECT_EQ(keylock.GetKeyPosition(), 1);
    EXPECT_EQ(keys.keys, (std::vector<int32_t>{3, 1}));

    r = hub.InjectError({202, 0, 17});
    EXPECT_EQ(r.delivered, 1) << "swipes go to MSR hooks only";
    ASSERT_EQ(msr.errors.size(), 1u);
    EXPECT_LT(msr.errors[0][0], 0);
    EXPECT_EQ(msr.errors[0][0] & 0xFF, 202);
    EXPECT_EQ(msr.errors[0][1], 0);
    EXPECT_EQ(MsrFailedCode(msr.errors[0][2]), 17);
    EXPECT_TRUE(msr.swipes.empty()) << "a read error comes through cb2 only";
}

TEST_F(HookTest, OpenHookThatIsNotStartedDropsInput) {
    SimHub hub(Options());
    Seen seen;
    CHookDrv hook(hub.CreateBackend());
    EXPECT_EQ(hub.InjectSwipe({"%A?"}).dropped, 0) << "no hook yet";
    ASSERT_NE(OpenMsr(hook, seen), 0);
    InjectResult r = hub.InjectSwipe({"%A?"});
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.dropped, 1);
    EXPECT_EQ(r.delivered, 0);
    ASSERT_NE(hook.Start(), 0);
    ASSERT_NE(hook.Stop(), 0);
    EXPECT_NE(hook.Stop(), 0) << "Stop twice";
    EXPECT_EQ(hub.InjectSwipe({"%A?"}).dropped, 1);
    EXPECT_EQ(seen.Calls(), 0);
}

TEST_F(HookTest, EachCallFailsOnRequestAndIsLogged) {
    SimHub hub(Options());
    struct Case {
        HubCall call;
        std::function<int(CHookDrv&)> run;
    };
    Seen seen;
    const std::vector<Case> cases = {
        {HubCall::kOpen, [&](CHookDrv& h) { return OpenMsr(h, seen); }},
        {HubCall::kStart, [](CHookDrv& h) { return h.Start(); }},
        {HubCall::kStop, [](CHookDrv& h) { return h.Stop(); }},
        {HubCall::kClose, [](CHookDrv& h) { return h.Close(); }},
        {HubCall::kClearBuf, [](CHookDrv& h) { return h.ClearBuf(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        CHookDrv hook(hub.CreateBackend());
        if (c.call != HubCall::kOpen) {
            ASSERT_NE(OpenMsr(hook, seen), 0);
        }
        hub.SetFault(c.call, true);
        EXPECT_EQ(c.run(hook), 0);
        EXPECT_EQ(hook.GetErr(), kErrInjected);
        hub.SetFault(c.call, false);
        EXPECT_NE(c.run(hook), 0);
    }
    // A failed Close still ends the hook with its object.
    EXPECT_EQ(hub.HookCount(), 0u);

    hub.SetFault(HubCall::kCreate, true);
    CHookDrv none(hub.CreateBackend());
    EXPECT_EQ(OpenMsr(none, seen), 0);
    EXPECT_EQ(none.GetErr(), kErrNoBackend);

    HubLog log = hub.Log();
    EXPECT_EQ(log.creates, 6);
    EXPECT_EQ(log.opens, 6);
    EXPECT_EQ(log.starts, 2);
    EXPECT_EQ(log.stops, 2);
    EXPECT_EQ(log.closes, 2);
    EXPECT_EQ(log.clearBufs, 2);
}

TEST_F(HookTest, OpenKeepsItsArgumentsAndRefusesBadOnes) {
    SimHub hub(Options());
    Seen seen;
    CHookDrv hook(hub.CreateBackend());
    DevInf d = SomeDevInf();
    EXPECT_EQ(hook.Open(2, &d, TimeInf{}, 0, OnSwipe, &seen, nullptr, nullptr), 0);
    EXPECT_EQ(hook.GetErr(), kErrBadArgument);
    EXPECT_EQ(hook.Open(DEV_CLASS_MSR, nullptr, TimeInf{}, 0, OnSwipe, &seen, nullptr, nullptr), 0);
    EXPECT_EQ(hook.Open(DEV_CLASS_MSR, &d, TimeInf{}, 0, nullptr, &seen, nullptr, nullptr), 0);
    EXPECT_EQ(hook.Start(), 0) << "not open";

    ASSERT_NE(hook.Open(DEV_CLASS_MSR, &d, TimeInf{40, 7}, 0x5A, OnSwipe, &seen, nullptr, nullptr),
              0);
    d.CommHead[1] = 0;  // the hook keeps its own copy
    EXPECT_EQ(hook.Open(DEV_CLASS_MSR, &d, TimeInf{}, 0, OnSwipe, &seen, nullptr, nullptr), 0)
        << "open twice";
    HubLog log = hub.Log();
    ASSERT_EQ(log.devInfs.size(), 5u);
    const DevInf given = SomeDevInf();
    EXPECT_EQ(std::memcmp(&log.devInfs[3], &given, sizeof(DevInf)), 0);
    EXPECT_EQ(log.timeInfs[3].TimeCharToChar, 40u);
    EXPECT_EQ(log.timeInfs[3].TimeCharToCharByMSR, 7u);
    EXPECT_EQ(log.devInfos[3], 0x5Au);

    // A swipe with an error but no cb2 reaches nobody.
    ASSERT_NE(hook.Start(), 0);
    EXPECT_EQ(hub.InjectError({9}).dropped, 1);
    EXPECT_EQ(seen.Calls(), 0);
}

// Raw packet to a control socket; the reply's ok byte, or -1 without a reply.
int RawExchange(const std::string& path, const std::string& packet) {
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (::send(fd.Get(), packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size()))
        return -1;
    if (plat::WaitFd(fd.Get(), POLLIN, -1, plat::SteadyNowMs() + 10000) != plat::WaitResult::kReady)
        return -1;
    char reply[9];
    return ::recv(fd.Get(), reply, sizeof reply, 0) == 9 ? reply[0] : -1;
}

TEST_F(HookTest, ControlSocketInjectsIntoTheHubAndRefusesMalformedRequests) {
    SimHub hub(HubOptions{dir_ + "/hooks", true, dir_ + "/hub.sock"});
    ASSERT_EQ(hub.ControlSocketPath(), dir_ + "/hub.sock");
    Seen msr, keys;
    CHookDrv reader(hub.CreateBackend()), keylock(hub.CreateBackend());
    ASSERT_NE(OpenMsr(reader, msr), 0);
    ASSERT_NE(OpenKeylock(keylock, keys), 0);
    ASSERT_NE(reader.Start(), 0);
    ASSERT_NE(keylock.Start(), 0);

    SimRecord swipe;
    swipe.data[0] = "%B1^A^2?";
    swipe.data[1] = std::string("\0;9?", 4);
    swipe.failCode[2] = 202;
    InjectResult r = hub_client::Inject(hub.ControlSocketPath(), swipe);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.delivered, 1);
    ASSERT_EQ(msr.errors.size(), 1u);
    EXPECT_EQ(msr.errors[0][0], 8);
    EXPECT_EQ(msr.errors[0][1], 4);
    EXPECT_EQ(msr.errors[0][2], MsrFailedLen(202));
    swipe.failCode[2] = 0;
    EXPECT_EQ(hub_client::Inject(hub.ControlSocketPath(), swipe).delivered, 1);
    ASSERT_EQ(msr.swipes.size(), 1u);
    EXPECT_EQ(msr.swipes[0][1], std::string("\0;9?", 4));
    EXPECT_EQ(hub_client::InjectKey(hub.ControlSocketPath(), 2).delivered, 1);
    EXPECT_EQ(keylock.GetKeyPosition(), 2);

    auto lens = [](std::vector<int32_t> l, const std::string& bytes) {
        std::string p = "S";
        l.resize(kMsrFields);
        for (int32_t v : l) PutI32(&p, v);
        return p + bytes;
    };
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"unknown op", "X"},
        {"short key", "K12"},
        {"lengths cut", "S1234"},
        {"more bytes than lengths", lens({2}, "abc")},
        {"fewer bytes than lengths", lens({4}, "abc")},
        {"negative length not a code", lens({-300}, "")},
        {"failed code 0", lens({static_cast<int32_t>(0xFFFFFF00u)}, "")},
        {"field too long", lens({5000}, std::string(5000, 'x'))},
    };
    for (const auto& [name, packet] : bad)
        EXPECT_EQ(RawExchange(hub.ControlSocketPath(), packet), 0) << name;
    EXPECT_EQ(msr.Calls(), 2);
    EXPECT_EQ(keys.Calls(), 1);
}

// KAVRO_HOOK=sim puts a hook on the process's hub, which another process finds by its
// control socket in the user's IPC folder.
TEST_F(HookTest, EnvironmentChoosesTheProcessHubAndItsSocketIsFound) {
    const std::string prefix = "kavro-hook-test-" + std::to_string(::getpid());
    ::setenv("KAVRO_IPC_PREFIX", prefix.c_str(), 1);
    ::setenv(kBackendEnv, kBackendSim, 1);
    Seen seen;
    {
        CHookDrv hook;
        ASSERT_NE(OpenMsr(hook, seen), 0);
        ASSERT_NE(hook.Start(), 0);
        const std::string mine = std::to_string(::getpid()) + ".sock";
        std::string found;
        for (const std::string& path : hub_client::Sockets())
            if (path.size() >= mine.size() &&
                path.compare(path.size() - mine.size(), mine.size(), mine) == 0)
                found = path;
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(hub_client::Inject(found, SimRecord{{"%B5?"}, {}}).delivered, 1);
        EXPECT_EQ(hook.GetHookCnt(), 1u);
    }
    EXPECT_EQ(seen.swipes.size(), 1u);
    ::unsetenv(kBackendEnv);
    plat::RemoveIpcFiles(prefix);
    ::unsetenv("KAVRO_IPC_PREFIX");
}

TEST(HookWire, OpenCarriesTheKeySequenceAndRefusesBadLengths) {
    OpenArgs args;
    args.devClass = DEV_CLASS_KEYLOCK;
    args.devInf.CommHead[0] = 7;
    args.timeInf = TimeInf{50, 20};
    args.keySequence = std::string{3, 1, 2};
    const std::string wire = EncodeOpen(args);
    const auto* p = reinterpret_cast<const uint8_t*>(wire.data());
    OpenArgs back;
    ASSERT_TRUE(DecodeOpen(p, wire.size(), &back));
    EXPECT_EQ(back.keySequence, args.keySequence);
    EXPECT_EQ(back.devInf.CommHead[0], 7);
    EXPECT_EQ(back.timeInf.TimeCharToCharByMSR, 20u);

    args.keySequence.clear();
    const std::string plain = EncodeOpen(args);
    ASSERT_EQ(plain.size(), kWireOpenSize);
    ASSERT_TRUE(DecodeOpen(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &back));
    EXPECT_TRUE(back.keySequence.empty());

    const std::string bad[] = {
        plain + std::string(1, '\0'),                        // a length of 0
        plain + std::string(1, '\x09') + std::string(9, 1),  // longer than 8
        plain + std::string(1, '\x03') + std::string(2, 1),  // fewer bytes than said
        wire + "x",                                          // more bytes than said
        plain.substr(0, plain.size() - 1),                   // short
    };
    for (const std::string& b : bad)
        EXPECT_FALSE(DecodeOpen(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &back))
            << b.size();
}

}  // namespace
}  // namespace wedge::hook
