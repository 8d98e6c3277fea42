// Named shared sections: POSIX shared memory whose first-attach zeroing is decided with
// two flock()ed files per section, and the robust mutex and claim helpers placed in them.
//
// "<name>.lock" serialises attach and detach. "<name>.presence" is held shared by every
// process attached; an attacher that can take it exclusively (under the lock) knows
// nobody holds the section and zeroes it. The kernel drops a dead process's locks, so a
// crash never leaves the section looking held. Both live in the user's private IPC
// folder (IpcFolder), where nobody else can create or hold them. The memory itself is
// "/<prefix>.<name>" in /dev/shm: created exclusively by the first attacher, and used
// only while it belongs to the user and nobody else may open it.
#include "platform/section/section.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#include "platform/ascii.h"
#include "platform/sync/mutex.h"

namespace plat {

namespace {

// One mapping per section per process: flock locks belong to an open file description, so
// a second attach in the same process must share the first one's mapping and presence
// lock instead of taking its own (which would see the section as held by "another").
struct Mapping {
    void* data = nullptr;
    size_t size = 0;
    int presenceFd = -1;
    bool created = false;
    int refs = 0;
};

struct Registry {
    plat::Mutex mutex;
    std::map<std::string, Mapping> byName GUARDED_BY(mutex);  // key: shm name ("/<prefix>.<name>")
};

// Never destroyed: sections may be detached by static destructors of other objects.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

std::string ErrnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

constexpr auto kAttachLockTimeout = std::chrono::seconds(10);

bool ValidName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

// A folder of this user that nobody else may use: created 0700 when missing; an existing
// one must be a real folder (not a link) of this user with no group or other access.
bool EnsurePrivateFolder(const std::string& path, std::string* error) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = ErrnoText(path.c_str(), errno);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText(path.c_str(), errno) + " (a link or not a folder); refusing to use it";
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *error = path + ": not a private folder of this user (owner " + std::to_string(st.st_uid) +
                 ", mode " + std::to_string(st.st_mode & 0777) + "); refusing to use it";
        return false;
    }
    return true;
}

// The user's runtime folder: $XDG_RUNTIME_DIR, else the one the system keeps for the user
// (/run/user/<euid>, when it is private), so that a service without the variable meets
// the user's sessions; else a private folder in /tmp.
std::string BaseFolder() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kavro-opos";
    std::string run = "/run/user/" + std::to_string(::geteuid());
    struct stat st {};
    if (::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0)
        return run + "/kavro-opos";
    return "/tmp/kavro-opos-" + std::to_string(::geteuid());
}

