// Command bytes written as numbers: Bytes({0x1B, 0x3D, 0x01}).
#pragma once

#include <initializer_list>
#include <string>

namespace printer {

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    s.reserve(bytes.size());
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace printer
