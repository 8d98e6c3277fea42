#include "platform/registry/regstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/registry/regfile.h"
#include "platform/sync/mutex.h"

namespace plat::reg::detail {
namespace {

constexpr auto kLockTimeout = std::chrono::seconds(30);

thread_local std::string t_errorText;

// Largest store file read or written. A writer refuses to produce more, so a store it
// wrote can always be read back.
std::atomic<size_t> g_maxStoreSize{kMaxFileSize};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    time_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The parsed file as last seen, keyed by its identity. A malformed file is cached too
// (with its error) so that repeated reads of a bad file do not parse it again.
struct Cache {
    bool valid = false;
    std::string path;
    bool missing = false;
    FileId id;
    LONG code = ERROR_SUCCESS;
    std::string text;
    std::unique_ptr<Tree> tree;
};

plat::Mutex g_mu;  // guards g_cache
Cache g_cache GUARDED_BY(g_mu);
plat::Mutex g_pathMu;  // guards g_pathOverride
std::string g_pathOverride GUARDED_BY(g_pathMu);

LONG ErrnoCode(int err) {
    return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED
                                                           : ERROR_REGISTRY_IO_FAILED;
}

LONG FailErrno(const std::string& what, const std::string& path, int err) {
    return Fail(ErrnoCode(err), what + " " + path + ": " + std::strerror(err));
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string SizeText(size_t limit) {
    return (limit % (size_t{1} << 20)) == 0 ? std::to_string(limit >> 20) + " MiB"
                                            : std::to_string(limit) + " bytes";
}

// Reads an open file whole, refusing anything larger than `limit`.
LONG ReadFd(int fd, const std::string& path, std::string* out, size_t limit = kMaxFileSize) {
    struct stat st;
    if (fstat(fd, &st) != 0) return FailErrno("cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_REGISTRY_IO_FAILED, path + ": not a file");
    if (static_cast<uint64_t>(st.st_size) > limit) {
        return Fail(ERROR_BADDB, path + ": file larger than " + SizeText(limit));
    }
    out->clear();
    out->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno("cannot read", path, errno);
        if (n == 0) return ERROR_SUCCESS;
        if (out->size() + static_cast<size_t>(n) > limit) {
            return Fail(ERROR_BADDB, path + ": file larger than " + SizeText(limit));
        }
        out->append(buf, static_cast<size_t>(n));
    }
}

LONG ParseFd(int fd, const std::string& path, Document* doc) {
    std::string text;
    if (LONG rc = ReadFd(fd, path, &text); rc != ERROR_SUCCESS) return rc;
    ParseError error;
    if (!ParseRegText(text, doc, &error)) return Fail(ERROR_BADDB, error.Text(path));
    return ERROR_SUCCESS;
}

// Loads the store file. The writer always ends the file with a line feed: a file that
// does not is torn (cut short by an outside writer) and is refused, never read as a
// shorter value.
LONG LoadStoreFd(int fd, const std::string& path, Tree* tree) {
    std::string text;
    if (LONG rc = ReadFd(fd, path, &text, g_maxStoreSize.load()); rc != ERROR_SUCCESS) return rc;
    if (!text.empty() && text.back() != '\n') {
        return Fail(ERROR_BADDB, path + ": the last line has no line feed (torn file)");
    }
    Document doc;
    ParseError error;
    if (!ParseRegText(text, &doc, &error)) return Fail(ERROR_BADDB, error.Text(path));
    ApplyDocument(doc, tree);
    return ERROR_SUCCESS;
}

// The store decides which libraries every client loads (its class store), so it is used
// only when nobody but its user (or root) can change it.
bool TrustedOwner(uid_t uid) {
    return uid == geteuid() || uid == 0;
}

LONG CheckStoreFile(const struct stat& st, const std::string& path) {
    if (!S_ISREG(st.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED, path + ": not a regular file; refusing to use it");
    }
    if (!TrustedOwner(st.st_uid)) {
        return Fail(ERROR_ACCESS_DENIED, path + ": owned by another user (uid " +
                                             std::to_string(st.st_uid) + "); refusing to use it");
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return Fail(ERROR_ACCESS_DENIED,
                    path + ": writable by other users; refusing to use it (chmod go-w)");
    }
    return ERROR_SUCCESS;
}

// The store's folder: ours (or root's), and not writable by others unless it is a
// sticky folder (where nobody can replace another user's files).
LONG CheckStoreFolder(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return FailErrno("cannot read folder", folder, errno);
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, folder + ": not a folder");
    if (!TrustedOwner(st.st_uid)) {
        return Fail(ERROR_ACCESS_DENIED, folder +
                                             ": folder of the registry is owned by another "
                                             "user (uid " +
                                             std::to_string(st.st_uid) + "); refusing to use it");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
        return Fail(ERROR_ACCESS_DENIED, folder +
                                             ": folder of the registry is writable by "
                                             "other users; refusing to use it (chmod go-w)");
    }
    return ERROR_SUCCESS;
}

// Opens the store file for reading without following a symbolic link or blocking on a
// FIFO, and checks it. -1 with errno ENOENT when there is none; -1 with the failure set
// otherwise (errno 0).
int OpenStore(const std::string& path, struct stat* st, LONG* rc) {
    *rc = ERROR_SUCCESS;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return -1;
        *rc = err == ELOOP
                  ? Fail(ERROR_ACCESS_DENIED, path + ": a symbolic link; refusing to use it")
                  : FailErrno("cannot read", path, err);
        errno = 0;
        return -1;
    }
    if (fstat(fd, st) != 0) {
        *rc = FailErrno("cannot read", path, errno);
    } else if (LONG c = CheckStoreFile(*st, path); c != ERROR_SUCCESS) {
        *rc = c;
    } else {
        *rc = CheckStoreFolder(Folder(path));
    }
    if (*rc != ERROR_SUCCESS) {
        close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

std::string CurrentPath() {
    {
        plat::MutexLock lock(g_pathMu);
        if (!g_pathOverride.empty()) return g_pathOverride;
    }
    const char* env = std::getenv("KAVRO_REGISTRY");
    if (env && *env) return env;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kavro-opos/registry.reg";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        struct passwd pw;
        struct passwd* found = nullptr;
        char buf[4096];
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir) {
            home = pw.pw_dir;
        }
    }
    if (home.empty()) return {};
    return home + "/.config/kavro-opos/registry.reg";
}

LONG NoPath() {
    return Fail(ERROR_REGISTRY_IO_FAILED, "no registry file: set KAVRO_REGISTRY or HOME");
}

// Brings g_cache up to date with the file (g_mu held).
LONG Refresh(const std::string& path) REQUIRES(g_mu) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return FailErrno("cannot read", path, errno);
        if (!(g_cache.valid && g_cache.path == path && g_cache.missing)) {
            g_cache = Cache{true, path, true, {}, ERROR_SUCCESS, {}, std::make_unique<Tree>()};
        }
        return ERROR_SUCCESS;
    }
    // Owner and mode are checked on every read: a change of either leaves the file's
    // identity (and so the cache) as it was.
    if (!S_ISREG(st.st_mode)) {
        g_cache.valid = false;
        return Fail(ERROR_ACCESS_DENIED,
                    path + (S_ISLNK(st.st_mode) ? ": a symbolic link; refusing to use it"
                                                : ": not a regular file; refusing to use it"));
    }
    if (LONG rc = CheckStoreFile(st, path); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = CheckStoreFolder(Folder(path)); rc != ERROR_SUCCESS) return rc;
    if (g_cache.valid && g_cache.path == path && !g_cache.missing && g_cache.id == IdOf(st)) {
        return g_cache.code == ERROR_SUCCESS ? ERROR_SUCCESS : Fail(g_cache.code, g_cache.text);
    }
    g_cache.valid = false;
    LONG rc;
    int fd = OpenStore(path, &st, &rc);
    if (fd < 0) {
        if (errno == ENOENT) {  // removed since the lstat
            g_cache = Cache{true, path, true, {}, ERROR_SUCCESS, {}, std::make_unique<Tree>()};
            return ERROR_SUCCESS;
        }
        return rc;
    }
    auto tree = std::make_unique<Tree>();
    rc = LoadStoreFd(fd, path, tree.get());
    close(fd);
    if (rc == ERROR_SUCCESS) {
        g_cache = Cache{true, path, false, IdOf(st), rc, {}, std::move(tree)};
    } else if (rc == ERROR_BADDB) {
        g_cache = Cache{true, path, false, IdOf(st), rc, t_errorText, nullptr};
    }
    return rc;
}

