// A checked BMP reader, the one-bit planes printers and displays print from, and the
// display's column raster. A pure component: no device, no registry.
//
// Accepted: uncompressed (BI_RGB) files of 1, 4 or 8 bits per pixel with a palette and of
// 24 or 32 bits per pixel; 32 bits may also be BI_BITFIELDS with the ordinary masks
// (red 00FF0000, green 0000FF00, blue 000000FF). Headers: the 12-byte core header
// (3-byte palette entries, 2^bpp of them) and the info header and its later forms (40, 52,
// 56, 108, 124 bytes; 4-byte palette entries, a colour count of 0 meaning 2^bpp). Rows
// bottom-up (positive height) or top-down (negative height), each padded to 4 bytes; the
// padding of the last row may be missing. The fourth byte of a 32-bit pixel is ignored.
//
// Every size, offset and count is checked against the file before anything is allocated
// or read, in 64-bit arithmetic; a bad file is an error, never a crash. An image holds at
// most kMaxPixels pixels. A pixel naming a palette entry the file does not have makes the
// file malformed (kNotBmp): printing it in a made-up colour would hide the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bitmap {

enum class BmpError {
    kNone,
    kCannotRead,   // the file cannot be opened or read (or is not a regular file)
    kNotBmp,       // not a BMP, or malformed: truncated, offsets or counts outside the file
    kUnsupported,  // a BMP of a kind this reader does not read (compression, depth, header)
    kTooLarge,     // more than kMaxPixels pixels, or a file larger than kMaxFileBytes
};

// A short English text for `error`.
const char* Message(BmpError error);

// 16 M pixels: 48 MB decoded, far above any receipt logo or display image.
inline constexpr uint64_t kMaxPixels = uint64_t{16} << 20;
// The largest file LoadFile reads: a kMaxPixels image at 32 bits per pixel with room for
// headers and a palette.
inline constexpr uint64_t kMaxFileBytes = kMaxPixels * 4 + (uint64_t{1} << 20);

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A decoded image, top row first.
struct Image {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;     // of the file: 1, 4, 8, 24 or 32
    std::vector<Rgb> pixels;  // width * height, row after row
    // Images with a palette (1, 4, 8 bits) keep it and each pixel's entry, so a plane can
    // follow the palette rather than the colours; both are empty for 24 and 32 bits.
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices;  // width * height

    const Rgb& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What a pixel naming a palette entry the file does not have becomes: an error (the
// default: the file is malformed), or white (printing: nothing is printed for it).
enum class PaletteMiss { kError, kWhite };

// Decodes the BMP in `bytes` into `*out`. On an error `*out` is left empty.
BmpError Decode(std::span<const uint8_t> bytes, Image* out, PaletteMiss miss = PaletteMiss::kError);

// The size and depth of the BMP in `bytes`, after every check Decode makes except the
// palette indices of the pixels; reads no pixel data.
struct Info {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};
BmpError ReadInfo(std::span<const uint8_t> bytes, Info* out);

// The whole of a regular file, at most kMaxFileBytes (kTooLarge beyond).
BmpError ReadFile(const std::string& path, std::vector<uint8_t>* out);
// ReadFile, then Decode.
BmpError LoadFile(const std::string& path, Image* out, PaletteMiss miss = PaletteMiss::kError);

// One dot per pixel, top row first; 1 is a dot (dark), 0 blank.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;  // width * height

    bool At(int x, int y) const { return dots[static_cast<size_t>(y) * width + x] != 0; }
};

// Luminance in 0..255 with the integer BT.601 weights (299 R + 587 G + 114 B) / 1000.
int Luminance(const Rgb& c);

// The plane of `image`: a pixel is a dot when its luminance is below 128. A 1-bit image
// whose two palette entries differ in luminance follows its palette instead: pixels of the
// darker entry are dots and those of the other are blank, whatever the colours are (a
// white-and-grey logo still prints).
Plane Threshold(const Image& image);

// `plane` scaled to `width` x `height` by nearest neighbour: target dot (x, y) is source
// dot (x * source width / width, y * source height / height), so a whole-number
// enlargement repeats each dot exactly. Empty when the source is empty, a target side is
// not positive or the target has more than kMaxPixels dots.
Plane Scale(const Plane& plane, int width, int height);
// `plane` enlarged `factor` times in both directions (Scale).
Plane Magnify(const Plane& plane, int factor);

// The customer display's image: a BMP file made into the display's column raster.
//
// Raster format: column after column, left to right; each column is BytesPerColumn() =
// ceil(height / 8) bytes, top to bottom, the most significant bit of a byte the upper dot;
// bits below the last row are 0. The width is padded with blank columns to a multiple of 8
// (PaddedWidth()); Width() is the image's own width, so the caller can drop the padding.
// A bit 1 is a dot of the image's plane (Threshold): a dark pixel.
class ColumnRaster {
  public:
    static constexpr int kMaxWidth = 256;
    static constexpr int kMaxHeight = 64;

    // Results of LoadFile and LoadBytes.
    static constexpr int kOk = 0;
    static constexpr int kCannotRead = 1;    // cannot open or read the file
    static constexpr int kNotSupported = 2;  // not a BMP this reader accepts
    static constexpr int kTooLarge = 3;      // wider than kMaxWidth or higher than kMaxHeight

    // Loads the BMP file at `path`; on any result but kOk the raster is empty and the
    // width and height are 0.
    int LoadFile(const std::string& path);
    // The same for BMP bytes already in memory (kCannotRead never comes from here).
    int LoadBytes(std::span<const uint8_t> bytes);

    const std::vector<uint8_t>& Raster() const { return raster_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int PaddedWidth() const { return (width_ + 7) / 8 * 8; }
    int BytesPerColumn() const { return (height_ + 7) / 8; }

  private:
    void Clear();

    std::vector<uint8_t> raster_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace bitmap
