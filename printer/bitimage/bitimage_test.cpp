// Printed bitmaps: the loader's answers to good and bad files, the sizes and limits, the
// method chosen from the model, and every method's bytes read back by a decoder written
// here from the command set (not from the encoders) to the pattern they were made from, in
// each rotation; one hand-computed byte string per method.
#include "printer/bitimage/bitimage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/bmp_writer.h"
#include "tests/support/hex_bytes.h"

namespace printer {
namespace {

using testhex::H;
using testhex::Hex;

using testbmp::BmpSpec;
using testbmp::MakeBmp;
using testbmp::Pattern;
using testbmp::PatternBmp;

// Builds the expected plane straight from Pattern, row by row with the top row first, at the 20 x
// 30 size the other tests decode against, so every loader form and every printing method is
// compared with the same dots.
bitmap::Plane PatternPlane(int w = 20, int h = 30) {
    bitmap::Plane p;
    p.width = w, p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.dots.push_back(Pattern(x, y));
    return p;
}

// Views the string's chars as unsigned bytes so test files built as std::string can go to
// CheckBitmap without a copy.
LONG Check(const std::string& file, bitmap::Image* image) {
    return CheckBitmap(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
        image);
}

// The check's failure is recorded with EXPECT, which does not stop the test, so a refused file
// still returns the image as CheckBitmap left it and the comparison that follows also fails.
bitmap::Image Loaded(const std::string& file) {
    bitmap::Image image;
    EXPECT_EQ(Check(file, &image), 0);
    return image;
}

// --- The loader --------------------------------------------------------------------------

TEST(BitmapLoader, TheSamePlaneFromEveryForm) {
    const bitmap::Plane want = PatternPlane();
    // Index 1, a light grey, stands for every unprinted dot and index 2 for every printed one, so
    // the threshold must put a grey of 200 on the white side; index 0 is never used.
    BmpSpec four;
    four.bpp = 4;
    four.palette = {{255, 255, 255}, {200, 200, 200}, {0, 0, 0}};
    BmpSpec eight;
    eight.bpp = 8;
    eight.palette = {{255, 255, 255}, {0, 0, 0}};
    BmpSpec core;
    core.core = true;
    BmpSpec topDown;
    topDown.topDown = true;
    struct Case {
        const char* what;
        std::string file;
    } const cases[] = {
        {"1 bit", PatternBmp()},
        {"4 bits", MakeBmp(four, [](int x, int y) { return Pattern(x, y) ? 2u : 1u; })},
        {"8 bits", MakeBmp(eight, [](int x, int y) { return Pattern(x, y) ? 1u : 0u; })},
        {"core header", PatternBmp(core)},
        {"top-down rows", PatternBmp(topDown)},
        {"an inverted palette",
         MakeBmp(BmpSpec{20, 30, 1, false, false, {{0, 0, 0}, {255, 255, 255}}},
                 [](int x, int y) { return Pattern(x, y) ? 0u : 1u; })},
    };
    // The inverted-palette case has black at index 0 and white at index 1 and gives index 0 to the
    // printed dots, so it only matches when the loader goes by the palette's colours rather than
    // by the index values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bitmap::Image image = Loaded(c.file);
        EXPECT_EQ(bitmap::Threshold(image).dots, want.dots);
    }
}

TEST(BitmapLoader, RefusedFiles) {
    const std::string good = PatternBmp();
    // Overwrites bytes of a good file at a fixed offset; the offsets are those of the standard BMP
    // headers: 2 the file size, 10 the pixel data offset, 18 and 22 width and height, 28 bits a
    // pixel, 30 compression.
    auto with = [&](size_t at, std::string bytes) {
        std::string f = good;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    BmpSpec rgb;
    rgb.palette = {};
    struct Case {
        const char* what;
        std::string file;
    } const cases[] = {
        {"24 bits", with(28, std::string("\x18\x00", 2))},
        {"16 bits", with(28, std::string("\x10\x00", 2))},
        {"32 bits", with(28, std::string("\x20\x00", 2))},
        {"run-length compressed", with(30, std::string("\x01\x00\x00\x00", 4))},
        {"a file size field that is not the file's", with(2, std::string("\x00\x10\x00\x00", 4))},
        {"bad magic", with(0, "BN")},
        {"truncated", good.substr(0, good.size() - 10)},
        {"width 0", with(18, std::string(4, '\0'))},
        {"height 0", with(22, std::string(4, '\0'))},
        {"pixel data outside the file", with(10, std::string("\xff\x00\x00\x00", 4))},
        {"a header only", good.substr(0, 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = c.file;
        if (std::string(c.what) == "truncated") {
            // The size field follows the cut, so only the missing rows are wrong.
            const uint32_t n = static_cast<uint32_t>(f.size());
            // Writes the shortened length little-endian into bytes 2 to 5, so that only the
            // missing rows, not the size field, can make the file fail.
            for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        }
        bitmap::Image image;
        EXPECT_EQ(Check(f, &image), kBitmapBadFormat);
        // A refused file must leave the output image untouched, with width still 0.
        EXPECT_EQ(image.width, 0);
    }
    bitmap::Image image;
    // A path that cannot be opened is the only case that gives 109 rather than 207.
    EXPECT_EQ(LoadBitmap("/nonexistent/logo.bmp", &image), kBitmapNoFile);
}

TEST(BitmapLoader, AnIndexPastThePaletteIsWhite) {
    BmpSpec spec;
    spec.bpp = 4;
    spec.width = 2, spec.height = 1;
    spec.palette = {{255, 255, 255}, {0, 0, 0}};
    // The palette has two entries and the second pixel uses index 9, past it, so it must come back
    // white: the plane is {1, 0}, the black first pixel and a white second.
    const bitmap::Image image = Loaded(MakeBmp(spec, [](int x, int) { return x == 0 ? 1u : 9u; }));
    EXPECT_EQ(bitmap::Threshold(image).dots, (std::vector<uint8_t>{1, 0}));
}

TEST(BitmapLoader, AFileOnDisk) {
    // The file is written into the test's temporary directory, loaded through LoadBitmap and
    // removed again.
    const std::string path = ::testing::TempDir() + "/bitimage-logo.bmp";
    std::ofstream(path, std::ios::binary) << PatternBmp();
    bitmap::Image image;
    EXPECT_EQ(LoadBitmap(path, &image), 0);
    EXPECT_EQ(image.width, 20);
    std::filesystem::remove(path);
}

// --- A decoder of the printer's image commands, from the command set ----------------------

struct Page {
    bitmap::Plane plane;
    std::vector<int> feeds;  // 1B 4A counts, in order
    // Dots past the page's right or bottom edge are dropped, so the zero padding bits of a last
    // band that runs past the image, rows 30 to 47 for a 30-row image in 24-row bands, can never
    // fail a comparison.
    void Put(int x, int y) {
        if (x >= plane.width || y >= plane.height) return;
        plane.dots[static_cast<size_t>(y) * plane.width + x] = 1;
    }
};

Page Blank(int w, int h) {
    Page p;
    p.plane.width = w, p.plane.height = h;
    // The page starts all zero, so only dots the commands set are 1.
    p.plane.dots.assign(static_cast<size_t>(w) * h, 0);
    return p;
}

// Column data: `bytes` bytes a column, the top dot in the high bit, at row `top`.
size_t Columns(const std::string& s, size_t at, int width, int bytes, int top, Page* page) {
    // Byte b of a column covers rows top + 8b to top + 8b + 7; the loop returns the offset just
    // past the data, and s.at throws on a command shorter than its own counts, which fails the
    // test rather than reading past the string.
    for (int x = 0; x < width; ++x) {
        for (int b = 0; b < bytes; ++b) {
            const auto v = static_cast<uint8_t>(s.at(at++));
            for (int bit = 0; bit < 8; ++bit)
                if (v & (0x80 >> bit)) page->Put(x, top + 8 * b + bit);
        }
    }
    return at;
}

int Word(const std::string& s, size_t at) {
    // Little-endian 16 bits: bytes 02 00 give 2, D8 03 give 984.
    return static_cast<uint8_t>(s.at(at)) | static_cast<uint8_t>(s.at(at + 1)) << 8;
}

// Reads the image commands of `s` (skipping the alignment, settings and restore
// commands) onto a page of w x h, the image's rows placed one band after another.
Page Decode(const std::string& s, int w, int h) {
    Page page = Blank(w, h);
    // The row where the next image command lands; each command moves it down by its own height, so
    // bands stack whatever the feeds say.
    int top = 0;
    std::string stored;  // 1D 2A: the downloaded image
    int storedX = 0, storedY = 0;
    for (size_t at = 0; at < s.size();) {
        const auto c0 = static_cast<uint8_t>(s[at]);
        const auto c1 = at + 1 < s.size() ? static_cast<uint8_t>(s[at + 1]) : 0;
        if (c0 == 0x1B && c1 == 0x2A) {  // column image band
            const auto m = static_cast<uint8_t>(s.at(at + 2));
            const int n = Word(s, at + 3);
            // The mode byte chooses the column height: 20 and 21 take 3 bytes (24 dots), 51 takes
            // 6, anything else one byte of 8 dots, as mode 00 in the golden bytes.
            const int bytes = m == 0x20 || m == 0x21 ? 3 : m == 0x51 ? 6 : 1;
            at = Columns(s, at + 5, n, bytes, top, &page);
            top += 8 * bytes;
        } else if (c0 == 0x1B && c1 == 0x4A) {
            // Feeds are only recorded, never moved by; the sideways feed test is what reads them.
            page.feeds.push_back(static_cast<uint8_t>(s.at(at + 2)));
            at += 3;
        } else if (c0 == 0x1D && c1 == 0x76) {  // raster
            // 1D 76 30 m xL xH yL yH: x is bytes a row, y the number of rows, and the rows follow
            // the 8 header bytes.
            const int x = Word(s, at + 4), y = Word(s, at + 6);
            at += 8;
            for (int row = 0; row < y; ++row) {
                for (int b = 0; b < x; ++b) {
                    const auto v = static_cast<uint8_t>(s.at(at++));
                    for (int bit = 0; bit < 8; ++bit)
                        if (v & (0x80 >> bit)) page.Put(8 * b + bit, top + row);
                }
            }
            top += y;
        } else if (c0 == 0x1D && c1 == 0x51) {  // variable-size band
            // 1D 51 30 v xL xH y 00: x columns of y bytes each, the data starting 8 bytes in.
            const int x = Word(s, at + 4);
            const int bytes = static_cast<uint8_t>(s.at(at + 6));
            at = Columns(s, at + 8, x, bytes, top, &page);
            top += 8 * bytes;
        } else if (c0 == 0x1D && c1 == 0x2A) {  // define the downloaded image
            storedX = static_cast<uint8_t>(s.at(at + 2));
            storedY = static_cast<uint8_t>(s.at(at + 3));
            // x counts units of 8 columns and y bytes a column, so 1D 2A 01 01 carries 8 columns
            // of one byte.
            const size_t n = static_cast<size_t>(storedX) * 8 * storedY;
            stored = s.substr(at + 4, n);
            at += 4 + n;
        } else if (c0 == 0x1D && c1 == 0x2F) {  // print it
            // The stored definition is drawn at the current row each time 1D 2F appears, so a
            // print with no definition before it draws nothing.
            Columns(stored, 0, storedX * 8, storedY, top, &page);
            top += storedY * 8;
            at += 3;
        } else if (c0 == 0x1B && c1 == 0x61) {
            at += 3;
        } else if (c0 == 0x1D && c1 == 0x4C) {
            at += 4;
        } else if (c0 == 0x1B && (c1 == 0x63 || c1 == 0x3D)) {
            // 1B 63 is taken as the settings select with two parameter bytes, as 1B 63 31 02 here,
            // and 1B 3D as one with a single byte.
            at += c1 == 0x63 ? 4 : 3;
        } else {
            ++at;  // the 00 after an alignment
        }
    }
    return page;
}

// A station of 180 dots per inch, motion units 1/180 along and 1/360 across, head type 3,
// column images of 24 dots without letter quality, no magnification; every method
// possible.
StationTable Station() {
    StationTable t;
    t.dpiH = t.dpiV = 180;
    t.basePitchH = 360, t.basePitchV = 180;
    t.head = 3;
    t.bmpDensity = 0x20210000 | 0x3031;  // column 20 / 21; variable 30 / 31
    t.downLoadSizeX = t.downLoadSizeY = 64;
    t.downLoadXY = 1024;
    t.lusterSizeX = 72, t.lusterSizeY = 1000;
    t.variableBmpSizeX = 512;
    return t;
}

PrinterBitmap Convert(BitmapMethod method, const std::string& file = PatternBmp(),
                      StationTable t = Station(), bool lq = false) {
    // One request for every method: a 512-dot line, left alignment, the bitmap's own size, and the
    // same settings select the tests then pass to BitmapPrintCommands.
    BitmapRequest rq;
    rq.method = method;
    rq.lineDots = 512;
    rq.letterQuality = lq;
    rq.downloadSelect = H("1B 63 31 02");
    PrinterBitmap b;
    EXPECT_EQ(ConvertBitmap(Loaded(file), t, rq, &b), 0);
    return b;
}

TEST(BitmapMethods, EveryMethodAndRotationPrintsThePattern) {
    const StationTable t = Station();
    const bitmap::Plane want = PatternPlane();
    for (BitmapMethod method : {BitmapMethod::kColumn, BitmapMethod::kDownload,
                                BitmapMethod::kRaster, BitmapMethod::kVariable}) {
        // Converted once per method and reused for all four rotations, as a converted bitmap is
        // meant to be printed any number of times.
        const PrinterBitmap b = Convert(method);
        for (int rotation : {1, 257, 258, 259}) {
            SCOPED_TRACE(testing::Message()
                         << "method " << static_cast<int>(method) << " rotation " << rotation);
            std::string bytes = BitmapPrintCommands(b, t, rotation, 0, H("1B 63 31 02"));
            if (rotation == 259 &&
                (method == BitmapMethod::kRaster || method == BitmapMethod::kVariable)) {
                EXPECT_EQ(bytes, "") << "nothing upside down";
                continue;
            }
            // The definition is held in the bitmap, not in the print bytes, so it goes in front
            // for Decode to meet 1D 2A before 1D 2F.
            if (method == BitmapMethod::kDownload) bytes = b.downloadCommand + bytes;
            if (rotation == 259 && method == BitmapMethod::kColumn) {
                // Printed upside down band by band, last band first: read from the far end,
                // the bands come back in their order.
                std::string reversed;
                size_t end = bytes.size();
                for (size_t i = 0; i < b.bands.size(); ++i) {
                    // Looks back from the start of the band taken last for the last 1B 2A before
                    // it and keeps bands[i].size() bytes from there; bytes past that length are
                    // left out of the reassembled string.
                    const size_t begin = bytes.rfind("\x1b\x2a", end - 1);
                    ASSERT_NE(begin, std::string::npos);
                    reversed += bytes.substr(begin, b.bands[i].size());
                    end = begin;
                }
                bytes = reversed;
            }
            // Decoded at the pattern's own 20 x 30, so any dot past it is dropped and any missing
            // or misplaced dot shows.
            const Page page = Decode(bytes, 20, 30);
            EXPECT_EQ(page.plane.dots, want.dots);
        }
    }
}

TEST(BitmapMethods, SidewaysBandsFeedAcrossThePaper) {
    const StationTable t = Station();
    const PrinterBitmap b = Convert(BitmapMethod::kColumn);
    ASSERT_EQ(b.bands.size(), 2u);  // 30 rows in bands of 24
    // Upright, each band's feed is its height in 1/180 inch units along the paper: 24.
    EXPECT_EQ(Decode(BitmapPrintCommands(b, t, 1, 0, ""), 20, 30).feeds,
              (std::vector<int>{24, 24}));
    // 24 dots at 180 dpi in units of 1/360 inch, and doubled on a model that feeds half.
    EXPECT_EQ(Decode(BitmapPrintCommands(b, t, 257, 0, ""), 20, 30).feeds,
              (std::vector<int>{48, 48}));
    EXPECT_EQ(Decode(BitmapPrintCommands(b, t, 258, 0, "", true), 20, 30).feeds,
              (std::vector<int>{96, 96}));
    // Sideways: no alignment and no restore.
    EXPECT_EQ(BitmapPrintCommands(b, t, 257, 0, "").rfind("\x1b\x61", std::string::npos),
              std::string::npos);
}

// A 2 x 2 bitmap with dots at its top left and bottom right, by hand.
TEST(BitmapMethods, GoldenBytes) {
    const std::string file = MakeBmp(BmpSpec{2, 2, 1, false, false, {{255, 255, 255}, {0, 0, 0}}},
                                     [](int x, int y) { return x == y ? 1u : 0u; });
    StationTable t = Station();
    t.bmpDensity = 0x00013031;  // column mode 0 (one byte a column) without letter quality
    // The restore answers the alignment argument 1 (centre) with 1B 61 01, then sets the left
    // margin back to 0 with 1D 4C 00 00.
    const std::string restore = "1B 61 01 1D 4C 00 00";
    struct Case {
        BitmapMethod method;
        std::string printed;
        std::string download;
    } const cases[] = {
        // 1B 2A 00, 2 columns: 80 (top dot), 40 (second dot); feed 24 dots (head type 3).
        {BitmapMethod::kColumn, "1B 63 31 02 1B 61 00 00 1B 2A 00 02 00 80 40 1B 4A 18 " + restore,
         ""},
        // One unit of 8 x 8: eight columns of one byte.
        {BitmapMethod::kDownload, "1B 63 31 02 1B 61 00 00 1D 2F 00 " + restore,
         "1B 3D 01 1B 63 31 02 1D 2A 01 01 80 40 00 00 00 00 00 00"},
        // One byte a row, two rows, quadruple density without letter quality.
        {BitmapMethod::kRaster, "1B 63 31 02 1B 61 00 00 1D 76 30 03 01 00 02 00 80 40 " + restore,
         ""},
        // v = "BmpDensity" byte 2 (30), 2 columns, one byte each.
        {BitmapMethod::kVariable,
         "1B 63 31 02 1B 61 00 00 1D 51 30 30 02 00 01 00 80 40 " + restore, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        const PrinterBitmap b = Convert(c.method, file, t);
        // The request's left alignment gives 1B 61 00 and the 00 after it; rotation 1 is upright,
        // so the alignment and restore surround the image.
        EXPECT_EQ(Hex(BitmapPrintCommands(b, t, 1, 1, H("1B 63 31 02"))), c.printed);
        EXPECT_EQ(Hex(b.downloadCommand), c.download);
    }
}

// --- Sizes and limits ---------------------------------------------------------------------

TEST(BitmapSizes, Table) {
    struct Case {
        const char* what;
        LONG width;
        LONG magnification;  // "BmpMagnification" AA (column, no letter quality)
        BitmapMethod method;
        std::function<void(StationTable&)> tweak;
        LONG rc;
        int printedW, printedH;
    } const cases[] = {
        {"as is", kBitmapAsIs, 0, BitmapMethod::kColumn, nullptr, 0, 20, 30},
        {"as is, factor 4: prepared at half, printed as is", kBitmapAsIs, 4, BitmapMethod::kColumn,
         nullptr, 0, 20, 30},
        {"200 dots: the height in proportion", 200, 0, BitmapMethod::kColumn, nullptr, 0, 200, 300},
        {"200 dots, factor 99", 200, 99, BitmapMethod::kColumn, nullptr, 0, 200, 300},
        {"wider than the line", 513, 0, BitmapMethod::kColumn, nullptr, kBitmapTooBig, 0, 0},
        {"downloaded: more units of 8 than DownLoadXY", 200, 0, BitmapMethod::kDownload,
         [](StationTable& t) { t.downLoadXY = 900; }, kBitmapTooBig, 0, 0},
        {"downloaded: wider than DownLoadSize", 200, 0, BitmapMethod::kDownload,
         [](StationTable& t) { t.downLoadSizeX = 24; }, kBitmapTooBig, 0, 0},
        {"raster: more bytes a row than LusterSizeX", 200, 0, BitmapMethod::kRaster,
         [](StationTable& t) { t.lusterSizeX = 24; }, kBitmapTooBig, 0, 0},
        {"raster: higher than LusterSizeY", 200, 0, BitmapMethod::kRaster,
         [](StationTable& t) { t.lusterSizeY = 299; }, kBitmapTooBig, 0, 0},
        {"variable: wider than VariableBmpSizeX", 200, 0, BitmapMethod::kVariable,
         [](StationTable& t) { t.variableBmpSizeX = 199; }, kBitmapTooBig, 0, 0},
    };
    // With the pattern at 200 dots, as 200 x 300: download needs 25 units across and 38 down, 950
    // > 900, and 25 > 24; raster needs 25 bytes a row > 24 and 300 rows > 299; variable needs 200
    // columns > 199.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StationTable t = Station();
        t.bmpMagnification[0] = t.bmpMagnification[2] = c.magnification;
        if (c.tweak) c.tweak(t);
        BitmapRequest rq;
        rq.method = c.method;
        rq.width = c.width;
        rq.lineDots = 512;
        PrinterBitmap b;
        ASSERT_EQ(ConvertBitmap(Loaded(PatternBmp()), t, rq, &b), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(b.width, c.printedW);
        EXPECT_EQ(b.height, c.printedH);
        // What goes to the printer is the printed size over the factors.
        const Factors f = MagnificationFactors(t, c.method, false);
        // A 2000 x 2000 page, so nothing printed is clipped by Put before the extent is measured.
        const Page page = Decode(BitmapPrintCommands(b, t, 1, 0, ""), 2000, 2000);
        // Right and bottom end as one past the farthest printed dot, 0 when nothing is printed.
        int right = 0, bottom = 0;
        for (int y = 0; y < page.plane.height; ++y)
            for (int x = 0; x < page.plane.width; ++x)
                if (page.plane.At(x, y))
                    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
        // Factor 4 as is: 20 printed over 4 halves, at most 10 dots sent across; factor 99 at 200
        // x 300: 200 x 2 / 4 = 100 across and 300 x 2 / 6 = 100 along.
        EXPECT_LE(right, c.printedW * 2 / f.across);
        EXPECT_LE(bottom, c.printedH * 2 / f.along);
    }
    // Scaled to more than 4060225 dots (a long line, 1900 dots printed from dots of half
    // size: 3800 x 5700 prepared).
    BitmapRequest wide;
    wide.width = 1900;
    wide.lineDots = 2000;
    StationTable halves = Station();
    halves.bmpMagnification[0] = 1;
    PrinterBitmap big;
    EXPECT_EQ(ConvertBitmap(Loaded(PatternBmp()), halves, wide, &big), kBitmapTooBig);
    // A position pushes the bitmap past the line.
    BitmapRequest rq;
    // 500 + 20 dots = 520 > 512, too big; 492 + 20 ends exactly on the line.
    rq.alignment = 500;
    rq.lineDots = 512;
    PrinterBitmap b;
    EXPECT_EQ(ConvertBitmap(Loaded(PatternBmp()), Station(), rq, &b), kBitmapTooBig);
    rq.alignment = 492;
    EXPECT_EQ(ConvertBitmap(Loaded(PatternBmp()), Station(), rq, &b), 0);
    // 492 dots at 180 dpi are 984 units of 1/360 inch, 0x03D8, sent low byte first.
    EXPECT_EQ(Hex(b.alignCommand), "1D 4C D8 03") << "492 dots in units of 1/360 inch";
}

// --- Two colours --------------------------------------------------------------------------

TEST(BitmapTwoColour, DefinitionAndPlanes) {
    BmpSpec spec;
    spec.bpp = 8;
    spec.width = 8, spec.height = 8;
    spec.palette = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
    // Black on the top row, red on the bottom row.
    const std::string file = MakeBmp(spec, [](int, int y) {
        return y == 0 ? 1u : y == 7 ? 2u : 0u;
    });
    BitmapRequest rq;
    rq.twoColour = true;
    rq.letterQuality = true;
    rq.lineDots = 512;
    PrinterBitmap b;
    ASSERT_EQ(ConvertBitmap(Loaded(file), Station(), rq, &b), 0);
    ASSERT_TRUE(b.twoColour);
    // p = 8 x 8 / 4 + 12 = 28; the red plane (32) first, then black (31), a byte a row.
    EXPECT_EQ(Hex(b.downloadCommand),
              "1B 3D 31 1D 28 4C 05 00 30 51 43 4C 52 1D 38 4C 1C 00 00 00 30 54 30 42 4D 02 08 "
              "00 08 00 32 00 00 00 00 00 00 00 FF 31 FF 00 00 00 00 00 00 00");
    EXPECT_EQ(Hex(b.printCommand), "1D 28 4C 06 00 30 55 42 4D 01 01");
    const std::string printed = BitmapPrintCommands(b, Station(), 1, 0, "");
    EXPECT_NE(printed.find(b.downloadCommand + b.printCommand), std::string::npos)
        << "the definition goes with every print";
    // A grey in the palette: one colour.
    spec.palette[0] = {200, 200, 200};
    ASSERT_EQ(ConvertBitmap(Loaded(MakeBmp(spec, [](int, int) { return 1u; })), Station(), rq, &b),
              0);
    EXPECT_FALSE(b.twoColour);
    // The graphics memory's limit: 12281 bytes.
    spec.palette = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
    spec.width = 200, spec.height = 248;  // 200 x 248 / 4 = 12400
    // With letter quality the 12400 bytes pass the 12281-byte limit, so the conversion fails
    // rather than falling back to one colour.
    ASSERT_EQ(ConvertBitmap(Loaded(MakeBmp(spec, [](int, int) { return 1u; })), Station(), rq, &b),
              kBitmapTooBig);
    rq.letterQuality = false;  // halved: 6200
    EXPECT_EQ(ConvertBitmap(Loaded(MakeBmp(spec, [](int, int) { return 1u; })), Station(), rq, &b),
              0);
}

// --- The method a station prints with --------------------------------------------------------

TEST(BitmapMethodChoice, Table) {
    struct Case {
        const char* what;
        int station, number;
        bool download, raster;
        std::function<void(ModelData&)> tweak;
        BitmapMethod method;
    } const cases[] = {
        {"download switch on, number 1, receipt", kReceipt, 1, true, false, nullptr,
         BitmapMethod::kDownload},
        {"number 2 never downloads", kReceipt, 2, true, false, nullptr, BitmapMethod::kVariable},
        {"PrintBitmap never downloads", kReceipt, 0, true, false, nullptr, BitmapMethod::kVariable},
        {"download switch off", kReceipt, 1, false, false, nullptr, BitmapMethod::kVariable},
        {"no DownLoadXY", kReceipt, 1, true, false,
         [](ModelData& m) { m.table[kReceipt].downLoadXY = 0; }, BitmapMethod::kVariable},
        {"the slip beside a receipt with the same DownLoadXY", kSlip, 1, true, false, nullptr,
         BitmapMethod::kVariable},
        {"the slip of a slip-only printer", kSlip, 1, true, false,
         [](ModelData& m) { m.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 0; },
         BitmapMethod::kDownload},
        {"the slip whose DownLoadXY differs", kSlip, 1, true, false,
         [](ModelData& m) { m.table[kSlip].downLoadXY = 512; }, BitmapMethod::kDownload},
        {"raster switch and head type 2", kReceipt, 2, false, true, nullptr, BitmapMethod::kRaster},
        {"raster switch, head type 3", kReceipt, 2, false, true,
         [](ModelData& m) { m.table[kReceipt].head = 3; }, BitmapMethod::kVariable},
        {"no VariableBmpSizeX", kReceipt, 2, false, false,
         [](ModelData& m) { m.table[kReceipt].variableBmpSizeX = 0; }, BitmapMethod::kColumn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData m;
        // Both stations are present and both get the same Station table, so the slip shares the
        // receipt's DownLoadXY unless a case changes it.
        m.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 1;
        m.caps[PIDXPtr_CapSlpPresent - PIDXPtr_FirstCap] = 1;
        for (int s : {kReceipt, kSlip}) {
            m.table[s] = Station();
            // Head type 2 lets the raster switch choose raster; the case with head type 3 shows
            // the switch alone is not enough and gets variable size.
            m.table[s].head = 2;
        }
        if (c.tweak) c.tweak(m);
        // Number 0 is PrintBitmap; only SetBitmap number 1 with the download switch on may get the
        // downloaded method.
        EXPECT_EQ(ChooseBitmapMethod(m, c.station, c.number, c.download, c.raster), c.method);
    }
}

}  // namespace
}  // namespace printer
