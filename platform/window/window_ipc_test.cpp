// Windows across processes: a window_peer process (peer_protocol.h) and raw datagrams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/section/own_prefix.h"
#include "platform/section/section.h"
#include "platform/window/peer_protocol.h"
#include "platform/window/transport.h"

// posix_spawn and execve pass this test's environment to the peer through it.
extern char** environ;

namespace {

// Runs at static initialization, before any test, so every window title and registered message of
// this process uses a prefix tied to its pid.
const bool g_prefix = [] {
    plat::UseOwnIpcPrefix("kwi-" + std::to_string(getpid()));
    return true;
}();

// An upper bound for waits that are expected to end far sooner.
constexpr DWORD kLongMs = 60000;
// The peer gets this name in its argv. The test later registers it in upper case, which maps to
// the same number since ASCII case is ignored.
constexpr const char* kMessageName = "Kavro.Peer.Message";

// KAVRO_TEST_BIN wins when it is set and non-empty; otherwise the peer is looked up next to this
// executable. If readlink fails, `dir` is empty, rfind gives npos, npos + 1 wraps to 0, and the
// result is just "window_peer".
std::string PeerPath() {
    const char* bin = std::getenv("KAVRO_TEST_BIN");
    if (bin && *bin) return std::string(bin) + "/bin/window_peer";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    return dir.substr(0, dir.rfind('/') + 1) + "window_peer";
}

// This process's window and one running peer.
class PeerTest : public ::testing::Test {
  protected:
    // The window exists before the peer starts, so its handle can go on the peer's command line as
    // decimal text. The three peer numbers are allowed because they arrive from another process.
    void SetUp() override {
        self_ = CreateHiddenWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            switch (m) {
                case kPeerReady:
                    peerHwnd_ = static_cast<HWND>(w);
                    peerPidReported_ = static_cast<pid_t>(l);
                    return 0;
                case kPeerForwarded:
                    forwarded_.push_back(l);
                    return 0;
                case kPeerCalledBack:
                    return onCalledBack_ ? onCalledBack_(l) : 0;
                default:
                    return 0;
            }
        });
        ASSERT_NE(self_, 0u);
        for (UINT m : {kPeerReady, kPeerForwarded, kPeerCalledBack})
            ASSERT_TRUE(ChangeWindowMessageFilterEx(self_, m, MSGFLT_ALLOW));
        title_ = "Kavro Peer " + std::to_string(getpid()) + "." + std::to_string(++runs_);
        std::string path = PeerPath(), report = std::to_string(self_);
        char* argv[] = {path.data(), title_.data(), const_cast<char*>(kMessageName), report.data(),
                        nullptr};
        ASSERT_NO_FATAL_FAILURE(Launch(path, argv));
        // Only SquattedPeerTest's Launch skips, when it is not run as root.
        if (IsSkipped()) return;
        // The pump dispatches kPeerReady to `self_`'s procedure, which records the peer's window
        // and the pid it reports.
        ASSERT_TRUE(PumpUntil([this] { return peerHwnd_ != 0; }, kLongMs));
        // The pid the peer reports must be the child that was spawned.
        ASSERT_EQ(peerPidReported_, pid_);
    }
    // Virtual so SquattedPeerTest can start the peer itself.
    virtual void Launch(const std::string& path, char** argv) {
        ASSERT_EQ(posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0) << path;
    }
    void TearDown() override {
        // `pid_` is positive only while the peer is not yet reaped. Tests that reaped it leave -1
        // here, so no second kill or wait happens.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
        DestroyWindow(self_);
    }
    int Reap() {
        int st = 0;
        // The wait status is returned so tests can check how the peer ended.
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return st;
    }
    // After the peer ended, nothing of it is reachable.
    void ExpectPeerGone() {
        EXPECT_FALSE(IsWindow(peerHwnd_));
        EXPECT_EQ(GetWindowProcessId(peerHwnd_), 0u);
        EXPECT_EQ(FindWindow(title_.c_str()), 0u);
        EXPECT_FALSE(PostMessage(peerHwnd_, kPeerEcho, 0, 0));
        LRESULT r = -1;
        EXPECT_EQ(SendMessageEx(peerHwnd_, kPeerEcho, 1, 2, &r), SendStatus::NotDelivered);
        EXPECT_EQ(r, 0);
    }

    // `runs_` makes each test's title unique within this process.
    static inline int runs_ = 0;
    HWND self_ = 0;
    std::string title_;
    pid_t pid_ = -1;
    HWND peerHwnd_ = 0;
    pid_t peerPidReported_ = 0;
    std::vector<LPARAM> forwarded_;
    std::function<LRESULT(LPARAM)> onCalledBack_;
};

