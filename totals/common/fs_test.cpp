// The file system seam: one contract run against the real file system and the power-loss
// model, the fault layer's step numbers, failures and hook (also ending a real child
// process), and what the model keeps over a crash.
#include "totals/common/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "totals/common/fault_fs.h"
#include "totals/common/power_loss_fs.h"

namespace totals {
namespace {

using Op = FaultFs::Op;

// The whole file, or "<errno N>" when it cannot be read.
std::string Slurp(TotalsFs& fs, const std::string& path) {
    // Reads only the first 4096 bytes, in one Pread, which covers the short test files. The error
    // text carries the positive errno.
    int fd = fs.Open(path, O_RDONLY, 0);
    if (fd < 0) return "<errno " + std::to_string(-fd) + ">";
    std::string out(4096, '\0');
    int64_t n = fs.Pread(fd, out.data(), out.size(), 0);
    fs.Close(fd);
    if (n < 0) return "<errno " + std::to_string(-n) + ">";
    out.resize(static_cast<size_t>(n));
    return out;
}

// Creates or replaces path with content; with sync, the data and the name are durable.
void Put(TotalsFs& fs, const std::string& path, const std::string& content, bool sync) {
    // O_TRUNC empties an existing file before the write, so the file ends up holding exactly
    // content.
    int fd = fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fs.Pwrite(fd, content.data(), content.size(), 0),
              static_cast<int64_t>(content.size()));
    if (sync) {
        ASSERT_EQ(fs.Fsync(fd), 0);
    }
    ASSERT_EQ(fs.Close(fd), 0);
    if (sync) {
        // The parent folder is the text before the last slash. For a name like "/f" that text is
        // empty, so "/" is synced instead.
        std::string dir = path.substr(0, path.rfind('/'));
        int dfd = fs.Open(dir.empty() ? "/" : dir, O_RDONLY | O_DIRECTORY, 0);
        ASSERT_GE(dfd, 0);
        ASSERT_EQ(fs.Fsync(dfd), 0);
        ASSERT_EQ(fs.Close(dfd), 0);
    }
}

void SyncDir(TotalsFs& fs, const std::string& dir) {
    int dfd = fs.Open(dir, O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dfd, 0) << dir;
    ASSERT_EQ(fs.Fsync(dfd), 0);
    ASSERT_EQ(fs.Close(dfd), 0);
}

// Replaces dir/name durably: write a temporary file, sync it, rename it over the name,
// sync the folder. Steps (as FaultFs numbers them): 1 create, 2 write, 3 sync (when
// syncData), then rename and folder sync. Returns 0 or the first error.
int Replace(TotalsFs& fs, const std::string& dir, const std::string& name,
            const std::string& content, bool syncData = true) {
    // The temporary file sits in the same folder, so the rename stays inside one directory. A
    // failed rename returns at once and leaves the temporary behind.
    std::string tmp = dir + "/" + name + ".tmp";
    int fd = fs.Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return fd;
    int64_t w = fs.Pwrite(fd, content.data(), content.size(), 0);
    int r = w < 0 ? static_cast<int>(w) : 0;
    if (r == 0 && syncData) r = fs.Fsync(fd);
    // Close is not a step and its answer is ignored, so the numbering described above holds.
    fs.Close(fd);
    if (r == 0) r = fs.Rename(tmp, dir + "/" + name);
    if (r != 0) return r;
    int dfd = fs.Open(dir, O_RDONLY | O_DIRECTORY, 0);
    if (dfd < 0) return dfd;
    r = fs.Fsync(dfd);
    fs.Close(dfd);
    return r;
}

// ---- the contract, on both file systems ----

struct RealEnv {
    RealFs fs;
    std::string root;
    // mkdtemp fills in the X's in place and answers null on failure. root then stays empty and
    // SetUp fails the test.
    RealEnv() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "totfs.XXXXXX").string();
        root = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
    }
    ~RealEnv() {
        std::error_code ec;
        // remove_all with an error_code reports failure through ec instead of throwing from the
        // destructor.
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

struct PowerLossEnv {
    PowerLossFs fs;
    std::string root = "/t";
    // The model needs no temporary folder. A fixed path keeps at() the same shape as for RealEnv;
    // Mkdir's answer is not checked here.
    PowerLossEnv() { fs.Mkdir(root, 0700); }
};

template <class Env>
class FsContract : public ::testing::Test {
  protected:
    // RealEnv leaves root empty when mkdtemp failed; stopping here keeps the test from running on
    // the wrong folder.
    void SetUp() override { ASSERT_FALSE(env_.root.empty()); }
    TotalsFs& fs() { return env_.fs; }
    std::string at(const std::string& name) { return env_.root + "/" + name; }

    Env env_;
};

// Gives the typed suite the readable names Real and PowerLoss in place of the type index.
struct EnvNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, RealEnv> ? "Real" : "PowerLoss";
    }
};
using Envs = ::testing::Types<RealEnv, PowerLossEnv>;
TYPED_TEST_SUITE(FsContract, Envs, EnvNames);

