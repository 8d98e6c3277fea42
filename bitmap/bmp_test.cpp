// The BMP reader on small files written here (each header kind, depth and row order), on
// malformed files, the plane's threshold and palette rule, scaling, and the display's
// column raster.
#include "bitmap/bmp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bitmap {
namespace {

using Bytes = std::vector<uint8_t>;

// Grows the buffer as needed, so an edit may write past the current end; little-endian like the
// reader.
void Put16(Bytes* b, size_t at, uint32_t v) {
    if (b->size() < at + 2) b->resize(at + 2);
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes* b, size_t at, uint32_t v) {
    // Low half first, then high half, giving the little-endian order ReadLayout expects.
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// What a small BMP file holds. `pixels` is top row first: palette indices for 1, 4 and
// 8 bits, 0xRRGGBB values for 24 and 32.
struct Spec {
    // Any other value is written as an info header of that length, with only its first fields
    // filled.
    uint32_t headerSize = 40;  // 12 for the core header
    int width = 0;
    int height = 0;  // negative: rows stored top-down
    int bpp = 8;
    // Written as given, so its length sets where the pixels start, whatever colorsUsed says.
    std::vector<Rgb> palette;
    // Stored at offset 46; 0 tells the reader to expect 2^bpp entries.
    uint32_t colorsUsed = 0;
    // 0 for BI_RGB, 3 for bit fields, which also writes the usual masks.
    uint32_t compression = 0;
    std::vector<uint32_t> pixels;
};

// Lays out file header, DIB header, masks, palette and rows exactly as ReadLayout reads them,
// every row padded to a whole word.
Bytes Write(const Spec& s) {
    const bool core = s.headerSize == 12;
    const int rows = s.height < 0 ? -s.height : s.height;
    const size_t entry = core ? 3 : 4;
    // After a 40-byte header the masks need 12 bytes of their own; a longer header already holds
    // them at the same offsets.
    const size_t masks = s.compression == 3 && s.headerSize == 40 ? 12 : 0;
    // For Valid(): 14 + 40 + 0 + 4 entries * 4 = 70.
    const size_t pixelsAt = 14 + s.headerSize + masks + s.palette.size() * entry;
    // The same rounding as the reader: 3 pixels of 8 bits make a 4-byte row.
    const size_t stride = (static_cast<size_t>(s.width) * s.bpp + 31) / 32 * 4;

    Bytes b(pixelsAt + stride * rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The file size field is filled, though ReadLayout never reads it.
    Put32(&b, 2, static_cast<uint32_t>(b.size()));
    Put32(&b, 10, static_cast<uint32_t>(pixelsAt));
    Put32(&b, 14, s.headerSize);
    if (core) {
        // Core fields are 16 bits wide at 18, 20, 22 and 24, so core cases use positive sides
        // only.
        Put16(&b, 18, s.width);
        Put16(&b, 20, s.height);
        Put16(&b, 22, 1);
        Put16(&b, 24, s.bpp);
    } else {
        Put32(&b, 18, s.width);
        // A negative height goes in as two's complement and comes back through I32.
        Put32(&b, 22, static_cast<uint32_t>(s.height));
        Put16(&b, 26, 1);
        Put16(&b, 28, s.bpp);
        Put32(&b, 30, s.compression);
        // Offset 46 = 14 + 32, where ReadLayout reads the colour count.
        Put32(&b, 46, s.colorsUsed);
        // Offsets 54, 58 and 62 are the header start plus 40, where the reader looks for masks
        // whatever the header size.
        if (s.compression == 3) {
            Put32(&b, 54, 0x00FF0000);
            Put32(&b, 58, 0x0000FF00);
            Put32(&b, 62, 0x000000FF);
        }
    }
    size_t at = 14 + s.headerSize + masks;
    for (const Rgb& c : s.palette) {
        // Blue, green, red; in 4-byte entries the fourth byte stays 0.
        b[at] = c.b;
        b[at + 1] = c.g;
        b[at + 2] = c.r;
        at += entry;
    }
    for (int y = 0; y < rows; ++y) {
        // Mirrors the decoder's row order, so a round trip tests both directions.
        const int fileRow = s.height < 0 ? y : rows - 1 - y;
        uint8_t* row = b.data() + pixelsAt + stride * fileRow;
        for (int x = 0; x < s.width; ++x) {
            const uint32_t v = s.pixels[static_cast<size_t>(y) * s.width + x];
            if (s.bpp >= 24) {
                uint8_t* p = row + static_cast<size_t>(x) * (s.bpp / 8);
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v >> 16);
                if (s.bpp == 32) p[3] = 0xA5;  // ignored
            } else {
                // Indices are packed from the most significant bit: at 4 bits x = 1 starts at bit
                // 4 and shifts by 8 - 4 - 4 = 0, the low nibble of byte 0.
                const int bit = x * s.bpp;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.bpp - bit % 8));
            }
        }
    }
    return b;
}

