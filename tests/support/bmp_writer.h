// BMP files made in memory for tests: any size and depth, core or info header, rows
// bottom-up or top-down, a palette of choice; and an asymmetric 20 x 30 pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bmp.h"

namespace testbmp {

struct BmpSpec {
    int width = 20, height = 30;
    int bpp = 1;
    bool core = false;     // the 12-byte header
    bool topDown = false;  // a negative height
    std::vector<bitmap::Rgb> palette = {{255, 255, 255}, {0, 0, 0}};
    uint32_t compression = 0;
};

inline void Le(std::string* s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) *s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A BMP of `spec` whose pixel (x, y) has palette index index(x, y).
template <class F>
std::string MakeBmp(const BmpSpec& spec, F index) {
    const int stride = (spec.width * spec.bpp + 31) / 32 * 4;
    const int headerSize = spec.core ? 12 : 40;
    const int entry = spec.core ? 3 : 4;
    const int paletteBytes = static_cast<int>(spec.palette.size()) * entry;
    const int offset = 14 + headerSize + paletteBytes;
    const int size = offset + stride * spec.height;
    std::string f = "BM";
    Le(&f, static_cast<uint32_t>(size), 4);
    Le(&f, 0, 4);
    Le(&f, static_cast<uint32_t>(offset), 4);
    Le(&f, static_cast<uint32_t>(headerSize), 4);
    if (spec.core) {
        Le(&f, static_cast<uint32_t>(spec.width), 2);
        Le(&f, static_cast<uint32_t>(spec.height), 2);
        Le(&f, 1, 2);
        Le(&f, static_cast<uint32_t>(spec.bpp), 2);
    } else {
        Le(&f, static_cast<uint32_t>(spec.width), 4);
        Le(&f, static_cast<uint32_t>(spec.topDown ? -spec.height : spec.height), 4);
        Le(&f, 1, 2);
        Le(&f, static_cast<uint32_t>(spec.bpp), 2);
        Le(&f, spec.compression, 4);
        Le(&f, 0, 4);
        Le(&f, 2835, 4);
        Le(&f, 2835, 4);
        Le(&f, static_cast<uint32_t>(spec.palette.size()), 4);
        Le(&f, 0, 4);
    }
    for (const bitmap::Rgb& c : spec.palette) {
        f += static_cast<char>(c.b);
        f += static_cast<char>(c.g);
        f += static_cast<char>(c.r);
        if (!spec.core) f += '\0';
    }
    for (int row = 0; row < spec.height; ++row) {
        const int y = spec.topDown ? row : spec.height - 1 - row;
        std::string line(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < spec.width; ++x) {
            const unsigned v = index(x, y);
            const int bit = x * spec.bpp;
            line[static_cast<size_t>(bit / 8)] |= static_cast<char>(v << (8 - spec.bpp - bit % 8));
        }
        f += line;
    }
    return f;
}

// An asymmetric pattern: an L in the top left, a diagonal, a dot near the bottom right.
inline bool Pattern(int x, int y) {
    return (x < 3 && y < 12) || (y < 3 && x < 9) || x == y || (x == 17 && y == 27);
}

// The pattern as a 1-bit file (palette white, black).
inline std::string PatternBmp(BmpSpec spec = {}) {
    return MakeBmp(spec, [](int x, int y) { return Pattern(x, y) ? 1u : 0u; });
}

}  // namespace testbmp
