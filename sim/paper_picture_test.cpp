// The picture of the paper: the console font reader (a small font made here, plain and
// gzip-compressed, and damaged ones), and a station's lines drawn dot for dot against the
// font's own glyphs: placement, alignment, double size, bold, underline, reverse, the
// second colour, feeds and cuts.
#include "sim/paper_picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "sim/printer.h"

namespace sim {
namespace {

std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// A font of two 8 x 2 glyphs, version 2: 'A' (top row lit) and the replacement (bottom
// row lit).
std::string TinyFont() {
    std::string f = U32(0x864ab572) + U32(0) + U32(32) + U32(1) + U32(2) + U32(2) + U32(2) + U32(8);
    f += std::string("\xff\x00", 2) + std::string("\x00\x81", 2);
    f += std::string("A\xff", 2) + std::string("\xef\xbf\xbd\xff", 4);  // U+FFFD in UTF-8
    return f;
}

// The same font as version 1 (256 glyphs, a table of 16-bit code points).
std::string TinyFont1() {
    std::string f = std::string("\x36\x04\x02\x02", 4);
    std::string glyphs(256 * 2, '\0');
    glyphs[0] = '\xff';
    glyphs[3] = '\x81';
    f += glyphs;
    f += std::string("A\0\xff\xff", 4) + std::string("\xfd\xff\xff\xff", 4);
    for (int g = 2; g < 256; ++g) f += std::string("\xff\xff", 2);
    return f;
}

std::string Gzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(PsfFont, ReadsGlyphsByCodePoint) {
    for (const std::string& bytes : {TinyFont(), Gzip(TinyFont()), TinyFont1()}) {
        PsfFont f;
        std::string error;
        ASSERT_TRUE(f.Parse(bytes, &error)) << error;
        EXPECT_EQ(f.width(), 8);
        EXPECT_EQ(f.height(), 2);
        EXPECT_TRUE(f.Dot('A', 3, 0));
        EXPECT_FALSE(f.Dot('A', 3, 1));
        EXPECT_TRUE(f.Dot('Z', 0, 1)) << "a missing character draws as the replacement";
        EXPECT_FALSE(f.Dot('Z', 3, 1));
        EXPECT_FALSE(f.Dot('A', 8, 0)) << "outside the cell";
    }
    struct Case {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"not a font", std::string(40, 'x')},
        {"cut short", TinyFont().substr(0, 34)},
        {"a size past the data", TinyFont().replace(16, 4, U32(9999))},
        {"version 1 cut short", TinyFont1().substr(0, 100)},
        {"damaged gzip", Gzip(TinyFont()).substr(0, 12)},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        PsfFont f;
        std::string error;
        EXPECT_FALSE(f.Parse(c.bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

class PaperPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadPaperFonts(&fonts, &error)) << error;
    }
    static PrintedLine Line(const std::string& text, Attributes attr = {},
                            Align align = Align::kLeft) {
        PrintedLine l;
        l.align = align;
        for (char c : text) {
            PrintedChar pc;
            pc.bytes[0] = static_cast<uint8_t>(c);
            pc.attr = attr;
            l.chars.push_back(pc);
        }
        return l;
    }
    static uint32_t Pixel(const Picture& p, int x, int y) {
        const size_t at = (static_cast<size_t>(y) * p.width + x) * 3;
        return uint32_t{p.rgb[at]} << 16 | uint32_t{p.rgb[at + 1]} << 8 | p.rgb[at + 2];
    }
    // Whether the glyph of `c` from `font`, scaled, is drawn with its top left at (x, y):
    // lit dots in `ink`, the others in `back`.
    static void ExpectGlyph(const Picture& p, const PsfFont& font, char c, int x, int y, int sx,
                            int sy, uint32_t ink, uint32_t back) {
        for (int gy = 0; gy < font.height(); ++gy) {
            for (int gx = 0; gx < font.width(); ++gx) {
                const uint32_t want = font.Dot(static_cast<uint8_t>(c), gx, gy) ? ink : back;
                ASSERT_EQ(Pixel(p, x + gx * sx, y + gy * sy), want)
                    << "'" << c << "' dot " << gx << "," << gy;
            }
        }
    }

    PaperFonts fonts;
};

TEST_F(PaperPicture, LinesDrawnDotForDot) {
    StationPrintout s;
    s.lines.push_back(Line("Hi"));
    Attributes wide;
    wide.width = 2;
    wide.height = 2;
    s.lines.push_back(Line("X", wide, Align::kCentre));
    Attributes rev;
    rev.reverse = true;
    rev.underline = 2;
    s.lines.push_back(Line("R", rev, Align::kRight));
    Attributes red;
    red.colour2 = true;
    red.bold = true;
    s.lines.push_back(Line("B", red));
    PrintedLine feed;
    feed.kind = PrintedLine::Kind::kFeed;
    feed.count = 2;
    s.lines.push_back(feed);
    PrintedLine cut;
    cut.kind = PrintedLine::Kind::kCut;
    s.lines.push_back(cut);

    const Picture p = DrawPaper(s, 10, fonts);
    constexpr uint32_t kInk = 0x101010, kPaper = 0xFFFFFF, kRed = 0xC01010;
    ASSERT_EQ(p.width, 10 * kCellA + 2 * kPaperMargin);
    const int line = 30;  // 24 dots of cell and 6 of spacing
    ASSERT_EQ(p.height, 8 + line + (48 + 6) + line + line + 2 * line + 16 + 8);
    ExpectGlyph(p, fonts.a, 'H', 8, 8, 1, 1, kInk, kPaper);
    ExpectGlyph(p, fonts.a, 'i', 8 + 12, 8, 1, 1, kInk, kPaper);
    // Double width and height, centred in 120 dots: 48 from the margin.
    ExpectGlyph(p, fonts.a, 'X', 8 + 48, 8 + line, 2, 2, kInk, kPaper);
    // Reversed at the right edge, the underline in paper colour across the bottom.
    const int rTop = 8 + line + 54;
    for (int gy = 0; gy < 22; ++gy) {
        for (int gx = 0; gx < 12; ++gx) {
            const uint32_t want = fonts.a.Dot('R', gx, gy) ? kPaper : kInk;
            ASSERT_EQ(Pixel(p, 8 + 108 + gx, rTop + gy), want) << gx << "," << gy;
        }
    }
    EXPECT_EQ(Pixel(p, 8 + 108 + 3, rTop + 23), kPaper) << "the underline";
    ExpectGlyph(p, fonts.aBold, 'B', 8, rTop + line, 1, 1, kRed, kPaper);
    // The cut: a dashed line across the middle of its space.
    const int cutY = rTop + 2 * line + 2 * line + 8;
    EXPECT_EQ(Pixel(p, 0, cutY), 0x909090u);
    EXPECT_EQ(Pixel(p, 6, cutY), kPaper);
    EXPECT_EQ(Pixel(p, 8, cutY), 0x909090u);
}

// A page turned a quarter: clockwise (top to bottom) it fills its area from the right edge
// and reads downwards; anticlockwise (bottom to top) it starts at the left and reads up.
TEST_F(PaperPicture, PagesDrawnTurned) {
    constexpr uint32_t kInk = 0x101010, kPaper = 0xFFFFFF;
    for (uint8_t direction : {uint8_t{3}, uint8_t{1}}) {
        SCOPED_TRACE(int{direction});
        PrintedLine page;
        page.kind = PrintedLine::Kind::kPage;
        page.direction = direction;
        page.areaWidth = 120;
        page.areaLength = 24;
        page.page.push_back(Line("Hi"));
        StationPrintout s;
        s.lines.push_back(page);
        const Picture p = DrawPaper(s, 10, fonts);
        ASSERT_EQ(p.height, 8 + 24 + 8) << "as long as its area (two characters)";
        for (int gy = 0; gy < 24; ++gy) {
            for (int gx = 0; gx < 12; ++gx) {
                const uint32_t want = fonts.a.Dot('H', gx, gy) ? kInk : kPaper;
                const int x = direction == 3 ? 8 + 119 - gy : 8 + gy;
                const int y = direction == 3 ? 8 + gx : 8 + 23 - gx;
                ASSERT_EQ(Pixel(p, x, y), want) << gx << "," << gy;
            }
        }
    }
}

// Every image command drawn dot for dot: an image of two dots, (0, 0) and (1, 1), sent
// by each method; a downloaded image outlives 1B 40 but not a power cycle; the second
// colour of graphics is red.
TEST_F(PaperPicture, ImagesOfEveryCommand) {
    constexpr uint32_t kInk = 0x101010, kRed = 0xC01010, kPaper = 0xFFFFFF;
    struct Case {
        const char* what;
        std::vector<std::string> controls;
        std::string bytes;
        uint32_t first, second;  // the colours at (0, 0) and (1, 1) from the paper's margin
    } const cases[] = {
        {"column image", {}, std::string("\x1b\x2a\x00\x02\x00\x80\x40", 7), kInk, kInk},
        {"raster image",
         {},
         std::string("\x1d\x76\x30\x00\x01\x00\x02\x00\x80\x40", 10),
         kInk,
         kInk},
        {"variable-size image",
         {},
         std::string("\x1d\x51\x30\x30\x02\x00\x01\x00\x80\x40", 10),
         kInk,
         kInk},
        {"downloaded image, printed after 1B 40",
         {},
         std::string("\x1d\x2a\x01\x01\x80\x40\0\0\0\0\0\0\x1b\x40\x1d\x2f\x00", 17),
         kInk,
         kInk},
        {"downloaded image, gone with the power",
         {"power off", "power on"},
         std::string("\x1d\x2f\x00", 3),
         kPaper,
         kPaper},
        {"two-colour graphics: black above, red below",
         {},
         std::string("\x1d\x38\x4c\x1c\x00\x00\x00\x30\x54\x30\x42\x4d\x02\x08\x00\x08\x00"
                     "\x32\x00\x40\x00\x00\x00\x00\x00\x00"
                     "\x31\x80\x00\x00\x00\x00\x00\x00\x00"
                     "\x1d\x28\x4c\x06\x00\x30\x55\x42\x4d\x01\x01",
                     46),
         kInk,
         kRed},
    };
    Printer p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).find("gone") == std::string::npos) {
            p.Receive(std::string("\x1b\x40", 2));
            p.Receive(std::string("\x1d\x2a\x00\x00", 4));  // nothing downloaded yet
        }
        p.Control("printed clear");
        for (const std::string& line : c.controls) ASSERT_EQ(p.Control(line), "ok") << line;
        p.Receive(c.bytes);
        Picture picture;
        std::string error;
        ASSERT_TRUE(p.PaperPicture(Station::kReceipt, &picture, &error)) << error;
        if (c.first == kPaper) {
            EXPECT_EQ(picture.height, 2 * kPaperMargin) << "nothing printed";
            continue;
        }
        EXPECT_EQ(Pixel(picture, kPaperMargin, kPaperMargin), c.first);
        EXPECT_EQ(Pixel(picture, kPaperMargin + 1, kPaperMargin + 1), c.second);
        EXPECT_EQ(Pixel(picture, kPaperMargin + 1, kPaperMargin), kPaper);
    }
}

// The picture control writes the whole roll and, once it was cut, each piece.
TEST(PaperPictures, EachPieceCutOffOnItsOwn) {
    const std::string dir = ::testing::TempDir() + "/pieces";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Printer p;
    p.Receive(std::string("first\n\x1d\x56\x00second\n\x1d\x56\x00third\n", 25));
    ASSERT_EQ(p.Control("picture " + dir), "ok");
    for (const char* name : {"receipt", "receipt-1", "receipt-2", "receipt-3"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + ".png")) << name;
    EXPECT_FALSE(std::filesystem::exists(dir + "/receipt-4.png"));
    Picture whole, first;
    std::string error;
    ASSERT_TRUE(ReadPng(dir + "/receipt.png", &whole, &error)) << error;
    ASSERT_TRUE(ReadPng(dir + "/receipt-1.png", &first, &error)) << error;
    EXPECT_LT(first.height, whole.height);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim
