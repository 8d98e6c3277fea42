/*
 * Keeps one message queue per thread and moves entries from senders into it and out to window
 * procedures. EnqueueLocked looks up the owner queue of a window in the process-wide window map
 * and appends to its sent or posted deque. DispatchNext takes sent entries before posted ones and
 * checks that the window still belongs to the queue. It then runs the procedure with the hub
 * unlocked and completes any send through SendCompletion. Queue and map state is read and changed
 * under the hub mutex, and every change notifies hub waiters. A thread-local holder, destroyed at
 * thread exit, closes the queue, destroys the thread's windows and fails the sends left in it.
 */
#include "platform/window/queue.h"

#include <utility>

#include "platform/window/transport.h"

namespace plat::win {
namespace {

// The calling thread's queue. The raw pointer is what the message probe reads (it must
// not construct anything); the holder owns the queue and ends the thread's windows.
thread_local ThreadQueue* t_queue = nullptr;
// Set once the holder has run, so a call to CurrentQueue from a later thread-exit destructor
// returns nullptr instead of building a second queue.
thread_local bool t_queueEnded = false;

// Installed as the thread's has-messages probe and called with the hub held, so it only reads the
// thread-local pointer and never creates a queue.
bool ProbeHasMessages() REQUIRES(plat::g_waitHub) {
    ThreadQueue* q = t_queue;
    return q != nullptr && q->HasMessagesLocked();
}

struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder();
};
thread_local QueueHolder t_holder;

// Marks the queue closed first, so EnqueueLocked refuses new entries while the windows are
// destroyed with the hub released. It then removes every remaining entry, failing its sends, and
// flushes the replies owed to other processes after unlocking.
QueueHolder::~QueueHolder() {
    if (!queue) return;
    ThreadQueue* q = queue.get();
    // A window whose owner thread ended is destroyed: its pending sends fail.
    std::vector<HWND> own;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        q->closed = true;
        for (const auto& [hwnd, w] : LocalWindowsLocked())
            if (w.queue.get() == q) own.push_back(hwnd);
    }
    for (HWND h : own) DestroyWindow(h);
    OwedReplies owed;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        RemoveEntriesLocked(
            *q, [](const Entry&) { return true; }, &owed);
        q->quit = false;
        // Cleared under the hub lock because the probe reads t_queue with the hub held.
        t_queue = nullptr;
        NotifyHubWaiters();
    }
    FlushReplies(owed);
    t_queueEnded = true;
}

// Runs a procedure for an entry; the send completes even when the procedure throws.
class SendCompletion {
  public:
    explicit SendCompletion(const Entry& e) : e_(e) {}
    // Runs when the procedure throws, so a waiting sender is still woken with NotDelivered. A post
    // has no sender and is ignored.
    ~SendCompletion() {
        if (e_.IsSend() && !done_) Complete(SendStatus::NotDelivered, 0);
    }
    void Complete(SendStatus status, LRESULT result) {
        done_ = true;
        // A local sender is woken through the hub. A remote one gets a reply datagram. An entry
        // with neither is a post, and nothing is done.
        if (e_.rec) {
            plat::UniqueLock lk(plat::g_waitHub);
            e_.rec->done = true;
            e_.rec->running = false;
            e_.rec->status = status;
            e_.rec->result = result;
            NotifyHubWaiters();
        } else if (e_.remote.pid != 0) {
            TransportReply(e_.remote, status, result);
        }
    }

  private:
    const Entry& e_;
    bool done_ = false;
};

}  // namespace

std::unordered_map<HWND, LocalWindow>& LocalWindowsLocked() {
    static auto* windows = new std::unordered_map<HWND, LocalWindow>();  // outlives threads
    return *windows;
}

ThreadQueue* CurrentQueue() {
    if (t_queue) return t_queue;
    if (t_queueEnded) return nullptr;
    static const bool probeInstalled = [] {
        SetThreadHasMessagesProbe(&ProbeHasMessages);
        return true;
    }();
    (void)probeInstalled;
    auto q = std::make_shared<ThreadQueue>();
    q->tid = GetCurrentThreadId();
    t_holder.queue = q;
    plat::UniqueLock lk(plat::g_waitHub);
    // Published under the hub lock, after the holder already owns the queue, because the probe
    // reads this pointer while holding the hub.
    t_queue = q.get();
    return t_queue;
}

ThreadQueue* CurrentQueueIfAny() {
    return t_queue;
}

std::shared_ptr<ThreadQueue> CurrentQueueShared() {
    if (!CurrentQueue()) return nullptr;
    return t_holder.queue;
}

