// The value syntax: what each token means, how values print, and that printing and
// parsing are inverse for every byte.
#include "tools/posctl/value.h"

#include <gtest/gtest.h>

#include "platform/automation/automation.h"

namespace posctl {
namespace {

using namespace std::string_literals;

// One table row: the token to parse, the Value it must give, and its printed form, which is the
// canonical spelling rather than the input (hex comes back in decimal, TRUE as 1, \0 as \x00).
struct ParseCase {
    const char* token;
    Value want;
    const char* print;  // FormatValue of the result
};

// Takes v by value and returns the copy with byRef set, so rows can wrap any literal, including
// FromArg results as in &$ARG99.
Value ByRef(Value v) {
    v.byRef = true;
    return v;
}

// Leaves kind Number and number 0 and sets only fromArg, which is exactly what ParseValue must
// produce for $ARGn, since the rows compare whole Values with ==.
Value FromArg(int n) {
    Value v;
    v.fromArg = n;
    return v;
}

// Parsing keeps all 32 bits of a hex literal, so 0xFFFFFFFF reads back as -1, and a leading minus
// applies after the hex, so -0x10 is -16. Printing uses lower-case \xHH for control bytes that
// have short escapes on input, such as \a printed as \x07.
TEST(Value, ParsesAndPrints) {
    const ParseCase cases[] = {
        {"0", Value::Number(0), "0"},
        {"-17", Value::Number(-17), "-17"},
        {"2147483647", Value::Number(2147483647), "2147483647"},
        {"-2147483648", Value::Number(INT32_MIN), "-2147483648"},
        {"0x1b", Value::Number(27), "27"},
        {"0XFF", Value::Number(255), "255"},
        {"0xFFFFFFFF", Value::Number(-1), "-1"},
        {"-0x10", Value::Number(-16), "-16"},
        {"TRUE", Value::Number(1), "1"},
        {"false", Value::Number(0), "0"},
        {"\"\"", Value::String(""), "\"\""},
        {"\"a b\"", Value::String("a b"), "\"a b\""},
        {R"("\x1b@\x00\xFF")", Value::String("\x1b@\0\xff"s), R"("\x1b@\x00\xff")"},
        {R"("\0\n\r\t\\\"")", Value::String("\0\n\r\t\\\""s), R"("\x00\n\r\t\\\"")"},
        {R"("\a\b\f\v\'\?")", Value::String("\a\b\f\v'?"), R"("\x07\x08\x0c\x0b'?")"},
        {"\"\x7f\x80\"", Value::String("\x7f\x80"), R"("\x7f\x80")"},
        {"&0", ByRef(Value::Number(0)), "&0"},
        {"&-5", ByRef(Value::Number(-5)), "&-5"},
        {"&\"\"", ByRef(Value::String("")), "&\"\""},
        {"&\"x\\0\"", ByRef(Value::String("x\0"s)), "&\"x\\x00\""},
        {"$ARG2", FromArg(2), "$ARG2"},
        {"&$ARG99", ByRef(FromArg(99)), "&$ARG99"},
    };
    // SCOPED_TRACE puts the token into any failure message, and ASSERT stops a row whose parse
    // failed before its v is compared.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.token);
        Value v;
        std::string err;
        ASSERT_TRUE(ParseValue(c.token, &v, &err)) << err;
        EXPECT_EQ(v, c.want);
        EXPECT_EQ(FormatValue(v), c.print);
    }
}

// Error texts are compared in full. The &&0 row shows that only one & is stripped before the rest
// is read as a number. $arg2 is not matched as an argument reference, because the prefix is
// case-sensitive, so it fails as a number.
TEST(Value, RejectsMalformedTokens) {
    const struct {
        const char* token;
        const char* error;
    } cases[] = {
        {"", "missing value"},
        {"&", "missing value"},
        {"abc", "bad number 'abc'"},
        {"12a", "bad number '12a'"},
        {"0x", "bad number '0x'"},
        {"0xG1", "bad number '0xG1'"},
        {"-", "bad number '-'"},
        {"+5", "bad number '+5'"},
        {"2147483648", "number out of range '2147483648'"},
        {"-2147483649", "number out of range '-2147483649'"},
        {"0x100000000", "number out of range '0x100000000'"},
        {"-0x80000001", "number out of range '-0x80000001'"},
        {"99999999999999999999999", "number out of range '99999999999999999999999'"},
        {"\"abc", "unterminated string"},
        {"\"abc\\\"", "unterminated string"},
        {"\"abc\\", "unterminated string"},
        {"\"", "unterminated string"},
        {R"("\x1")", "bad \\x escape (needs two hex digits)"},
        {R"("\xg0")", "bad \\x escape (needs two hex digits)"},
        {R"("\x)", "bad \\x escape (needs two hex digits)"},
        {R"("\q")", "unknown escape \\q"},
        {R"("a"b)", "unexpected text after string"},
        {"&&0", "bad number '&0'"},
        {"$ARG", "bad argument reference '$ARG' ($ARG1 to $ARG99)"},
        {"$ARG0", "bad argument reference '$ARG0' ($ARG1 to $ARG99)"},
        {"$ARG100", "bad argument reference '$ARG100' ($ARG1 to $ARG99)"},
        {"$ARG2x", "bad argument reference '$ARG2x' ($ARG1 to $ARG99)"},
        {"$arg2", "bad number '$arg2'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        // Starts from a non-default Value, so a failed parse that reset *out to Value{} would not
        // go unnoticed.
        Value v = Value::Number(7);
        std::string err;
        EXPECT_FALSE(ParseValue(c.token, &v, &err));
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(v, Value::Number(7));  // untouched on failure
    }
}

// Quotes all 256 byte values as a single string, checks that every printed byte is printable ASCII
// (0x20 to 0x7E), then parses it back and expects the same bytes.
TEST(Value, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string printed = QuoteBytes(all);
    for (unsigned char c : printed) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    Value v;
    std::string err;
    ASSERT_TRUE(ParseValue(printed, &v, &err)) << err;
    EXPECT_EQ(v.text, all);
}

// Pointer variants print as the value they point at, so &n prints 9. The string held by s has an
// embedded NUL, built with an explicit length of 3. A default Variant prints <empty>.
TEST(Value, PrintsAutomationValues) {
    int32_t n = 9;
    std::string s("p\0q", 3);
    const struct {
        plat::Variant v;
        const char* want;
    } cases[] = {
        {plat::Variant(int32_t{-3}), "-3"},
        {plat::Variant(true), "1"},
        {plat::Variant(false), "0"},
        {plat::Variant(std::string("a\"\x01")), R"("a\"\x01")"},
        {plat::Variant(std::string("\xab\xFF")), R"("\xab\xff")"},  // posctl writes lower case
        {plat::Variant(&n), "9"},
        {plat::Variant(&s), R"("p\x00q")"},
        {plat::Variant(), "<empty>"},
    };
    // FormatVariant output is compared in full for each row.
    for (const auto& c : cases) EXPECT_EQ(FormatVariant(c.v), c.want);
}

}  // namespace
}  // namespace posctl
