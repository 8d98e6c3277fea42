// Per-thread message queues and the process's own windows (internal to the window layer).
//
// Everything here is guarded by the wait hub mutex (plat::g_waitHub): every change
// is followed by NotifyHubWaiters() so that threads blocked in any hub wait re-check.
// Window procedures never run with the hub locked.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/window/window.h"

namespace plat::win {

// Completion of a send, shared by the waiting sender and the queued entry.
struct SendRecord {
    bool done GUARDED_BY(plat::g_waitHub) = false;
    bool running GUARDED_BY(plat::g_waitHub) =
        false;  // taken by the owner thread; its procedure is running
    SendStatus status GUARDED_BY(plat::g_waitHub) = SendStatus::NotDelivered;
    LRESULT result GUARDED_BY(plat::g_waitHub) = 0;
};

// A send that came from another process: its reply goes back to `pid`.
struct RemoteOrigin {
    uint32_t pid = 0;
    uint64_t seq = 0;
};

struct Entry {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint64_t seq = 0;                 // queue order of posted entries
    std::shared_ptr<SendRecord> rec;  // a send from this process
    RemoteOrigin remote;              // a send from another process (pid != 0)
    bool IsSend() const { return rec != nullptr || remote.pid != 0; }
};

struct ThreadQueue {
    DWORD tid = 0;
    std::deque<Entry> sent GUARDED_BY(plat::g_waitHub);    // dispatched first
    std::deque<Entry> posted GUARDED_BY(plat::g_waitHub);  // in order
    uint64_t nextSeq GUARDED_BY(plat::g_waitHub) = 1;
    bool quit GUARDED_BY(plat::g_waitHub) = false;  // PostQuitMessage called, WM_QUIT not yet taken
    int exitCode GUARDED_BY(plat::g_waitHub) = 0;
    bool closed GUARDED_BY(plat::g_waitHub) = false;  // owner thread ended
    // A message to dispatch (WM_QUIT is looked at only by the message loops).
    bool HasMessagesLocked() const REQUIRES(plat::g_waitHub) {
        return !sent.empty() || !posted.empty();
    }
};

struct LocalWindow {
    std::shared_ptr<ThreadQueue> queue;
    std::shared_ptr<const WNDPROC> proc;
    DWORD tid = 0;
    std::unordered_set<UINT> remoteAllowed;  // numbers allowed from other processes
    // True when a message with this number from another process may reach the window.
    bool TakesRemote(UINT msg) const {
        return msg >= 0xC000 || (msg >= 0x7FF3 && msg <= 0x7FF6) || remoteAllowed.count(msg) != 0;
    }
};

// The process's windows by handle (hub locked).
std::unordered_map<HWND, LocalWindow>& LocalWindowsLocked() REQUIRES(plat::g_waitHub);

// The calling thread's queue, created on first use (nullptr once the thread is ending).
// The owning reference is kept by the thread; its end destroys the thread's windows.
ThreadQueue* CurrentQueue();
// As CurrentQueue without creating one (any lock state).
ThreadQueue* CurrentQueueIfAny();
std::shared_ptr<ThreadQueue> CurrentQueueShared();

// Replies owed to other processes for sends that will not run, sent with no lock held.
using OwedReplies = std::vector<RemoteOrigin>;

// Completes a queued send as not delivered (hub locked). A remote one is added to `out`.
void FailSendLocked(const Entry& e, OwedReplies* out) REQUIRES(plat::g_waitHub);
// Sends the replies collected by FailSendLocked (no lock held).
void FlushReplies(const OwedReplies& owed) EXCLUDES(plat::g_waitHub);

// Removes the entries of `q` matching `match`, failing removed sends (hub locked).
template <class Match>
int RemoveEntriesLocked(ThreadQueue& q, Match match, OwedReplies* owed) REQUIRES(plat::g_waitHub) {
    int n = 0;
    for (auto* dq : {&q.sent, &q.posted}) {
        for (auto it = dq->begin(); it != dq->end();) {
            if (match(*it)) {
                if (it->IsSend()) FailSendLocked(*it, owed);
                it = dq->erase(it);
                ++n;
            } else {
                ++it;
            }
        }
    }
    return n;
}

// Queues an entry for the owner thread of a local window (hub locked). NoWindow when the
// window does not exist here or its thread has ended; Full when the thread's posted (or,
// for sends from other processes, sent) queue holds kMaxPostedMessages entries; Filtered
// when an entry from another process carries a number the window does not take.
enum class Enqueued { Queued, NoWindow, Full, Filtered };
Enqueued EnqueueLocked(HWND hwnd, Entry e, bool send, bool remote = false,
                       std::shared_ptr<ThreadQueue>* target = nullptr) REQUIRES(plat::g_waitHub);

enum class Next { None, Dispatched, Quit };
enum class Take { SentOnly, Messages, MessagesAndQuit };
// Dispatches the next message of `q`: sent ones first, then posted ones with
// seq <= postedLimit, then (MessagesAndQuit, queue empty) a pending WM_QUIT is taken.
// Locks the hub itself; runs the procedure unlocked.
Next DispatchNext(ThreadQueue* q, Take take, uint64_t postedLimit) EXCLUDES(plat::g_waitHub);
// Dispatches the messages now waiting for `q` (sent ones, and posted ones queued before
// the call); with `quit` non-null also takes a WM_QUIT (then *quit = true, and stops).
int DispatchWaiting(ThreadQueue* q, bool* quit) EXCLUDES(plat::g_waitHub);
// Dispatches every sent message waiting for the calling thread.
void DispatchSent(ThreadQueue* q) EXCLUDES(plat::g_waitHub);

}  // namespace plat::win
