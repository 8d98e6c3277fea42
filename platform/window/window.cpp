// Windows: creation, lookup, PostMessage and SendMessage.
#include "platform/window/window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/window/queue.h"
#include "platform/window/table.h"
#include "platform/window/transport.h"

using namespace plat::win;

namespace {

uint32_t SelfPid() {
    return static_cast<uint32_t>(::getpid());
}

// INFINITE maps to UINT64_MAX, so the wait never ends by time. Any other value counts from the
// process clock: 1000 ms at tick 5000 gives a deadline of 6000.
uint64_t DeadlineFor(DWORD ms) {
    return ms == INFINITE ? UINT64_MAX : GetTickCount64() + ms;
}

// Waits (hub locked) for `rec`, dispatching messages sent to the calling thread's windows
// meanwhile. False on time-out. Not checked: it unlocks the caller's lock `lk` (on the
// hub) to dispatch, and the analysis does not know which mutex a lock passed in holds.
bool WaitForReply(plat::UniqueLock& lk, const std::shared_ptr<SendRecord>& rec, uint64_t deadline)
    REQUIRES(plat::g_waitHub) NO_THREAD_SAFETY_ANALYSIS {
    // `me` is null when the calling thread has no queue. Then only the reply's completion can end
    // the wait early.
    ThreadQueue* me = CurrentQueueIfAny();
    for (;;) {
        bool ready = plat::WaitHubUntil(lk, deadline, [&]() REQUIRES(plat::g_waitHub) {
            return rec->done || (me != nullptr && !me->sent.empty());
        });
        // `done` is tested before `ready`, so a reply that lands just as the deadline passes still
        // counts as delivered.
        if (rec->done) return true;
        if (!ready) return false;
        // Window procedures run with the hub unlocked because they may call functions here that
        // lock it themselves. The lock is retaken before the predicate is checked again.
        lk.unlock();
        DispatchSent(me);
        lk.lock();
    }
}

// `*result` is written only on Delivered. On every other status the caller's value stays
// untouched, which SendMessageEx has already set to 0.
SendStatus Finish(const SendRecord& rec, LRESULT* result) REQUIRES(plat::g_waitHub) {
    if (result && rec.status == SendStatus::Delivered) *result = rec.result;
    return rec.status;
}

SendStatus SendRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                      uint64_t deadline) {
    auto owner = TableOwner(hwnd);
    // An owner equal to this process means the table still names a window that is no longer in the
    // local map. No datagram is sent to the own endpoint.
    if (!owner || *owner == SelfPid() || !TransportStart()) return SendStatus::NotDelivered;
    auto rec = std::make_shared<SendRecord>();
    uint64_t seq;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        seq = AddPendingLocked(rec, *owner, hwnd);
    }
    Wire w{};
    w.kind = static_cast<uint32_t>(WireKind::Send);
    w.hwnd = hwnd;
    w.msg = msg;
    w.wParam = wParam;
    w.lParam = lParam;
    w.seq = seq;
    // On a failed send the record is removed so the receiver thread never completes it later.
    if (TransportSend(*owner, w, false) != 0) {
        plat::UniqueLock lk(plat::g_waitHub);
        RemovePendingLocked(seq);
        return SendStatus::NotDelivered;
    }
    plat::UniqueLock lk(plat::g_waitHub);
    if (WaitForReply(lk, rec, deadline)) return Finish(*rec, result);
    RemovePendingLocked(seq);
    lk.unlock();
    // Withdraw it if the owner has not taken it yet; a late reply finds no waiter.
    w.kind = static_cast<uint32_t>(WireKind::Cancel);
    // `noWait` keeps the cancel from blocking on a full queue, and its result is ignored. The
    // record was already removed, so any reply that still comes finds no waiter.
    TransportSend(*owner, w, true);
    return SendStatus::TimedOut;
}

}  // namespace

