// The blocks a service object sent and waits for: each gets a tag of its own (used as
// both the error and the completion tag), so a late completion of an earlier block never
// ends the wait of a later one. The driver's threads mark a tag done or failed; the
// sending thread looks at its tag and waits on the ledger's event between looks.
#pragma once

#include <map>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"

class BlockTags {
  public:
    enum class State { kPending, kDone, kFailed, kUnknown };

    BlockTags();
    ~BlockTags();
    BlockTags(const BlockTags&) = delete;
    BlockTags& operator=(const BlockTags&) = delete;

    // A new tag (negative, never `reserved`), pending until marked or ended.
    LONG Begin(LONG reserved = 0);
    void End(LONG tag);
    // From the driver's callbacks; a tag that is not pending (another object's, or ended)
    // is ignored.
    void Mark(LONG tag, bool failed);
    // The tag's state; the event is reset first, so a mark after the look wakes the wait.
    State Look(LONG tag);
    HANDLE Event() const { return event_; }

  private:
    plat::Mutex lock_;
    std::map<LONG, State> tags_ GUARDED_BY(lock_);
    LONG next_ GUARDED_BY(lock_) = 0;
    HANDLE event_ = nullptr;  // manual reset: a tag was marked
};

// A tag for the lifetime of a scope.
class BlockTag {
  public:
    BlockTag(BlockTags& tags, LONG reserved = 0) : tags_(tags), tag_(tags.Begin(reserved)) {}
    ~BlockTag() { tags_.End(tag_); }
    BlockTag(const BlockTag&) = delete;
    BlockTag& operator=(const BlockTag&) = delete;
    LONG tag() const { return tag_; }

  private:
    BlockTags& tags_;
    LONG tag_;
};
