/*
 * Converts bytes to space-separated uppercase hex pairs and parses such text back into bytes,
 * reporting where the parse failed.
 */
#include "sim/hex.h"

#include "platform/ascii.h"

namespace sim {

namespace {

bool Separator(char c) {
    return c == ' ' || c == ',' || c == '\t';
}

}  // namespace

std::string ToHex(std::string_view bytes) {
    std::string out;
    // Each byte takes two digits and one separator.
    out.reserve(bytes.size() * 3);
    for (unsigned char b : bytes) {
        // Example: the bytes 0x01 0xAB give "01 AB".
        if (!out.empty()) out += ' ';
        plat::AppendHexByte(&out, b, plat::HexCase::kUpper);
    }
    return out;
}

bool ParseHex(std::string_view text, std::string* bytes, std::string* error) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (Separator(text[i])) {
            ++i;
            continue;
        }
        // A 0x or 0X prefix may come before any pair, so "0x10,0x04" and "10 04" give the same two
        // bytes.
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
        }
        // Each byte needs two adjacent digits: "1 0" fails at position 1.
        if (i + 1 >= text.size() || plat::HexDigit(text[i]) < 0 ||
            plat::HexDigit(text[i + 1]) < 0) {
            // A single digit at the very end counts as an odd count: "10 4" gives "odd number of
            // hex digits".
            if (error) {
                *error = i < text.size() && plat::HexDigit(text[i]) >= 0 && i + 1 >= text.size()
                             ? "odd number of hex digits"
                             : "not a hex byte at position " + std::to_string(i + 1);
            }
            return false;
        }
        out += static_cast<char>(plat::HexDigit(text[i]) * 16 + plat::HexDigit(text[i + 1]));
        i += 2;
    }
    *bytes = std::move(out);
    return true;
}

}  // namespace sim
