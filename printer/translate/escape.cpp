/*
 * Recognises an OPOS escape sequence at a byte position and reports its code, optional number and
 * total length. Checks run in order: N and P, the two-letter codes without a number, one to four
 * digits followed by P, B or a numbered code, and finally rvC. EscapeLength wraps the same
 * recogniser for callers that need only the length.
 */
#include "printer/translate/escape.h"

#include <cstring>

namespace printer {

namespace {

// Two-letter codes without a number (50..61) and with an optional number (200..209).
constexpr const char kPlain[][3] = {"tL", "bL", "sL", "bC", "iC", "rC",
                                    "1C", "2C", "3C", "4C", "cA", "rA"};
// A table index is added to kEscTopLogo or kEscFeedCut to form the code, so the order of both
// tables must match the enum.
constexpr const char kNumbered[][3] = {"fP", "sP", "lF", "uF", "rF", "fT", "uC", "sC", "hC", "vC"};

// Compares only p[0] and p[1]; callers make sure both bytes exist. Returns the index of the match,
// or -1.
int Find(const char (*table)[3], size_t count, const uint8_t* p) {
    for (size_t i = 0; i < count; ++i)
        if (p[0] == static_cast<uint8_t>(table[i][0]) && p[1] == static_cast<uint8_t>(table[i][1]))
            return static_cast<int>(i);
    return -1;
}

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool RecogniseEscape(const uint8_t* p, size_t n, EscapeSequence* out) {
    // At least three bytes are needed: ESC, '|' and one code byte.
    if (n < 3 || p[0] != 0x1B || p[1] != 0x7C) return false;
    const uint8_t* s = p + 2;
    const size_t left = n - 2;
    // A lone N or P makes a three-byte sequence, and P without digits counts as 100.
    if (s[0] == 'N') {
        *out = {kEscNormal, -1, 3};
        return true;
    }
    if (s[0] == 'P') {
        *out = {kEscCut, 100, 3};
        return true;
    }
    // A two-letter code with no digits keeps number -1, and the plain list is tried before the
    // numbered one.
    if (left >= 2) {
        int i = Find(kPlain, sizeof kPlain / sizeof kPlain[0], s);
        if (i >= 0) {
            *out = {kEscTopLogo + i, -1, 4};
            return true;
        }
        i = Find(kNumbered, sizeof kNumbered / sizeof kNumbered[0], s);
        if (i >= 0) {
            *out = {kEscFeedCut + i, -1, 4};
            return true;
        }
    }
    size_t digits = 0;
    long number = 0;
    while (digits < left && IsDigit(s[digits])) {
        // A fifth digit makes the whole sequence unrecognised; for example, ESC|12345P returns
        // false.
        if (digits == 4) return false;  // five or more digits: no sequence
        number = number * 10 + (s[digits] - '0');
        ++digits;
    }
    // digits < left guarantees a code byte after the digits. For example, ESC|50P gives kEscCut
    // with number 50 and length 5.
    if (digits > 0 && digits < left) {
        const uint8_t* code = s + digits;
        if (code[0] == 'P' || code[0] == 'B') {
            *out = {code[0] == 'P' ? kEscCut : kEscBitmap, number, 2 + digits + 1};
            return true;
        }
        // A numbered code needs two bytes after the digits. For example, ESC|3lF gives number 3
        // and length 2+1+2 = 5.
        if (digits + 1 < left) {
            const int i = Find(kNumbered, sizeof kNumbered / sizeof kNumbered[0], code);
            if (i >= 0) {
                *out = {kEscFeedCut + i, number, 2 + digits + 2};
                return true;
            }
        }
    }
    // rvC has three letters and no number, giving a length of 5, and is tried only after
    // everything else fails.
    if (left >= 3 && std::memcmp(s, "rvC", 3) == 0) {
        *out = {kEscReverseVideo, -1, 5};
        return true;
    }
    return false;
}

size_t EscapeLength(const uint8_t* p, size_t n) {
    EscapeSequence seq;
    // Returns 0 both for a byte other than 1B and for a 1B that starts no recognised sequence.
    return n > 0 && p[0] == 0x1B && RecogniseEscape(p, n, &seq) ? seq.length : 0;
}

}  // namespace printer