TEST_F(PeerTest, PostAndSendReachThePeerFoundByName) {
    EXPECT_EQ(FindWindow(title_.c_str()), peerHwnd_);
    EXPECT_TRUE(IsWindow(peerHwnd_));
    EXPECT_EQ(GetWindowProcessId(peerHwnd_), static_cast<DWORD>(pid_));
    EXPECT_EQ(GetWindowThreadId(peerHwnd_), 0u);  // not a thread of this process

    LRESULT r = 0;
    // Echo answers wParam + lParam: 40 + 2 gives 42.
    EXPECT_EQ(SendMessageEx(peerHwnd_, kPeerEcho, 40, 2, &r), SendStatus::Delivered);
    EXPECT_EQ(r, 42);

    // Each forward carries this window's handle, so the peer can post the value back here.
    for (LPARAM v : {7, 8, 9}) ASSERT_TRUE(PostMessage(peerHwnd_, kPeerForward, self_, v));
    ASSERT_TRUE(PumpUntil([this] { return forwarded_.size() == 3; }, kLongMs));
    EXPECT_EQ(forwarded_, (std::vector<LPARAM>{7, 8, 9}));

    // The peer sends back while this thread waits for its answer.
    onCalledBack_ = [](LPARAM l) -> LRESULT { return l * 2; };
    // The peer's send back to this thread is dispatched while this send waits. The callback
    // answers 2 × 50 = 100, and the peer's answer to this send must be 101.
    EXPECT_EQ(SendMessage(peerHwnd_, kPeerCallBack, self_, 50), 101);

    // Many posts in a row: none lost while the peer's socket queue is short.
    forwarded_.clear();
    // The 200 values must arrive complete and in order.
    for (LPARAM v = 0; v < 200; ++v) ASSERT_TRUE(PostMessage(peerHwnd_, kPeerForward, self_, v));
    ASSERT_TRUE(PumpUntil([this] { return forwarded_.size() == 200; }, kLongMs));
    for (LPARAM v = 0; v < 200; ++v) EXPECT_EQ(forwarded_[static_cast<size_t>(v)], v);
}

TEST_F(PeerTest, RegisteredMessageHasTheSameNumberInBothProcesses) {
    // Upper case here, mixed case in kMessageName: both must give the same number.
    UINT ours = RegisterWindowMessage("KAVRO.PEER.MESSAGE");
    ASSERT_NE(ours, 0u);
    EXPECT_EQ(SendMessage(peerHwnd_, kPeerQueryRegistered, 0, 0), static_cast<LRESULT>(ours));
    // The registered number is taken from other processes by default, so this send reaches the
    // peer's handler for it.
    EXPECT_EQ(SendMessage(peerHwnd_, ours, 0, 0), kPeerRegisteredAnswer);
}

TEST_F(PeerTest, PeerKilledWhileASendWaitsEndsTheSend) {
    // The peer is inside its handler for our send when it dies.
    onCalledBack_ = [this](LPARAM) -> LRESULT {
        kill(pid_, SIGKILL);
        return 0;
    };
    LRESULT r = -1;
    EXPECT_EQ(SendMessageEx(peerHwnd_, kPeerCallBack, self_, 0, &r), SendStatus::NotDelivered);
    // `r` is reset to 0 even though the send failed.
    EXPECT_EQ(r, 0);
    // Reaped first, so no zombie of the peer remains while the checks run.
    Reap();
    ExpectPeerGone();
}

TEST_F(PeerTest, PeerThatClosedIsGone) {
    ASSERT_TRUE(PostMessage(peerHwnd_, WM_CLOSE, 0, 0));
    int st = Reap();
    // The peer must exit on its own with status 0 after the close message.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ExpectPeerGone();
}