int Flock(int fd, int op) {
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// A file this process may trust: ours, and nobody else may open it.
bool OwnedPrivately(int fd, const std::string& path, std::string* error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = ErrnoText(path.c_str(), errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *error = path + ": not a private file of this user; refusing to use it";
        return false;
    }
    return true;
}

int OpenLockFile(const std::string& path, bool create, std::string* error) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = ErrnoText(path.c_str(), errno);
        return -1;
    }
    if (!OwnedPrivately(fd, path, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// flock(LOCK_EX) with a bounded wait: retries with a growing pause. False with errno
// EWOULDBLOCK when the time ran out.
bool FlockBounded(int fd) {
    auto deadline = std::chrono::steady_clock::now() + kAttachLockTimeout;
    auto pause = std::chrono::microseconds(200);
    while (Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return true;
}

// Takes the attach lock. A detaching process may unlink the lock file while we wait on
// it, so after locking we check that the path still names the file we locked.
int AcquireAttachLock(const std::string& path, std::string* error) {
    constexpr int kAttempts = 100;  // each retry means another process removed the file
    for (int i = 0; i < kAttempts; ++i) {
        int fd = OpenLockFile(path, true, error);
        if (fd < 0) return -1;
        if (!FlockBounded(fd)) {
            *error = errno == EWOULDBLOCK ? path + ": held by another process for too long"
                                          : ErrnoText(path.c_str(), errno);
            ::close(fd);
            return -1;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    *error = path + ": lock file keeps being replaced";
    return -1;
}

struct Paths {
    std::string shm, lock, presence;
};

Paths PathsFor(const std::string& folder, const std::string& name) {
    return {SectionMemoryName(name), folder + "/" + name + ".lock",
            folder + "/" + name + ".presence"};
}

// Opens the memory of a section: created exclusively by the first attacher (after
// removing what a crashed holder left), else opened and checked.
int OpenMemory(const std::string& shm, bool first, std::string* error) {
    int fd;
    if (first) {
        ::shm_unlink(shm.c_str());  // stale: nobody holds the section
        fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            *error = shm + ": made by another user; refusing to use it";
            return -1;
        }
    } else {
        fd = ::shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) {
        *error = ErrnoText(shm.c_str(), errno);
        return -1;
    }
    if (!OwnedPrivately(fd, shm, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Under the attach lock: maps the section, zeroing and initialising it when nobody holds
// it, and leaves `m.presenceFd` holding the presence file shared.
bool MapUnderLock(const Paths& p, size_t size, const std::function<void(void*)>& init, Mapping& m,
                  std::string* error) {
    int pfd = OpenLockFile(p.presence, true, error);
    if (pfd < 0) return false;
    bool first = Flock(pfd, LOCK_EX | LOCK_NB) == 0;
    if (!first && errno != EWOULDBLOCK) {
        *error = ErrnoText(p.presence.c_str(), errno);
        ::close(pfd);
        return false;
    }
    int sfd = OpenMemory(p.shm, first, error);
    if (sfd < 0) {
        ::close(pfd);
        return false;
    }
    bool ok = true;
    if (first) {
        if (::ftruncate(sfd, static_cast<off_t>(size)) != 0) {
            *error = ErrnoText(p.shm.c_str(), errno);
            ok = false;
        }
    } else {
        struct stat st {};
        if (::fstat(sfd, &st) != 0) {
            *error = ErrnoText(p.shm.c_str(), errno);
            ok = false;
        } else if (static_cast<uint64_t>(st.st_size) != size) {
            *error = p.shm + ": held by another process with size " + std::to_string(st.st_size) +
                     ", not " + std::to_string(size);
            ok = false;
        }
    }
    void* data = MAP_FAILED;
    if (ok) {
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, sfd, 0);
        if (data == MAP_FAILED) {
            *error = ErrnoText(p.shm.c_str(), errno);
            ok = false;
        }
    }
    ::close(sfd);
    if (ok && first) {
        std::memset(data, 0, size);
        if (init) init(data);
    }
    // Downgrade (or join). Not atomic for flock, which is why this happens under the lock.
    if (ok && Flock(pfd, LOCK_SH | LOCK_NB) != 0) {
        *error = ErrnoText(p.presence.c_str(), errno);
        ok = false;
    }
    if (!ok) {
        if (data != MAP_FAILED) ::munmap(data, size);
        ::close(pfd);
        return false;
    }
    m.data = data;
    m.size = size;
    m.presenceFd = pfd;
    m.created = first;
    return true;
}

}  // namespace

std::string IpcPrefix() {
    const char* env = std::getenv("KAVRO_IPC_PREFIX");
    if (env != nullptr && env[0] != '\0') return env;
    return "kavro-opos-" + std::to_string(::getuid());
}

std::string IpcFolderPath() {
    return IpcFolderPathFor(IpcPrefix());
}

std::string IpcFolderPathFor(std::string prefix) {
    std::string base = BaseFolder();
    // Room for a socket name in it (sockaddr_un holds 107 bytes of path).
    if (prefix.size() > 64 || base.size() + prefix.size() > 80) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "h%016llx", static_cast<unsigned long long>(Fnv1a(prefix)));
        prefix = hex;
    }
    return base + "/" + prefix;
}

std::string SectionMemoryName(const std::string& name) {
    // The folder of the lock files is part of the name: processes that decide with other
    // lock files (another runtime folder) never share, or replace, each other's memory.
    char hex[12];
    std::snprintf(hex, sizeof hex, ".%08x",
                  static_cast<unsigned>(Fnv1a(IpcFolderPath()) & 0xFFFFFFFFu));
    return "/" + IpcPrefix() + "." + name + hex;
}

bool EnsureIpcFolder(std::string* folder, std::string* error) {
    std::string prefix = IpcPrefix();
    if (!ValidName(prefix)) {
        *error = "invalid IPC prefix \"" + prefix + "\"";
        return false;
    }
    *folder = IpcFolderPath();
    // Twice: another process's clean-up may remove the (then empty) parent between the two.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!EnsurePrivateFolder(BaseFolder(), error)) return false;
        if (EnsurePrivateFolder(*folder, error)) return true;
    }
    return false;
}

void RemoveIpcFiles(const std::string& prefix) {
    if (!ValidName(prefix)) return;
    auto removeIn = [](const std::string& dir, const std::string& start) {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name.compare(0, start.size(), start) == 0)
                ::unlinkat(::dirfd(d), e->d_name, 0);
        }
        ::closedir(d);
    };
    removeIn("/dev/shm", prefix + ".");
    std::string folder = IpcFolderPathFor(prefix);
    removeIn(folder, "");
    ::rmdir(folder.c_str());
    ::rmdir(BaseFolder().c_str());  // only when no other prefix is in use
}

