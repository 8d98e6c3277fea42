/*
 * Checks the arguments that hard totals calls share. Names must be printable and at most kMaxName
 * long. A Read or Write range must stay inside a file's data size, summed in 64 bits. Write text
 * is padded or cut to the number of characters its byte count needs.
 */
#include "totals/common/rules.h"

#include <algorithm>

#include "include/kavro_codes.h"

namespace totals {

bool ValidName(std::string_view name, bool allowEmpty) {
    if (name.empty()) return allowEmpty;
    if (name.size() > kMaxName) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c <= 126; });
}

Result CheckRange(uint64_t size, int64_t offset, int64_t count) {
    // Offset may equal size, so an empty range at the very end passes.
    if (offset < 0 || static_cast<uint64_t>(offset) > size) return {OPOS_E_ILLEGAL, KAVRO_E_ARG3};
    if (count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > size) {
        return {OPOS_E_ILLEGAL, KAVRO_E_ARG4};
    }
    return {};
}

bool FitText(std::string_view data, int64_t count, LONG binaryConversion, std::string* out) {
    if (count < 0) return false;
    // Example: count 2 under nibble conversion gives a field of 4 characters, and under decimal
    // conversion a field of 6.
    const uint64_t width =
        static_cast<uint64_t>(count) * (binaryConversion == OPOS_BC_NIBBLE    ? 2
                                        : binaryConversion == OPOS_BC_DECIMAL ? 3
                                                                              : 1);
    if (width > (uint64_t{64} << 20)) return false;
    out->assign(static_cast<size_t>(width), binaryConversion == OPOS_BC_NONE ? '\0' : '0');
    const size_t n = std::min(out->size(), data.size());
    // Only the first n characters of data are copied; the rest of the field keeps its padding.
    out->replace(0, n, data.substr(0, n));
    return true;
}

}  // namespace totals