TEST_F(PeerTest, TimedOutSendLeavesNoStaleReply) {
    // The manual clock moves only by Advance, so the sender's 1000 ms deadline passes exactly when
    // the handler advances it.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    SendStatus status = SendStatus::Delivered;
    LRESULT r = -1;
    // A second thread sends; the peer calls back to this thread's window, whose handler
    // lets the time run out and answers only once the sender gave up.
    std::thread sender(
        [&] { status = SendMessageEx(peerHwnd_, kPeerCallBack, self_, 0, &r, 1000); });
    bool gaveUp = false;
    // The join makes the sender return TimedOut before the handler answers 500, so the peer's
    // answer to the abandoned send arrives after its waiter is gone.
    onCalledBack_ = [&](LPARAM) -> LRESULT {
        clock.Advance(1000);
        sender.join();
        gaveUp = true;
        return 500;
    };
    ASSERT_TRUE(PumpUntil([&] { return gaveUp; }, kLongMs));
    EXPECT_EQ(status, SendStatus::TimedOut);
    EXPECT_EQ(r, 0);
    // The late answer (501) must not be taken for the next send's.
    EXPECT_EQ(SendMessageEx(peerHwnd_, kPeerEcho, 1, 2, &r, INFINITE), SendStatus::Delivered);
    EXPECT_EQ(r, 3);
}

// Another user binds the names the peer's endpoint could have (the abstract name of the
// kind other programs could squat, and the path in this user's folder) before the peer
// starts: the peer still gets its own endpoint and is reached.
class SquattedPeerTest : public PeerTest {
  protected:
    // The peer is forked but waits on the `go` pipe; 120 and 121 mark a failed read and a failed
    // execve.
    void Launch(const std::string& path, char** argv) override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        int go[2], report[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        pid_ = fork();  // the peer, started once the names are taken
        if (pid_ == 0) {
            char c;
            if (read(go[0], &c, 1) != 1) _exit(120);
            execve(path.c_str(), argv, environ);
            _exit(121);
        }
        ASSERT_GT(pid_, 0);
        // The abstract name has a leading zero byte in `sun_path`, left by zero-initialization,
        // and its length counts only the bytes used.
        std::string name = plat::IpcPrefix() + "/p/" + std::to_string(pid_);
        sockaddr_un abstractAddr{};
        abstractAddr.sun_family = AF_UNIX;
        std::memcpy(abstractAddr.sun_path + 1, name.data(), name.size());
        const auto abstractLen =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        sockaddr_un pathAddr;
        // The peer's real endpoint path in this user's folder, computed before the squatter forks.
        const socklen_t pathLen =
            plat::win::EndpointAddress(static_cast<uint32_t>(pid_), &pathAddr);
        squatter_ = fork();
        if (squatter_ == 0) {
            // The squatter switches to another user and group before binding; failing that, it
            // exits with 2.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            int a = socket(AF_UNIX, SOCK_DGRAM, 0), b = socket(AF_UNIX, SOCK_DGRAM, 0);
            // An upper-case letter reports a successful bind, a lower-case one a failure, one
            // letter per name.
            char took[2] = {
                bind(a, reinterpret_cast<sockaddr*>(&abstractAddr), abstractLen) == 0 ? 'A' : 'a',
                bind(b, reinterpret_cast<sockaddr*>(&pathAddr), pathLen) == 0 ? 'P' : 'p'};
            if (write(report[1], took, 2) != 2) _exit(3);
            pause();
            _exit(0);
        }
        ASSERT_GT(squatter_, 0);
        char took[2] = {};
        ASSERT_EQ(read(report[0], took, 2), 2);
        // The path must stay out of another user's reach; the abstract bind result is not checked
        // because the peer must be reached either way.
        EXPECT_EQ(took[1], 'p') << "another user took the endpoint's path";
        // The peer is released only after both binds were tried.
        ASSERT_EQ(write(go[1], "x", 1), 1);
        for (int fd : {go[0], go[1], report[0], report[1]}) close(fd);
    }
    void TearDown() override {
        // The squatter is killed and reaped before the base class ends the peer.
        if (squatter_ > 0) {
            kill(squatter_, SIGKILL);
            waitpid(squatter_, nullptr, 0);
        }
        PeerTest::TearDown();
    }
    pid_t squatter_ = -1;
};

