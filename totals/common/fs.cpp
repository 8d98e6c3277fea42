/*
 * Implements RealFs on POSIX calls, turning each -1/errno answer into a negative errno and
 * retrying EINTR. Pread and Pwrite loop over chunks until the full count is done. List opens the
 * folder through this class's own Open. The stat calls copy only the fields that Space and
 * FileInfo need.
 */
#include "totals/common/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace totals {
namespace {

// Runs a call that answers -1 with errno until it is not interrupted; 0 or -errno.
template <class F>
int Retry(F call) {
    // Only exactly 0 counts as success, so this suits calls that answer 0 or -1. errno is read
    // straight after the failed call, before anything can overwrite it.
    for (;;) {
        if (call() == 0) return 0;
        if (errno != EINTR) return -errno;
    }
}

// Offsets and counts beyond what off_t and ssize_t hold are refused before they wrap.
constexpr uint64_t kMaxOff = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

int RealFs::Open(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return -errno;
    }
}

int RealFs::Close(int fd) {
    // Linux releases the descriptor even when close is interrupted: never retried.
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return -errno;
}

int64_t RealFs::Pread(int fd, void* buf, uint64_t n, uint64_t off) {
    // Written as off > kMaxOff - n so the sum never overflows. n <= kMaxOff is checked first,
    // which keeps the subtraction from wrapping.
    if (n > kMaxOff || off > kMaxOff - n) return -EINVAL;
    auto* p = static_cast<char*>(buf);
    uint64_t done = 0;
    while (done < n) {
        // Each call asks for at most 1u << 30 bytes (1 GiB), keeping each request well inside
        // ssize_t. For example, n = 3 GiB takes at least three calls.
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 30));
        ssize_t r = ::pread(fd, p + done, chunk, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (r == 0) break;  // end of file
        done += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(done);
}

int64_t RealFs::Pwrite(int fd, const void* buf, uint64_t n, uint64_t off) {
    if (n > kMaxOff || off > kMaxOff - n) return -EFBIG;
    const auto* p = static_cast<const char*>(buf);
    uint64_t done = 0;
    while (done < n) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - done, 1u << 30));
        ssize_t r = ::pwrite(fd, p + done, chunk, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (r == 0) return -EIO;  // no progress: never spin
        done += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(done);
}

int RealFs::Ftruncate(int fd, uint64_t size) {
    if (size > kMaxOff) return -EFBIG;
    return Retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

int RealFs::Fsync(int fd) {
    return Retry([&] { return ::fsync(fd); });
}

int RealFs::Rename(const std::string& from, const std::string& to) {
    return Retry([&] { return ::rename(from.c_str(), to.c_str()); });
}

int RealFs::Unlink(const std::string& path) {
    return Retry([&] { return ::unlink(path.c_str()); });
}

int RealFs::Mkdir(const std::string& path, mode_t mode) {
    return Retry([&] { return ::mkdir(path.c_str(), mode); });
}

int RealFs::List(const std::string& dir, std::vector<std::string>* names) {
    int fd = Open(dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return fd;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        // errno is saved before close can change it. fdopendir failed, so fd still belongs to this
        // function and must be closed here.
        int err = -errno;
        ::close(fd);
        return err;
    }
    names->clear();
    for (;;) {
        // A null readdir means either the end or an error, and only errno tells them apart. That
        // is why errno is cleared before each call.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) break;
        std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(std::move(name));
    }
    int err = -errno;
    ::closedir(d);  // closes fd
    // On a read error the partial list is dropped, so callers see all names or none.
    if (err != 0) {
        names->clear();
        return err;
    }
    // Comparing std::string orders names by byte value, so "C" sorts before "a".
    std::sort(names->begin(), names->end());
    return 0;
}

int RealFs::Statvfs(const std::string& path, Space* out) {
    struct statvfs st {};
    int r = Retry([&] { return ::statvfs(path.c_str(), &st); });
    if (r != 0) return r;
    // f_blocks and f_bavail count units of f_frsize, and f_bsize stands in when f_frsize is 0.
    // f_bavail leaves out blocks reserved for privileged users.
    out->clusterBytes = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    out->totalClusters = st.f_blocks;
    out->freeClusters = st.f_bavail;
    return 0;
}

int RealFs::Flock(int fd, int op) {
    return Retry([&] { return ::flock(fd, op); });
}

int RealFs::Size(int fd, uint64_t* size) {
    struct stat st {};
    int r = Retry([&] { return ::fstat(fd, &st); });
    if (r != 0) return r;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int RealFs::Stat(const std::string& path, FileInfo* out) {
    struct stat st {};
    int r = Retry([&] { return ::stat(path.c_str(), &st); });
    if (r != 0) return r;
    out->dir = S_ISDIR(st.st_mode);
    out->size = out->dir ? 0 : static_cast<uint64_t>(st.st_size);
    return 0;
}

}  // namespace totals
