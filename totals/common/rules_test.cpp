// The call rules the hard totals services share: names, Read's and Write's range in 64
// bits, and Write's data fitted to its count under each BinaryConversion.
#include "totals/common/rules.h"

#include <gtest/gtest.h>

#include <climits>

#include "include/kavro_codes.h"

namespace totals {
namespace {

// Covers the 10-character limit, the printable range (space and tilde pass, tab and DEL fail), the
// bytes of a multi-byte UTF-8 character, and an empty name with and without allowEmpty.
TEST(TotalsRules, Names) {
    EXPECT_TRUE(ValidName("DAILY 01", false));
    EXPECT_TRUE(ValidName("~!01234567", false));
    EXPECT_FALSE(ValidName("ABCDEFGHIJK", false));  // 11 characters
    EXPECT_FALSE(ValidName("A\tB", false));
    EXPECT_FALSE(ValidName("A\x7F", false));
    EXPECT_FALSE(ValidName("\xC3\xA9", false));
    EXPECT_FALSE(ValidName("", false));
    EXPECT_TRUE(ValidName("", true));
}

// The last row shows the 64-bit sum accepting a range past INT32_MAX: 2147483647 + 2147483647 =
// 4294967294, which fits in size 4294967295.
TEST(TotalsRules, ReadAndWriteRanges) {
    const struct {
        uint64_t size;
        int64_t offset, count;
        LONG rcx;  // 0: accepted
    } rows[] = {
        {10, 0, 10, 0},
        {10, 10, 0, 0},
        {10, 11, 0, KAVRO_E_ARG3},
        {10, -1, 1, KAVRO_E_ARG3},
        {10, 0, 11, KAVRO_E_ARG4},
        {10, 5, -1, KAVRO_E_ARG4},
        {10, 1, INT_MAX, KAVRO_E_ARG4},  // a 32-bit sum would wrap and pass
        {UINT32_MAX, INT_MAX, INT_MAX, 0},
    };
    for (const auto& r : rows) {
        const Result got = CheckRange(r.size, r.offset, r.count);
        // The row's values are streamed on failure so the failing row can be identified.
        EXPECT_EQ(got.extended, r.rcx) << r.size << " " << r.offset << " " << r.count;
        EXPECT_EQ(got.ok(), r.rcx == 0);
    }
}

// With "4", count 2 and nibble conversion the field has 4 characters, so three '0' follow the
// text; without conversion, short text is padded with NULs.
TEST(TotalsRules, WriteDataFittedToItsCount) {
    const struct {
        const char* data;
        int64_t count;
        LONG conversion;
        std::string fitted;
    } rows[] = {
        {"ab", 4, OPOS_BC_NONE, std::string("ab\0\0", 4)},
        {"abcdef", 4, OPOS_BC_NONE, "abcd"},
        {"4", 2, OPOS_BC_NIBBLE, "4000"},
        {"065066", 2, OPOS_BC_DECIMAL, "065066"},
        {"0650", 2, OPOS_BC_DECIMAL, "065000"},
        {"x", 0, OPOS_BC_NONE, ""},
    };
    for (const auto& r : rows) {
        std::string out;
        // ASSERT stops the test on a false return instead of comparing an unset string.
        ASSERT_TRUE(FitText(r.data, r.count, r.conversion, &out)) << r.data;
        EXPECT_EQ(out, r.fitted) << r.data;
    }
    std::string out;
    // A negative count fails before any field is built.
    EXPECT_FALSE(FitText("x", -1, OPOS_BC_NONE, &out));
    EXPECT_FALSE(FitText("x", INT_MAX, OPOS_BC_DECIMAL, &out));  // no 6 GiB field
}

}  // namespace
}  // namespace totals