void Install(const std::string& path, bool missing, const struct stat& st,
             std::unique_ptr<Tree> tree) {
    plat::MutexLock lock(g_mu);
    g_cache = Cache{true,          path, missing,        missing ? FileId{} : IdOf(st),
                    ERROR_SUCCESS, {},   std::move(tree)};
}

LONG SyncFolder(const std::string& folder) {
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return FailErrno("cannot sync folder", folder, errno);
    LONG rc = fsync(dfd) == 0 ? ERROR_SUCCESS : FailErrno("cannot sync folder", folder, errno);
    close(dfd);
    return rc;
}

// Creates the missing folders of `folder`, each private (0700 whatever the umask) and
// made durable in its parent.
LONG MakeFolders(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) return ERROR_SUCCESS;
    std::string parent = Folder(folder);
    if (parent != folder) {
        if (LONG rc = MakeFolders(parent); rc != ERROR_SUCCESS) return rc;
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST) return ERROR_SUCCESS;  // another writer made it meanwhile
        return FailErrno("cannot create folder", folder, errno);
    }
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return FailErrno("cannot create folder", folder, errno);
    LONG rc = ERROR_SUCCESS;
    if (fstat(dfd, &st) != 0) {
        rc = FailErrno("cannot create folder", folder, errno);
    } else if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0700 && fchmod(dfd, 0700) != 0) {
        rc = FailErrno("cannot create folder", folder, errno);
    }
    close(dfd);
    if (rc != ERROR_SUCCESS) return rc;
    return SyncFolder(parent);
}

