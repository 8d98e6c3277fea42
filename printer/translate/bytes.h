// Command bytes written as numbers: Bytes({0x1B, 0x3D, 0x01}); hex digits in a printer's
// answer read as a number.
#pragma once

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>

namespace printer {

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    s.reserve(bytes.size());
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A command's 16-bit number, low byte first (nL nH), limited to 0..FFFF.
inline void PutWordLE(std::string* out, long long v) {
    const auto w = static_cast<unsigned>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
    out->push_back(static_cast<char>(w & 0xFF));
    out->push_back(static_cast<char>(w >> 8));
}

// The hex digits `text` consists of, as a number; false when it is empty, holds anything
// else or does not fit.
inline bool HexNumber(std::string_view text, unsigned long* value) {
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, *value, 16);
    return !text.empty() && ec == std::errc() && at == end;
}

}  // namespace printer
