// The ASCII helpers: case folding leaves every other byte alone, hex digits, and quoted
// bytes in either digit case.
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

// The four punctuation bytes sit just outside 'A'..'Z' and 'a'..'z', so an off-by-one range would
// change them; the two high bytes differ by 0x20, as an ASCII letter pair does, yet are neither
// folded nor equal.
TEST(Ascii, FoldsOnlyAsciiLetters) {
    const std::string mixed("aZ09@[`{\xC4\xE4", 10);
    EXPECT_EQ(AsciiUpper(mixed), std::string("AZ09@[`{\xC4\xE4", 10));
    EXPECT_EQ(AsciiLower(mixed), std::string("az09@[`{\xC4\xE4", 10));
    EXPECT_TRUE(EqualsNoCase("Receipt", "rECEIPT"));
    EXPECT_FALSE(EqualsNoCase("\xC4", "\xE4"));
}

// Round trip over all 16 values in both cases; each rejected character borders a digit or letter
// range.
TEST(Ascii, HexDigitsBothWays) {
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(HexDigit(HexChar(v, HexCase::kUpper)), static_cast<int>(v));
        EXPECT_EQ(HexDigit(HexChar(v, HexCase::kLower)), static_cast<int>(v));
    }
    std::string out = "0x";
    AppendHexByte(&out, 0xA5, HexCase::kUpper);
    AppendHexByte(&out, 0x0F, HexCase::kLower);
    EXPECT_EQ(out, "0xA50f");
    for (char c : {'g', 'G', '/', ':', '@', '`', '\0'}) EXPECT_EQ(HexDigit(c), -1) << int(c);
}

// The last row covers NUL, the last control byte, DEL and high bytes, all written as \x in the
// chosen digit case.
TEST(Ascii, QuotesEveryKindOfByte) {
    const struct {
        std::string bytes;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"", R"("")", R"("")"},
        {"plain text ~", R"("plain text ~")", R"("plain text ~")"},
        {"\"\\\n\r\t", R"("\"\\\n\r\t")", R"("\"\\\n\r\t")"},
        {std::string("\0\x1f\x7f\x80\xab\xff", 6), R"("\x00\x1F\x7F\x80\xAB\xFF")",
         R"("\x00\x1f\x7f\x80\xab\xff")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteBytes(c.bytes, HexCase::kUpper), c.upper);
        EXPECT_EQ(QuoteBytes(c.bytes, HexCase::kLower), c.lower);
    }
}

}  // namespace
}  // namespace plat
