#include "sim/paper_picture.h"

#include <algorithm>
#include <cstdlib>

namespace sim {
namespace {

constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kInk = 0x101010;
constexpr uint32_t kRed = 0xC01010;
constexpr uint32_t kCutMark = 0x909090;
constexpr int kCutSpace = 16;

// The character a printed byte stands for (the printer's first code table is ASCII for
// 20..7E); others show the font's replacement glyph.
uint32_t CodePoint(const PrintedChar& c) {
    if (c.size != 1) return 0xFFFD;
    const uint8_t b = c.bytes[0];
    return b >= 0x20 && b < 0x7F ? b : 0xFFFD;
}

struct Cell {
    int width, height;
};

Cell CellOf(const PrintedChar& c) {
    const bool b = c.attr.fontB;
    return {(b ? kCellB : kCellA) * c.attr.width * c.size,
            (b ? kCellBHeight : kCellAHeight) * c.attr.height};
}

void DrawChar(Picture* p, int x, int bottom, const PrintedChar& c, const PaperFonts& fonts) {
    const Cell cell = CellOf(c);
    const int top = bottom - cell.height;
    const uint32_t ink = c.attr.colour2 ? kRed : kInk;
    const uint32_t back = c.attr.reverse ? ink : kPaper;
    const uint32_t fore = c.attr.reverse ? kPaper : ink;
    if (c.attr.reverse) p->Fill(x, top, cell.width, cell.height, back);
    const PsfFont& font = c.attr.fontB ? (c.attr.bold ? fonts.bBold : fonts.b)
                                       : (c.attr.bold ? fonts.aBold : fonts.a);
    const int glyphW = c.attr.fontB ? kCellB : kCellA;
    const int glyphH = c.attr.fontB ? kCellBHeight : kCellAHeight;
    const uint32_t cp = CodePoint(c);
    for (int gy = 0; gy < glyphH; ++gy) {
        for (int gx = 0; gx < glyphW * c.size; ++gx) {
            // The font's glyph sits in the printer's cell from its top left.
            if (!font.Dot(cp, gx % glyphW, gy)) continue;
            p->Fill(x + gx * c.attr.width, top + gy * c.attr.height, c.attr.width, c.attr.height,
                    fore);
        }
    }
    if (c.attr.underline > 0) {
        p->Fill(x, bottom - c.attr.underline, cell.width, c.attr.underline, fore);
    }
}

}  // namespace

bool LoadPaperFonts(PaperFonts* fonts, std::string* error, const std::string& folder) {
    std::string dir = folder;
    if (dir.empty()) {
        const char* env = std::getenv("KAVRO_SIM_FONTS");
        dir = env != nullptr && *env != '\0' ? env : "/usr/share/consolefonts";
    }
    return fonts->a.Load(dir + "/Uni2-Terminus24x12.psf.gz", error) &&
           fonts->aBold.Load(dir + "/Uni2-TerminusBold24x12.psf.gz", error) &&
           fonts->b.Load(dir + "/Uni2-Terminus16.psf.gz", error) &&
           fonts->bBold.Load(dir + "/Uni2-TerminusBold16.psf.gz", error);
}

Picture DrawPaper(const StationPrintout& printout, int columns, const PaperFonts& fonts) {
    const int width = columns * kCellA + 2 * kPaperMargin;
    // The height first: every line and event in order.
    int height = kPaperMargin;
    for (const PrintedLine& l : printout.lines) {
        switch (l.kind) {
            case PrintedLine::Kind::kText: {
                int tall = kCellAHeight;
                for (const PrintedChar& c : l.chars) tall = std::max(tall, CellOf(c).height);
                height += tall + (Printout::kDefaultLineSpacing - kCellAHeight);
                break;
            }
            case PrintedLine::Kind::kFeed:
                height += static_cast<int>(std::min<size_t>(l.count, 1000)) *
                          Printout::kDefaultLineSpacing;
                break;
            case PrintedLine::Kind::kCut:
                height += kCutSpace;
                break;
            default:
                break;
        }
    }
    height += kPaperMargin;
    Picture p(width, height, kPaper);
    int y = kPaperMargin;
    for (const PrintedLine& l : printout.lines) {
        switch (l.kind) {
            case PrintedLine::Kind::kText: {
                int tall = kCellAHeight, wide = 0;
                for (const PrintedChar& c : l.chars) {
                    tall = std::max(tall, CellOf(c).height);
                    wide += CellOf(c).width;
                }
                const int room = width - 2 * kPaperMargin;
                int x = kPaperMargin + (l.align == Align::kCentre  ? std::max(0, room - wide) / 2
                                        : l.align == Align::kRight ? std::max(0, room - wide)
                                                                   : 0);
                for (const PrintedChar& c : l.chars) {
                    if (x + CellOf(c).width > width - kPaperMargin) break;  // past the paper
                    DrawChar(&p, x, y + tall, c, fonts);
                    x += CellOf(c).width;
                }
                y += tall + (Printout::kDefaultLineSpacing - kCellAHeight);
                break;
            }
            case PrintedLine::Kind::kFeed:
                y += static_cast<int>(std::min<size_t>(l.count, 1000)) *
                     Printout::kDefaultLineSpacing;
                break;
            case PrintedLine::Kind::kCut:
                for (int x = 0; x < width; x += 8) p.Fill(x, y + kCutSpace / 2, 5, 1, kCutMark);
                y += kCutSpace;
                break;
            default:
                break;
        }
    }
    return p;
}

}  // namespace sim
