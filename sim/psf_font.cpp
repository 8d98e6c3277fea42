/*
 * Reads PSF 1 and PSF 2 console fonts from a file or from bytes, inflating them first when they
 * start with the gzip signature 1F 8B. Parse picks the layout from the magic bytes and checks the
 * header against the data size. It then copies every glyph bitmap into one flat array and maps
 * code points to glyph numbers, using the font's Unicode table or, when there is none, the glyph
 * numbers themselves. FinishIndex runs last because it chooses the replacement glyph from that
 * map. Dot reads a single bit from the stored rows.
 */
#include "sim/psf_font.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

namespace sim {
namespace {

constexpr uint32_t kMagic = 0x864ab572;  // 72 b5 4a 86, little-endian
// This is the largest inflated size accepted: 4 << 20 = 4,194,304 bytes. It stops a small gzip
// file from expanding without bound before the header checks run.
constexpr size_t kMaxFont = 4 << 20;

// Reads the four bytes at b[at] as a little-endian number. The caller must ensure at + 4 is within
// b; Parse does this by requiring 32 header bytes before it reads offsets 8 to 28.
uint32_t U32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[at + i])} << (8 * i);
    return v;
}

// One UTF-8 code point at b[*at]; false at a malformed sequence.
bool Utf8(std::string_view b, size_t* at, uint32_t* cp) {
    const auto c = static_cast<uint8_t>(b[*at]);
    // n is the number of continuation bytes the lead byte announces. A stray continuation byte
    // (10xxxxxx) or a lead byte from F8 up gives -1.
    int n = c < 0x80             ? 0
            : (c & 0xE0) == 0xC0 ? 1
            : (c & 0xF0) == 0xE0 ? 2
            : (c & 0xF8) == 0xF0 ? 3
                                 : -1;
    if (n < 0 || *at + n >= b.size()) return false;
    // The lead byte keeps 6 - n payload bits. For example, E2 (n = 2) contributes E2 & 0x0F = 2
    // before the continuation bits are shifted in.
    uint32_t v = n == 0 ? c : c & (0x3F >> n);
    for (int i = 1; i <= n; ++i) {
        const auto d = static_cast<uint8_t>(b[*at + i]);
        if ((d & 0xC0) != 0x80) return false;
        v = (v << 6) | (d & 0x3F);
    }
    *at += n + 1;
    *cp = v;
    return true;
}

}  // namespace

