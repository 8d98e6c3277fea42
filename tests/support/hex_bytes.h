// Bytes written as hex pairs with blanks between ("1B 70 00"), for expected command bytes
// in tests, and bytes shown that way in failure messages and comparisons.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testhex {

inline std::string H(const char* hex) {
    std::string out;
    for (const char* p = hex; *p;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

inline std::string Hex(std::string_view bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

}  // namespace testhex
