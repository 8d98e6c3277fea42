/*
 * Hands out unique tags under one mutex and keeps each live tag's state in a map until End erases
 * it. Marking a pending tag sets one manual-reset event, so a waiter resets it in Look and then
 * rechecks its own tag.
 */
#include "printer/shared/block_tags.h"

BlockTags::BlockTags() : event_(CreateEvent(TRUE, FALSE)) {}

BlockTags::~BlockTags() {
    CloseHandle(event_);
}

LONG BlockTags::Begin(LONG reserved) {
    plat::MutexLock g(lock_);
    LONG tag;
    do {
        // Counting down from 0 gives -1 first; resetting here keeps the decrement from ever
        // reaching the type's minimum.
        if (next_ <= -0x7fffffff) next_ = 0;  // wrap round
        tag = --next_;
    } while (tag == reserved || tags_.count(tag) != 0);
    tags_[tag] = State::kPending;
    return tag;
}

void BlockTags::End(LONG tag) {
    plat::MutexLock g(lock_);
    tags_.erase(tag);
}

void BlockTags::Mark(LONG tag, bool failed) {
    {
        plat::MutexLock g(lock_);
        auto it = tags_.find(tag);
        if (it == tags_.end() || it->second != State::kPending) return;
        it->second = failed ? State::kFailed : State::kDone;
    }
    SetEvent(event_);
}

BlockTags::State BlockTags::Look(LONG tag) {
    ResetEvent(event_);
    plat::MutexLock g(lock_);
    auto it = tags_.find(tag);
    return it == tags_.end() ? State::kUnknown : it->second;
}
