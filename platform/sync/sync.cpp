/*
 * Implements Windows-shaped kernel objects (events, mutexes, thread handles) on one process-wide
 * wait hub. Every waitable field is read and changed under g_waitHub. Waits go through
 * WaitHubUntil, which re-runs a readiness predicate after each notification or clock wakeup.
 * Objects are reference counted: CreateNamed, OpenMutex and DuplicateHandle add references, and
 * CloseHandle and mutex release drop them. Named objects are kept in a map of weak pointers that
 * Unref edits under the hub lock. Mutex ownership is also tracked per thread, so a thread that
 * ends while owning a mutex marks it abandoned.
 */
#include "platform/sync/sync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sync/kobject.h"

namespace {

std::condition_variable& HubCv() {
    static std::condition_variable cv;
    return cv;
}

std::atomic<bool (*)()> g_messageProbe{nullptr};

thread_local DWORD t_lastError = 0;

// Named objects of the process, by ASCII-case-sensitive name as Windows does.
// Entries are weak (removed on the last CloseHandle).
std::map<std::string, KObject*>& Names() REQUIRES(plat::g_waitHub) {
    // A std::map keyed by std::string compares bytes, so names differ by case.
    static std::map<std::string, KObject*> names;
    return names;
}

// Mutexes held by the calling thread, abandoned at thread end.
struct OwnedMutexes {
    std::vector<KObject*> held;
    ~OwnedMutexes() {
        // Threads that never owned a mutex skip locking the hub at exit.
        if (held.empty()) return;
        std::vector<KObject*> abandoned;
        {
            plat::UniqueLock lk(plat::g_waitHub);
            // Swapping the list out under the lock leaves `held` empty. The Unref calls then run
            // after the hub is unlocked, because Unref on a named object locks the hub itself.
            abandoned.swap(held);
            for (KObject* m : abandoned) {
                m->ownerTid = 0;
                m->recursion = 0;
                m->abandoned = true;
            }
            plat::NotifyHubWaiters();
        }
        for (KObject* m : abandoned) plat::detail::Unref(m);
    }
};
thread_local OwnedMutexes t_owned;

uint64_t DeadlineFor(DWORD ms) {
    // For example, a tick of 1000 with ms 5000 gives a deadline of 6000. With ms 0 the deadline is
    // the current tick, so WaitHubUntil checks readiness once and then returns false.
    return ms == INFINITE ? UINT64_MAX : GetTickCount64() + ms;
}

// Hub locked. Can `o` be acquired by thread `tid` now?
bool Ready(const KObject* o, DWORD tid) REQUIRES(plat::g_waitHub) {
    switch (o->kind) {
        case KObject::Kind::Event:
            return o->signaled;
        case KObject::Kind::Mutex:
            // A mutex is ready when it is free or already owned by the caller; the second case is
            // what makes ownership recursive.
            return o->ownerTid == 0 || o->ownerTid == tid;
        case KObject::Kind::Thread:
            return o->ended;
    }
    return false;
}

// Hub locked. Takes `o` (auto-reset event, mutex ownership). True when it was abandoned.
bool Acquire(KObject* o, DWORD tid) REQUIRES(plat::g_waitHub) {
    // Only auto-reset events are consumed by a wait. A manual-reset event stays signalled for
    // every waiter until ResetEvent.
    if (o->kind == KObject::Kind::Event) {
        if (!o->manualReset) o->signaled = false;
    } else if (o->kind == KObject::Kind::Mutex) {
        bool wasAbandoned = o->abandoned;
        o->abandoned = false;
        // On a change of owner, recursion restarts at 0 and the new owner takes a reference
        // through NoteMutexOwned. The increment below then makes it 1. A second acquire by the
        // same thread makes it 2, and each ReleaseMutex lowers it by one.
        if (o->ownerTid != tid) {
            o->ownerTid = tid;
            o->recursion = 0;
            plat::detail::NoteMutexOwned(o);
        }
        ++o->recursion;
        return wasAbandoned;
    }
    return false;
}

HANDLE CreateNamed(KObject::Kind kind, const char* name,
                   const std::function<void(KObject*)>& init) {
    plat::UniqueLock lk(plat::g_waitHub);
    // A null or empty name creates an unnamed object that is never placed in the map.
    if (name && *name) {
        auto it = Names().find(name);
        if (it != Names().end()) {
            // An existing object of another kind yields nullptr with ERROR_INVALID_HANDLE. An
            // object of the same kind gains a reference and is returned with ERROR_ALREADY_EXISTS.
            if (it->second->kind != kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            plat::detail::AddRef(it->second);
            SetLastError(ERROR_ALREADY_EXISTS);
            return it->second;
        }
    }
    auto* o = new KObject(kind);
    // `init` runs under the hub lock, before the object is visible in the map or to any caller.
    init(o);
    if (name && *name) {
        o->name = name;
        Names()[o->name] = o;
    }
    SetLastError(ERROR_SUCCESS);
    return o;
}

// Shared wait for WaitForMultipleObjects and MsgWaitForMultipleObjects.
DWORD WaitObjectsUntil(DWORD count, const HANDLE* handles, bool waitAll, uint64_t deadline,
                       bool messages) {
    // More than 64 handles, or a null array with a nonzero count, fails. So does a null entry,
    // even when other handles are ready.
    if (count > 64 || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!handles[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const DWORD tid = GetCurrentThreadId();
    DWORD result = WAIT_TIMEOUT;
    // The probe is loaded once before the wait, so a probe installed during this wait is not used
    // by it.
    auto probe = g_messageProbe.load();
    plat::UniqueLock lk(plat::g_waitHub);
    auto ready = [&]() REQUIRES(plat::g_waitHub) {
        // Wait-all checks every handle before acquiring any. Nothing is taken unless all are ready
        // at the same moment. One abandoned mutex turns the whole result into WAIT_ABANDONED_0.
        if (waitAll && count > 0) {
            for (DWORD i = 0; i < count; ++i)
                if (!Ready(handles[i], tid)) return false;
            bool abandoned = false;
            for (DWORD i = 0; i < count; ++i) abandoned |= Acquire(handles[i], tid);
            result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            return true;
        }
        // Wait-any takes the lowest ready index. For example, with handles 1 and 2 ready, it
        // acquires only 1 and returns WAIT_OBJECT_0 + 1. An abandoned mutex at index 2 would give
        // WAIT_ABANDONED_0 + 2.
        for (DWORD i = 0; i < count; ++i) {
            if (Ready(handles[i], tid)) {
                result = (Acquire(handles[i], tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                return true;
            }
        }
        // Messages are checked only after no object is ready, so a ready object wins over a
        // pending message. A count of 0 leaves only messages or the time-out.
        if (messages && probe && probe()) {
            result = WAIT_OBJECT_0 + count;
            return true;
        }
        return false;
    };
    if (!plat::WaitHubUntil(lk, deadline, ready)) return WAIT_TIMEOUT;
    return result;
}

DWORD WaitObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD ms, bool messages) {
    return WaitObjectsUntil(count, handles, waitAll, DeadlineFor(ms), messages);
}

}  // namespace

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD code) {
    t_lastError = code;
}

namespace plat {

constinit Mutex g_waitHub;

void NotifyHubWaiters() {
    HubCv().notify_all();
}

bool WaitHubUntil(UniqueLock& hub, uint64_t deadlineMs, const std::function<bool()>& ready) {
    std::unique_lock<std::mutex>& lk = hub.native();
    // Readiness is checked before every wait and after every wakeup, spurious or not. A signal
    // given before the wait began is therefore never missed.
    for (;;) {
        if (ready()) return true;
        if (deadlineMs == UINT64_MAX) {
            HubCv().wait(lk);
            continue;
        }
        IClock& clock = Clock();
        uint64_t now = clock.NowMs();
        // The deadline is compared with the process clock, not real time.
        if (now >= deadlineMs) return false;
        // When the clock supplies a real duration, the wait is bounded by it. Otherwise the wait
        // is untimed and ends only on a notification, such as one sent when the clock is moved.
        auto real = clock.RealWait(deadlineMs - now);
        if (real)
            HubCv().wait_for(lk, *real);
        else
            HubCv().wait(lk);
    }
}

void SetThreadHasMessagesProbe(bool (*probe)()) {
    g_messageProbe.store(probe);
}

namespace detail {

void AddRef(KObject* o) {
    o->refs.fetch_add(1);
}

void Unref(KObject* o) {
    if (!o->name.empty()) {
        // A named object is found (and referenced) under the hub lock: drop the last
        // reference under it too, so a lookup can never revive an object being deleted.
        plat::UniqueLock lk(plat::g_waitHub);
        // If this was not the last reference, the function returns here. Otherwise, the name is
        // removed while the lock is still held, so CreateNamed or OpenMutex cannot find and revive
        // the object. The identity check leaves alone an entry that maps the name to another
        // object.
        if (o->refs.fetch_sub(1) != 1) return;
        auto it = Names().find(o->name);
        if (it != Names().end() && it->second == o) Names().erase(it);
    } else if (o->refs.fetch_sub(1) != 1) {
        return;
    }
    if (o->thread.joinable()) {
        // A thread cannot join itself. When the last reference is dropped on the thread the handle
        // stands for, the thread is detached instead.
        if (o->thread.get_id() == std::this_thread::get_id())
            o->thread.detach();
        else
            o->thread.join();
    }
    delete o;
}

void NoteMutexOwned(KObject* m) {
    // The owner's reference keeps the mutex alive while it is owned, even after every handle has
    // been closed. ReleaseMutex or thread exit drops it.
    AddRef(m);
    t_owned.held.push_back(m);
}

void NoteMutexReleased(KObject* m) {
    auto& v = t_owned.held;
    auto it = std::find(v.begin(), v.end(), m);
    if (it != v.end()) v.erase(it);
}

}  // namespace detail
}  // namespace plat

HANDLE CreateEvent(BOOL manualReset, BOOL initialState, const char* name) {
    return CreateNamed(KObject::Kind::Event, name, [&](KObject* o) REQUIRES(plat::g_waitHub) {
        o->manualReset = manualReset != FALSE;
        o->signaled = initialState != FALSE;
    });
}

BOOL SetEvent(HANDLE h) {
    if (!h || h->kind != KObject::Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    plat::UniqueLock lk(plat::g_waitHub);
    h->signaled = true;
    plat::NotifyHubWaiters();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    if (!h || h->kind != KObject::Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    plat::UniqueLock lk(plat::g_waitHub);
    h->signaled = false;
    return TRUE;
}

HANDLE CreateMutex(BOOL initialOwner, const char* name) {
    HANDLE h = CreateNamed(KObject::Kind::Mutex, name, [](KObject*) {});
    // The ownership is taken only for a newly created mutex. The last error is saved and restored
    // around the wait, so the caller still reads the creation result.
    if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD err = GetLastError();
        WaitForSingleObject(h, 0);
        SetLastError(err);
    }
    return h;
}

HANDLE OpenMutex(const char* name) {
    if (!name) return nullptr;
    plat::UniqueLock lk(plat::g_waitHub);
    auto it = Names().find(name);
    if (it == Names().end() || it->second->kind != KObject::Kind::Mutex) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    plat::detail::AddRef(it->second);
    return it->second;
}

BOOL ReleaseMutex(HANDLE h) {
    if (!h || h->kind != KObject::Kind::Mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool dropRef = false;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        // A recursion of 0 means the mutex is not held, even if ownerTid matches.
        if (h->ownerTid != GetCurrentThreadId() || h->recursion == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--h->recursion == 0) {
            h->ownerTid = 0;
            plat::detail::NoteMutexReleased(h);
            dropRef = true;
            // Waiters are woken only when recursion reaches 0, because before that nobody else can
            // take the mutex.
            plat::NotifyHubWaiters();
        }
    }
    // The reference is dropped after the hub is unlocked, since Unref on a named object locks the
    // hub itself.
    if (dropRef) plat::detail::Unref(h);
    return TRUE;
}

HANDLE DuplicateHandle(HANDLE h) {
    if (h) plat::detail::AddRef(h);
    return h;
}

BOOL CloseHandle(HANDLE h) {
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    plat::detail::Unref(h);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    return WaitObjects(1, &h, false, ms, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    return WaitObjects(count, handles, waitAll != FALSE, ms, false);
}

DWORD WaitForAnyObjectUntil(DWORD count, const HANDLE* handles, uint64_t deadlineMs) {
    return WaitObjectsUntil(count, handles, false, deadlineMs, false);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD ms) {
    return WaitObjects(count, handles, false, ms, true);
}

namespace {
// Bumped in a forked child so cached thread ids are looked up again.
std::atomic<unsigned> g_forkGeneration{0};
// The child handler runs in a forked child's only thread. That thread's cached id was copied from
// the parent, so the bumped generation makes it fetch its id again.
[[maybe_unused]] const int g_atfork = pthread_atfork(nullptr, nullptr, [] { ++g_forkGeneration; });
}  // namespace

DWORD GetCurrentThreadId() {
    struct Cached {
        DWORD tid = 0;
        // ~0u differs from the starting generation, so each thread looks up its id on its first
        // call.
        unsigned gen = ~0u;
    };
    thread_local Cached c;
    unsigned gen = g_forkGeneration.load(std::memory_order_relaxed);
    if (c.gen != gen) {
        c.tid = static_cast<DWORD>(syscall(SYS_gettid));
        c.gen = gen;
    }
    return c.tid;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}
