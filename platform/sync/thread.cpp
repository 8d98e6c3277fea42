// Threads with Windows' suspend-count rules, joined rather than killed.
#include <memory>

#include "platform/sync/kobject.h"

namespace {

// The calling thread's own object: the one CreateThread made, or one made on demand for
// threads started elsewhere (main, std::thread).
thread_local KObject* t_self = nullptr;

// At thread exit, a thread whose object came from Self() rather than CreateThread marks it ended
// with exit code 0 and wakes waiters, so a wait on that object can finish; obj stays null on
// threads that never called Self(), and the destructor then does nothing.
struct ForeignSelf {
    KObject* obj = nullptr;
    ~ForeignSelf() {
        if (!obj) return;
        {
            plat::UniqueLock lk(plat::g_waitHub);
            obj->ended = true;
            obj->exitCode = 0;
            plat::NotifyHubWaiters();
        }
        plat::detail::Unref(obj);
    }
};
thread_local ForeignSelf t_foreign;

// Made on first use, so a thread this code never touches gets no object; t_foreign takes it too,
// so that thread's exit ends it.
KObject* Self() {
    if (!t_self) {
        auto* o = new KObject(KObject::Kind::Thread);
        o->tid = GetCurrentThreadId();
        t_foreign.obj = o;
        t_self = o;
    }
    return t_self;
}

bool IsThread(HANDLE h) {
    return h && h->kind == KObject::Kind::Thread;
}

}  // namespace

HANDLE CreateThread(ThreadProc proc, DWORD flags, DWORD* threadId) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* o = new KObject(KObject::Kind::Thread);
    {
        plat::MutexLock lk(plat::g_waitHub);
        // Set under the lock because the new thread reads it in its wait predicate; with
        // CREATE_SUSPENDED the thread waits there, before proc runs, until ResumeThread brings the
        // count to 0.
        o->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    }
    plat::detail::AddRef(o);  // the running thread's reference
    HANDLE started = CreateEvent(TRUE, FALSE);
    o->thread = std::thread([o, started, fn = std::move(proc)]() mutable {
        t_self = o;
        {
            plat::UniqueLock lk(plat::g_waitHub);
            o->tid = GetCurrentThreadId();
        }
        SetEvent(started);
        {
            plat::UniqueLock lk(plat::g_waitHub);
            plat::WaitHubUntil(lk, UINT64_MAX,
                               [o]() REQUIRES(plat::g_waitHub) { return o->suspendCount == 0; });
        }
        DWORD code = fn();
        fn = nullptr;  // captured state goes before the thread counts as ended
        {
            plat::UniqueLock lk(plat::g_waitHub);
            o->exitCode = code;
            o->ended = true;
            plat::NotifyHubWaiters();
        }
        // Cleared before the thread's own reference is dropped, so the thread-local never names an
        // object this thread no longer holds.
        t_self = nullptr;
        plat::detail::Unref(o);
    });
    // The new thread sets this event only after storing tid, so *threadId below always gets the
    // real id.
    WaitForSingleObject(started, INFINITE);
    CloseHandle(started);
    if (threadId) {
        plat::UniqueLock lk(plat::g_waitHub);
        *threadId = o->tid;
    }
    return o;
}

DWORD SuspendThread(HANDLE thread) {
    if (!IsThread(thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    // A thread may suspend only itself; it then blocks here until another thread's ResumeThread
    // brings the count back to 0, and gets the count from before its increment.
    if (thread != Self()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    plat::UniqueLock lk(plat::g_waitHub);
    DWORD previous = thread->suspendCount++;
    plat::WaitHubUntil(lk, UINT64_MAX,
                       [thread]() REQUIRES(plat::g_waitHub) { return thread->suspendCount == 0; });
    return previous;
}

DWORD ResumeThread(HANDLE thread) {
    if (!IsThread(thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    plat::UniqueLock lk(plat::g_waitHub);
    DWORD previous = thread->suspendCount;
    // Example: count 2 returns 2 and leaves 1, waking nobody; count 1 returns 1, leaves 0 and
    // wakes the suspended thread; count 0 returns 0 and stays 0.
    if (previous > 0 && --thread->suspendCount == 0) plat::NotifyHubWaiters();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
    if (!IsThread(thread) || !code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // STILL_ACTIVE until the thread's end is recorded under this same lock.
    plat::UniqueLock lk(plat::g_waitHub);
    *code = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE GetCurrentThread() {
    // Unlike a pseudo handle, this is the calling thread's real object with one more reference,
    // which the caller then holds.
    KObject* o = Self();
    plat::detail::AddRef(o);
    return o;
}