TEST_F(SquattedPeerTest, PeerIsReachedAlthoughAnotherUserTookItsNames) {
    EXPECT_EQ(FindWindow(title_.c_str()), peerHwnd_);
    LRESULT r = 0;
    // The echo 40 + 2 must reach the peer through its real endpoint.
    EXPECT_EQ(SendMessageEx(peerHwnd_, kPeerEcho, 40, 2, &r, kLongMs), SendStatus::Delivered);
    EXPECT_EQ(r, 42);
}

// Datagrams written straight to this process's endpoint.
class RawDatagramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Records wParam for WM_USER and -1 for any other number, so a stray message shows up in
        // `seen_`.
        self_ = CreateHiddenWindow([this](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
            seen_.push_back(m == WM_USER ? static_cast<int>(w) : -1);
            return 0;
        });
        ASSERT_NE(self_, 0u);
        ASSERT_TRUE(ChangeWindowMessageFilterEx(self_, WM_USER, MSGFLT_ALLOW));
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        close(fd_);
        DestroyWindow(self_);
    }
    // Builds a well-formed post to this window with this process's real pid as sender. Each case
    // below changes exactly one part of it.
    plat::win::Wire Post(int tag) const {
        plat::win::Wire w{};
        w.magic = plat::win::kWireMagic;
        w.kind = static_cast<uint32_t>(plat::win::WireKind::Post);
        w.hwnd = self_;
        w.msg = WM_USER;
        w.wParam = static_cast<WPARAM>(tag);
        w.senderPid = static_cast<uint32_t>(getpid());
        return w;
    }
    void Send(int fd, const void* data, size_t len) const {
        sockaddr_un addr;
        socklen_t alen = plat::win::EndpointAddress(static_cast<uint32_t>(getpid()), &addr);
        // The whole length must be accepted by the kernel, including the malformed lengths, so a
        // drop can only come from the receiver.
        ASSERT_EQ(sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&addr), alen),
                  static_cast<ssize_t>(len));
    }
    // A good post after the others: once it arrived, every earlier one was judged.
    void ExpectOnlyMarkerArrives() {
        plat::win::Wire marker = Post(1);
        Send(fd_, &marker, sizeof marker);
        ASSERT_TRUE(PumpUntil([this] { return !seen_.empty(); }, kLongMs));
        EXPECT_EQ(seen_, std::vector<int>{1});
    }

    HWND self_ = 0;
    int fd_ = -1;
    std::vector<int> seen_;
};

TEST_F(RawDatagramTest, MalformedDatagramsAreDropped) {
    struct Case {
        const char* what;
        std::function<void(plat::win::Wire&)> spoil;
        size_t len;
    };
    const size_t size = sizeof(plat::win::Wire);
    // "Long" sends the Wire plus one zero byte from `buf`. "Other sender pid" claims pid 1.
    // "Unknown window" flips bit 0x1000 of the handle.
    const std::vector<Case> cases = {
        {"short", [](plat::win::Wire&) {}, size - 1},
        {"long", [](plat::win::Wire&) {}, size + 1},
        {"bad magic", [](plat::win::Wire& w) { w.magic ^= 1; }, size},
        {"unknown kind", [](plat::win::Wire& w) { w.kind = 99; }, size},
        {"other sender pid", [](plat::win::Wire& w) { w.senderPid = 1; }, size},
        {"unknown window", [](plat::win::Wire& w) { w.hwnd ^= 0x1000; }, size},
    };
    // Every spoiled post carries tag 2, so only the marker's tag 1 may appear.
    for (const Case& c : cases) {
        unsigned char buf[sizeof(plat::win::Wire) + 1] = {};
        plat::win::Wire w = Post(2);
        c.spoil(w);
        std::memcpy(buf, &w, size);
        SCOPED_TRACE(c.what);
        Send(fd_, buf, c.len);
    }
    ExpectOnlyMarkerArrives();
}

TEST_F(RawDatagramTest, AnotherUserCannotReachTheEndpoint) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    plat::win::Wire w = Post(2);
    sockaddr_un addr;
    socklen_t alen = plat::win::EndpointAddress(static_cast<uint32_t>(getpid()), &addr);
    // The child sends as another user with its own pid as sender. Exit 2 means the user switch
    // failed, exit 3 that the folder refused the datagram, and 3 is the expected outcome.
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls here: this process has threads.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        w.senderPid = static_cast<uint32_t>(getpid());
        bool sent = fd >= 0 && sendto(fd, &w, sizeof w, 0, reinterpret_cast<sockaddr*>(&addr),
                                      alen) == static_cast<ssize_t>(sizeof w);
        _exit(sent ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << "the other user's datagram went out";
    ExpectOnlyMarkerArrives();
}

