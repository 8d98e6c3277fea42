// The file system seam of the hard totals: every file operation of the totals services
// goes through a TotalsFs, so tests can put a fault-injecting layer (FaultFs,
// fault_fs.h) or an in-memory model of power loss (PowerLossFs, power_loss_fs.h) in
// place of the real disk (RealFs).
//
// The calls are the POSIX ones the services need, with POSIX flags (O_*, LOCK_*) and
// errno values. None throws: a call returns 0 (or a descriptor, or a byte count) on
// success and a negative errno on failure. Paths are absolute.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace totals {

// Space on the volume holding a path, in clusters (allocation units).
struct Space {
    uint64_t clusterBytes = 0;   // bytes per cluster
    uint64_t totalClusters = 0;  // clusters of the volume
    uint64_t freeClusters = 0;   // clusters an unprivileged writer may still use
};

// What Stat tells about a name.
struct FileInfo {
    bool dir = false;
    uint64_t size = 0;  // bytes of a file; 0 for a directory
};

class TotalsFs {
  public:
    virtual ~TotalsFs() = default;

    // open(2): flags are O_RDONLY, O_WRONLY or O_RDWR with any of O_CREAT, O_EXCL,
    // O_TRUNC, O_DIRECTORY and O_NOFOLLOW; descriptors are always close-on-exec. A
    // directory opened O_RDONLY (O_DIRECTORY) gives a descriptor for Fsync and Flock.
    // Returns the descriptor.
    virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
    // close(2); the descriptor is gone even when this reports an error.
    virtual int Close(int fd) = 0;
    // Reads up to n bytes at off; fewer only at the end of the file. Returns the count.
    virtual int64_t Pread(int fd, void* buf, uint64_t n, uint64_t off) = 0;
    // Writes all n bytes at off (a gap before off reads as zeros). Returns n.
    virtual int64_t Pwrite(int fd, const void* buf, uint64_t n, uint64_t off) = 0;
    // Sets the file's length, cutting or adding zeros; the descriptor must be writable.
    virtual int Ftruncate(int fd, uint64_t size) = 0;
    // Makes the file's data durable; for a directory, the names in it (created,
    // renamed, removed).
    virtual int Fsync(int fd) = 0;
    // rename(2): replaces `to` atomically when it exists.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    // unlink(2) of a file (a directory gives -EISDIR).
    virtual int Unlink(const std::string& path) = 0;
    // mkdir(2).
    virtual int Mkdir(const std::string& path, mode_t mode) = 0;
    // The names in a directory, without "." and "..", sorted bytewise.
    virtual int List(const std::string& dir, std::vector<std::string>* names) = 0;
    // Space of the volume that holds path.
    virtual int Statvfs(const std::string& path, Space* out) = 0;
    // flock(2): LOCK_SH, LOCK_EX or LOCK_UN, with LOCK_NB for -EWOULDBLOCK instead of a
    // wait. A lock belongs to the open descriptor: two opens of one file conflict even
    // in one process; Close releases it.
    virtual int Flock(int fd, int op) = 0;
    // The file's length.
    virtual int Size(int fd, uint64_t* size) = 0;
    // What path names (-ENOENT when nothing).
    virtual int Stat(const std::string& path, FileInfo* out) = 0;
};

// The machine's file system through POSIX calls; interrupted calls (EINTR) are retried.
class RealFs final : public TotalsFs {
  public:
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
};

}  // namespace totals