std::unique_ptr<SharedSection> SharedSection::Attach(const std::string& name, size_t size,
                                                     const std::function<void(void*)>& init,
                                                     std::string* error) {
    std::string scratch;
    std::string* err = error != nullptr ? error : &scratch;
    std::string prefix = IpcPrefix();
    std::string full = prefix + "." + name;
    if (!ValidName(name) || !ValidName(prefix) || full.size() + sizeof(".01234567") > NAME_MAX ||
        name.size() + sizeof(".presence") > NAME_MAX) {
        *err = "invalid section name \"" + full + "\"";
        return nullptr;
    }
    if (size == 0 || size > static_cast<size_t>(LLONG_MAX)) {
        *err = "invalid section size " + std::to_string(size);
        return nullptr;
    }
    std::string folder;
    if (!EnsureIpcFolder(&folder, err)) return nullptr;
    Paths p = PathsFor(folder, name);

    Registry& reg = TheRegistry();
    plat::MutexLock guard(reg.mutex);
    auto it = reg.byName.find(p.shm);
    if (it == reg.byName.end()) {
        int lockFd = AcquireAttachLock(p.lock, err);
        if (lockFd < 0) return nullptr;
        Mapping m;
        bool ok = MapUnderLock(p, size, init, m, err);
        ::close(lockFd);
        if (!ok) return nullptr;
        it = reg.byName.emplace(p.shm, m).first;
    } else if (it->second.size != size) {
        *err = p.shm + ": attached in this process with size " + std::to_string(it->second.size) +
               ", not " + std::to_string(size);
        return nullptr;
    }
    Mapping& m = it->second;
    ++m.refs;
    std::unique_ptr<SharedSection> s(new SharedSection);
    s->data_ = m.data;
    s->size_ = m.size;
    s->created_ = m.created;
    s->presenceFd_ = m.presenceFd;
    s->shmName_ = p.shm;
    s->lockPath_ = p.lock;
    s->presencePath_ = p.presence;
    return s;
}

SharedSection::~SharedSection() {
    Registry& reg = TheRegistry();
    plat::MutexLock guard(reg.mutex);
    auto it = reg.byName.find(shmName_);
    if (it == reg.byName.end() || --it->second.refs > 0) return;
    Mapping m = it->second;
    reg.byName.erase(it);

    // Last holder in this process. When no other process holds the section either, remove
    // its files; a crash skips this, which is harmless (the next attacher zeroes it).
    Paths p{shmName_, lockPath_, presencePath_};
    std::string ignored;
    int lockFd = AcquireAttachLock(p.lock, &ignored);
    ::munmap(m.data, m.size);
    ::close(m.presenceFd);
    if (lockFd < 0) return;
    int pfd = OpenLockFile(p.presence, false, &ignored);
    if (pfd >= 0 && Flock(pfd, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(p.shm.c_str());
        ::unlink(p.presence.c_str());
        ::unlink(p.lock.c_str());  // waiters notice the replaced file and retry
    }
    if (pfd >= 0) ::close(pfd);
    ::close(lockFd);
}

// --- SectionMutex -------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(SectionMutex::storage));
static_assert(alignof(pthread_mutex_t) <= alignof(SectionMutex));

namespace {
pthread_mutex_t* Native(SectionMutex* m) {
    return reinterpret_cast<pthread_mutex_t*>(m->storage);
}

[[noreturn]] void MutexFailure(const char* what, int rc) {
    // Going on would run the guarded code without mutual exclusion.
    std::fprintf(stderr, "section mutex: %s: %s\n", what, std::strerror(rc));
    std::abort();
}
}  // namespace

void SectionMutex::Init() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(new (storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) MutexFailure("init", rc);
}

bool SectionMutex::Lock() {
    int rc = pthread_mutex_lock(Native(this));
    if (rc == 0) return false;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(Native(this));
        return true;
    }
    MutexFailure("lock", rc);
}

