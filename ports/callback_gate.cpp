/*
 * Implements the gate as a list of shared Entry records, one per service pointer and guarded by
 * lock_, each counting the callbacks running through it. Enter and Leave bracket every callback
 * and push and pop a thread-local stack, so Remove and WaitIdle can tell the caller's own nested
 * callbacks apart and do not wait on themselves. Waiters release lock_ and sleep on the global
 * wait hub; Leave notifies the hub only while waiters_ is nonzero. A closed entry is erased by
 * whichever step comes last: a Remove that finds it idle, or the Leave of its final callback when
 * no Remove is waiting.
 */
#include "ports/callback_gate.h"

#include <algorithm>
#include <utility>

#include "include/portdrv_codes.h"
#include "platform/clock/clock.h"
#include "platform/sync/sync.h"

namespace ports {

struct CallbackGate::Entry {
    CSvcBase* svc = nullptr;
    LONG readSize = 0;
    // False means closing: no new callback enters, but the entry stays listed until its running
    // callbacks end.
    bool open = true;
    bool completed = false;  // has had an output completion
    int inFlight = 0;        // callbacks running now, on any thread
    // While nonzero, Leave leaves the erasing to the waiting Remove.
    int waiting = 0;         // Remove calls waiting for this registration
};

namespace {

// The callbacks the current thread is inside, innermost last.
thread_local std::vector<std::pair<const CallbackGate*, const CallbackGate::Entry*>> tlsCalls;

}  // namespace

CallbackGate::~CallbackGate() = default;

// A null entry counts this thread's calls into any registration of the gate, e.g. inside A's
// callback, which calls B's on the same gate, the result is 2.
int CallbackGate::OwnCalls(const CallbackGate* gate, const Entry* entry) {
    int n = 0;
    for (const auto& [g, e] : tlsCalls) {
        if (g == gate && (entry == nullptr || e == entry)) ++n;
    }
    return n;
}

bool CallbackGate::Add(CSvcBase* svc, LONG readSize) {
    if (!svc) return false;
    plat::MutexLock g(lock_);
    for (const Ref& e : entries_) {
        if (e->svc != svc) continue;
        if (e->open) return false;
        // Reopening keeps inFlight and completed; a Remove still waiting sees open and returns
        // PD_E_BUSY.
        e->open = true;  // withdraws the pending close
        e->readSize = readSize;
        return true;
    }
    auto e = std::make_shared<Entry>();
    e->svc = svc;
    e->readSize = readSize;
    entries_.push_back(std::move(e));
    return true;
}

LONG CallbackGate::Remove(CSvcBase* svc) {
    plat::UniqueLock lk(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [svc](const Ref& e) { return e->svc == svc; });
    if (it == entries_.end()) return PD_E_NOTOPEN;
    Ref e = *it;
    const int own = OwnCalls(this, e.get());
    // A repeated Remove from inside the entry's own callback gets NOTOPEN instead of waiting on
    // itself.
    if (!e->open && own > 0) return PD_E_NOTOPEN;
    e->open = false;
    // Only other threads' callbacks are waited for, e.g. with inFlight 2 and own 1, it waits until
    // one other call leaves.
    if (e->inFlight > own) {
        // waiting keeps Leave from erasing the entry while lock_ is released, and the Ref copy e
        // keeps the record alive in any case.
        ++e->waiting;
        ++waiters_;
        // lock_ ranks after the hub, so it is released before the hub is taken and retaken inside
        // the predicate.
        lk.unlock();
        const uint64_t deadline = plat::Clock().NowMs() + closeWaitMs_;
        bool drained;
        {
            plat::UniqueLock hub(plat::g_waitHub);
            drained = plat::WaitHubUntil(hub, deadline, [&]() REQUIRES(plat::g_waitHub) {
                plat::MutexLock g(lock_);
                return e->inFlight <= own;
            });
        }
        lk.lock();
        --e->waiting;
        --waiters_;
        // On BUSY the entry stays in the list, still closed.
        if (!drained || e->open) return PD_E_BUSY;  // still running, or opened again meanwhile
    }
    // From inside its own callback the entry goes when that callback ends (Leave).
    if (e->inFlight > 0) return PD_OK;
    auto pos = std::find(entries_.begin(), entries_.end(), e);
    if (pos == entries_.end()) return PD_E_NOTOPEN;  // another Remove finished it first
    entries_.erase(pos);
    return PD_OK;
}

bool CallbackGate::WaitIdle() {
    plat::UniqueLock lk(lock_);
    const int own = OwnCalls(this, nullptr);
    // Counts the callbacks of all entries, closing ones included.
    auto idle = [&]() REQUIRES(lock_) {
        int running = 0;
        for (const Ref& e : entries_) running += e->inFlight;
        return running <= own;
    };
    // The quick path returns without touching the hub or waiters_.
    if (idle()) return true;
    ++waiters_;
    lk.unlock();
    const uint64_t deadline = plat::Clock().NowMs() + closeWaitMs_;
    bool done;
    {
        plat::UniqueLock hub(plat::g_waitHub);
        done = plat::WaitHubUntil(hub, deadline, [&]() REQUIRES(plat::g_waitHub) {
            plat::MutexLock g(lock_);
            return idle();
        });
    }
    lk.lock();
    --waiters_;
    return done;
}

bool CallbackGate::IsOpen(CSvcBase* svc) const {
    return Find(svc) != nullptr;
}

void CallbackGate::MarkCompleted(CSvcBase* svc) {
    plat::MutexLock g(lock_);
    for (const Ref& e : entries_) {
        // Closing entries of svc are marked too.
        if (e->svc == svc) e->completed = true;
    }
}

bool CallbackGate::HadCompletion(CSvcBase* svc) const {
    plat::MutexLock g(lock_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [svc](const Ref& e) { return e->svc == svc && e->completed; });
}

size_t CallbackGate::OpenCount() const {
    plat::MutexLock g(lock_);
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Ref& e) { return e->open; }));
}