// Numbers a window did not allow from other processes are dropped, the private ones of
// the package (event hand-over, printer power recovery) included; sends of them end as
// not delivered. The same numbers from the own process pass.
TEST_F(PeerTest, OnlyAllowedNumbersComeFromOtherProcesses) {
    std::vector<UINT> got;
    // A second window of this process. The peer sends to it on request (kPeerSendTo, number in
    // lParam) and answers with the status of that inner send.
    HWND w = CreateHiddenWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        got.push_back(m);
        return 0;
    });
    ASSERT_NE(w, 0u);
    const UINT registered = RegisterWindowMessage("Kavro.Filter.Test");
    // WM_USER + 9 stays allowed; WM_USER + 10 is allowed and then withdrawn, so it ends up not
    // taken.
    ASSERT_TRUE(ChangeWindowMessageFilterEx(w, WM_USER + 9, MSGFLT_ALLOW));
    ASSERT_TRUE(ChangeWindowMessageFilterEx(w, WM_USER + 10, MSGFLT_ALLOW));
    ASSERT_TRUE(ChangeWindowMessageFilterEx(w, WM_USER + 10, MSGFLT_DISALLOW));
    struct Case {
        UINT msg;
        bool taken;
    };
    // 0x7FF2 lies just below the default range; 0x7FF3 and 0x7FF6 are its two ends.
    const Case cases[] = {
        {0x7FF2, false},   {0x510, false},        {0x511, false},
        {WM_CLOSE, false}, {WM_USER + 10, false}, {WM_USER + 9, true},
        {0x7FF3, true},    {0x7FF6, true},        {registered, true},
    };
    std::vector<UINT> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        LRESULT r = -1;
        // The outer send to the peer must always be delivered; `r` carries the inner status.
        ASSERT_EQ(SendMessageEx(peerHwnd_, kPeerSendTo, w, c.msg, &r, kLongMs),
                  SendStatus::Delivered);
        EXPECT_EQ(r,
                  static_cast<LRESULT>(c.taken ? SendStatus::Delivered : SendStatus::NotDelivered));
        if (c.taken) expected.push_back(c.msg);
    }
    EXPECT_EQ(got, expected);
    got.clear();
    // Posted from this process, the numbers filtered above pass.
    for (UINT m : {0x7FF2u, 0x511u}) ASSERT_TRUE(PostMessage(w, m, 0, 0));
    PumpMessages();
    EXPECT_EQ(got, (std::vector<UINT>{0x7FF2, 0x511}));
    DestroyWindow(w);
}

