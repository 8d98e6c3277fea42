// A console bitmap font (PSF version 1 or 2, gzip-compressed or not) as the simulator draws
// printed text with: glyphs of a fixed cell, found by Unicode code point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

class PsfFont {
  public:
    // Reads the font at `path`; false with *error for a file that is missing, not a PSF
    // font, or cut short.
    bool Load(const std::string& path, std::string* error);
    // The same from the file's bytes (still compressed when they are).
    bool Parse(std::string_view bytes, std::string* error);

    int width() const { return width_; }
    int height() const { return height_; }
    // Whether dot (x, y) of the glyph of `codePoint` is lit; a code point the font lacks
    // draws as its replacement glyph (or nothing when it has none).
    bool Dot(uint32_t codePoint, int x, int y) const;
    bool Has(uint32_t codePoint) const { return index_.count(codePoint) != 0; }

  private:
    bool ParsePsf1(std::string_view bytes, std::string* error);
    void FinishIndex(uint32_t count, bool unicodeTable);

    int width_ = 0, height_ = 0, rowBytes_ = 0, glyphBytes_ = 0;
    std::vector<uint8_t> glyphs_;
    std::unordered_map<uint32_t, uint32_t> index_;  // code point -> glyph
    uint32_t replacement_ = UINT32_MAX;
};

// Inflates gzip data; false when it is not gzip or is damaged. At most `limit` bytes.
bool Gunzip(std::string_view in, std::string* out, size_t limit);

}  // namespace sim
