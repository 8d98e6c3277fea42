// Bytes written as hex pairs with blanks between ("1B 70 00"), for expected command bytes
// in tests.
#pragma once

#include <string>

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

}  // namespace testhex