// A sender of this user floods a window it may post to: the queue stops at its bound.
TEST_F(RawDatagramTest, FloodOfPostsStopsAtTheQueueBound) {
    plat::win::Wire w = Post(2);
    // That is 12000 posts, of which exactly kMaxPostedMessages (10000) may be queued.
    const size_t flood = kMaxPostedMessages + 2000;
    for (size_t i = 0; i < flood; ++i) ASSERT_NO_FATAL_FAILURE(Send(fd_, &w, sizeof w));
    // A send after them (sends are not held by the posted bound): once it ran, every
    // post before it was judged.
    plat::win::Wire marker = Post(1);
    // A Send kind with seq 1, since sends are not held by the posted bound.
    marker.kind = static_cast<uint32_t>(plat::win::WireKind::Send);
    marker.seq = 1;
    Send(fd_, &marker, sizeof marker);
    // Nothing is dispatched before the marker is queued, so no room is made meanwhile.
    plat::win::ThreadQueue* q = plat::win::CurrentQueueIfAny();
    ASSERT_NE(q, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
    // The sent queue is polled under the hub every 1 ms without dispatching, so the queue keeps
    // its bound until the marker is queued.
    for (;;) {
        {
            plat::UniqueLock lk(plat::g_waitHub);
            if (!q->sent.empty()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PumpMessages();
    // Exactly one marker and exactly 10000 tag-2 posts, with the surplus dropped.
    EXPECT_EQ(std::count(seen_.begin(), seen_.end(), 1), 1);
    EXPECT_EQ(static_cast<size_t>(std::count(seen_.begin(), seen_.end(), 2)), kMaxPostedMessages);
}

// A sender of this user sends many messages and reads its replies only later: the owner
// thread never waits for room in the sender's queue, and no reply is lost.
TEST_F(RawDatagramTest, RepliesToASenderThatReadsLateAreNotLost) {
    // The system's datagram queue length, or 10 when it cannot be read. The child sends 20 more
    // sends than that (at most 500, the size of `got`), so its replies must overflow its own
    // queue: qlen 10 gives n = 30.
    int qlen = 10;
    if (FILE* f = fopen("/proc/sys/net/unix/max_dgram_qlen", "r")) {
        if (fscanf(f, "%d", &qlen) != 1) qlen = 10;
        fclose(f);
    }
    const int n = std::min(qlen + 20, 500);
    sockaddr_un to;
    const socklen_t toLen = plat::win::EndpointAddress(static_cast<uint32_t>(getpid()), &to);
    // The path is built before fork; the child appends its pid digits to form the "p<pid>" name
    // the receiver expects.
    const std::string folder = plat::IpcFolderPath() + "/p";  // the child may not allocate
    const HWND target = self_;
    int ready[2], go[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls here: this process has threads.
        sockaddr_un me{};
        me.sun_family = AF_UNIX;
        size_t len = folder.size();
        std::memcpy(me.sun_path, folder.data(), len);
        char digits[16];
        int k = 0;
        // Digits come out in reverse and are copied back: pid 123 gives "321", then "123".
        for (auto p = static_cast<unsigned>(getpid()); p != 0; p /= 10)
            digits[k++] = static_cast<char>('0' + p % 10);
        while (k > 0) me.sun_path[len++] = digits[--k];
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) _exit(2);
        // Sends seq 1..n with wParam 101..100+n, all before reading any reply.
        for (int i = 1; i <= n; ++i) {
            plat::win::Wire w{};
            w.magic = plat::win::kWireMagic;
            w.kind = static_cast<uint32_t>(plat::win::WireKind::Send);
            w.hwnd = target;
            w.msg = WM_USER;
            w.wParam = static_cast<WPARAM>(100 + i);
            w.senderPid = static_cast<uint32_t>(getpid());
            w.seq = static_cast<uint64_t>(i);
            if (sendto(fd, &w, sizeof w, 0, reinterpret_cast<const sockaddr*>(&to), toLen) !=
                static_cast<ssize_t>(sizeof w))
                _exit(3);
        }
        char c = 'x';
        // Signals that all sends went out, then waits so the replies pile up unread.
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
        bool got[501] = {};
        int count = 0;
        pollfd p{fd, POLLIN, 0};
        // Counts distinct replies with status 0 (Delivered) and seq in range; a 10 s silence ends
        // the loop.
        while (count < n && poll(&p, 1, 10000) == 1) {
            plat::win::Wire r;
            if (recv(fd, &r, sizeof r, 0) == static_cast<ssize_t>(sizeof r) &&
                r.kind == static_cast<uint32_t>(plat::win::WireKind::Reply) && r.status == 0 &&
                r.seq >= 1 && r.seq <= static_cast<uint64_t>(n) && !got[r.seq]) {
                got[r.seq] = true;
                ++count;
            }
        }
        unlink(me.sun_path);
        // The exit status is 0 only when every seq got its reply.
        _exit(count == n ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, static_cast<int>(kLongMs)), 1);
    auto started = std::chrono::steady_clock::now();
    auto answered = [&] {
        return std::count_if(seen_.begin(), seen_.end(), [](int v) { return v >= 100; }) == n;
    };
    EXPECT_TRUE(PumpUntil(answered, kLongMs));
    // Dispatching all n sends must not take seconds, as it would if the owner waited for room in
    // the child's queue.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
        << "the owner thread waited for room in the sender's queue";
    char c = 'x';
    // Lets the child start reading its replies.
    ASSERT_EQ(write(go[1], &c, 1), 1);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "replies lost: status " << st;
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

}  // namespace