SectionMutex::Result SectionMutex::LockFor(uint32_t timeoutMs) {
    // A free mutex, or one whose owner died, is taken at once. The try also keeps thread
    // checkers informed of an owner-died lock, which they miss from a timed lock.
    int rc = pthread_mutex_trylock(Native(this));
    if (rc == 0) return Result::Locked;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(Native(this));
        return Result::OwnerDied;
    }
    if (rc != EBUSY) MutexFailure("lock", rc);
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);  // the clock pthread_mutex_timedlock uses
    until.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    rc = pthread_mutex_timedlock(Native(this), &until);
    if (rc == 0) return Result::Locked;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(Native(this));
        return Result::OwnerDied;
    }
    if (rc == ETIMEDOUT) return Result::TimedOut;
    MutexFailure("lock", rc);
}

void SectionMutex::Unlock() {
    int rc = pthread_mutex_unlock(Native(this));
    if (rc != 0) MutexFailure("unlock", rc);
}

// --- Owner tokens and claims --------------------------------------------------------
//
// A pid alone does not name a process for long: after a crash, another process can get
// the same pid and would keep the dead one's claims. A token therefore names a slot of
// the user's "owners" section that records the pid and the process's start time (as
// the kernel reports it); a token is alive while a process with that pid and that start
// time runs. Tokens stay 32 bits (slot and generation), so the tables keep their layout.

namespace {

constexpr uint32_t kOwnersMagic = 0x4B4F5731u;
constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;
constexpr uint32_t kGenMax = (uint32_t{1} << (31 - kSlotBits)) - 1;  // tokens stay <= INT_MAX
constexpr uint32_t kOwnersLockMs = 5000;

struct OwnerSlot {
    uint32_t gen;  // 0 = never used
    uint32_t pid;
    uint64_t start;
};

struct Owners {
    SectionMutex mu;  // guards the rest
    uint32_t magic;
    uint32_t nextGen;
    OwnerSlot slots[kSlots];
};

// The section lives until the end of the process (its files go when the last holder
// detaches); afterwards no token is alive.
struct OwnersHolder {
    plat::Mutex mu;
    std::unique_ptr<SharedSection> section;
    std::string prefix;  // of `section` (tests change the prefix between cases)
    ~OwnersHolder() {
        plat::MutexLock lock(mu);
        section.reset();
        gone = true;
    }
    static inline std::atomic<bool> gone{false};
};

Owners* OwnersSection() {
    static OwnersHolder holder;
    if (OwnersHolder::gone.load()) return nullptr;
    plat::MutexLock lock(holder.mu);
    std::string prefix = IpcPrefix();
    if (holder.section && holder.prefix != prefix) holder.section.reset();
    if (!holder.section) {
        holder.prefix = prefix;
        holder.section = SharedSection::Attach("owners", sizeof(Owners), [](void* mem) {
            auto* o = static_cast<Owners*>(mem);
            o->mu.Init();
            o->magic = kOwnersMagic;
            o->nextGen = 1;
        });
        if (!holder.section) return nullptr;
    }
    auto* o = static_cast<Owners*>(holder.section->data());
    return o->magic == kOwnersMagic ? o : nullptr;
}

}  // namespace

