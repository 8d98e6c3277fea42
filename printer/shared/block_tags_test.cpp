#include "printer/shared/block_tags.h"

#include <gtest/gtest.h>

#include <thread>

TEST(BlockTags, EachBlockWaitsForItsOwnTag) {
    BlockTags tags;
    const BlockTag first(tags, -1);
    const BlockTag second(tags, -1);
    EXPECT_NE(first.tag(), second.tag());
    EXPECT_NE(first.tag(), -1);  // the reserved tag is never given
    EXPECT_NE(second.tag(), -1);
    // A late completion of the first block leaves the second one pending.
    std::thread([&] { tags.Mark(first.tag(), false); }).join();
    EXPECT_EQ(tags.Look(first.tag()), BlockTags::State::kDone);
    EXPECT_EQ(tags.Look(second.tag()), BlockTags::State::kPending);
    tags.Mark(second.tag(), true);
    EXPECT_EQ(tags.Look(second.tag()), BlockTags::State::kFailed);
    // A mark for a tag nobody waits for (another object's, or ended) changes nothing.
    tags.Mark(12345, false);
    EXPECT_EQ(tags.Look(12345), BlockTags::State::kUnknown);
}
