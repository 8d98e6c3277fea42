// Shared sections across real processes. The tests fork, so this binary starts no
// threads; children report through their exit code (0 = every check passed).
#include "platform/section/section.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plat {
namespace {

// Bounds every Channel::Wait (30 000 ms = 30 s), so a child that hangs or dies makes its test fail
// instead of blocking the run forever.
constexpr int kWaitMs = 30000;  // generous bound for any cross-process hand-over

// A one-way pipe used as a signal between processes.
class Channel {
  public:
    // The pipe is made in the parent before Spawn, so parent and child share both ends after fork;
    // O_CLOEXEC only matters on exec, which these tests never do. A test cannot go on without the
    // pipe, hence the abort.
    Channel() {
        if (::pipe2(fd_, O_CLOEXEC) != 0) std::abort();
    }
    ~Channel() {
        for (int fd : fd_)
            if (fd >= 0) ::close(fd);
    }
    // Writes exactly one byte, so each Signal lets exactly one Wait through; two waiters on the
    // same pipe need two Signals.
    void Signal() {
        char c = 'x';
        if (::write(fd_[1], &c, 1) != 1) std::abort();
    }
    // True when a signal arrived; false on time-out or when every writer is gone.
    bool Wait() {
        // Because the waiting process also holds an inherited write end, a Wait normally ends by a
        // byte or by the time-out; a hang-up makes poll return 1 and the following read return 0,
        // which also gives false.
        pollfd p{fd_[0], POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1) return false;
        char c;
        return ::read(fd_[0], &c, 1) == 1;
    }

