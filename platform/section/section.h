// Named shared data sections (POSIX shared memory) and the helpers that cross-process
// tables build on.
//
// A section is all zero for the first process that attaches while no other process
// holds it, decided with file locks so that a crashed process can never leave it
// stale. Names are prefixed with KAVRO_IPC_PREFIX (default "kavro-opos-<uid>") so that
// parallel test runs never meet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/wintypes.h"

namespace plat {

// The IPC prefix of this process (KAVRO_IPC_PREFIX, else "kavro-opos-<uid>").
std::string IpcPrefix();

// The private folder of this user and prefix for sockets and lock files:
// "$XDG_RUNTIME_DIR/kavro-opos/<prefix>" when XDG_RUNTIME_DIR is set, else the same under
// /run/user/<euid> when that folder is private, else "/tmp/kavro-opos-<euid>/<prefix>" (a
// long prefix is hashed into a short name).
std::string IpcFolderPath();
std::string IpcFolderPathFor(std::string prefix);
// The shared memory name of section `name`: "/<prefix>.<name>.<hash of the folder>".
std::string SectionMemoryName(const std::string& name);
// Creates the folder (and its parent) 0700 when missing and checks that both belong to
// this user with no group or other access. False with `error` set otherwise.
bool EnsureIpcFolder(std::string* folder, std::string* error);
// Removes every file of the IPC prefix `prefix` (its sections in /dev/shm, its folder):
// for tests and scripts, once no process of that prefix runs any more.
void RemoveIpcFiles(const std::string& prefix);

class SharedSection {
  public:
    // Attaches to (creating if needed) the section `name` of `size` bytes. `init` runs
    // once, on the zeroed memory, in the first process to attach (before any other can
    // see it). Returns nullptr and sets `error` (errno text) on failure.
    static std::unique_ptr<SharedSection> Attach(const std::string& name, size_t size,
                                                 const std::function<void(void*)>& init = {},
                                                 std::string* error = nullptr);
    ~SharedSection();  // detaches; the memory lives while another process holds it
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    void* data() const { return data_; }
    size_t size() const { return size_; }
    bool createdHere() const { return created_; }  // this process zeroed it

  private:
    SharedSection() = default;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool created_ = false;
    int presenceFd_ = -1;
    std::string shmName_;
    std::string lockPath_;
    std::string presencePath_;
};

// A process-shared, robust mutex to place inside a section (initialise it in `init`).
// Lock() returns true when the previous owner died while holding it; the caller then
// repairs the data it guards before relying on it (the mutex is made consistent).
struct SectionMutex {
    alignas(64) unsigned char storage[64];
    void Init();
    // Waits without a limit; prefer LockFor where a caller can fail.
    bool Lock();
    enum class Result { Locked, OwnerDied, TimedOut };
    // Waits at most `timeoutMs`. OwnerDied: locked, and the data needs repair.
    Result LockFor(uint32_t timeoutMs);
    void Unlock();
};

// How long a shared table's lock is waited for: its holders keep it for microseconds, so
// one held longer belongs to a stopped process, and the call fails instead of hanging.
constexpr uint32_t kTableLockMs = 5000;

class SectionLock {
  public:
    // Waits at most `timeoutMs`; check held() before touching the guarded data.
    SectionLock(SectionMutex& m, uint32_t timeoutMs = kTableLockMs) : m_(m) {
        SectionMutex::Result r = m_.LockFor(timeoutMs);
        held_ = r != SectionMutex::Result::TimedOut;
        ownerDied_ = r == SectionMutex::Result::OwnerDied;
    }
    ~SectionLock() {
        if (held_) m_.Unlock();
    }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;
    bool held() const { return held_; }
    bool ownerDied() const { return ownerDied_; }

  private:
    SectionMutex& m_;
    bool held_ = true;
    bool ownerDied_;
};

// The process's view of the shared table `T` (a struct whose `mutex` is a SectionMutex,
// made ready for the first attacher), attached on first use and kept for the life of the
// process; null when it cannot be attached. One name per table type.
template <class T>
T* ProcessTable(const char* name) {
    static std::once_flag once;
    static std::unique_ptr<SharedSection> section;
    std::call_once(once, [name] {
        section = SharedSection::Attach(name, sizeof(T),
                                        [](void* data) { static_cast<T*>(data)->mutex.Init(); });
    });
    return section ? static_cast<T*>(section->data()) : nullptr;
}

// Owner tokens for claim entries. A token names this process by pid and start time (in
// the user's "owners" section), so a later process that gets the same pid is not its
// owner; a token whose process is gone counts as free. Tables holding tokens are per
// user, as the sections are.
using OwnerToken = uint32_t;
OwnerToken SelfToken();               // this process; 0 when the owners section is unusable
bool TokenAlive(OwnerToken token);    // 0, unknown or a dead process: false
uint32_t TokenPid(OwnerToken token);  // the pid of a live token's process, else 0

// The start time of process `pid` as the kernel counts it (+1, so never 0), or 0 when
// no such process runs (a zombie included).
uint64_t ProcessStartTime(uint32_t pid);
// True while process `pid` runs and started at `start` (a ProcessStartTime value).
bool ProcessAlive(uint32_t pid, uint64_t start);

// A claim entry in a section: 0 = free, else the owner's token. Taken by compare-and-
// swap only; a dead owner's entry is taken over by CAS from that dead token.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
struct ClaimEntry {
    std::atomic<uint32_t> owner;
    // Takes the entry for `self` when free or held by a dead owner. True when this
    // process now holds it (also when it already did).
    bool TryClaim(OwnerToken self = SelfToken());
    // Releases it when `self` holds it; false otherwise.
    bool Release(OwnerToken self = SelfToken());
    // Current live owner, or 0.
    OwnerToken LiveOwner() const;
};

}  // namespace plat
