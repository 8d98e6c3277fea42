/*
 * Reads BMP bytes into a checked layout, decodes them into colours and palette indices, turns
 * images into one-bit planes, scales planes, and packs a plane into the display's column raster.
 * ReadLayout checks every header field, offset and count against the byte span, and Decode and
 * ReadInfo both start from its Layout, so the pixel loops only follow offsets already checked.
 * LoadFile chains ReadFile and Decode. ColumnRaster::LoadBytes calls ReadInfo first to refuse an
 * oversized image, then runs Decode, Threshold and the bit packing. Decode, ReadFile, LoadFile and
 * the raster loaders reset their output first, so a failure leaves it empty.
 */
#include "bitmap/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace bitmap {
namespace {

// The file header is 'BM', the file size, reserved bytes and the pixel offset at 10; the DIB
// header starts right after it, at 14.
constexpr uint64_t kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// Little-endian; the caller must already have checked that both bytes lie inside the span.
uint16_t U16(std::span<const uint8_t> b, uint64_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t U32(std::span<const uint8_t> b, uint64_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Reinterprets the unsigned value as signed, so a stored height of 0xFFFFFFFE reads as -2, a
// top-down image of two rows.
int32_t I32(std::span<const uint8_t> b, uint64_t at) {
    return static_cast<int32_t>(U32(b, at));
}

// Everything the pixel decoder needs, each value checked against the file.
struct Layout {
    int width = 0;
    int height = 0;  // rows, always positive
    bool topDown = false;
    int bpp = 0;
    // File offset of the first palette entry, right after the DIB header; it and the two fields
    // below stay 0 for 24 and 32 bits.
    uint64_t paletteAt = 0;
    // colorsUsed, or 2^bpp when that is 0.
    uint64_t paletteCount = 0;
    uint64_t paletteEntry = 0;  // bytes per entry: 3 or 4
    // File offset of the first stored row, which is the image's bottom row unless topDown.
    uint64_t pixelsAt = 0;
    uint64_t stride = 0;  // bytes from one row to the next
};

BmpError ReadLayout(std::span<const uint8_t> b, Layout* out) {
    const uint64_t size = b.size();
    // The four extra bytes cover the header-size field at 14, read next.
    if (size < kFileHeaderSize + 4 || b[0] != 'B' || b[1] != 'M') return BmpError::kNotBmp;
    const uint64_t pixelsAt = U32(b, 10);
    const uint64_t headerSize = U32(b, 14);
    // The core header has unsigned 16-bit sides and no compression or colour count, so a core file
    // is always bottom-up, BI_RGB, with a full palette.
    const bool core = headerSize == 12;
    if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124) {
        return BmpError::kUnsupported;
    }
    // Checking the whole header here keeps every field read below inside the file: a 40-byte
    // header needs 54 bytes, the last field read ends at 50.
    if (size < kFileHeaderSize + headerSize) return BmpError::kNotBmp;

    const uint64_t h = kFileHeaderSize;
    int64_t width, height;
    unsigned planes, bpp;
    uint32_t compression = kBiRgb;
    uint64_t colorsUsed = 0;
    if (core) {
        width = U16(b, h + 4);
        height = U16(b, h + 6);
        planes = U16(b, h + 8);
        bpp = U16(b, h + 10);
    } else {
        width = I32(b, h + 4);
        height = I32(b, h + 8);
        planes = U16(b, h + 12);
        bpp = U16(b, h + 14);
        compression = U32(b, h + 16);
        colorsUsed = U32(b, h + 32);
    }
    // The plane count is checked before the depth, so a file with both wrong is kNotBmp rather
    // than kUnsupported.
    if (planes != 1) return BmpError::kNotBmp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return BmpError::kUnsupported;
    // Bit fields are taken only at 32 bits with the usual masks, which decode exactly like BI_RGB;
    // bit fields at any other depth and every other compression are refused.
    if (compression == kBiBitfields && bpp == 32) {
        // The masks follow a 40-byte header and are part of the longer ones: either way at
        // the same place in the file.
        const uint64_t masksAt = h + 40;
        if (size < masksAt + 12) return BmpError::kNotBmp;
        if (U32(b, masksAt) != 0x00FF0000 || U32(b, masksAt + 4) != 0x0000FF00 ||
            U32(b, masksAt + 8) != 0x000000FF) {
            return BmpError::kUnsupported;
        }
    } else if (compression != kBiRgb) {
        return BmpError::kUnsupported;
    }
    // INT32_MIN has no positive row count.
    if (width <= 0 || height == 0 || height == INT32_MIN) return BmpError::kNotBmp;
    // A negative height marks rows stored top-down.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    // The product is taken in 64 bits, so even INT32_MAX squared cannot wrap; 4097 x 4097 =
    // 16,785,409 is above kMaxPixels (16,777,216) and is kTooLarge, before any offset is checked.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
        return BmpError::kTooLarge;
    }

    Layout l;
    l.width = static_cast<int>(width);
    l.height = static_cast<int>(height);
    l.topDown = topDown;
    l.bpp = static_cast<int>(bpp);
    if (bpp <= 8) {
        // 2, 16 or 256 entries for 1, 4 or 8 bits.
        const uint64_t most = uint64_t{1} << bpp;
        // A count above the depth's range, such as 257 at 8 bits, is malformed rather than
        // truncated.
        if (colorsUsed > most) return BmpError::kNotBmp;
        l.paletteCount = colorsUsed == 0 ? most : colorsUsed;
        // Core entries are blue, green, red; info-header entries add a fourth byte that is not
        // read.
        l.paletteEntry = core ? 3 : 4;
        l.paletteAt = h + headerSize;
        // At most 256 entries of 4 bytes after a header of at most 124 bytes, so this sum cannot
        // overflow.
        if (l.paletteAt + l.paletteCount * l.paletteEntry > size) return BmpError::kNotBmp;
    }
    // Pixel data starts after the headers and inside the file.
    if (pixelsAt < h + headerSize || pixelsAt >= size) return BmpError::kNotBmp;
    l.pixelsAt = pixelsAt;
    // width is at most kMaxPixels because height is at least 1, so width times 32 still fits
    // easily in 64 bits.
    const uint64_t rowBits = static_cast<uint64_t>(width) * bpp;
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so (72 + 31) / 32 *
    // 4 = 12 bytes; 33 pixels of 1 bit take 8 bytes.
    l.stride = (rowBits + 31) / 32 * 4;
    // The last row needs only its own bytes, not its padding.
    const uint64_t need = l.stride * (static_cast<uint64_t>(height) - 1) + (rowBits + 7) / 8;
    // pixelsAt < size was checked above, so the subtraction cannot wrap; a 3 x 2 image at 24 bits
    // needs 12 + 9 = 21 bytes from pixelsAt.
    if (need > size - pixelsAt) return BmpError::kNotBmp;
    *out = l;
    return BmpError::kNone;
}

}  // namespace