TYPED_TEST(FsContract, WritesReadsAndSizes) {
    TotalsFs& fs = this->fs();
    int fd = fs.Open(this->at("f"), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs.Pwrite(fd, "abc", 3, 2), 3);  // the gap before reads as zeros
    // Size is the offset 2 plus the 3 written bytes, which is 5.
    uint64_t size = 0;
    EXPECT_EQ(fs.Size(fd, &size), 0);
    EXPECT_EQ(size, 5u);

    char buf[16] = {};
    EXPECT_EQ(fs.Pread(fd, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("\0\0abc", 5));
    EXPECT_EQ(fs.Pread(fd, buf, 2, 4), 1);  // short only at the end
    // At or past the end, a read answers 0 rather than an error.
    EXPECT_EQ(fs.Pread(fd, buf, 2, 5), 0);
    EXPECT_EQ(fs.Pread(fd, buf, 2, 100), 0);
    EXPECT_EQ(fs.Close(fd), 0);

    FileInfo info;
    ASSERT_EQ(fs.Stat(this->at("f"), &info), 0);
    EXPECT_FALSE(info.dir);
    EXPECT_EQ(info.size, 5u);
    ASSERT_EQ(fs.Stat(this->env_.root, &info), 0);
    EXPECT_TRUE(info.dir);
    EXPECT_EQ(fs.Stat(this->at("none"), &info), -ENOENT);
}

TYPED_TEST(FsContract, OpenRefusals) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("file"), "x", false);
    ASSERT_EQ(fs.Mkdir(this->at("dir"), 0700), 0);
    // Each case pairs a path and flags with the errno both file systems must answer. For example,
    // O_EXCL on an existing file gives EEXIST, and a path through a file gives ENOTDIR.
    struct Case {
        const char* name;
        int flags;
        int err;
    } cases[] = {
        {"missing", O_RDONLY, ENOENT},
        {"nodir/f", O_WRONLY | O_CREAT, ENOENT},
        {"file", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
        {"file/x", O_RDONLY, ENOTDIR},
        {"file", O_RDONLY | O_DIRECTORY, ENOTDIR},
        {"dir", O_RDWR, EISDIR},
        {"dir", O_WRONLY | O_CREAT, EISDIR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fs.Open(this->at(c.name), c.flags, 0600), -c.err) << c.name << " " << c.flags;
    }
}

TYPED_TEST(FsContract, AccessModesAndClosedDescriptors) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("f"), "abc", false);
    char buf[4];
    int ro = fs.Open(this->at("f"), O_RDONLY, 0);
    int wo = fs.Open(this->at("f"), O_WRONLY, 0);
    ASSERT_GE(ro, 0);
    ASSERT_GE(wo, 0);
    // The open mode decides what a descriptor may do. A write through ro gives EBADF, while
    // ftruncate through it gives EINVAL. After Close, every call on that number, Close included,
    // gives EBADF.
    EXPECT_EQ(fs.Pwrite(ro, "z", 1, 0), -EBADF);
    EXPECT_EQ(fs.Ftruncate(ro, 0), -EINVAL);
    EXPECT_EQ(fs.Pread(wo, buf, 1, 0), -EBADF);
    EXPECT_EQ(fs.Fsync(ro), 0);  // a read-only descriptor may sync
    EXPECT_EQ(fs.Close(wo), 0);
    EXPECT_EQ(fs.Close(ro), 0);
    EXPECT_EQ(fs.Pread(ro, buf, 1, 0), -EBADF);
    EXPECT_EQ(fs.Fsync(ro), -EBADF);
    EXPECT_EQ(fs.Close(ro), -EBADF);
    // None of the refused calls changed the file.
    EXPECT_EQ(Slurp(fs, this->at("f")), "abc");
}

TYPED_TEST(FsContract, TruncateCutsAndExtendsWithZeros) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("f"), "abcdef", false);
    int fd = fs.Open(this->at("f"), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs.Ftruncate(fd, 2), 0);
    EXPECT_EQ(Slurp(fs, this->at("f")), "ab");
    // Cutting to 2 and then extending to 4 adds zeros, not the old "cd".
    EXPECT_EQ(fs.Ftruncate(fd, 4), 0);
    EXPECT_EQ(Slurp(fs, this->at("f")), std::string("ab\0\0", 4));
    EXPECT_EQ(fs.Close(fd), 0);

    // O_TRUNC empties the file when it is opened, before any write.
    fd = fs.Open(this->at("f"), O_WRONLY | O_TRUNC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Slurp(fs, this->at("f")), "");
    EXPECT_EQ(fs.Close(fd), 0);
}

