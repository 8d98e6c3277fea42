// Little-endian 32-bit fields of the hard totals' stored formats (index, journals, the
// memory window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace totals {

// The field at b[at..at+4); the caller has checked the length.
inline uint32_t GetU32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
    return v;
}

// Appends the field.
inline void PutU32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites the field at (*b)[at..at+4).
inline void SetU32(std::string* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace totals