  private:
    // fd_[0] is the read end and fd_[1] the write end; -1 marks an end that was never opened,
    // which the destructor skips.
    int fd_[2] = {-1, -1};
};

// Runs `body` in a child process, which ends with its result as exit code.
template <class F>
pid_t Spawn(F body) {
    // In the child the lambda's locals, such as a SharedSection handle, are destroyed when body
    // returns, so the child detaches normally. _exit then skips static destructors and atexit
    // handlers shared with the parent's copy. Only the low 8 bits of the result reach Reap.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

// Exit code of a child, or 128 + signal number.
int Reap(pid_t pid) {
    // Retries a wait interrupted by a signal; any other waitpid failure gives -1, which no test
    // expects. A child killed by SIGKILL (9) reports 128 + 9 = 137.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Counts the entries of /proc/self/task except "." and ".."; when /proc cannot be opened it gives
// 0, which SetUp then rejects like a multi-threaded process.
int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Looks for the memory object under the name SectionMemoryName gives for the current
// KAVRO_IPC_PREFIX and runtime folder, so it must run with the same environment as the Attach it
// checks.
bool ShmExists(const std::string& name) {
    int fd = ::shm_open(SectionMemoryName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

class SectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // fork copies only the calling thread, so a lock held by another thread would stay locked
        // forever in the child; the check makes sure no such thread exists.
        ASSERT_EQ(ThreadCount(), 1) << "these tests fork and need a single-threaded process";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pid and test name make every test's prefix distinct, e.g.
        // "kavro-test-4242-SizeMismatchWithAnotherHolderFails". Children inherit it through the
        // environment at fork, so they attach to the same sections as the parent.
        prefix_ = "kavro-test-" + std::to_string(::getpid()) + "-" + info->name();
        ::setenv("KAVRO_IPC_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        // Files a killed child left behind, and the prefix's folder.
        RemoveIpcFiles(prefix_);
    }
    std::string prefix_;
};

// Layout used by the attach test: a pattern and what `init` saw.
struct Data {
    uint32_t initRuns;
    uint32_t initSawZero;
    unsigned char pattern[4000];
};

// AllZero must run before initRuns is incremented; otherwise it would see the counter already at 1
// and report non-zero memory even for a fresh section.
void InitData(void* p) {
    auto* d = static_cast<Data*>(p);
    d->initSawZero = AllZero(d, sizeof(Data));
    d->initRuns += 1;
}

TEST_F(SectionTest, ZeroedForFirstAttacherOnlyEvenAfterACrash) {
    // Each round uses its own name, so the segment the killed round leaves behind cannot affect
    // the normal round.
    for (bool killFirst : {false, true}) {
        SCOPED_TRACE(killFirst ? "first attacher killed" : "first attacher ends normally");
        const std::string name = killFirst ? "killed" : "normal";
        Channel aReady, aGo;
        // a must create the section and see init run once on zeroed memory. It then fills the
        // pattern (byte i holds i mod 256) and stays attached until aGo, so b attaches while a
        // still holds the section.
        pid_t a = Spawn([&] {
            auto s = SharedSection::Attach(name, sizeof(Data), InitData);
            if (!s || !s->createdHere()) return 1;
            auto* d = static_cast<Data*>(s->data());
            if (d->initRuns != 1 || !d->initSawZero) return 2;
            for (size_t i = 0; i < sizeof d->pattern; ++i) d->pattern[i] = static_cast<uint8_t>(i);
            aReady.Signal();
            return aGo.Wait() ? 0 : 3;
        });
        ASSERT_TRUE(aReady.Wait());

        // b attaches only after aReady, so it must find a's pattern intact and init not run again.
        pid_t b = Spawn([&] {
            auto s = SharedSection::Attach(name, sizeof(Data), InitData);
            if (!s || s->createdHere()) return 1;
            auto* d = static_cast<Data*>(s->data());
            if (d->initRuns != 1) return 2;
            for (size_t i = 0; i < sizeof d->pattern; ++i)
                if (d->pattern[i] != static_cast<uint8_t>(i)) return 3;
            return 0;
        });
        EXPECT_EQ(Reap(b), 0);

        // SIGKILL gives a no chance to detach, so its memory object stays behind with a's pattern
        // in it.
        if (killFirst) {
            ::kill(a, SIGKILL);
            EXPECT_EQ(Reap(a), 128 + SIGKILL);
            EXPECT_TRUE(ShmExists(name)) << "a crash leaves the stale segment behind";
        } else {
            aGo.Signal();
            EXPECT_EQ(Reap(a), 0);
            EXPECT_FALSE(ShmExists(name)) << "the last detach removes the segment";
        }

        std::string error;
        // In both rounds the parent must become the creator: init runs once on zeroed memory even
        // when the stale object still holds a's pattern. initRuns is 1 rather than 2 because the
        // old contents were not reused.
        auto s = SharedSection::Attach(name, sizeof(Data), InitData, &error);
        ASSERT_TRUE(s) << error;
        EXPECT_TRUE(s->createdHere());
        auto* d = static_cast<Data*>(s->data());
        EXPECT_EQ(d->initRuns, 1u);
        EXPECT_TRUE(d->initSawZero);
        EXPECT_TRUE(AllZero(d->pattern, sizeof d->pattern));
    }
}

TEST_F(SectionTest, SecondAttachInOneProcessSharesTheFirst) {
    // Forked first, so it attaches on its own rather than inheriting our mapping.
    Channel attach;
    // The child attaches only after the parent has dropped its first handle, so it finds 'a' and
    // 'b' only if the remaining handle kept the section alive.
    pid_t child = Spawn([&] {
        if (!attach.Wait()) return 1;
        auto s = SharedSection::Attach("same", 64);
        if (!s || s->createdHere()) return 2;
        const char* d = static_cast<const char*>(s->data());
        return d[0] == 'a' && d[1] == 'b' ? 0 : 3;
    });

    int inits = 0;
    // Counts init runs in this process; the lambda converts to the std::function that Attach
    // takes.
    auto count = [&](void*) { ++inits; };
    auto first = SharedSection::Attach("same", 64, count);
    ASSERT_TRUE(first);
    static_cast<char*>(first->data())[0] = 'a';

    // The second handle in the same process must share the memory without running init again:
    // inits stays 1 and the 'a' written through the first handle is visible.
    auto second = SharedSection::Attach("same", 64, count);
    ASSERT_TRUE(second);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(static_cast<char*>(second->data())[0], 'a');

    std::string error;
    // A different size for a held section is refused, with "size" in the error text.
    EXPECT_FALSE(SharedSection::Attach("same", 128, count, &error));
    EXPECT_NE(error.find("size"), std::string::npos) << error;

    // The second handle keeps the section held for other processes.
    first.reset();
    // This write through the second handle shows that its mapping stays valid after the first
    // handle is gone.
    static_cast<char*>(second->data())[1] = 'b';
    attach.Signal();
    EXPECT_EQ(Reap(child), 0);

    // With the child reaped and the last handle dropped, no process holds the section, so the next
    // attach creates it again: zeroed memory and a second init run.
    second.reset();
    auto fresh = SharedSection::Attach("same", 64, count);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->createdHere());
    EXPECT_TRUE(AllZero(fresh->data(), 64));
    EXPECT_EQ(inits, 2);
}

TEST_F(SectionTest, SizeMismatchWithAnotherHolderFails) {
    Channel ready, done;
    // The holder keeps the 4096-byte section attached until done is signalled, so both attaches in
    // the parent meet a live holder.
    pid_t holder = Spawn([&] {
        auto s = SharedSection::Attach("sized", 4096);
        if (!s) return 1;
        ready.Signal();
        return done.Wait() ? 0 : 2;
    });
    ASSERT_TRUE(ready.Wait());
    std::string error;
    // While another process holds 4096 bytes, asking for 8192 fails; the matching size joins the
    // section without creating it.
    EXPECT_FALSE(SharedSection::Attach("sized", 8192, {}, &error));
    EXPECT_NE(error.find("size"), std::string::npos) << error;
    auto same = SharedSection::Attach("sized", 4096, {}, &error);
    EXPECT_TRUE(same) << error;
    EXPECT_TRUE(same && !same->createdHere());
    done.Signal();
    EXPECT_EQ(Reap(holder), 0);
}

TEST_F(SectionTest, InvalidNamesAndSizesAreRefused) {
    struct Case {
        const char* prefix;
        std::string name;
        size_t size;
    };
    // The cases are an empty name, a name with a slash, a zero size, a 300-character name, and a
    // prefix with a slash; each must fail with a non-empty error.
    const Case cases[] = {
        {nullptr, "", 16},        {nullptr, "a/b", 16},
        {nullptr, "ok", 0},       {nullptr, std::string(300, 'n'), 16},
        {"bad/prefix", "ok", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + " prefix " + (c.prefix ? c.prefix : "(test)"));
        // Only the bad-prefix case overrides the environment, and every iteration restores the
        // test's own prefix, so each case is judged under the prefix it names.
        if (c.prefix) ::setenv("KAVRO_IPC_PREFIX", c.prefix, 1);
        std::string error;
        EXPECT_FALSE(SharedSection::Attach(c.name, c.size, {}, &error));
        EXPECT_FALSE(error.empty());
        ::setenv("KAVRO_IPC_PREFIX", prefix_.c_str(), 1);
    }
}

TEST(IpcPrefixTest, DefaultsToUserPrefix) {
    const char* saved = std::getenv("KAVRO_IPC_PREFIX");
    // The value is copied because setenv or unsetenv may invalidate the pointer getenv returned.
    // Restoring it keeps later tests in this binary unaffected.
    std::string keep = saved ? saved : "";
    ::unsetenv("KAVRO_IPC_PREFIX");
    EXPECT_EQ(IpcPrefix(), "kavro-opos-" + std::to_string(::getuid()));
    ::setenv("KAVRO_IPC_PREFIX", "run-7", 1);
    EXPECT_EQ(IpcPrefix(), "run-7");
    if (saved)
        ::setenv("KAVRO_IPC_PREFIX", keep.c_str(), 1);
    else
        ::unsetenv("KAVRO_IPC_PREFIX");
}

// Layout for the claim and mutex tests.
struct Table {
    // The init of AttachTable sets up only this mutex; the other fields start as zero in a fresh
    // section.
    SectionMutex mutex;
    ClaimEntry claim;
    // inside counts processes between claiming and releasing the entry, and worstInside records
    // the highest count ever seen.
    std::atomic<int> inside;
    std::atomic<int> worstInside;
    uint32_t total;  // changed only while holding the claim
};

std::unique_ptr<SharedSection> AttachTable() {
    return SharedSection::Attach("table", sizeof(Table),
                                 [](void* p) { static_cast<Table*>(p)->mutex.Init(); });
}

TEST_F(SectionTest, OnlyTokensOfLiveProcessesAreAlive) {
    struct Case {
        OwnerToken token;
        bool alive;
    };
    // A zero token would mean the owners section is unusable, and then none of the cases below
    // mean anything.
    const OwnerToken self = SelfToken();
    ASSERT_NE(self, 0u);
    const Case cases[] = {
        {0, false},
        {self, true},
        {1, false},                  // a bare pid (init) names no owner
        {self ^ (1u << 20), false},  // same slot, another generation
        {0xFFFFFFFFu, false},
        {0x80000001u, false},
    };
    for (const Case& c : cases) EXPECT_EQ(TokenAlive(c.token), c.alive) << c.token;
    EXPECT_EQ(TokenPid(self), static_cast<uint32_t>(::getpid()));

    // An entry holding a token of no live process reads as free, so TryClaim takes it over and
    // stores this process's token.
    ClaimEntry entry{0xFFFFFFFFu};  // garbage in the table counts as free
    EXPECT_EQ(entry.LiveOwner(), 0u);
    EXPECT_TRUE(entry.TryClaim());
    EXPECT_EQ(entry.owner.load(), SelfToken());
}

// Makes the next fork get `pid` (root only); false when the kernel gave another.
bool ForkWithPid(pid_t want, pid_t* got, Channel& end) {
    // The kernel hands out the pid after the one written to ns_last_pid, so writing want - 1 asks
    // for want. Another fork in between can take it, which is why the result is compared. Opening
    // fails without privilege.
    int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string last = std::to_string(want - 1);
    bool written = ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
    ::close(fd);
    if (!written) return false;
    *got = Spawn([&] { return end.Wait() ? 0 : 1; });
    return *got == want;
}

TEST_F(SectionTest, ClaimOfADeadOwnerIsFreeAfterItsPidIsReused) {
    auto s = AttachTable();
    ASSERT_TRUE(s);
    Table* t = static_cast<Table*>(s->data());
    // The child claims the entry and exits without releasing it, leaving a dead token whose pid is
    // now free for reuse.
    pid_t dead = Spawn([&] { return t->claim.TryClaim() ? 0 : 1; });  // ends holding it
    ASSERT_EQ(Reap(dead), 0);
    ASSERT_NE(t->claim.owner.load(), 0u);

    // Another process now runs under the dead owner's pid.
    Channel end;
    pid_t reused = -1;
    bool ok = false;
    // Up to 50 attempts; a child that got the wrong pid is killed and reaped before retrying. When
    // ns_last_pid is not writable, retrying cannot help, and the test is skipped.
    for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
        ok = ForkWithPid(dead, &reused, end);
        if (!ok && reused > 0) {
            ::kill(reused, SIGKILL);
            Reap(reused);
            reused = -1;
        }
        if (!ok && ::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) break;
    }
    if (!ok) GTEST_SKIP() << "cannot choose the pid of a new process here";
    // A live process now has the old pid, yet the stored token must still read as dead because it
    // also records the start time, so the entry is free to take over.
    EXPECT_EQ(t->claim.LiveOwner(), 0u);
    EXPECT_TRUE(t->claim.TryClaim());
    EXPECT_EQ(t->claim.LiveOwner(), SelfToken());
    end.Signal();
    EXPECT_EQ(Reap(reused), 0);
}

TEST_F(SectionTest, DeadOwnersClaimIsTakenOver) {
    auto s = AttachTable();
    ASSERT_TRUE(s);
    Table* t = static_cast<Table*>(s->data());
    Channel claimed, end;
    pid_t child = Spawn([&] {
        // Claiming twice checks that a holder's repeated TryClaim returns true.
        if (!t->claim.TryClaim() || !t->claim.TryClaim()) return 1;  // again: still held
        claimed.Signal();
        return end.Wait() ? 0 : 2;  // ends without releasing
    });
    ASSERT_TRUE(claimed.Wait());
    EXPECT_EQ(TokenPid(t->claim.LiveOwner()), static_cast<uint32_t>(child));
    // While the child lives, the parent can neither claim nor release the entry, and the stored
    // token stays the child's.
    EXPECT_FALSE(t->claim.TryClaim());
    EXPECT_FALSE(t->claim.Release()) << "only the owner releases";
    EXPECT_EQ(TokenPid(t->claim.owner.load()), static_cast<uint32_t>(child));

    end.Signal();
    EXPECT_EQ(Reap(child), 0);
    // After the child exits without releasing, its token is still stored but no longer live, so
    // the parent takes the entry over. Release then clears it to 0, and a second Release finds
    // nothing of ours to free.
    EXPECT_EQ(t->claim.LiveOwner(), 0u);
    EXPECT_TRUE(t->claim.TryClaim());
    EXPECT_EQ(t->claim.LiveOwner(), SelfToken());
    EXPECT_TRUE(t->claim.Release());
    EXPECT_EQ(t->claim.owner.load(), 0u);
    EXPECT_FALSE(t->claim.Release());
}

TEST_F(SectionTest, MutexOfKilledOwnerReportsOwnerDied) {
    auto s = AttachTable();
    ASSERT_TRUE(s);
    Table* t = static_cast<Table*>(s->data());
    Channel locked;
    pid_t child = Spawn([&] {
        // The mutex was initialised by the parent's AttachTable before the fork, and the child
        // uses the same mapping.
        t->mutex.Lock();
        locked.Signal();
        ::pause();  // killed here, holding the mutex
        return 1;
    });
    ASSERT_TRUE(locked.Wait());
    ::kill(child, SIGKILL);
    EXPECT_EQ(Reap(child), 128 + SIGKILL);
    {
        // The first lock after the holder's death reports OwnerDied. It returns the lock already
        // held and released at scope end, so the next lock reports a normal acquisition.
        SectionLock lock(t->mutex);
        EXPECT_TRUE(lock.ownerDied());
    }
    SectionLock again(t->mutex);
    EXPECT_FALSE(again.ownerDied());
}

TEST_F(SectionTest, ClaimExcludesAcrossProcesses) {
    constexpr int kIterations = 500;
    auto s = AttachTable();
    ASSERT_TRUE(s);
    Table* t = static_cast<Table*>(s->data());
    Channel ready, go;
    auto worker = [&] {
        // The parent waits for both ready bytes before sending two go bytes, one per worker, so
        // both start contending at about the same time.
        ready.Signal();
        if (!go.Wait()) return 1;
        for (int i = 0; i < kIterations; ++i) {
            while (!t->claim.TryClaim()) sched_yield();  // the other holds it for a moment
            // inside rises only after the claim is taken. The CAS loop raises worstInside to now;
            // a failed compare_exchange_weak reloads worst, and the loop stops once worst >= now.
            int now = t->inside.fetch_add(1) + 1;
            int worst = t->worstInside.load();
            while (now > worst && !t->worstInside.compare_exchange_weak(worst, now)) {
            }
            uint32_t total = t->total;  // a plain read-modify-write: loses counts unless
            sched_yield();              // the claim really excludes the other process
            t->total = total + 1;
            // inside drops before Release, so the count never covers a moment when the entry is
            // already free.
            t->inside.fetch_sub(1);
            if (!t->claim.Release()) return 2;
        }
        return 0;
    };
    pid_t a = Spawn(worker);
    pid_t b = Spawn(worker);
    ASSERT_TRUE(ready.Wait());
    ASSERT_TRUE(ready.Wait());
    go.Signal();
    go.Signal();
    EXPECT_EQ(Reap(a), 0);
    EXPECT_EQ(Reap(b), 0);
    // Exclusion holds only if at most one worker was ever inside, no increment of total was lost
    // (2 × 500 = 1000), and the entry is free at the end.
    EXPECT_EQ(t->worstInside.load(), 1);
    EXPECT_EQ(t->total, 2u * kIterations);
    EXPECT_EQ(t->claim.owner.load(), 0u);
}

// Another user made the section's files first, where the names are predictable: a
// world-writable memory object and a lock file it holds.
TEST_F(SectionTest, FilesPlantedByAnotherUserAreNeverUsed) {
    // chown to a different uid needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kOther = 65534;
    const std::string shm = SectionMemoryName("planted");
    const std::string lock = "/dev/shm/" + prefix_ + ".planted.lock";
    // O_EXCL makes sure the object is newly made here. fchmod repeats 0666 because the umask may
    // have cleared bits at creation, and ftruncate gives it the 4096 bytes the test later asks
    // for.
    int theirs = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(::fchown(theirs, kOther, kOther), 0);
    ASSERT_EQ(::fchmod(theirs, 0666), 0);
    ASSERT_EQ(::ftruncate(theirs, 4096), 0);
    int lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::fchown(lockFd, kOther, kOther), 0);
    ::close(lockFd);
    Channel holding;
    // The holder keeps an exclusive flock on the planted lock file for 3 s; an Attach that waited
    // on that lock would take over 2 s and fail the timing check.
    pid_t holder = Spawn([&] {  // holds the lock file for 3 s
        int fd = ::open(lock.c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
        holding.Signal();
        ::sleep(3);
        return 0;
    });
    ASSERT_TRUE(holding.Wait());

    auto started = std::chrono::steady_clock::now();
    std::string error;
    auto s = SharedSection::Attach("planted", 4096, {}, &error);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(2)) << "waited on a lock of another user";
    // Either outcome passes, refusing with an error or attaching. When it attaches, the memory
    // must not be the planted object, whose first byte stays zero after ftruncate. The name must
    // now belong to this user with no group or other access.
    if (s) {
        // Attached: then to a memory object of our own, which the other cannot see.
        std::memset(s->data(), 0x5A, 4096);
        unsigned char seen = 0;
        ASSERT_EQ(::pread(theirs, &seen, 1, 0), 1);
        EXPECT_NE(seen, 0x5A) << "the section is the other user's object";
        struct stat st {};
        int mine = ::shm_open(shm.c_str(), O_RDONLY, 0);
        ASSERT_GE(mine, 0);
        ASSERT_EQ(::fstat(mine, &st), 0);
        ::close(mine);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
    } else {
        EXPECT_FALSE(error.empty());
    }
    s.reset();
    ::close(theirs);
    EXPECT_EQ(Reap(holder), 0);
    ::unlink(lock.c_str());
}

// Processes that decide with different lock files (another runtime folder) never share a
// memory object: one of them never replaces the other's while it is held.
TEST_F(SectionTest, ProcessesOfAnotherRuntimeFolderNeverTakeTheMemory) {
    char tmpl[] = "/tmp/kavro-rt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    // A child that points XDG_RUNTIME_DIR at the temporary folder gets another runtime folder, and
    // so another folder hash in its memory name. Each child exits with the first pattern byte it
    // found, then writes its own mark.
    auto attachPattern = [&](bool otherFolder, uint8_t mark) {
        return Spawn([&, otherFolder, mark] {
            if (otherFolder) ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
            auto s = SharedSection::Attach("split", sizeof(Data), InitData);
            if (!s) return 1;
            auto* d = static_cast<Data*>(s->data());
            int seen = d->pattern[0];
            d->pattern[0] = mark;
            return seen;  // what this process found there
        });
    };
    auto held = SharedSection::Attach("split", sizeof(Data), InitData);  // kept attached
    ASSERT_TRUE(held);
    static_cast<Data*>(held->data())->pattern[0] = 7;
    // The other-folder child must find fresh zeroed memory, not the held 7. The same-folder child
    // must find 7, and its 8 must show up in the held mapping.
    EXPECT_EQ(Reap(attachPattern(true, 9)), 0) << "the other folder's process saw our memory";
    EXPECT_EQ(Reap(attachPattern(false, 8)), 7) << "our memory was replaced";
    EXPECT_EQ(static_cast<Data*>(held->data())->pattern[0], 8);
    held.reset();
    const char* was = ::getenv("XDG_RUNTIME_DIR");
    const std::string saved = was ? was : "";
    ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    RemoveIpcFiles(prefix_);  // what the other folder's process left
    if (was)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ::rmdir(other.c_str());
}

// The private folder of sockets and lock files is refused unless it is this user's own.
TEST_F(SectionTest, IpcFolderOthersCanUseIsRefused) {
    // mkdtemp makes a private folder of this user, so only the planted "kavro-opos" entry under it
    // decides each case.
    char tmpl[] = "/tmp/kavro-rt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string runtime = tmpl;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;  // 0: this user
        bool link;
    };
    const Case cases[] = {
        {"readable by others", 0755, 0, false},
        {"writable by others", 0777, 0, false},
        {"of another user", 0700, 65534, false},
        {"a link to a private folder", 0700, 0, true},
    };
    const std::string base = runtime + "/kavro-opos";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0) continue;
        ::rmdir((runtime + "/real").c_str());
        ::unlink(base.c_str());
        ::rmdir(base.c_str());
        std::string made = c.link ? runtime + "/real" : base;
        // chmod sets the exact mode after mkdir, since the umask may have changed the mode mkdir
        // used.
        ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(made.c_str(), c.owner, c.owner), 0);
        }
        if (c.link) {
            ASSERT_EQ(::symlink(made.c_str(), base.c_str()), 0);
        }
        std::string folder, error;
        // The refusal must say "refusing", and Attach must fail too, since it needs this folder.
        EXPECT_FALSE(EnsureIpcFolder(&folder, &error));
        EXPECT_NE(error.find("refusing"), std::string::npos) << error;
        EXPECT_FALSE(SharedSection::Attach("refused", 64, {}, &error));
    }
    ::unlink(base.c_str());
    ::rmdir(base.c_str());
    ::rmdir((runtime + "/real").c_str());
    // A folder of our own is made and used.
    std::string folder, error;
    // With the planted entries gone, EnsureIpcFolder makes the base and prefix folders itself,
    // giving "<runtime>/kavro-opos/<prefix>". The returned handle is a temporary that detaches at
    // the end of the statement.
    EXPECT_TRUE(EnsureIpcFolder(&folder, &error)) << error;
    EXPECT_EQ(folder, base + "/" + prefix_);
    EXPECT_TRUE(SharedSection::Attach("accepted", 64, {}, &error)) << error;
    ::rmdir(folder.c_str());
    ::rmdir(base.c_str());
    ::rmdir(runtime.c_str());
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace plat