// A remote send's origin is collected only when `out` is non-null. With nullptr, as a cancel
// passes through RemoveEntriesLocked, no reply is owed.
void FailSendLocked(const Entry& e, OwedReplies* out) {
    if (e.rec) {
        e.rec->done = true;
        e.rec->running = false;
        e.rec->status = SendStatus::NotDelivered;
        NotifyHubWaiters();
    } else if (e.remote.pid != 0 && out) {
        out->push_back(e.remote);
    }
}

void FlushReplies(const OwedReplies& owed) {
    for (const RemoteOrigin& o : owed) TransportReply(o, SendStatus::NotDelivered, 0);
}

Enqueued EnqueueLocked(HWND hwnd, Entry e, bool send, bool remote,
                       std::shared_ptr<ThreadQueue>* target) {
    auto& windows = LocalWindowsLocked();
    auto it = windows.find(hwnd);
    // A closed queue counts as no window, so nothing is queued for a thread that has ended.
    if (it == windows.end() || it->second.queue->closed) return Enqueued::NoWindow;
    if (remote && !it->second.TakesRemote(e.msg)) return Enqueued::Filtered;
    ThreadQueue& q = *it->second.queue;
    // Local sends are bounded by their waiting senders; posts and remote sends are not.
    if (send ? (remote && q.sent.size() >= kMaxPostedMessages)
             : q.posted.size() >= kMaxPostedMessages)
        return Enqueued::Full;
    e.hwnd = hwnd;
    if (send) {
        q.sent.push_back(std::move(e));
    } else {
        // Posted entries are numbered 1, 2, 3… from nextSeq, which DispatchWaiting uses as its
        // cutoff. Sent entries keep seq 0.
        e.seq = q.nextSeq++;
        q.posted.push_back(std::move(e));
    }
    if (target) *target = it->second.queue;
    NotifyHubWaiters();
    return Enqueued::Queued;
}

Next DispatchNext(ThreadQueue* q, Take take, uint64_t postedLimit) {
    if (!q) return Next::None;
    OwedReplies owed;
    Entry e;
    std::shared_ptr<const WNDPROC> proc;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        // Repeats when the taken entry's window was destroyed or moved to another queue meanwhile.
        // Such a send is failed and the next entry is tried.
        for (;;) {
            if (!q->sent.empty()) {
                e = std::move(q->sent.front());
                q->sent.pop_front();
            } else if (take != Take::SentOnly && !q->posted.empty() &&
                       q->posted.front().seq <= postedLimit) {
                e = std::move(q->posted.front());
                q->posted.pop_front();
            } else if (take == Take::MessagesAndQuit && q->posted.empty() && q->quit) {
                q->quit = false;
                return Next::Quit;
            } else {
                lk.unlock();
                FlushReplies(owed);
                return Next::None;
            }
            auto& windows = LocalWindowsLocked();
            auto it = windows.find(e.hwnd);
            if (it != windows.end() && it->second.queue.get() == q) {
                proc = it->second.proc;
                break;
            }
            if (e.IsSend()) FailSendLocked(e, &owed);  // window gone meanwhile
        }
        // Set before unlocking, so the sender can see that the procedure has started.
        if (e.rec) e.rec->running = true;
    }
    FlushReplies(owed);
    // Built before the call, so an exception from the procedure still completes the send.
    SendCompletion completion(e);
    LRESULT r = (*proc)(e.hwnd, e.msg, e.wParam, e.lParam);
    if (e.IsSend()) completion.Complete(SendStatus::Delivered, r);
    return Next::Dispatched;
}

void DispatchSent(ThreadQueue* q) {
    while (DispatchNext(q, Take::SentOnly, 0) == Next::Dispatched) {
    }
}

int DispatchWaiting(ThreadQueue* q, bool* quit) {
    if (quit) *quit = false;
    if (!q) return 0;
    uint64_t limit;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        // With nextSeq 6, entries 1..5 are queued, so the limit is 5 and posts made by procedures
        // during this round (seq 6 and up) wait. With nextSeq 1 the limit is 0 and no posted entry
        // qualifies.
        limit = q->nextSeq - 1;  // later posts wait for the next round
    }
    const Take take = quit ? Take::MessagesAndQuit : Take::Messages;
    int n = 0;
    for (;;) {
        Next r = DispatchNext(q, take, limit);
        if (r == Next::Dispatched) {
            ++n;
            continue;
        }
        if (r == Next::Quit) *quit = true;
        return n;
    }
}

}  // namespace plat::win