uint64_t ProcessStartTime(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return 0;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // "pid (comm) state ppid ...": comm may hold anything, so count from the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr || p[1] != ' ') return 0;
    const char state = p[2];
    if (state == 'Z' || state == 'X') return 0;  // ended, not yet reaped
    int field = 3;                               // p + 2 starts field 3 (state)
    for (p += 2; *p != '\0' && field < 22; ++p)
        if (*p == ' ') ++field;
    if (field != 22) return 0;
    char* end = nullptr;
    unsigned long long start = std::strtoull(p, &end, 10);
    if (end == p) return 0;
    return start + 1;  // never 0 for a live process
}

bool ProcessAlive(uint32_t pid, uint64_t start) {
    return start != 0 && ProcessStartTime(pid) == start;
}

OwnerToken SelfToken() {
    static plat::Mutex mu;
    static pid_t cachedPid = 0;
    static std::string* cachedPrefix = new std::string;
    static OwnerToken cached = 0;
    plat::MutexLock lock(mu);
    const pid_t self = ::getpid();
    std::string prefix = IpcPrefix();
    if (cachedPid == self && cached != 0 && *cachedPrefix == prefix) return cached;
    Owners* o = OwnersSection();
    const uint64_t start = ProcessStartTime(static_cast<uint32_t>(self));
    if (o == nullptr || start == 0 ||
        o->mu.LockFor(kOwnersLockMs) == SectionMutex::Result::TimedOut)
        return 0;
    OwnerToken token = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        OwnerSlot& slot = o->slots[i];
        if (slot.gen != 0 && ProcessAlive(slot.pid, slot.start)) continue;
        uint32_t gen = o->nextGen;
        if (gen == 0 || gen > kGenMax) gen = 1;
        o->nextGen = gen == kGenMax ? 1 : gen + 1;
        slot.pid = static_cast<uint32_t>(self);
        slot.start = start;
        slot.gen = gen;
        token = (gen << kSlotBits) | i;
        break;
    }
    o->mu.Unlock();
    if (token != 0) {
        cachedPid = self;
        *cachedPrefix = prefix;
        cached = token;
    }
    return token;
}

bool TokenAlive(OwnerToken token) {
    // Tokens come from shared memory: anything that names no recorded process is free.
    const uint32_t gen = token >> kSlotBits;
    if (gen == 0 || gen > kGenMax) return false;
    Owners* o = OwnersSection();
    if (o == nullptr) return false;
    uint32_t pid = 0;
    uint64_t start = 0;
    SectionMutex::Result r = o->mu.LockFor(kOwnersLockMs);
    if (r == SectionMutex::Result::TimedOut) return true;  // cannot tell: keep the claim
    const OwnerSlot& slot = o->slots[token & (kSlots - 1)];
    if (slot.gen == gen) {
        pid = slot.pid;
        start = slot.start;
    }
    o->mu.Unlock();
    return pid != 0 && ProcessAlive(pid, start);
}

uint32_t TokenPid(OwnerToken token) {
    const uint32_t gen = token >> kSlotBits;
    Owners* o = OwnersSection();
    if (gen == 0 || gen > kGenMax || o == nullptr) return 0;
    if (o->mu.LockFor(kOwnersLockMs) == SectionMutex::Result::TimedOut) return 0;
    const OwnerSlot& slot = o->slots[token & (kSlots - 1)];
    uint32_t pid = slot.gen == gen ? slot.pid : 0;
    uint64_t start = slot.gen == gen ? slot.start : 0;
    o->mu.Unlock();
    return ProcessAlive(pid, start) ? pid : 0;
}

bool ClaimEntry::TryClaim(OwnerToken self) {
    if (self == 0) return false;
    uint32_t cur = owner.load(std::memory_order_acquire);
    for (;;) {
        if (cur == self) return true;
        if (cur != 0 && TokenAlive(cur)) return false;
        // Free or dead: swap from exactly the value judged; a failed swap reloads `cur`.
        if (owner.compare_exchange_weak(cur, self, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return true;
    }
}

bool ClaimEntry::Release(OwnerToken self) {
    if (self == 0) return false;
    uint32_t expected = self;
    return owner.compare_exchange_strong(expected, 0, std::memory_order_acq_rel,
                                         std::memory_order_relaxed);
}

OwnerToken ClaimEntry::LiveOwner() const {
    uint32_t cur = owner.load(std::memory_order_acquire);
    return TokenAlive(cur) ? cur : 0;
}

}  // namespace plat