TYPED_TEST(FsContract, RenameReplacesTheTargetAndKeepsOpenDescriptors) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("a"), "old", false);
    Put(fs, this->at("b"), "new", false);
    int fd = fs.Open(this->at("b"), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // b's open descriptor survives the rename and keeps reading the new content, now under the
    // name a.
    ASSERT_EQ(fs.Rename(this->at("b"), this->at("a")), 0);
    EXPECT_EQ(Slurp(fs, this->at("a")), "new");
    EXPECT_EQ(Slurp(fs, this->at("b")), "<errno 2>");
    char buf[4] = {};
    EXPECT_EQ(fs.Pread(fd, buf, 3, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "new");
    EXPECT_EQ(fs.Close(fd), 0);
    // Renaming a name onto itself succeeds and changes nothing.
    EXPECT_EQ(fs.Rename(this->at("a"), this->at("a")), 0);
    EXPECT_EQ(Slurp(fs, this->at("a")), "new");
}

TYPED_TEST(FsContract, RenameRefusals) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("f"), "x", false);
    ASSERT_EQ(fs.Mkdir(this->at("d"), 0700), 0);
    ASSERT_EQ(fs.Mkdir(this->at("full"), 0700), 0);
    Put(fs, this->at("full/g"), "y", false);
    // A file over a folder gives EISDIR, and a folder over a file gives ENOTDIR. A folder over a
    // non-empty folder gives ENOTEMPTY, and a folder into itself gives EINVAL.
    struct Case {
        const char *from, *to;
        int err;
    } cases[] = {
        {"missing", "f2", ENOENT}, {"f", "nodir/f", ENOENT}, {"f", "d", EISDIR},
        {"d", "f", ENOTDIR},       {"d", "full", ENOTEMPTY}, {"d", "d/sub", EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fs.Rename(this->at(c.from), this->at(c.to)), -c.err) << c.from << " " << c.to;
    }
    // f keeps its content through all the refusals.
    EXPECT_EQ(Slurp(fs, this->at("f")), "x");
}

TYPED_TEST(FsContract, UnlinkRemovesTheNameNotTheOpenFile) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("f"), "data", false);
    int fd = fs.Open(this->at("f"), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // After unlink the name is gone, but the open descriptor still reaches the data. Writing "D"
    // over "data" reads back "Data".
    ASSERT_EQ(fs.Unlink(this->at("f")), 0);
    FileInfo info;
    EXPECT_EQ(fs.Stat(this->at("f"), &info), -ENOENT);
    EXPECT_EQ(fs.Pwrite(fd, "D", 1, 0), 1);
    char buf[4] = {};
    EXPECT_EQ(fs.Pread(fd, buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "Data");
    EXPECT_EQ(fs.Close(fd), 0);

    // A second unlink finds nothing. A folder is refused with EISDIR rather than removed.
    EXPECT_EQ(fs.Unlink(this->at("f")), -ENOENT);
    ASSERT_EQ(fs.Mkdir(this->at("d"), 0700), 0);
    EXPECT_EQ(fs.Unlink(this->at("d")), -EISDIR);
}

TYPED_TEST(FsContract, ListsSortedNamesAndMakesDirectories) {
    TotalsFs& fs = this->fs();
    for (const char* name : {"b", "a", "C"}) Put(fs, this->at(name), name, false);
    ASSERT_EQ(fs.Mkdir(this->at("d"), 0700), 0);
    // names starts non-empty to show that List replaces its contents. "C" sorts first by byte
    // value.
    std::vector<std::string> names{"stale"};
    ASSERT_EQ(fs.List(this->env_.root, &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "d"}));
    ASSERT_EQ(fs.List(this->at("d"), &names), 0);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(fs.List(this->at("none"), &names), -ENOENT);
    EXPECT_EQ(fs.List(this->at("a"), &names), -ENOTDIR);
    // Mkdir answers EEXIST whether the existing name is a folder or a file.
    EXPECT_EQ(fs.Mkdir(this->at("d"), 0700), -EEXIST);
    EXPECT_EQ(fs.Mkdir(this->at("a"), 0700), -EEXIST);
    EXPECT_EQ(fs.Mkdir(this->at("none/d"), 0700), -ENOENT);

    // A folder opened O_DIRECTORY can be synced, which Put, SyncDir and Replace rely on.
    int dfd = fs.Open(this->at("d"), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dfd, 0);
    EXPECT_EQ(fs.Fsync(dfd), 0);
    EXPECT_EQ(fs.Close(dfd), 0);
}

