/*
 * Turns the String or Data of the printer's DirectIO commands into command bytes. HexTextBytes
 * decodes hex text two digits at a time. CounterCommandBytes picks a builder by command number,
 * and that builder checks its argument before building. Every decimal goes through
 * ParseBoundedDecimal, which gives up as soon as the value passes its bound. On any refusal `*out`
 * keeps its old contents, and an Outcome of OPOS_E_ILLEGAL names the bad argument: ARG1 for the
 * command, ARG2 for Data, ARG3 for String.
 */
#include "printer/ptr/direct_commands.h"

#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/translate/bytes.h"

namespace printer {

namespace {

// Refusals: kBadData for a Data out of range, kBadText for a String that does not parse or is out
// of range.
constexpr Outcome kBadData{OPOS_E_ILLEGAL, KAVRO_E_ARG2};
constexpr Outcome kBadText{OPOS_E_ILLEGAL, KAVRO_E_ARG3};

// The value of one hex digit in either case, or -1; HexTextBytes treats -1 as a refusal of the
// whole text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "1D 43 30 n m": a counter selected by one digit "0" to "5".
Outcome CounterSelect(std::string_view text, long m, std::string* out) {
    // Exactly one character, so "", "12" and "6" are refused. For example "3" with m 2 builds 1D
    // 43 30 03 02.
    if (text.size() != 1 || text[0] < '0' || text[0] > '5') return kBadText;
    *out = Bytes({0x1D, 0x43, 0x30, static_cast<uint8_t>(text[0] - '0'), static_cast<uint8_t>(m)});
    return {};
}

// "1D 43 3B" and five numbers, each followed by ";": the first, second and fifth 0 to
// 65535, the third and fourth 0 to 255.
Outcome CounterSetting(std::string_view text, std::string* out) {
    // Bounds by field position: the third and fourth fields fit a byte, the others a 16-bit word.
    constexpr unsigned long kMax[5] = {65535, 65535, 255, 255, 65535};
    std::string bytes = Bytes({0x1D, 0x43, 0x3B});
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        // The first four fields must each end at a ';', and the fifth runs to the end of the text.
        // A trailing ';' or a sixth field therefore lands inside the fifth field and fails the
        // digit check: "1;2;3;4;5;" gives the fifth field "5;".
        const size_t end = i < 4 ? text.find(';', at) : text.size();
        if (end == std::string_view::npos) return kBadText;
        const std::string_view field = text.substr(at, end - at);
        unsigned long value = 0;
        if (!ParseBoundedDecimal(field, kMax[i], &value)) return kBadText;
        // The field's decimal text is copied as it is, not its value, so "1;2;3;4;5" becomes 1D 43
        // 3B followed by the ASCII of "1;2;3;4;5;".
        bytes.append(field);
        bytes += ';';
        at = end + 1;
    }
    *out = bytes;
    return {};
}

// Three command bytes, then n as two bytes, low byte first: 258 gives 02 01. Every caller bounds n
// to 65535 first.
std::string Word(uint8_t a, uint8_t b, uint8_t c, unsigned long n) {
    std::string s = Bytes({a, b, c});
    PutWordLE(&s, static_cast<unsigned>(n));
    return s;
}

}  // namespace

// Signs, spaces and an empty text are refused, and `*out` is written only on success. Because the
// value is checked after each digit, with the bounds used here (at most 65535) thirty 9s fail at
// the sixth digit instead of wrapping.
bool ParseBoundedDecimal(std::string_view text, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > max) return false;
    }
    *out = value;
    return true;
}

Outcome HexTextBytes(std::string_view text, std::string* out) {
    // An odd length is refused before any digit is read. An empty text passes and yields no bytes.
    if (text.size() % 2) return kBadText;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return kBadText;
        // High digit first: "4a" gives 0x4A.
        bytes += static_cast<char>(hi << 4 | lo);
    }
    *out = bytes;
    return {};
}

bool IsCounterCommand(long command) {
    return (command >= 7 && command <= 10) || command == 12 || (command >= 200 && command <= 204);
}

Outcome CounterCommandBytes(long command, long data, std::string_view text, std::string* out) {
    // Commands 7, 8 and 9 select a counter with m = command - 7, which is 0, 1 or 2. Command 201
    // takes m from Data and allows the same range.
    switch (command) {
        case 7:
        case 8:
        case 9:
            return CounterSelect(text, command - 7, out);
        case 201:
            if (data < 0 || data > 2) return kBadData;
            return CounterSelect(text, data, out);
        case 10:
        case 202:
            return CounterSetting(text, out);
        // Commands 12 and 204 build the same bytes, 12 taking the number from the String and 204
        // from the Data.
        case 12: {
            unsigned long n = 0;
            if (!ParseBoundedDecimal(text, 65535, &n)) return kBadText;
            *out = Word(0x1D, 0x43, 0x32, n);
            return {};
        }
        case 204:
            if (data < 0 || data > 65535) return kBadData;
            *out = Word(0x1D, 0x43, 0x32, static_cast<unsigned long>(data));
            return {};
        // Commands 200 and 203 ignore both Data and String.
        case 200:
            *out = Bytes({0x1D, 0x0C});
            return {};
        case 203:
            *out = Bytes({0x1D, 0x63});
            return {};
    }
    // Any command the switch does not handle is blamed on the first argument.
    return {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
}

}  // namespace printer
