// ASCII-only text helpers: case folding (names in the registry, dispatch tables and
// device classes ignore ASCII case and nothing else, no locale), hex digits and quoted
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

// The value of a hex digit of either case, -1 for any other character.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

enum class HexCase { kUpper, kLower };

// The hex digit of the low four bits of `v`.
constexpr char HexChar(unsigned v, HexCase hexCase) {
    return (hexCase == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

// Appends the two hex digits of a byte.
inline void AppendHexByte(std::string* out, uint8_t b, HexCase hexCase) {
    out->push_back(HexChar(b >> 4, hexCase));
    out->push_back(HexChar(b, hexCase));
}

// `bytes` as a C string literal: in double quotes, with \" \\ \n \r \t, and \xNN for any
// other byte outside printable ASCII. NUL-safe; the digits' case is the caller's.
inline std::string QuoteBytes(std::string_view bytes, HexCase hexCase) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    for (unsigned char c : bytes) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\x";
                    AppendHexByte(&out, c, hexCase);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

// The FNV-1a hash of a text: short stable names for long texts, the same in every process.
constexpr uint64_t Fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace plat