TYPED_TEST(FsContract, FlockConflictsBetweenDescriptorsOfOneFile) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("lock"), "", false);
    int a = fs.Open(this->at("lock"), O_RDWR, 0);
    int b = fs.Open(this->at("lock"), O_RDONLY, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Locks belong to descriptors, so a and b conflict although both live in this process.
    EXPECT_EQ(fs.Flock(a, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(fs.Flock(b, LOCK_SH | LOCK_NB), -EWOULDBLOCK);
    EXPECT_EQ(fs.Flock(b, LOCK_EX | LOCK_NB), -EWOULDBLOCK);
    EXPECT_EQ(fs.Flock(a, LOCK_UN), 0);
    EXPECT_EQ(fs.Flock(b, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(fs.Flock(a, LOCK_SH | LOCK_NB), 0);  // shared locks share
    EXPECT_EQ(fs.Flock(a, LOCK_EX | LOCK_NB), -EWOULDBLOCK);
    EXPECT_EQ(fs.Close(b), 0);                     // closing lets go of b's lock
    EXPECT_EQ(fs.Flock(a, LOCK_EX | LOCK_NB), 0);  // a's own lock converts
    // 0 holds none of LOCK_SH, LOCK_EX or LOCK_UN and is refused.
    EXPECT_EQ(fs.Flock(a, 0), -EINVAL);
    EXPECT_EQ(fs.Close(a), 0);

    // After a's close released its lock, a new descriptor gets the exclusive lock at once.
    int c = fs.Open(this->at("lock"), O_RDONLY, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(fs.Flock(c, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(fs.Close(c), 0);
}

TYPED_TEST(FsContract, BlockingFlockWaitsForTheRelease) {
    TotalsFs& fs = this->fs();
    Put(fs, this->at("lock"), "", false);
    int a = fs.Open(this->at("lock"), O_RDONLY, 0);
    int b = fs.Open(this->at("lock"), O_RDONLY, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(fs.Flock(a, LOCK_EX), 0);
    // released is stored before a's unlock. A waiter that really blocked until the release
    // therefore reads true.
    std::atomic<bool> released{false};
    bool sawRelease = false;
    int result = 1;
    std::thread waiter([&] {
        result = fs.Flock(b, LOCK_EX);
        sawRelease = released.load();
    });
    released = true;
    EXPECT_EQ(fs.Flock(a, LOCK_UN), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sawRelease);
    EXPECT_EQ(fs.Close(a), 0);
    EXPECT_EQ(fs.Close(b), 0);
}

TYPED_TEST(FsContract, StatvfsReportsTheVolume) {
    Space s;
    ASSERT_EQ(this->fs().Statvfs(this->env_.root, &s), 0);
    // Only plausibility can be checked, since the real volume's numbers vary.
    EXPECT_GT(s.clusterBytes, 0u);
    EXPECT_GT(s.totalClusters, 0u);
    EXPECT_LE(s.freeClusters, s.totalClusters);
    EXPECT_EQ(this->fs().Statvfs(this->at("none"), &s), -ENOENT);
}

// ---- the fault layer ----

class FaultFsTest : public ::testing::Test {
  protected:
    // Each test starts from a durable /j/J holding "old". Setup goes to disk_ directly, so fs_
    // counts none of it.
    void SetUp() override {
        ASSERT_EQ(disk_.Mkdir("/j", 0700), 0);
        Put(disk_, "/j/J", "old", true);
    }

    PowerLossFs disk_;
    FaultFs fs_{&disk_};
};

TEST_F(FaultFsTest, NumbersEveryMutatingCallAndLogsAll) {
    fs_.SetLogging(true);
    // Each step's number is in the comment beside it. Opens without O_CREAT or O_TRUNC, reads,
    // locks, queries and closes take none.
    int fd = fs_.Open("/j/a", O_RDWR | O_CREAT, 0600);  // 1
    ASSERT_GE(fd, 0);
    int ro = fs_.Open("/j/J", O_RDONLY, 0);
    ASSERT_GE(ro, 0);
    int tr = fs_.Open("/j/J", O_WRONLY | O_TRUNC, 0);  // 2
    ASSERT_GE(tr, 0);
    EXPECT_EQ(fs_.Pwrite(fd, "xy", 2, 0), 2);  // 3
    char buf[2];
    EXPECT_EQ(fs_.Pread(fd, buf, 2, 0), 2);
    EXPECT_EQ(fs_.Ftruncate(fd, 1), 0);  // 4
    EXPECT_EQ(fs_.Fsync(fd), 0);         // 5
    EXPECT_EQ(fs_.Flock(fd, LOCK_EX), 0);
    uint64_t size;
    EXPECT_EQ(fs_.Size(fd, &size), 0);
    EXPECT_EQ(fs_.Rename("/j/a", "/j/b"), 0);  // 6
    std::vector<std::string> names;
    EXPECT_EQ(fs_.List("/j", &names), 0);
    FileInfo info;
    EXPECT_EQ(fs_.Stat("/j/b", &info), 0);
    Space space;
    EXPECT_EQ(fs_.Statvfs("/j", &space), 0);
    EXPECT_EQ(fs_.Mkdir("/j/d", 0700), 0);  // 7
    EXPECT_EQ(fs_.Unlink("/j/b"), 0);       // 8
    for (int d : {fd, ro, tr}) {
        EXPECT_EQ(fs_.Close(d), 0);
    }

    // Eight steps out of 18 calls in all: three opens, the pwrite, pread, ftruncate, fsync, flock,
    // size, rename, list, stat, statvfs, mkdir and unlink, then three closes.
    EXPECT_EQ(fs_.Steps(), 8u);
    EXPECT_EQ(fs_.Calls(Op::kOpen), 3u);
    EXPECT_EQ(fs_.Calls(Op::kClose), 3u);
    std::vector<std::string> log = fs_.Log();
    ASSERT_EQ(log.size(), 18u);
    // rfind(prefix, 0) == 0 tests only for a prefix, because the flag number depends on the
    // platform's O_* values.
    EXPECT_EQ(log[0].rfind("#1 open /j/a flags=", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("- open /j/J", 0), 0u) << log[1];
    EXPECT_EQ(log[3], "#3 pwrite fd=" + std::to_string(fd) + " n=2 off=0 = 2");
    EXPECT_EQ(log[4], "- pread fd=" + std::to_string(fd) + " n=2 off=0 = 2");
    EXPECT_EQ(log[9], "#6 rename /j/a /j/b = 0");
    EXPECT_EQ(log[14], "#8 unlink /j/b = 0");
}

TEST_F(FaultFsTest, AFailedStepNeverReachesTheDisk) {
    // Replace's steps: 1 create, 2 write, 3 sync, 4 rename, 5 folder sync.
    for (uint64_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        // A fresh disk and layer each round restart the step count at 1.
        PowerLossFs disk;
        ASSERT_EQ(disk.Mkdir("/j", 0700), 0);
        Put(disk, "/j/J", "old", true);
        FaultFs fs(&disk);
        fs.SetLogging(true);
        fs.FailStep(n, ENOSPC);
        EXPECT_EQ(Replace(fs, "/j", "J", "new"), -ENOSPC);
        // Replace stops at the first error, so the count is exactly n: the failed step is counted
        // and nothing after it runs.
        EXPECT_EQ(fs.Steps(), n);
        std::string failed;
        for (const std::string& line : fs.Log()) {
            if (line.rfind("#" + std::to_string(n) + " ", 0) == 0) failed = line;
        }
        // -28 is ENOSPC negated, as End logs it with the injected mark.
        EXPECT_NE(failed.find("= -28 (injected)"), std::string::npos) << failed;
        FileInfo info;
        // The temporary file exists only once its create succeeded (n >= 2) and before the rename
        // moved it (n <= 4). Only a failed folder sync (n == 5) leaves J new, since nothing
        // crashed.
        EXPECT_EQ(disk.Stat("/j/J.tmp", &info) == 0, n >= 2 && n <= 4);
        EXPECT_EQ(Slurp(disk, "/j/J"), n == 5 ? "new" : "old");
        // With the write done and the rename not made, the temporary file holds the new text.
        if (n == 3 || n == 4) {
            EXPECT_EQ(Slurp(disk, "/j/J.tmp"), "new");
        }
    }
}

TEST_F(FaultFsTest, FailsTheNthCallOfAKind) {
    // FailCall counts per kind, so only the second Pread fails. fromOn makes every Statvfs fail
    // from the first until ClearFaults.
    fs_.FailCall(Op::kPread, 2, EIO);
    fs_.FailCall(Op::kStatvfs, 1, EIO, /*fromOn=*/true);
    int fd = fs_.Open("/j/J", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[3];
    EXPECT_EQ(fs_.Pread(fd, buf, 3, 0), 3);
    EXPECT_EQ(fs_.Pread(fd, buf, 3, 0), -EIO);
    EXPECT_EQ(fs_.Pread(fd, buf, 3, 0), 3);
    Space space;
    EXPECT_EQ(fs_.Statvfs("/j", &space), -EIO);
    EXPECT_EQ(fs_.Statvfs("/j", &space), -EIO);
    fs_.ClearFaults();
    EXPECT_EQ(fs_.Statvfs("/j", &space), 0);

    // A failed close still lets the descriptor go.
    fs_.FailCall(Op::kClose, 1, EIO);
    EXPECT_EQ(fs_.Close(fd), -EIO);
    // The model no longer knows fd, which shows that the inner close ran despite the injected
    // error.
    EXPECT_EQ(disk_.Close(fd), -EBADF);
    // None of these reads, statvfs calls or closes is a step.
    EXPECT_EQ(fs_.Steps(), 0u);
}

TEST_F(FaultFsTest, HookRunsBeforeEachStep) {
    std::vector<std::pair<uint64_t, Op>> seen;
    std::string targetAtRename;
    // The hook sees the disk just before each step. At the rename, J still holds "old" because the
    // rename has not run yet.
    fs_.SetHook([&](uint64_t step, Op op) {
        seen.emplace_back(step, op);
        if (op == Op::kRename) targetAtRename = Slurp(disk_, "/j/J");
    });
    ASSERT_EQ(Replace(fs_, "/j", "J", "new"), 0);
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, Op>>{
                        {1, Op::kOpen},
                        {2, Op::kPwrite},
                        {3, Op::kFsync},
                        {4, Op::kRename},
                        {5, Op::kFsync},
                    }));
    EXPECT_EQ(targetAtRename, "old");
}

// The hook ends a forked child with _exit just before the chosen step, leaving the real disk as it
// stood then. The parent then checks J and the leftover temporary file.
TEST(FaultFsKill, HookEndsAChildBeforeItsStep) {
    RealEnv env;
    ASSERT_FALSE(env.root.empty());
    Put(env.fs, env.root + "/J", "old", true);
    struct Case {
        uint64_t step;
        const char* target;
        bool tmpLeft;
    } cases[] = {{1, "old", false}, {4, "old", true}, {5, "new", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // J is rewritten before each child so the cases do not depend on one another.
        Put(env.fs, env.root + "/J", "old", true);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RealFs real;
            FaultFs fs(&real);
            fs.SetHook([&](uint64_t step, Op) {
                // _exit skips the child's atexit handlers and test teardown, which belong to the
                // parent's copied state.
                if (step == c.step) ::_exit(42);
            });
            Replace(fs, env.root, "J", "new");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 42);
        EXPECT_EQ(Slurp(env.fs, env.root + "/J"), c.target);
        FileInfo info;
        EXPECT_EQ(env.fs.Stat(env.root + "/J.tmp", &info) == 0, c.tmpLeft);
        // Removes the leftover for the next case; the answer is ignored because the file may be
        // absent.
        env.fs.Unlink(env.root + "/J.tmp");
    }
}

// ---- power loss ----

TEST(PowerLossFs, KeepsSyncedDataAndLosesTheRest) {
    // Syncing "/" makes the name durable. Only the synced "abc" survives the crash; the later
    // write and truncate are lost.
    PowerLossFs fs;
    int fd = fs.Open("/f", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    SyncDir(fs, "/");
    ASSERT_EQ(fs.Pwrite(fd, "abc", 3, 0), 3);
    ASSERT_EQ(fs.Fsync(fd), 0);
    ASSERT_EQ(fs.Pwrite(fd, "XYZW", 4, 1), 4);
    ASSERT_EQ(fs.Ftruncate(fd, 1), 0);
    fs.Crash();
    EXPECT_EQ(Slurp(fs, "/f"), "abc");
    char buf[1];
    EXPECT_EQ(fs.Pread(fd, buf, 1, 0), -EBADF);  // descriptors do not survive
}

TEST(PowerLossFs, NamesNeedTheirDirectorySynced) {
    PowerLossFs fs;
    ASSERT_EQ(fs.Mkdir("/d", 0700), 0);
    SyncDir(fs, "/");
    Put(fs, "/d/kept", "k", true);
    Put(fs, "/d/gone", "g", true);
    SyncDir(fs, "/d");

    // Synced data, no folder sync: the new name, the rename and the removal all revert.
    int fd = fs.Open("/d/new", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fs.Pwrite(fd, "n", 1, 0), 1);
    ASSERT_EQ(fs.Fsync(fd), 0);
    ASSERT_EQ(fs.Rename("/d/kept", "/d/moved"), 0);
    ASSERT_EQ(fs.Unlink("/d/gone"), 0);
    fs.Crash();
    std::vector<std::string> names;
    ASSERT_EQ(fs.List("/d", &names), 0);
    // Names return to the last synced state of /d, so gone reappears with its data.
    EXPECT_EQ(names, (std::vector<std::string>{"gone", "kept"}));
    EXPECT_EQ(Slurp(fs, "/d/gone"), "g");

    // With the folder synced they last.
    ASSERT_EQ(fs.Rename("/d/kept", "/d/moved"), 0);
    ASSERT_EQ(fs.Unlink("/d/gone"), 0);
    SyncDir(fs, "/d");
    fs.Crash();
    ASSERT_EQ(fs.List("/d", &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"moved"}));
    EXPECT_EQ(Slurp(fs, "/d/moved"), "k");
}

TEST(PowerLossFs, ANewFolderNeedsItsParentSynced) {
    PowerLossFs fs;
    ASSERT_EQ(fs.Mkdir("/d", 0700), 0);
    Put(fs, "/d/f", "x", true);  // syncs /d, not /
    fs.Crash();
    FileInfo info;
    // The crash drops /d itself, and f with it, because "/" was not synced after the mkdir.
    EXPECT_EQ(fs.Stat("/d", &info), -ENOENT);

    ASSERT_EQ(fs.Mkdir("/d", 0700), 0);
    SyncDir(fs, "/");
    Put(fs, "/d/f", "x", true);
    fs.Crash();
    EXPECT_EQ(Slurp(fs, "/d/f"), "x");
}

TEST(PowerLossFs, ReplaceLeavesTheOldOrTheNewContentWhereverItStops) {
    // Replace makes 5 steps; failing every step from k on stops it just before step k
    // (k = 6: it completes). Without and with a random part of the unsynced changes.
    for (uint64_t k = 1; k <= 6; ++k) {
        // Seed -1 passes no generator to Crash; seeds 0 to 39 each keep a different random part of
        // the unsynced changes.
        for (int seed = -1; seed < 40; ++seed) {
            SCOPED_TRACE(testing::Message() << "step " << k << " seed " << seed);
            PowerLossFs disk;
            ASSERT_EQ(disk.Mkdir("/j", 0700), 0);
            SyncDir(disk, "/");
            Put(disk, "/j/J", "old", true);
            FaultFs fs(&disk);
            fs.FailStep(k, EIO, /*fromOn=*/true);
            EXPECT_EQ(Replace(fs, "/j", "J", "new") == 0, k == 6);
            std::mt19937 rng(static_cast<unsigned>(seed));
            disk.Crash(seed < 0 ? nullptr : &rng);
            std::string got = Slurp(disk, "/j/J");
            // Up to step 4 the rename has not run, so J is old. At k = 5 the rename ran but the
            // folder sync did not, so either name entry may survive. At k = 6 everything was
            // synced.
            if (k <= 4) {
                EXPECT_EQ(got, "old");
            } else if (k == 5) {
                EXPECT_TRUE(got == "old" || got == "new") << got;
            } else {
                EXPECT_EQ(got, "new");
            }
        }
    }
}

TEST(PowerLossFs, ARenameOfUnsyncedDataCanLeaveAnEmptyFile) {
    // The model catches the missing data sync before the rename.
    PowerLossFs disk;
    ASSERT_EQ(disk.Mkdir("/j", 0700), 0);
    SyncDir(disk, "/");
    Put(disk, "/j/J", "old", true);
    ASSERT_EQ(Replace(disk, "/j", "J", "new", /*syncData=*/false), 0);
    disk.Crash();
    // With the data unsynced, the crash keeps the renamed name but not its bytes, so J is empty.
    EXPECT_EQ(Slurp(disk, "/j/J"), "");
}

TEST(PowerLossFs, ARandomCrashKeepsPrefixesOfTheUnsyncedChanges) {
    // File changes and every state a prefix of them (plus part of the next write) gives.
    struct Change {
        bool truncate;
        uint64_t off;
        std::string bytes;
    };
    // The changes take the file through "aaaa", "aabb", "aab" and "acccc". The torn states add
    // partial writes such as "a" or "aa".
    const std::vector<Change> changes = {
        {false, 0, "aaaa"}, {false, 2, "bb"}, {true, 3, ""}, {false, 1, "cccc"}};
    std::set<std::string> allowed;
    std::string state;
    for (const Change& c : changes) {
        allowed.insert(state);
        if (!c.truncate) {
            // t runs from 1 to size-1, so a torn state keeps only the first t bytes of the write.
            for (size_t t = 1; t < c.bytes.size(); ++t) {
                std::string torn = state;
                if (torn.size() < c.off + t) torn.resize(c.off + t);
                torn.replace(c.off, t, c.bytes.substr(0, t));
                allowed.insert(torn);
            }
        }
        if (c.truncate) {
            state.resize(c.off);
        } else {
            if (state.size() < c.off + c.bytes.size()) state.resize(c.off + c.bytes.size());
            state.replace(c.off, c.bytes.size(), c.bytes);
        }
    }
    // The full final state "acccc" is allowed as well.
    allowed.insert(state);
    // Folder changes: create a, b, c, then rename a to z (one change: a or z, never neither).
    const std::set<std::vector<std::string>> allowedNames = {
        {}, {"a"}, {"a", "b"}, {"a", "b", "c"}, {"b", "c", "z"}};

    std::set<std::string> seen;
    std::set<std::vector<std::string>> seenNames;
    for (unsigned seed = 0; seed < 200; ++seed) {
        PowerLossFs fs;
        ASSERT_EQ(fs.Mkdir("/d", 0700), 0);
        SyncDir(fs, "/");
        Put(fs, "/f", "", true);
        int fd = fs.Open("/f", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        for (const Change& c : changes) {
            if (c.truncate) {
                ASSERT_EQ(fs.Ftruncate(fd, c.off), 0);
            } else {
                ASSERT_EQ(fs.Pwrite(fd, c.bytes.data(), c.bytes.size(), c.off),
                          static_cast<int64_t>(c.bytes.size()));
            }
        }
        // These files and the rename are never synced, so the crash may keep any prefix of the
        // folder changes.
        for (const char* name : {"/d/a", "/d/b", "/d/c"}) Put(fs, name, "", false);
        ASSERT_EQ(fs.Rename("/d/a", "/d/z"), 0);
        std::mt19937 rng(seed);
        fs.Crash(&rng);
        std::string got = Slurp(fs, "/f");
        EXPECT_EQ(allowed.count(got), 1u) << seed << ": " << got;
        seen.insert(got);
        std::vector<std::string> names;
        ASSERT_EQ(fs.List("/d", &names), 0);
        EXPECT_EQ(allowedNames.count(names), 1u) << seed;
        seenNames.insert(names);
    }
    // The generator reaches more than the two ends.
    EXPECT_GE(seen.size(), 6u);
    // Within 200 seeds every allowed name set is reached.
    EXPECT_EQ(seenNames, allowedNames);
}

TEST(PowerLossFs, ASyncedTreeSurvivesUnchanged) {
    PowerLossFs fs;
    ASSERT_EQ(fs.Mkdir("/d", 0700), 0);
    SyncDir(fs, "/");
    Put(fs, "/d/f", std::string("a\0\"", 3), true);
    Put(fs, "/z", "zz", true);
    const std::string before = fs.Dump();
    // Dump lists folders with a trailing slash and files with their size and quoted bytes, with
    // the zero byte and the quote written as escapes.
    EXPECT_EQ(before, "/d/\n/d/f 3 \"a\\x00\\x22\"\n/z 2 \"zz\"\n");
    std::mt19937 rng(7);
    fs.Crash(&rng);
    EXPECT_EQ(fs.Dump(), before);
}

TEST(PowerLossFs, ACrashDropsDescriptorsAndTheirLocks) {
    PowerLossFs fs;
    Put(fs, "/lock", "", true);
    int a = fs.Open("/lock", O_RDONLY, 0);
    int b = fs.Open("/lock", O_RDONLY, 0);
    ASSERT_EQ(fs.Flock(a, LOCK_EX), 0);
    int waited = 0;
    // The waiter blocks on b, since a holds the exclusive lock.
    std::thread waiter([&] { waited = fs.Flock(b, LOCK_EX); });
    fs.Crash();
    waiter.join();
    EXPECT_EQ(waited, -EBADF);  // its descriptor went with the crash
    EXPECT_EQ(fs.Close(a), -EBADF);
    int c = fs.Open("/lock", O_RDONLY, 0);
    // a's lock vanished with the crash, so a new descriptor takes it at once.
    EXPECT_EQ(fs.Flock(c, LOCK_EX | LOCK_NB), 0);
}

TEST(PowerLossFs, StatvfsAnswersTheConfiguredSpace) {
    PowerLossFs fs;
    // The braces fill clusterBytes, totalClusters and freeClusters in that order, and Statvfs
    // answers exactly these values.
    fs.SetSpace({512, 100, 3});
    Space s;
    ASSERT_EQ(fs.Statvfs("/", &s), 0);
    EXPECT_EQ(s.clusterBytes, 512u);
    EXPECT_EQ(s.totalClusters, 100u);
    EXPECT_EQ(s.freeClusters, 3u);
}

}  // namespace
}  // namespace totals