const char* Message(BmpError error) {
    switch (error) {
        case BmpError::kNone:
            return "no error";
        case BmpError::kCannotRead:
            return "the file cannot be read";
        case BmpError::kNotBmp:
            return "not a BMP file, or a damaged one";
        case BmpError::kUnsupported:
            return "a kind of BMP file that is not supported";
        case BmpError::kTooLarge:
            return "the image is too large";
    }
    // Reached only for a value that is none of the enumerators, such as one cast from an integer.
    return "unknown error";
}

// Runs every layout check and reads no pixel; on an error *out is left as it was.
BmpError ReadInfo(std::span<const uint8_t> bytes, Info* out) {
    Layout l;
    const BmpError e = ReadLayout(bytes, &l);
    if (e == BmpError::kNone) *out = Info{l.width, l.height, l.bpp};
    return e;
}

BmpError Decode(std::span<const uint8_t> bytes, Image* out, PaletteMiss miss) {
    *out = Image{};
    Layout l;
    const BmpError e = ReadLayout(bytes, &l);
    if (e != BmpError::kNone) return e;

    // Built in a local and moved out only at the end, so a palette miss part way through leaves
    // *out empty.
    Image img;
    img.width = l.width;
    img.height = l.height;
    img.bitsPerPixel = l.bpp;
    // At most kMaxPixels, so neither the product nor the allocation can be unbounded.
    const size_t count = static_cast<size_t>(l.width) * static_cast<size_t>(l.height);
    img.pixels.resize(count);
    if (l.bpp <= 8) {
        // Every entry the file declares is kept, including entries no pixel uses.
        img.palette.resize(l.paletteCount);
        for (uint64_t i = 0; i < l.paletteCount; ++i) {
            const uint64_t at = l.paletteAt + i * l.paletteEntry;  // blue, green, red
            img.palette[i] = Rgb{bytes[at + 2], bytes[at + 1], bytes[at]};
        }
        img.indices.resize(count);
    }

    for (int y = 0; y < l.height; ++y) {
        // In a bottom-up file the image's top row is the file's last, so y = 0 reads row height -
        // 1.
        const int fileRow = l.topDown ? y : l.height - 1 - y;
        const uint8_t* row = bytes.data() + l.pixelsAt + l.stride * static_cast<uint64_t>(fileRow);
        Rgb* dst = img.pixels.data() + static_cast<size_t>(y) * l.width;
        if (l.bpp >= 24) {
            // 3 or 4 bytes per pixel; the fourth byte of a 32-bit pixel is skipped.
            const int step = l.bpp / 8;
            for (int x = 0; x < l.width; ++x) {
                const uint8_t* p = row + static_cast<size_t>(x) * step;
                dst[x] = Rgb{p[2], p[1], p[0]};
            }
            continue;
        }
        uint8_t* idx = img.indices.data() + static_cast<size_t>(y) * l.width;
        // The leftmost pixel is in the most significant bits.
        if (l.bpp == 8) {
            std::copy_n(row, l.width, idx);
        } else {
            // Worked example at 4 bits: perByte is 2 and x = 3 gives shift 8 - 4 * 2 = 0, the low
            // nibble of byte 1; at 1 bit x = 0 gives shift 7.
            const int perByte = 8 / l.bpp;
            const unsigned mask = (1u << l.bpp) - 1;
            for (int x = 0; x < l.width; ++x) {
                const int shift = 8 - l.bpp * (x % perByte + 1);
                idx[x] = static_cast<uint8_t>((row[x / perByte] >> shift) & mask);
            }
        }
        for (int x = 0; x < l.width; ++x) {
            const unsigned i = idx[x];
            // The index is checked against the file's palette count, not 2^bpp: with 3 colours
            // used, index 5 at 4 bits is a miss.
            if (i < l.paletteCount) {
                dst[x] = img.palette[i];
            } else if (miss == PaletteMiss::kWhite) {
                dst[x] = Rgb{255, 255, 255};
            } else {
                return BmpError::kNotBmp;
            }
        }
    }
    *out = std::move(img);
    return BmpError::kNone;
}

