// The rules every hard totals service applies to its calls, whatever keeps the totals
// (files on a card, a battery-backed memory window): results, file names, the offset and
// count of Read and Write in 64-bit arithmetic, and Write's data fitted to its count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "include/opos.h"
#include "platform/wintypes.h"

namespace totals {

// ResultCode and ResultCodeExtended of one call.
struct Result {
    LONG code = OPOS_SUCCESS;
    LONG extended = 0;
    bool ok() const { return code == OPOS_SUCCESS; }
    bool operator==(const Result&) const = default;
};

// Names have at most kMaxName characters, each 32..126; empty only when allowEmpty.
constexpr size_t kMaxName = 10;
bool ValidName(std::string_view name, bool allowEmpty);

// Read's and Write's range in a file of `size` data bytes: offset 0..size (else 106 /
// 300003), count >= 0 and offset + count <= size (else 106 / 300004), computed in 64
// bits so that no sum wraps.
Result CheckRange(uint64_t size, int64_t offset, int64_t count);

// Write's data text fitted to what `count` bytes take under `binaryConversion` (count,
// 2 × count or 3 × count characters): the text's characters over a field of "0" (NUL
// without conversion), cut when longer, never read beyond. False (106 / 300004) for a
// negative count or a field over 64 MiB.
bool FitText(std::string_view data, int64_t count, LONG binaryConversion, std::string* out);

}  // namespace totals