bool CallbackGate::Empty() const {
    plat::MutexLock g(lock_);
    return entries_.empty();
}

std::vector<CallbackGate::Ref> CallbackGate::Snapshot() const {
    plat::MutexLock g(lock_);
    std::vector<Ref> out;
    for (const Ref& e : entries_) {
        // Closing entries are left out; a Ref the caller holds stays usable after its entry is
        // erased.
        if (e->open) out.push_back(e);
    }
    return out;
}

CSvcBase* CallbackGate::ServiceOf(const Ref& ref) {
    return ref->svc;
}
LONG CallbackGate::ReadSizeOf(const Ref& ref) {
    return ref->readSize;
}

CallbackGate::Ref CallbackGate::Find(CSvcBase* svc) const {
    if (!svc) return nullptr;
    plat::MutexLock g(lock_);
    for (const Ref& e : entries_) {
        // Closing entries are not found, so Call by pointer refuses them.
        if (e->svc == svc && e->open) return e;
    }
    return nullptr;
}

bool CallbackGate::Enter(const Ref& ref) {
    plat::MutexLock g(lock_);
    // Tested under the lock that Remove holds when it clears open, so no callback enters after
    // that.
    if (!ref->open) return false;
    ++ref->inFlight;
    tlsCalls.emplace_back(this, ref.get());
    return true;
}

void CallbackGate::Leave(const Ref& ref) {
    bool notify;
    {
        plat::MutexLock g(lock_);
        --ref->inFlight;
        // pop_back relies on Call's Scope matching each Leave with this thread's latest Enter.
        tlsCalls.pop_back();
        // The last callback of a closed entry erases it when no Remove waits; a waiting Remove
        // does the erase itself.
        if (!ref->open && ref->inFlight == 0 && ref->waiting == 0) EraseLocked(ref.get());
        notify = waiters_ > 0;
    }
    // The hub is taken only after lock_ is released, keeping the lock order.
    if (notify) {
        plat::UniqueLock hub(plat::g_waitHub);
        plat::NotifyHubWaiters();
    }
}

void CallbackGate::EraseLocked(const Entry* entry) {
    auto pos = std::find_if(entries_.begin(), entries_.end(),
                            [entry](const Ref& e) { return e.get() == entry; });
    if (pos != entries_.end()) entries_.erase(pos);
}

}  // namespace ports