BmpError ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    out->clear();
    // Not blocking: a FIFO or device must not hang the caller; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return BmpError::kCannotRead;
    BmpError result = BmpError::kNone;
    struct stat st;
    // A directory, FIFO or device is refused here, after a non-blocking open that cannot wait.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = BmpError::kCannotRead;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        result = BmpError::kTooLarge;
    } else {
        out->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // An interrupted read is retried; a read of 0 means end of file and stops the loop early.
        while (got < out->size()) {
            const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            // A real read error ends the loop and, through result, empties the buffer below.
            if (n < 0) result = BmpError::kCannotRead;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank while being read is read as far as it goes.
        out->resize(got);
    }
    ::close(fd);
    // On any failure the caller gets no partial bytes.
    if (result != BmpError::kNone) out->clear();
    return result;
}

BmpError LoadFile(const std::string& path, Image* out, PaletteMiss miss) {
    *out = Image{};
    std::vector<uint8_t> bytes;
    const BmpError e = ReadFile(path, &bytes);
    if (e != BmpError::kNone) return e;
    return Decode(bytes, out, miss);
}

int Luminance(const Rgb& c) {
    // The weights sum to 1000, so white maps to 255; green (0, 218, 0) gives 127 and is a dot, (0,
    // 219, 0) gives 128 and is not.
    return (299 * c.r + 587 * c.g + 114 * c.b) / 1000;
}

Plane Threshold(const Image& image) {
    Plane plane;
    plane.width = image.width;
    plane.height = image.height;
    plane.dots.resize(image.pixels.size());
    // The indices check holds for decoded images but not for images built without them, which then
    // go by colour.
    const bool twoTone = image.bitsPerPixel == 1 && image.palette.size() == 2 &&
                         image.indices.size() == image.pixels.size() &&
                         Luminance(image.palette[0]) != Luminance(image.palette[1]);
    if (twoTone) {
        // The index whose entry is darker: for a palette {white, black}, luminances 255 and 0 make
        // it 1.
        const uint8_t dark = Luminance(image.palette[0]) < Luminance(image.palette[1]) ? 0 : 1;
        for (size_t i = 0; i < image.indices.size(); ++i) plane.dots[i] = image.indices[i] == dark;
        return plane;
    }
    if (!image.palette.empty() && image.indices.size() == image.pixels.size()) {
        // The same rule per palette entry, then by index: an index past the palette is the
        // pixel's own colour (white when it was decoded so).
        std::array<uint8_t, 256> dark{};
        // Indices are bytes, so k never passes 255 and 256 flags cover every possible index.
        for (size_t k = 0; k < image.palette.size() && k < dark.size(); ++k)
            dark[k] = Luminance(image.palette[k]) < 128;
        for (size_t i = 0; i < image.indices.size(); ++i) {
            const uint8_t k = image.indices[i];
            plane.dots[i] = k < image.palette.size() ? dark[k] : Luminance(image.pixels[i]) < 128;
        }
        return plane;
    }
    // Images without a palette go pixel by pixel.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        plane.dots[i] = Luminance(image.pixels[i]) < 128;
    return plane;
}

