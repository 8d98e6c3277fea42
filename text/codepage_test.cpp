// UTF-8 to code page bytes: characters of each code page, what a page lacks, malformed
// input, escape sequences passed through, and conversions on several threads at once.
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace text {
namespace {

using namespace std::string_literals;

TEST(CodePage, ConvertsCharactersToTheirCodePageBytes) {
    struct Case {
        long page;
        std::string utf8, bytes;
    } cases[] = {
        {437, "Caf\xC3\xA9 \xC3\xB1", "Caf\x82 \xA4"},
        {850,
         "Stra\xC3\x9F"
         "e",
         "Stra\xE1"
         "e"},
        {852, "\xC5\x82", "\x88"},
        {857, "\xC5\x9F", "\x9F"},
        {254, "\xC5\x9F", "\x9F"},  // the printer's table of 857
        {858,
         "\xE2\x82\xAC"
         "2.50",
         "\xD5"
         "2.50"},
        {860, "\xC3\xA3", "\x84"},
        {863, "\xC3\x89", "\x90"},
        {865, "\xC3\xB8", "\x9B"},
        {866, "\xD0\x96", "\x86"},
        {874, "\xE0\xB8\x81", "\xA1"},
        {1252, "\xE2\x82\xAC \xC3\xA9", "\x80 \xE9"},
        {999, "\xE2\x82\xAC", "\x80"},
        {932, "\xE6\x97\xA5\xE6\x9C\xAC \xEF\xBD\xB1", "\x93\xFA\x96\x7B \xB1"},
        {936, "\xE4\xB8\xAD\xE2\x82\xAC", "\xD6\xD0\x80"},
        {949, "\xED\x95\x9C", "\xC7\xD1"},
        {950, "\xE4\xB8\xAD", "\xA4\xA4"},
        // ASCII, control bytes and NUL are kept as they are.
        {437, "a\x1B|bC\r\n\t"s + '\0', "a\x1B|bC\r\n\t"s + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(ConvertUtf8(c.utf8, c.page), c.bytes);
    }
}

TEST(CodePage, ReplacesCharactersTheCodePageLacks) {
    struct Case {
        long page;
        std::string utf8, bytes;
    } cases[] = {
        {437,
         "\xE2\x82\xAC"
         "5",
         "?5"},                                    // no euro sign in 437
        {850, "x\xE2\x82\xAC\xC3\xA9", "x?\x82"},  // the next character still converts
        {998, "Caf\xC3\xA9", "Caf?"},              // ASCII only
        {437, "\xF0\x9F\x98\x80", "?"},            // one replacement a character
        {437, "\xE2\x98\xBA\xE2\x99\xAA", "??"},   // never the control bytes 01, 0D
        {932, "\xE6\x97\xA5\xE2\x82\xAC\xE6\x9C\xAC", "\x93\xFA?\x96\x7B"},
        {950, "\xD0\x96", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(ConvertUtf8(c.utf8, c.page), c.bytes);
    }
}

TEST(CodePage, ReplacesEachMalformedSequenceOnce) {
    struct Case {
        const char* what;
        std::string utf8, bytes;
    } cases[] = {
        {"start byte at the end", "a\xC3", "a?"},
        {"start byte before ASCII", "\xC3(", "?("},
        {"three-byte sequence cut short",
         "\xE2\x82"
         "A",
         "?A"},
        {"four-byte sequence cut short at the end", "x\xF0\x9F\x98", "x?"},
        {"stray continuation bytes", "\x80\x80", "??"},
        {"overlong form", "\xC0\xAF", "??"},
        {"overlong three-byte form", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"bytes that never start a sequence", "\xFE\xFF", "??"},
        {"between good characters", "\xC3\xA9\xFF\xC3\xA9", "\x82?\x82"},
        {"a start byte cut by another start", "\xE2\xC3\xA9", "?\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConvertUtf8(c.utf8, 437), c.bytes);
        // The double-byte path (iconv on whole runs) counts the same.
        std::string sjis = c.bytes;
        for (char& ch : sjis)
            if (ch == '\x82') ch = '?';  // 932 has no é
        EXPECT_EQ(ConvertUtf8(c.utf8, 932), sjis);
    }
}

TEST(CodePage, LeavesTextOfCodePagesWithoutEncodingAsItIs) {
    const std::string utf8 = "Caf\xC3\xA9 \xFF";
    for (long page : {255L, 997L, 0L, 12345L}) {
        EXPECT_EQ(EncodingOf(page), nullptr) << page;
        EXPECT_EQ(CodePage::For(page), nullptr) << page;
        EXPECT_EQ(ConvertUtf8(utf8, page), utf8) << page;
    }
    ASSERT_NE(CodePage::For(932), nullptr);
    EXPECT_TRUE(CodePage::For(932)->DoubleByte());
    EXPECT_FALSE(CodePage::For(858)->DoubleByte());
    EXPECT_EQ(CodePage::For(858), CodePage::For(858));  // one converter a code page
}

// AppendText ends before the first 1B, 0D or 0A wherever it falls (its scan reads eight
// bytes at a time) and converts what comes before it as Append does.
TEST(CodePage, AppendTextEndsAtTheFirstStopByte) {
    const std::string text =
        "Caf\xC3\xA9 cr\xC3\xA8me, \xE2\x82\xAC"
        "2.50 \xFF and more";
    for (long page : {858L, 932L}) {
        const CodePage* cp = CodePage::For(page);
        for (char stop : {'\x1B', '\r', '\n'}) {
            for (size_t at = 0; at <= text.size(); ++at) {
                const std::string data = text.substr(0, at) + stop + "|N" + text;
                std::string got = "x", want = "x";
                const size_t taken = cp->AppendText(data, &got);
                cp->Append(data.substr(0, data.find(stop)), &want);
                ASSERT_EQ(taken, data.find(stop)) << page << " " << int(stop) << " at " << at;
                ASSERT_EQ(got, want) << page << " " << int(stop) << " at " << at;
            }
        }
        std::string all;
        EXPECT_EQ(cp->AppendText(text, &all), text.size());
        EXPECT_EQ(all, ConvertUtf8(text, page));
    }
}

// A sequence of this test: 1B, a count n, then n bytes of any value.
size_t CountedSequence(const uint8_t* p, size_t n) {
    if (n < 2 || p[0] != 0x1B) return 0;
    return 2 + std::min<size_t>(p[1], n - 2);
}

TEST(CodePage, CopiesEscapeSequencesByteForByte) {
    const std::string data = "\xC3\xA9\x1B\x02\xC3\xA9\xC3\x1B\x01\xFF\xE2\x82\xAC"s +
                             "\x1B\x05\x80";  // the last sequence runs past the end
    EXPECT_EQ(ConvertUtf8Text(data, 858, CountedSequence),
              "\x82\x1B\x02\xC3\xA9?\x1B\x01\xFF\xD5\x1B\x05\x80"s);
    EXPECT_EQ(ConvertUtf8Text(data, 255, CountedSequence), data);
}

TEST(CodePage, ConvertsOnSeveralThreadsAtOnce) {
    const std::string sjis =
        "\xE6\x97\xA5\xE6\x9C\xAC"
        "1\xEF\xBD\xB1\xE2\x82\xAC";
    const std::string latin = "Caf\xC3\xA9 \xE2\x82\xAC";
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (ConvertUtf8(sjis, 932) !=
                    "\x93\xFA\x96\x7B"
                    "1\xB1?")
                    ++wrong[t];
                if (ConvertUtf8(latin, 858) != "Caf\x82 \xD5") ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace text
