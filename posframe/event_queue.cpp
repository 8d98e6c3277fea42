/*
 * Keeps a service object's pending events in a deque, oldest first, behind one mutex that every
 * public method takes itself. QueueEvent stamps each event with an increasing sequence number
 * while holding the lock, so deque order and sequence order always agree, and Remove relies on
 * that. Look-ups copy events out, and TakeFirst copies and erases under a single lock.
 */
#include "posframe/event_queue.h"

#include <algorithm>

#include "platform/sync/mutex.h"

namespace {

// Types 1 to 5 are the only ones the queue accepts.
constexpr LONG kFirstType = 1;  // data
constexpr LONG kDirectIO = 2;
constexpr LONG kLastType = 5;  // status update

// Type 0 is a wildcard, so GetCount(0) counts every event and RemoveAll(0) empties the queue.
bool Matches(const OposEvent& e, LONG type) {
    return type == 0 || e.type == type;
}

}  // namespace

// An out-of-range type returns 0 without queuing anything, and 0 is never a real sequence number
// because nextSeq_ starts at 1.
uint64_t COposEvent::QueueEvent(const OposEvent& event) {
    if (event.type < kFirstType || event.type > kLastType) return 0;
    plat::MutexLock lk(mu_);
    events_.push_back(event);
    events_.back().seq = nextSeq_++;
    return events_.back().seq;
}

LONG COposEvent::FindLocked(LONG type) const {
    for (size_t i = 0; i < events_.size(); ++i)
        if (Matches(events_[i], type)) return static_cast<LONG>(i);
    return -1;
}

// The oldest event of any type, the same as GetFirst(0).
bool COposEvent::GetFirstData(OposEvent* event) const {
    return GetAt(0, event);
}

bool COposEvent::GetFirst(LONG type, OposEvent* event) const {
    plat::MutexLock lk(mu_);
    LONG i = FindLocked(type);
    // A missing output pointer also gives false, after the search.
    if (i < 0 || !event) return false;
    *event = events_[static_cast<size_t>(i)];
    return true;
}

bool COposEvent::GetAt(LONG index, OposEvent* event) const {
    plat::MutexLock lk(mu_);
    if (!event || index < 0 || static_cast<size_t>(index) >= events_.size()) return false;
    *event = events_[static_cast<size_t>(index)];
    return true;
}

bool COposEvent::GetDirectIOData(LONG index, OposEvent* event) const {
    plat::MutexLock lk(mu_);
    if (!event || index < 0 || static_cast<size_t>(index) >= events_.size()) return false;
    const OposEvent& e = events_[static_cast<size_t>(index)];
    // An in-range index that holds another type still gives false, leaving *event untouched.
    if (e.type != kDirectIO) return false;
    *event = e;
    return true;
}

LONG COposEvent::GetDirectIOIndex() const {
    plat::MutexLock lk(mu_);
    return FindLocked(kDirectIO);
}

LONG COposEvent::GetSize() const {
    plat::MutexLock lk(mu_);
    return static_cast<LONG>(events_.size());
}

LONG COposEvent::GetCount(LONG type) const {
    plat::MutexLock lk(mu_);
    return static_cast<LONG>(std::count_if(
        events_.begin(), events_.end(), [type](const OposEvent& e) { return Matches(e, type); }));
}

bool COposEvent::Remove(uint64_t seq) {
    plat::MutexLock lk(mu_);
    // Sequence numbers increase along the queue: binary search.
    auto it = std::lower_bound(events_.begin(), events_.end(), seq,
                               [](const OposEvent& e, uint64_t s) { return e.seq < s; });
    // lower_bound yields the first sequence number not below `seq`; if it differs, the event was
    // already removed.
    if (it == events_.end() || it->seq != seq) return false;
    events_.erase(it);
    return true;
}

bool COposEvent::RemoveFirstID(LONG type) {
    plat::MutexLock lk(mu_);
    LONG i = FindLocked(type);
    if (i < 0) return false;
    events_.erase(events_.begin() + i);
    return true;
}

bool COposEvent::RemoveAt(LONG index) {
    plat::MutexLock lk(mu_);
    if (index < 0 || static_cast<size_t>(index) >= events_.size()) return false;
    events_.erase(events_.begin() + index);
    return true;
}

LONG COposEvent::RemoveAll(LONG type) {
    plat::MutexLock lk(mu_);
    size_t before = events_.size();
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [type](const OposEvent& e) { return Matches(e, type); }),
                  events_.end());
    // The count is the drop in size, e.g. 7 before and 4 after gives 3.
    return static_cast<LONG>(before - events_.size());
}

bool COposEvent::TakeFirst(LONG type, OposEvent* event) {
    plat::MutexLock lk(mu_);
    LONG i = FindLocked(type);
    if (i < 0 || !event) return false;
    auto it = events_.begin() + i;
    *event = std::move(*it);
    events_.erase(it);
    return true;
}
