// An in-memory file system that models what survives a power loss, for the crash tests
// of the hard totals.
//
// Durability rules (the strict reading of POSIX that careful code is written for):
// - A file's data (writes, truncations, its length) is durable once Fsync of a
//   descriptor of that file returns.
// - A name (created by Open with O_CREAT or by Mkdir, moved by Rename, removed by
//   Unlink) is durable once Fsync of a descriptor of its directory returns. Fsync of a
//   file never makes its name durable, and a directory's names say nothing of its
//   parent's: a new directory survives only when its parent was synced after Mkdir.
// - Rename within one directory is one change: after a crash the file has the old name
//   or the new one, never neither. Rename between directories is a removal in one and
//   an addition in the other, each durable with its own directory's Fsync.
//
// Crash(): every descriptor is gone (with its lock) and the state becomes the durable
// one, plus, when a random generator is given, a random part of what was not yet
// durable, as the kernel may have written some of it back before the power went:
// - each file keeps a random prefix of its unsynced changes (writes and truncations in
//   the order they were made); the first change left out, when it is a write, may
//   survive in part (its first bytes: a torn write);
// - each directory keeps a random prefix of its unsynced name changes.
// Files and directories decide independently. Whatever no surviving name reaches is
// gone. Inodes keep their data after an Unlink while a descriptor or a durable name
// still refers to them, as on a disk.
//
// No permissions (modes are ignored), links or symbolic links; O_NOFOLLOW and O_CLOEXEC
// are accepted and mean nothing here; other flags than those TotalsFs lists give
// -EINVAL. Files are limited to kMaxFile bytes (-EFBIG beyond). Descriptors are never
// reused, so a stale one gives -EBADF. Statvfs answers the figures of SetSpace for any
// existing path.
//
// Thread-safe: one lock guards the whole state; a blocking Flock waits without it.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "totals/common/fs.h"

namespace totals {

class PowerLossFs final : public TotalsFs {
  public:
    static constexpr uint64_t kMaxFile = 64u << 20;

    PowerLossFs();

    // Power loss: see above. With rng, a random part of the unsynced changes survives.
    void Crash(std::mt19937* rng = nullptr);
    // The figures Statvfs answers (at first 4096-byte clusters, 1024 of them, 512 free).
    void SetSpace(const Space& space);
    // The current tree, one line a name in path order: "/d/" for a directory,
    // "/d/f 3 \"ab\\x00\"" for a file (its length and its bytes, C-escaped).
    std::string Dump() const;

    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int64_t Pread(int fd, void* buf, uint64_t n, uint64_t off) override;
    int64_t Pwrite(int fd, const void* buf, uint64_t n, uint64_t off) override;
    int Ftruncate(int fd, uint64_t size) override;
    int Fsync(int fd) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Unlink(const std::string& path) override;
    int Mkdir(const std::string& path, mode_t mode) override;
    int List(const std::string& dir, std::vector<std::string>* names) override;
    int Statvfs(const std::string& path, Space* out) override;
    int Flock(int fd, int op) override;
    int Size(int fd, uint64_t* size) override;
    int Stat(const std::string& path, FileInfo* out) override;

  private:
    using Ino = uint64_t;

    // An unsynced change of a file's data: bytes written at off, or (truncate) the
    // length set to off.
    struct DataChange {
        bool truncate;
        uint64_t off;
        std::string bytes;
    };
    // An unsynced change of a directory: name now refers to ino (0: name removed);
    // with from set, the same change also removes from (a rename in the directory).
    struct NameChange {
        std::string name;
        Ino ino;
        std::string from;
    };
    struct Inode {
        bool dir = false;
        std::string data, durableData;
        std::vector<DataChange> dataLog;
        std::map<std::string, Ino> names, durableNames;
        std::vector<NameChange> nameLog;
    };
    struct Descriptor {
        Ino ino;
        bool read, write;
        int lock;  // 0, LOCK_SH or LOCK_EX
    };
    // A path split into its directory's inode and its last name.
    struct Where {
        Ino parent = 0;
        std::string name;  // empty: the root itself
    };

    static void Apply(std::string* data, const DataChange& c);
    static void Apply(std::map<std::string, Ino>* names, const NameChange& c);

    // Resolves path's directory: 0 or -ENOENT, -ENOTDIR, -EINVAL (not absolute).
    int Locate(const std::string& path, Where* w) const REQUIRES(mu_);
    // The inode path names, or 0 (err set) when there is none.
    Ino Lookup(const std::string& path, int* err) const REQUIRES(mu_);
    // Changes a directory's names and records the change for its next Fsync.
    void ChangeName(Ino dir, NameChange c) REQUIRES(mu_);
    void ChangeData(Ino file, DataChange c) REQUIRES(mu_);
    Descriptor* Find(int fd) REQUIRES(mu_);
    // Whether another descriptor's lock keeps fd from taking a lock of kind op.
    bool Conflicts(int fd, const Descriptor& d, int op) const REQUIRES(mu_);
    // Whether dir is ino or lies below it.
    bool Within(Ino dir, Ino ino) const REQUIRES(mu_);
    void DumpDir(Ino dir, const std::string& path, std::string* out) const REQUIRES(mu_);

    mutable plat::Mutex mu_;
    plat::CondVar unlocked_;  // a lock was let go or the descriptors were dropped
    std::map<Ino, Inode> inodes_ GUARDED_BY(mu_);
    std::map<int, Descriptor> fds_ GUARDED_BY(mu_);
    Ino nextIno_ GUARDED_BY(mu_) = 2;  // 1 is the root
    int nextFd_ GUARDED_BY(mu_) = 3;
    Space space_ GUARDED_BY(mu_);
};

}  // namespace totals