const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kRed{200, 10, 20};
const Rgb kTeal{0, 128, 128};

// Unpacks a 0xRRGGBB value as the test specs write 24- and 32-bit pixels.
Rgb FromValue(uint32_t v) {
    return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// Each case is written by Write, decoded and compared index by index and colour by colour; fields
// are header size, width, height, depth, palette, colours used, compression and pixels.
TEST(Bmp, DecodesEveryHeaderDepthAndRowOrder) {
    struct Case {
        const char* what;
        Spec spec;
    } cases[] = {
        {"1 bit, core header", {12, 3, 2, 1, {kBlack, kWhite}, 0, 0, {0, 1, 0, 1, 1, 0}}},
        {"1 bit, 33 wide (two words a row)",
         {40, 33, 1, 1, {kWhite, kBlack}, 0, 0, std::vector<uint32_t>(33, 0)}},
        {"4 bits, bottom-up, 3 of 16 colours",
         {40, 5, 3, 4, {kBlack, kRed, kTeal}, 3, 0, {0, 1, 2, 1, 0, 2, 2, 1, 0, 0, 1, 1, 1, 2, 2}}},
        {"4 bits, top-down", {40, 3, -2, 4, {kRed, kTeal}, 2, 0, {1, 0, 1, 0, 0, 1}}},
        {"8 bits, bottom-up", {40, 3, 2, 8, {kTeal, kWhite, kRed}, 3, 0, {2, 1, 0, 0, 1, 2}}},
        {"8 bits, top-down, 124-byte header",
         {124, 2, -3, 8, {kTeal, kRed}, 2, 0, {0, 1, 1, 0, 1, 1}}},
        {"8 bits, 52-byte header", {52, 1, 2, 8, {kRed, kTeal}, 2, 0, {1, 0}}},
        {"8 bits, 56-byte header", {56, 2, 1, 8, {kRed, kTeal}, 2, 0, {1, 0}}},
        {"8 bits, 108-byte header", {108, 2, 1, 8, {kRed, kTeal}, 2, 0, {0, 1}}},
        {"24 bits, row padded from 9 to 12 bytes",
         {40, 3, 2, 24, {}, 0, 0, {0x102030, 0xFFFFFF, 0x000000, 0xC80A14, 0x008080, 0x010203}}},
        {"24 bits, top-down", {40, 2, -2, 24, {}, 0, 0, {0xFF0000, 0x00FF00, 0x0000FF, 0x7F7F7F}}},
        {"24 bits, core header", {12, 1, 2, 24, {}, 0, 0, {0x123456, 0x654321}}},
        {"32 bits", {40, 2, 2, 32, {}, 0, 0, {0x112233, 0x445566, 0x778899, 0xAABBCC}}},
        {"32 bits, bit fields after a 40-byte header",
         {40, 2, 1, 32, {}, 0, 3, {0x112233, 0xFEDCBA}}},
        {"32 bits, bit fields in a 124-byte header", {124, 1, -2, 32, {}, 0, 3, {0xABCDEF, 0x1}}},
    };
    // A 33-wide 1-bit row needs 33 bits, so its stride is two words, 8 bytes; a 3-wide 24-bit row
    // is padded from 9 to 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Spec& s = c.spec;
        Image img;
        ASSERT_EQ(Decode(Write(s), &img), BmpError::kNone);
        const int rows = s.height < 0 ? -s.height : s.height;
        ASSERT_EQ(img.width, s.width);
        ASSERT_EQ(img.height, rows);
        EXPECT_EQ(img.bitsPerPixel, s.bpp);
        ASSERT_EQ(img.pixels.size(), s.pixels.size());
        for (size_t i = 0; i < s.pixels.size(); ++i) {
            SCOPED_TRACE(i);
            // Palette images are checked both by their stored index and by the colour that index
            // names.
            if (s.bpp <= 8) {
                EXPECT_EQ(img.indices[i], s.pixels[i]);
                EXPECT_EQ(img.pixels[i], s.palette[s.pixels[i]]);
            } else {
                EXPECT_EQ(img.pixels[i], FromValue(s.pixels[i]));
            }
        }
        if (s.bpp <= 8) {
            // The core header always has 2^bpp entries.
            EXPECT_EQ(img.palette.size(), s.headerSize == 12 ? 1u << s.bpp : s.palette.size());
        }
    }
}

