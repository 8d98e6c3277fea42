// A check of a whole window image, for the tests, the fuzz target and diagnostics: every
// chain walked (bounded), no block in two chains or reaching outside the block area,
// each file's blocks holding exactly its size and its occupied bytes. The free list's
// bytes are counted against the free count, and bytes in no block (left by allocations
// too small to split, or by a crash) are counted: neither is a fault of the structure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "totals/mem/layout.h"

namespace totals::mem {

struct ImageCheck {
    std::string problem;  // empty when the image is sound
    bool signature = false;
    Directory directory;
    std::vector<std::string> data;  // each used entry's bytes
    uint32_t freeBytes = 0;         // data bytes of the free list's blocks
    uint32_t unowned = 0;           // block-area bytes in no chain
    bool ok() const { return problem.empty(); }
    bool countExact() const { return freeBytes == directory.freeCount; }
};

ImageCheck CheckImage(std::string_view image);

}  // namespace totals::mem