// flock without an unbounded wait: retries with a growing pause up to kLockTimeout.
LONG LockFile(int fd, const std::string& lockPath) {
    auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    auto pause = std::chrono::microseconds(200);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return FailErrno("cannot lock", lockPath, errno);
        if (std::chrono::steady_clock::now() >= deadline) {
            return Fail(ERROR_TIMEOUT, "registry lock " + lockPath + " held by another process");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(8000));
    }
    return ERROR_SUCCESS;
}

bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Gives the new file an mtime later than the old one's, so that (inode, size, mtime)
// differs between successive files even when an inode number is reused within one
// tick of the file system's clock.
void SetLaterMtime(int fd, const struct stat* old) {
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    clock_gettime(CLOCK_REALTIME, &times[1]);
    if (old && !Later(times[1], old->st_mtim)) {
        times[1] = old->st_mtim;
        if (++times[1].tv_nsec >= 1000000000L) {
            times[1].tv_nsec = 0;
            ++times[1].tv_sec;
        }
    }
    futimens(fd, times);
    struct stat now;
    if (old && fstat(fd, &now) == 0 && !Later(now.st_mtim, old->st_mtim)) {
        // The file system keeps whole seconds only.
        times[1] = old->st_mtim;
        times[1].tv_sec += 1;
        futimens(fd, times);
    }
}

LONG WriteAll(int fd, const std::string& text, const std::string& path) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno("cannot write", path, errno);
        done += static_cast<size_t>(n);
    }
    return ERROR_SUCCESS;
}

// Removes temporary files left by writers that were killed (lock held: no live writer
// has one).
void SweepTemps(const std::string& path) {
    std::string folder = Folder(path);
    std::string prefix = path.substr(path.rfind('/') + 1) + ".tmp.";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    int dfd = dirfd(dir);
    while (dirent* d = readdir(dir)) {
        std::string_view name(d->d_name);
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
            unlinkat(dfd, d->d_name, 0);
        }
    }
    closedir(dir);
}

// Writes `text` as the new file (lock held): temp file, fsync, rename, fsync of the
// folder. `newSt` receives the identity of the file now in place. The temp file is
// created exclusively under an unpredictable name (never through a planted link), 0600,
// or with the old file's mode less any write bit for others.
LONG ReplaceFile(const std::string& path, const std::string& text, const struct stat* old,
                 struct stat* newSt) {
    if (text.size() > g_maxStoreSize.load()) {
        return Fail(ERROR_INVALID_PARAMETER, path + ": the store would exceed " +
                                                 SizeText(g_maxStoreSize.load()) +
                                                 "; nothing written");
    }
    SweepTemps(path);
    std::string tmp = path + ".tmp.XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return FailErrno("cannot create", path + ".tmp", errno);
    LONG rc = ERROR_SUCCESS;
    if (old && fchmod(fd, (old->st_mode & 0755) | 0600) != 0) {
        rc = FailErrno("cannot write", tmp, errno);
    }
    if (rc == ERROR_SUCCESS) rc = WriteAll(fd, text, tmp);
    if (rc == ERROR_SUCCESS) {
        SetLaterMtime(fd, old);
        if (fsync(fd) != 0 || fstat(fd, newSt) != 0) rc = FailErrno("cannot write", tmp, errno);
    }
    if (close(fd) != 0 && rc == ERROR_SUCCESS) rc = FailErrno("cannot write", tmp, errno);
    if (rc == ERROR_SUCCESS && rename(tmp.c_str(), path.c_str()) != 0) {
        rc = FailErrno("cannot replace", path, errno);
    }
    if (rc != ERROR_SUCCESS) {
        unlink(tmp.c_str());
        return rc;
    }
    return SyncFolder(Folder(path));
}