// A 1 x 2 file at 24 bits: file size 62, pixels at 54, header 40, width 1, height 2, one plane;
// each row is 3 colour bytes plus 1 padding byte.
TEST(Bmp, ReadsABottomUpFileLastRowFirst) {
    // 1 x 2, 24 bits, written out by hand: the file's first row is the image's bottom.
    const Bytes file = {'B',  'M',  62,   0, 0, 0, 0, 0, 0, 0, 54,   0,    0,    0,  //
                        40,   0,    0,    0, 1, 0, 0, 0, 2, 0, 0,    0,    1,    0, 24,
                        0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0, 0,
                        0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0x33, 0x22, 0x11, 0, /* bottom */
                        0xCC, 0xBB, 0xAA, 0 /* top */};
    Image img;
    ASSERT_EQ(Decode(file, &img), BmpError::kNone);
    // The second stored row, CC BB AA in blue-green-red order, is the top row because the height
    // is positive.
    EXPECT_EQ(img.At(0, 0), (Rgb{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(img.At(0, 1), (Rgb{0x11, 0x22, 0x33}));
}

TEST(Bmp, TheLastRowNeedsNoPadding) {
    // 3 x 2 at 24 bits: stride 12, 9 bytes of pixels a row, so the last row's 3 padding bytes can
    // go.
    Bytes file = Write({40, 3, 2, 24, {}, 0, 0, {1, 2, 3, 4, 5, 6}});
    file.resize(file.size() - 3);  // the last row's padding
    Image img;
    EXPECT_EQ(Decode(file, &img), BmpError::kNone);
    EXPECT_EQ(img.At(2, 0), FromValue(3));
    file.pop_back();  // a byte of the last pixel
    // Now 20 bytes remain after the pixel offset while 12 + 9 = 21 are needed.
    EXPECT_EQ(Decode(file, &img), BmpError::kNotBmp);
    // A failed decode empties the image even though the previous call filled it.
    EXPECT_TRUE(img.pixels.empty());
}

// A valid 3 x 2 file of 8 bits with a palette of 4 entries: header fields at 10 (pixel
// offset), 14 (header size), 18 (width), 22 (height), 26 (planes), 28 (bits), 30
// (compression), 46 (colours used); the palette at 54, the pixels at 70.
Bytes Valid() {
    // Pixel rows {0, 1, 2} and {3, 2, 1}, each 3 bytes in a 4-byte stride: 78 bytes in all.
    return Write({40, 3, 2, 8, {kBlack, kWhite, kRed, kTeal}, 4, 0, {0, 1, 2, 3, 2, 1}});
}

// Each case edits a fresh Valid() and expects its error along with an image reset to empty.
TEST(Bmp, RefusesMalformedFiles) {
    using Edit = std::function<void(Bytes*)>;
    // Factories that turn an offset and value, or a length, into an edit of the file.
    auto set32 = [](size_t at, uint32_t v) { return Edit([=](Bytes* b) { Put32(b, at, v); }); };
    auto set16 = [](size_t at, uint32_t v) { return Edit([=](Bytes* b) { Put16(b, at, v); }); };
    auto cut = [](size_t n) { return Edit([=](Bytes* b) { b->resize(n); }); };
    // A cut to 44 bytes stops at the header check (54 needed), a cut to 12 at the magic and size
    // check.
    struct Case {
        const char* what;
        Edit edit;
        BmpError error;
    } cases[] = {
        {"empty", cut(0), BmpError::kNotBmp},
        {"wrong magic", set16(0, 'B' | 'A' << 8), BmpError::kNotBmp},
        {"file header cut", cut(12), BmpError::kNotBmp},
        {"info header cut", cut(14 + 30), BmpError::kNotBmp},
        {"core header cut",
         [](Bytes* b) {
             // Declares a core header, which needs 26 bytes, then leaves only 22.
             Put32(b, 14, 12);
             b->resize(14 + 8);
         },
         BmpError::kNotBmp},
        {"header size 64", set32(14, 64), BmpError::kUnsupported},
        {"header size 0", set32(14, 0), BmpError::kUnsupported},
        {"header size huge", set32(14, 0xFFFFFFF0), BmpError::kUnsupported},
        {"run-length compression", set32(30, 1), BmpError::kUnsupported},
        {"bit fields with 8 bits", set32(30, 3), BmpError::kUnsupported},
        {"bit fields with other masks",
         [](Bytes* b) {
             *b = Write({40, 1, 1, 32, {}, 0, 3, {0}});
             // Overwrites the red mask at 54 with the green one, so the masks no longer match the
             // usual set.
             Put32(b, 54, 0x0000FF00);
         },
         BmpError::kUnsupported},
        {"16 bits", set16(28, 16), BmpError::kUnsupported},
        {"2 bits", set16(28, 2), BmpError::kUnsupported},
        {"0 bits", set16(28, 0), BmpError::kUnsupported},
        {"0 planes", set16(26, 0), BmpError::kNotBmp},
        {"2 planes", set16(26, 2), BmpError::kNotBmp},
        {"width 0", set32(18, 0), BmpError::kNotBmp},
        {"width negative", set32(18, static_cast<uint32_t>(-3)), BmpError::kNotBmp},
        {"height 0", set32(22, 0), BmpError::kNotBmp},
        {"height INT_MIN", set32(22, 0x80000000), BmpError::kNotBmp},
        {"4097 x 4097",
         [](Bytes* b) {
             // 16,785,409 pixels exceed kMaxPixels, and the size check comes before any offset or
             // length check, so this small file is kTooLarge.
             Put32(b, 18, 4097);
             Put32(b, 22, 4097);
         },
         BmpError::kTooLarge},
        {"INT_MAX x INT_MAX",
         [](Bytes* b) {
             // The product is taken in 64 bits, so INT_MAX squared is refused, not wrapped.
             Put32(b, 18, INT_MAX);
             Put32(b, 22, INT_MAX);
         },
         BmpError::kTooLarge},
        {"INT_MAX x -INT_MAX",
         [](Bytes* b) {
             // A negative height is negated first, making this INT_MAX x INT_MAX too.
             Put32(b, 18, INT_MAX);
             Put32(b, 22, static_cast<uint32_t>(-INT_MAX));
         },
         BmpError::kTooLarge},
        {"257 colours for 8 bits", set32(46, 257), BmpError::kNotBmp},
        {"4 G colours", set32(46, 0xFFFFFFFF), BmpError::kNotBmp},
        {"palette past the end of the file", set32(46, 200), BmpError::kNotBmp},
        {"palette count 0 (256 entries) past the end", set32(46, 0), BmpError::kNotBmp},
        {"pixel offset at the end",
         [](Bytes* b) { Put32(b, 10, static_cast<uint32_t>(b->size())); }, BmpError::kNotBmp},
        {"pixel offset far outside", set32(10, 0xFFFFFFFF), BmpError::kNotBmp},
        {"pixel offset inside the headers", set32(10, 20), BmpError::kNotBmp},
        {"last row cut", [](Bytes* b) { b->resize(70 + 4 + 2); }, BmpError::kNotBmp},
        {"one row more than the file", set32(22, 3), BmpError::kNotBmp},
        {"4000 rows in a small file", set32(22, 4000), BmpError::kNotBmp},
        {"pixel offset leaves too few rows", set32(10, 72), BmpError::kNotBmp},
        {"index past the palette", [](Bytes* b) { (*b)[70 + 1] = 4; }, BmpError::kNotBmp},
        {"index past a 1-colour palette of 1 bit",
         [](Bytes* b) {
             *b = Write({40, 2, 1, 1, {kBlack}, 1, 0, {0, 1}});
         },
         BmpError::kNotBmp},
    };
    {
        // The unedited file decodes, so each failure below comes from its own edit.
        Image img;
        ASSERT_EQ(Decode(Valid(), &img), BmpError::kNone);
    }
    // In Valid(), 200 entries end at 854 and 256 entries at 1078, both past 78; height 3 needs 4 *
    // 2 + 3 = 11 of the 8 pixel bytes; offset 72 leaves 6 of the 7 needed; byte 71 set to 4 names
    // a fifth entry of a four-entry palette.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = Valid();
        c.edit(&file);
        Image img;
        // A sentinel width shows Decode resets *out on every error path.
        img.width = 99;
        EXPECT_EQ(Decode(file, &img), c.error);
        EXPECT_EQ(img.width, 0);
        EXPECT_TRUE(img.pixels.empty());
    }
}

// Each test gets a fresh directory from mkdtemp and loses it in TearDown.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the six X characters of the pattern in place.
        std::string pattern = ::testing::TempDir() + "bmp_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Save(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    std::string dir_;
};

using BmpFile = TempDir;

TEST_F(BmpFile, LoadsAFileAndRefusesWhatIsNotOne) {
    Image img;
    EXPECT_EQ(LoadFile(Save("a.bmp", Valid()), &img), BmpError::kNone);
    // Pixel (1, 1) is index 2 of the second row, kRed.
    EXPECT_EQ(img.At(1, 1), kRed);

    EXPECT_EQ(LoadFile(dir_ + "/missing.bmp", &img), BmpError::kCannotRead);
    EXPECT_TRUE(img.pixels.empty());
    // A directory opens but is not a regular file; an empty path does not open at all.
    EXPECT_EQ(LoadFile(dir_, &img), BmpError::kCannotRead);
    EXPECT_EQ(LoadFile("", &img), BmpError::kCannotRead);
    // A FIFO with no writer: refused at once rather than waited on.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A non-blocking read-only open of a FIFO succeeds without a writer, then fstat refuses it as
    // not regular.
    EXPECT_EQ(LoadFile(fifo, &img), BmpError::kCannotRead);
    // Five bytes are fewer than the 18 the first check needs.
    EXPECT_EQ(LoadFile(Save("text.bmp", Bytes{'h', 'e', 'l', 'l', 'o'}), &img), BmpError::kNotBmp);
}

// A one-row 24-bit image with no palette or indices, so Threshold goes by each pixel's luminance.
Image Colours(std::vector<Rgb> pixels) {
    Image img;
    img.width = static_cast<int>(pixels.size());
    img.height = 1;
    img.bitsPerPixel = 24;
    img.pixels = std::move(pixels);
    return img;
}

// Grey 127 gives 127 and is a dot, 128 is not; red gives 76, magenta 105, blue 29, all dots;
// yellow gives 225, blank.
TEST(BmpPlane, ADotIsAPixelDarkerThanHalf) {
    struct Case {
        Rgb colour;
        bool dot;
    } cases[] = {
        {kBlack, true},
        {kWhite, false},
        {{127, 127, 127}, true},
        {{128, 128, 128}, false},
        // BT.601 weights: green counts most, blue least.
        {{0, 218, 0}, true},
        {{0, 219, 0}, false},
        {{255, 0, 0}, true},
        {{255, 0, 255}, true},
        {{0, 0, 255}, true},
        {{255, 255, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b});
        const Plane p = Threshold(Colours({c.colour}));
        ASSERT_EQ(p.dots.size(), 1u);
        EXPECT_EQ(p.At(0, 0), c.dot);
    }
}

// Grey is luminance 200, dark grey 60: white and grey make entry 1 the darker, and equal entries
// leave the two-tone rule for the per-entry threshold.
TEST(BmpPlane, OneBitImagesPrintTheirDarkerPaletteEntry) {
    const Rgb grey{200, 200, 200};
    const Rgb darkGrey{60, 60, 60};
    struct Case {
        const char* what;
        std::vector<Rgb> palette;
        std::vector<bool> dots;  // of the pixels 0, 1, 1, 0
    } cases[] = {
        {"black on white", {kBlack, kWhite}, {true, false, false, true}},
        {"white on black: still the black pixels", {kWhite, kBlack}, {false, true, true, false}},
        {"both light: the grey pixels", {kWhite, grey}, {false, true, true, false}},
        {"both dark: the darker pixels", {darkGrey, kBlack}, {false, true, true, false}},
        {"the same colour twice: by luminance", {darkGrey, darkGrey}, {true, true, true, true}},
        {"the same light colour twice", {grey, grey}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        // 4 x 1 at 1 bit with both entries declared.
        ASSERT_EQ(Decode(Write({40, 4, 1, 1, c.palette, 2, 0, {0, 1, 1, 0}}), &img),
                  BmpError::kNone);
        const Plane p = Threshold(img);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(p.At(x, 0), c.dots[x]) << "x " << x;
        }
    }
    // The rule is for two-colour images: an 8-bit image goes by luminance.
    Image img;
    // Both entries, 255 and 200, are at or above 128, so neither index prints.
    ASSERT_EQ(Decode(Write({40, 2, 1, 8, {kWhite, grey}, 2, 0, {0, 1}}), &img), BmpError::kNone);
    EXPECT_EQ(Threshold(img).dots, (std::vector<uint8_t>{0, 0}));
}

// The height is the dot count divided by the width.
Plane Dots(int width, std::vector<uint8_t> dots) {
    Plane p;
    p.width = width;
    p.height = static_cast<int>(dots.size()) / width;
    p.dots = std::move(dots);
    return p;
}

TEST(BmpPlane, ScalesByNearestNeighbour) {
    const Plane src = Dots(2, {1, 0,  //
                               0, 1,  //
                               1, 1});
    // Doubling 2 x 3 gives 4 x 6, each dot repeated in a 2 x 2 block.
    const Plane twice = Magnify(src, 2);
    EXPECT_EQ(twice.width, 4);
    EXPECT_EQ(twice.height, 6);
    EXPECT_EQ(twice.dots, (std::vector<uint8_t>{1, 1, 0, 0,  //
                                                1, 1, 0, 0,  //
                                                0, 0, 1, 1,  //
                                                0, 0, 1, 1,  //
                                                1, 1, 1, 1,  //
                                                1, 1, 1, 1}));
    // 3 columns from 2: source columns 0, 0, 1; 2 rows from 3: source rows 0, 1.
    const Plane odd = Scale(src, 3, 2);
    EXPECT_EQ(odd.dots, (std::vector<uint8_t>{1, 1, 0,  //
                                              0, 0, 1}));
    // Halving keeps every other dot.
    const Plane big = Dots(4, {1, 0, 1, 0,  //
                               0, 0, 0, 0,  //
                               0, 0, 1, 0,  //
                               0, 0, 0, 0});
    // Source columns 0 and 2 of rows 0 and 2 are kept: 1, 1, then 0, 1.
    EXPECT_EQ(Scale(big, 2, 2).dots, (std::vector<uint8_t>{1, 1, 0, 1}));

    struct Bad {
        int width, height;
    } bad[] = {{0, 2}, {2, 0}, {-1, 2}, {INT_MAX, INT_MAX}, {1 << 13, (1 << 11) + 1}};
    // 8192 x 2049 is one row more than kMaxPixels allows; 8192 x 2048 would be exactly the limit.
    for (const Bad& b : bad) {
        EXPECT_TRUE(Scale(src, b.width, b.height).dots.empty()) << b.width << " x " << b.height;
    }
    EXPECT_TRUE(Magnify(src, 0).dots.empty());
    // Twice INT_MAX exceeds INT_MAX, so Magnify returns empty before scaling.
    EXPECT_TRUE(Magnify(src, INT_MAX).dots.empty());
    EXPECT_TRUE(Scale(Plane{}, 2, 2).dots.empty());
}

using BmpDisplay = TempDir;

// 10 x 9 at 1 bit: PaddedWidth rounds 10 up to 16 and 9 rows need 2 bytes a column.
TEST_F(BmpDisplay, MakesColumnsOfDotsTopBitFirst) {
    // 10 x 9: the diagonal x == y and column 9 whole, black (entry 0) on white.
    std::vector<uint32_t> pixels(90, 1);
    for (int y = 0; y < 9; ++y) {
        // Index 0 is kBlack, a dot; index 1 is kWhite, blank.
        pixels[y * 10 + y] = 0;
        pixels[y * 10 + 9] = 0;
    }
    ColumnRaster r;
    ASSERT_EQ(r.LoadFile(Save("d.bmp", Write({40, 10, 9, 1, {kBlack, kWhite}, 0, 0, pixels}))),
              ColumnRaster::kOk);
    EXPECT_EQ(r.Width(), 10);
    EXPECT_EQ(r.Height(), 9);
    EXPECT_EQ(r.PaddedWidth(), 16);
    EXPECT_EQ(r.BytesPerColumn(), 2);
    // Column x of the diagonal sets bit 0x80 >> x of byte 0; column 8's dot is row 8, byte 1's top
    // bit; column 9 is 0xFF then 0x80.
    const Bytes expected = {
        0x80, 0, 0x40, 0, 0x20, 0,    0x10, 0,    0x08, 0, 0x04, 0,
        0x02, 0, 0x01, 0, 0x00, 0x80, 0xFF, 0x80,  // column 8: dot 8; column 9: all nine
        0,    0, 0,    0, 0,    0,    0,    0,    0,    0, 0,    0};  // six blank columns
    EXPECT_EQ(r.Raster(), expected);
}

TEST_F(BmpDisplay, RefusesWhatItCannotShow) {
    // Every pixel is index 1, white, so a loaded raster is all zero bytes.
    auto blank = [](int w, int h) {
        return Write({40,
                      w,
                      h,
                      1,
                      {kBlack, kWhite},
                      0,
                      0,
                      std::vector<uint32_t>(static_cast<size_t>(w) * h, 1)});
    };
    struct Case {
        const char* what;
        Bytes file;
        int result;
    } cases[] = {
        {"256 x 64", blank(256, 64), ColumnRaster::kOk},
        {"257 x 1", blank(257, 1), ColumnRaster::kTooLarge},
        {"1 x 65", blank(1, 65), ColumnRaster::kTooLarge},
        {"beyond the reader's limit",
         [&] {
             Bytes b = blank(1, 1);
             // 5000 x 5000 exceeds kMaxPixels, so ReadInfo's kTooLarge is passed through rather
             // than mapped to kNotSupported.
             Put32(&b, 18, 5000);
             Put32(&b, 22, 5000);
             return b;
         }(),
         ColumnRaster::kTooLarge},
        {"16 bits",
         [&] {
             Bytes b = blank(2, 2);
             // A depth of 16 is kUnsupported, which the raster reports as kNotSupported.
             Put16(&b, 28, 16);
             return b;
         }(),
         ColumnRaster::kNotSupported},
        {"not a BMP", Bytes{'G', 'I', 'F', '8', '9', 'a'}, ColumnRaster::kNotSupported},
        {"malformed",
         [&] {
             Bytes b = blank(8, 8);
             // 8 rows of 4 bytes; dropping 8 leaves 24 where 4 * 7 + 1 = 29 are needed.
             b.resize(b.size() - 8);
             return b;
         }(),
         ColumnRaster::kNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColumnRaster r;
        // A 3 x 3 image loads first, so the checks below show a failed load clears it.
        ASSERT_EQ(r.LoadBytes(blank(3, 3)), ColumnRaster::kOk);
        EXPECT_EQ(r.LoadFile(Save("f.bmp", c.file)), c.result);
        if (c.result != ColumnRaster::kOk) {
            // Nothing of the earlier image is left.
            EXPECT_EQ(r.Width(), 0);
            EXPECT_EQ(r.Height(), 0);
            EXPECT_TRUE(r.Raster().empty());
        } else {
            // 256 columns of 64 / 8 = 8 bytes, all blank.
            EXPECT_EQ(r.Raster(), Bytes(256 * 8, 0));
        }
    }
    ColumnRaster r;
    EXPECT_EQ(r.LoadFile(dir_ + "/missing.bmp"), ColumnRaster::kCannotRead);
    // A directory is refused as unreadable, like a missing file.
    EXPECT_EQ(r.LoadFile(dir_), ColumnRaster::kCannotRead);
}

}  // namespace
}  // namespace bitmap