HWND CreateHiddenWindow(WNDPROC proc, const char* name) {
    // strnlen stops after kMaxTitle + 1 characters, so an over-long title gives a length above
    // kMaxTitle and is rejected without scanning the whole string.
    size_t len = name ? strnlen(name, kMaxTitle + 1) : 0;
    if (!proc || len > kMaxTitle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<ThreadQueue> q = CurrentQueueShared();
    // A window needs a queue on the calling thread; without one nothing could dispatch to it.
    if (!q) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Other processes reach the window through this process's endpoint; without one the
    // window still works inside the process, but is not published for them to find.
    const bool reachable = TransportStart();
    HWND hwnd = TableClaim();
    // TableClaim returns 0 when no handle can be claimed.
    if (hwnd == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    {
        plat::UniqueLock lk(plat::g_waitHub);
        // The filter set starts empty, so from other processes only the numbers taken by default
        // reach a new window.
        LocalWindowsLocked()[hwnd] =
            LocalWindow{q, std::make_shared<const WNDPROC>(std::move(proc)), q->tid, {}};
    }
    // Findable only now that it can receive.
    if (len > 0 && reachable) TablePublishTitle(hwnd, name);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    LocalWindow gone;  // released after unlocking: the procedure's captures may lock
    OwedReplies owed;
    {
        // Under the hub the window leaves the map and its queued entries are dropped. Sends
        // waiting on those entries are collected in `owed`, and NotifyHubWaiters wakes the waiters
        // so they re-check.
        plat::UniqueLock lk(plat::g_waitHub);
        auto& windows = LocalWindowsLocked();
        auto it = windows.find(hwnd);
        if (hwnd == 0 || it == windows.end()) {
            lk.unlock();
            // A handle the table still assigns to an owner but that is not local to this process
            // reports access denied; an unknown one reports an invalid handle.
            SetLastError(TableOwner(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        gone = std::move(it->second);
        windows.erase(it);
        RemoveEntriesLocked(
            *gone.queue, [hwnd](const Entry& e) { return e.hwnd == hwnd; }, &owed);
        plat::NotifyHubWaiters();
    }
    // Replies go out after the lock is released, as TransportReply requires, and the handle
    // returns to the table last.
    FlushReplies(owed);
    TableRelease(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (hwnd == 0) return FALSE;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        // Local windows answer without the table. A table entry for this process that is not local
        // is treated as gone.
        if (LocalWindowsLocked().count(hwnd)) return TRUE;
    }
    auto owner = TableOwner(hwnd);
    if (!owner || *owner == SelfPid()) return FALSE;
    return EndpointExists(*owner) ? TRUE : FALSE;
}

DWORD GetWindowThreadId(HWND hwnd) {
    plat::UniqueLock lk(plat::g_waitHub);
    auto& windows = LocalWindowsLocked();
    auto it = windows.find(hwnd);
    // Only windows of this process have a known thread; a window of another process gives 0.
    return it == windows.end() ? 0 : it->second.tid;
}

DWORD GetWindowProcessId(HWND hwnd) {
    if (hwnd == 0) return 0;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        if (LocalWindowsLocked().count(hwnd)) return SelfPid();
    }
    auto owner = TableOwner(hwnd);
    return owner && *owner != SelfPid() ? *owner : 0;
}

HWND FindWindow(const char* name) {
    return TableFind(name);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        Entry e;
        e.msg = msg;
        e.wParam = wParam;
        e.lParam = lParam;
        plat::UniqueLock lk(plat::g_waitHub);
        // Any result other than Queued or Full means the window is not local, and the post falls
        // through to the remote path.
        switch (EnqueueLocked(hwnd, std::move(e), false)) {
            case Enqueued::Queued:
                return TRUE;
            case Enqueued::Full:
                lk.unlock();
                SetLastError(ERROR_NOT_ENOUGH_QUOTA);
                return FALSE;
            default:
                break;
        }
    }
    auto owner = TableOwner(hwnd);
    if (!owner || *owner == SelfPid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Wire w{};
    w.kind = static_cast<uint32_t>(WireKind::Post);
    w.hwnd = hwnd;
    w.msg = msg;
    w.wParam = wParam;
    w.lParam = lParam;
    int err = TransportSend(*owner, w, false);
    if (err != 0) {
        // EAGAIN (the owner's queue stayed full) becomes ERROR_TIMEOUT; every other error, such as
        // ECONNREFUSED for a gone process, becomes an invalid handle.
        SetLastError(err == EAGAIN ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

SendStatus SendMessageEx(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                         DWORD timeoutMs) {
    // Zeroed first so every non-delivered path leaves 0 in `*result`.
    if (result) *result = 0;
    if (hwnd == 0) return SendStatus::NotDelivered;
    const uint64_t deadline = DeadlineFor(timeoutMs);
    ThreadQueue* me = CurrentQueueIfAny();
    std::shared_ptr<const WNDPROC> direct;
    auto rec = std::make_shared<SendRecord>();
    std::shared_ptr<ThreadQueue> target;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        auto& windows = LocalWindowsLocked();
        auto it = windows.find(hwnd);
        if (it != windows.end()) {
            if (it->second.queue.get() == me) {
                // On the owner thread the procedure is copied out and called after unlocking. The
                // shared pointer keeps it alive even if the window is destroyed during the call.
                direct = it->second.proc;
            } else {
                Entry e;
                e.msg = msg;
                e.wParam = wParam;
                e.lParam = lParam;
                e.rec = rec;
                if (EnqueueLocked(hwnd, std::move(e), true, false, &target) != Enqueued::Queued)
                    return SendStatus::NotDelivered;
                // WaitForReply may unlock while it dispatches; `target` is a shared pointer, so
                // the queue cannot vanish meanwhile.
                if (WaitForReply(lk, rec, deadline)) return Finish(*rec, result);
                // Timed out: withdraw it so that it never runs later.
                auto& sent = target->sent;
                // Only an entry still queued can be withdrawn, matched by its record pointer.
                sent.erase(std::remove_if(sent.begin(), sent.end(),
                                          [&](const Entry& x) { return x.rec == rec; }),
                           sent.end());
                return SendStatus::TimedOut;
            }
        }
    }
    if (direct) {
        LRESULT r = (*direct)(hwnd, msg, wParam, lParam);
        if (result) *result = r;
        return SendStatus::Delivered;
    }
    // This path is reached when the window is not local, either a window of another process or an
    // unknown handle.
    return SendRemote(hwnd, msg, wParam, lParam, result, deadline);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    // A non-delivered send also yields 0, because SendMessageEx zeroes `r`.
    return SendMessageEx(hwnd, msg, wParam, lParam, &r) == SendStatus::Delivered ? r : 0;
}

BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT msg, DWORD action, void*) {
    plat::UniqueLock lk(plat::g_waitHub);
    auto& windows = LocalWindowsLocked();
    auto it = windows.find(hwnd);
    // Only windows of this process have a filter that can be changed.
    if (hwnd == 0 || it == windows.end()) {
        lk.unlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (action) {
        case MSGFLT_ALLOW:
            it->second.remoteAllowed.insert(msg);
            return TRUE;
        case MSGFLT_DISALLOW:
            it->second.remoteAllowed.erase(msg);
            return TRUE;
        case MSGFLT_RESET:
            // RESET clears only the numbers allowed explicitly; the numbers taken by default stay
            // taken.
            it->second.remoteAllowed.clear();
            return TRUE;
        default:
            lk.unlock();
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

UINT RegisterWindowMessage(const char* name) {
    return TableRegisterMessage(name);
}