Plane Scale(const Plane& plane, int width, int height) {
    Plane out;
    // The target product is checked in 64 bits before any allocation, as in ReadLayout.
    if (plane.width <= 0 || plane.height <= 0 || width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
        return out;
    }
    out.width = width;
    out.height = height;
    out.dots.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // 64-bit so y times the source height cannot overflow; 2 rows from 3 take source rows 0
        // and 1 * 3 / 2 = 1.
        const uint64_t sy = static_cast<uint64_t>(y) * plane.height / height;
        for (int x = 0; x < width; ++x) {
            const uint64_t sx = static_cast<uint64_t>(x) * plane.width / width;
            out.dots[static_cast<size_t>(y) * width + x] = plane.dots[sy * plane.width + sx];
        }
    }
    return out;
}

Plane Magnify(const Plane& plane, int factor) {
    // Computed in 64 bits so an overlarge factor is caught rather than wrapping: width 2 times
    // INT_MAX exceeds INT_MAX and yields an empty plane.
    const int64_t w = static_cast<int64_t>(plane.width) * factor;
    const int64_t h = static_cast<int64_t>(plane.height) * factor;
    // Scale then applies the kMaxPixels limit to the enlarged size.
    if (factor <= 0 || w > INT_MAX || h > INT_MAX) return Plane{};
    return Scale(plane, static_cast<int>(w), static_cast<int>(h));
}

void ColumnRaster::Clear() {
    raster_.clear();
    width_ = 0;
    height_ = 0;
}

int ColumnRaster::LoadFile(const std::string& path) {
    Clear();
    std::vector<uint8_t> bytes;
    // ReadFile returns only kNone, kCannotRead or kTooLarge; a file over kMaxFileBytes is
    // kTooLarge, anything else unreadable is kCannotRead.
    switch (ReadFile(path, &bytes)) {
        case BmpError::kNone:
            return LoadBytes(bytes);
        case BmpError::kTooLarge:
            return kTooLarge;
        default:
            return kCannotRead;
    }
}

int ColumnRaster::LoadBytes(std::span<const uint8_t> bytes) {
    Clear();
    // The size first, so a large image is refused without decoding it.
    Info info;
    BmpError e = ReadInfo(bytes, &info);
    // Refused at the display's 256 x 64 limit without decoding any pixel.
    if (e == BmpError::kNone && (info.width > kMaxWidth || info.height > kMaxHeight)) {
        return kTooLarge;
    }
    Image image;
    if (e == BmpError::kNone) e = Decode(bytes, &image);
    // When ReadInfo failed, e is still its result, so an image beyond kMaxPixels is kTooLarge;
    // every other failure, including Decode's palette miss, is kNotSupported.
    if (e == BmpError::kTooLarge) return kTooLarge;
    if (e != BmpError::kNone) return kNotSupported;

    // Decode ran with PaletteMiss::kError, so every index here names a real palette entry.
    const Plane plane = Threshold(image);
    width_ = plane.width;
    height_ = plane.height;
    const int perColumn = BytesPerColumn();
    // Zero-filled, so the padding columns and the bits below the last row stay blank.
    raster_.assign(static_cast<size_t>(PaddedWidth()) * perColumn, 0);
    for (int x = 0; x < plane.width; ++x) {
        uint8_t* column = raster_.data() + static_cast<size_t>(x) * perColumn;
        for (int y = 0; y < plane.height; ++y) {
            // Dot row y goes in byte y / 8 at bit 0x80 >> (y % 8): row 8 is byte 1, value 0x80.
            if (plane.At(x, y)) column[y / 8] |= static_cast<uint8_t>(0x80 >> (y % 8));
        }
    }
    return kOk;
}

}  // namespace bitmap