// The write transaction with the lock file open and locked.
LONG WriteLocked(const std::string& path, const std::function<LONG(Tree&, bool*)>& change) {
    auto tree = std::make_unique<Tree>();
    struct stat oldSt;
    bool exists = false;
    LONG openRc;
    int fd = OpenStore(path, &oldSt, &openRc);
    if (fd >= 0) {
        exists = true;
        LONG rc = LoadStoreFd(fd, path, tree.get());
        close(fd);
        if (rc != ERROR_SUCCESS) return rc;
    } else if (errno != ENOENT) {
        return openRc;
    } else if (LONG rc = CheckStoreFolder(Folder(path)); rc != ERROR_SUCCESS) {
        return rc;
    }
    bool changed = false;
    LONG rc = change(*tree, &changed);
    if (rc != ERROR_SUCCESS || !changed) {
        if (rc == ERROR_SUCCESS) Install(path, !exists, oldSt, std::move(tree));
        return rc;
    }
    struct stat newSt;
    rc = ReplaceFile(path, WriteRegText(*tree), exists ? &oldSt : nullptr, &newSt);
    if (rc == ERROR_SUCCESS) Install(path, false, newSt, std::move(tree));
    return rc;
}

}  // namespace

LONG Fail(LONG code, std::string text) {
    t_errorText = std::move(text);
    return code;
}

const char* LastErrorText() {
    return t_errorText.c_str();
}

LONG ReadStore(const std::function<LONG(const Tree&)>& read) {
    std::string path = CurrentPath();
    if (path.empty()) return NoPath();
    plat::MutexLock lock(g_mu);
    if (LONG rc = Refresh(path); rc != ERROR_SUCCESS) return rc;
    return read(*g_cache.tree);
}

LONG WriteStore(const std::function<LONG(Tree&, bool* changed)>& change) {
    std::string path = CurrentPath();
    if (path.empty()) return NoPath();
    if (LONG rc = MakeFolders(Folder(path)); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = CheckStoreFolder(Folder(path)); rc != ERROR_SUCCESS) return rc;
    std::string lockPath = path + ".lock";
    // Private: anyone who can open the lock file can hold off every write.
    int lfd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lfd < 0) return FailErrno("cannot open", lockPath, errno);
    struct stat lst;
    LONG rc = ERROR_SUCCESS;
    if (fstat(lfd, &lst) != 0) {
        rc = FailErrno("cannot open", lockPath, errno);
    } else if (!S_ISREG(lst.st_mode) || lst.st_uid != geteuid()) {
        rc = Fail(ERROR_ACCESS_DENIED, lockPath + ": not a file of this user; refusing to use it");
    } else if ((lst.st_mode & 077) != 0 && fchmod(lfd, 0600) != 0) {
        rc = FailErrno("cannot open", lockPath, errno);
    }
    if (rc == ERROR_SUCCESS) rc = LockFile(lfd, lockPath);
    if (rc == ERROR_SUCCESS) rc = WriteLocked(path, change);
    close(lfd);  // releases the lock
    return rc;
}

LONG ReadRegFile(const std::string& path, Document* doc) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Fail(ERROR_FILE_NOT_FOUND, path + ": no such file");
        return FailErrno("cannot read", path, errno);
    }
    LONG rc = ParseFd(fd, path, doc);
    close(fd);
    return rc;
}

void SetStoreSizeLimit(size_t bytes) {
    g_maxStoreSize.store(bytes == 0 || bytes > kMaxFileSize ? kMaxFileSize : bytes);
}

}  // namespace plat::reg::detail

namespace plat::reg {

std::string StorePath() {
    return detail::CurrentPath();
}

void SetStorePath(const std::string& path) {
    plat::MutexLock lock(detail::g_pathMu);
    detail::g_pathOverride = path;
}

}  // namespace plat::reg