// windowBits of 16 + MAX_WBITS makes zlib expect a gzip header and trailer. Only Z_STREAM_END
// counts as success, so input that is cut short, or that inflates past limit, gives false. Input
// after the first gzip member is not read.
bool Gunzip(std::string_view in, std::string* out, size_t limit) {
    out->clear();
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
        if (out->size() > limit) rc = Z_BUF_ERROR;
        // Z_BUF_ERROR with no input left means the data ended before the end of the gzip stream.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool PsfFont::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the font " + path;
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    if (!Parse(s.str(), error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool PsfFont::Parse(std::string_view bytes, std::string* error) {
    std::string inflated;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0x1F &&
        static_cast<uint8_t>(bytes[1]) == 0x8B) {
        if (!Gunzip(bytes, &inflated, kMaxFont)) {
            *error = "damaged gzip data";
            return false;
        }
        bytes = inflated;
    }
    if (bytes.size() >= 4 && static_cast<uint8_t>(bytes[0]) == 0x36 &&
        static_cast<uint8_t>(bytes[1]) == 0x04) {
        return ParsePsf1(bytes, error);
    }
    if (bytes.size() < 32 || U32(bytes, 0) != kMagic) {
        *error = "not a PSF font";
        return false;
    }
    const uint32_t header = U32(bytes, 8), flags = U32(bytes, 12), count = U32(bytes, 16);
    const uint32_t charSize = U32(bytes, 20), height = U32(bytes, 24), width = U32(bytes, 28);
    // Rows are padded to whole bytes. A width of 10 gives 2 bytes per row, so a 10 x 20 font must
    // declare 40 bytes per glyph.
    const uint64_t rowBytes = (uint64_t{width} + 7) / 8;
    // The sums are done in 64 bits so that header + count * charSize cannot wrap round and slip
    // past the size check. The caps keep charSize at most 8 * 128 = 1024.
    if (width == 0 || height == 0 || width > 64 || height > 128 || count == 0 || count > 65536 ||
        charSize != rowBytes * height || header < 32 ||
        uint64_t{header} + uint64_t{count} * charSize > bytes.size()) {
        *error = "a PSF 2 header that does not fit its data";
        return false;
    }
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    rowBytes_ = static_cast<int>(rowBytes);
    glyphBytes_ = static_cast<int>(charSize);
    glyphs_.assign(bytes.begin() + header, bytes.begin() + header + uint64_t{count} * charSize);
    index_.clear();
    if (flags & 1) {
        // The Unicode table: per glyph, UTF-8 code points, sequences after FE, ended by FF.
        size_t at = header + size_t{count} * charSize;
        for (uint32_t g = 0; g < count && at < bytes.size(); ++g) {
            // Only the code points before a glyph's first FE are indexed. Because emplace keeps
            // the first entry, a code point listed twice stays with its first glyph.
            bool single = true;
            while (at < bytes.size() && static_cast<uint8_t>(bytes[at]) != 0xFF) {
                if (static_cast<uint8_t>(bytes[at]) == 0xFE) {
                    single = false;
                    ++at;
                    continue;
                }
                uint32_t cp = 0;
                if (!Utf8(bytes, &at, &cp)) {
                    *error = "a damaged Unicode table";
                    return false;
                }
                if (single) index_.emplace(cp, g);
            }
            // Steps over the FF that ends this glyph's entry. A table that stops early leaves the
            // later glyphs without code points.
            ++at;
        }
    }
    FinishIndex(count, (flags & 1) != 0);
    return true;
}

// Without a Unicode table glyph g stands for code point g; the replacement glyph is
// U+FFFD's, else '?''s.
void PsfFont::FinishIndex(uint32_t count, bool unicodeTable) {
    if (!unicodeTable) {
        // Only the first 256 glyphs get an identity mapping, even in a 512-glyph font.
        for (uint32_t g = 0; g < count && g < 256; ++g) index_.emplace(g, g);
    }
    auto it = index_.find(0xFFFD);
    if (it == index_.end()) it = index_.find('?');
    // A font with neither U+FFFD nor '?' gets UINT32_MAX, and Dot draws nothing for its missing
    // code points.
    replacement_ = it == index_.end() ? UINT32_MAX : it->second;
}

bool PsfFont::ParsePsf1(std::string_view bytes, std::string* error) {
    // 36 04, mode (bit 0: 512 glyphs, bit 1: a Unicode table), bytes per glyph (8 dots wide).
    const auto mode = static_cast<uint8_t>(bytes[2]);
    const auto charSize = static_cast<uint8_t>(bytes[3]);
    const uint32_t count = (mode & 1) ? 512 : 256;
    if (charSize == 0 || 4 + uint64_t{count} * charSize > bytes.size()) {
        *error = "a PSF 1 header that does not fit its data";
        return false;
    }
    width_ = 8;
    height_ = charSize;
    rowBytes_ = 1;
    glyphBytes_ = charSize;
    glyphs_.assign(bytes.begin() + 4, bytes.begin() + 4 + uint64_t{count} * charSize);
    index_.clear();
    if (mode & 2) {
        // Per glyph: 16-bit code points, sequences after FFFE, ended by FFFF.
        size_t at = 4 + size_t{count} * charSize;
        for (uint32_t g = 0; g < count && at + 1 < bytes.size(); ++g) {
            bool single = true;
            // Entries are 16-bit little-endian. The loop step also carries at past each FFFE, and
            // the += 2 after the loop skips the FFFF.
            for (; at + 1 < bytes.size(); at += 2) {
                const uint32_t v = static_cast<uint8_t>(bytes[at]) |
                                   uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 8;
                if (v == 0xFFFF) break;
                if (v == 0xFFFE) {
                    single = false;
                    continue;
                }
                if (single) index_.emplace(v, g);
            }
            at += 2;
        }
    }
    FinishIndex(count, (mode & 2) != 0);
    return true;
}

bool PsfFont::Dot(uint32_t codePoint, int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    const auto it = index_.find(codePoint);
    const uint32_t g = it != index_.end() ? it->second : replacement_;
    if (g == UINT32_MAX) return false;
    // Example: width 12 gives 2 row bytes and 16 bytes per glyph at height 8. Glyph 3, y 5, x 10
    // reads byte 48 + 10 + 1 = 59, bit 7 - 2 = 5, since the leftmost dot of each byte is its
    // highest bit.
    const uint8_t row = glyphs_[size_t{g} * glyphBytes_ + size_t(y) * rowBytes_ + size_t(x) / 8];
    return (row >> (7 - x % 8)) & 1;
}

}  // namespace sim
