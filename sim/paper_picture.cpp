#include "sim/paper_picture.h"

#include <zint.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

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

// A UPC-A number (11 digits, or 12 with its check digit) in the zero-suppressed form of
// UPC-E: its number system and six digits; empty when the number has no such form.
std::string UpceDigits(const std::string& a) {
    if ((a.size() != 11 && a.size() != 12) || (a[0] != '0' && a[0] != '1')) return {};
    for (size_t i = 0; i < 11; ++i)
        if (a[i] < '0' || a[i] > '9') return {};
    const std::string m = a.substr(1, 5), p = a.substr(6, 5);  // manufacturer, product
    std::string e;
    if (m.compare(2, 3, "000") == 0 || m.compare(2, 3, "100") == 0 || m.compare(2, 3, "200") == 0) {
        if (p.compare(0, 2, "00") == 0) e = m.substr(0, 2) + p.substr(2, 3) + m[2];
    } else if (m.compare(3, 2, "00") == 0) {
        if (p.compare(0, 3, "000") == 0) e = m.substr(0, 3) + p.substr(3, 2) + "3";
    } else if (m[4] == '0') {
        if (p.compare(0, 4, "0000") == 0) e = m.substr(0, 4) + p[4] + "4";
    } else if (p.compare(0, 4, "0000") == 0 && p[4] >= '5') {
        e = m + p[4];
    }
    return e.empty() ? e : a[0] + e;
}

// The text Zint takes for a barcode's data: UPC-E's long form compressed; Code 128's
// braces resolved (code set C bytes as digit pairs, function characters left out, a
// shift's character kept as it is).
std::string ZintText(const PrintedBarcode& b) {
    if (b.symbology == 0x42) return UpceDigits(b.data);
    if (b.symbology != 0x49) return b.data;
    std::string out;
    char set = 'B';
    for (size_t i = 0; i < b.data.size(); ++i) {
        const char c = b.data[i];
        if (c == '{' && i + 1 < b.data.size()) {
            const char f = b.data[++i];
            if (f == 'A' || f == 'B' || f == 'C') set = f;
            if (f == '{') out += '{';
            if (f == 'S' && i + 1 < b.data.size()) out += b.data[++i];
            continue;
        }
        if (set == 'C') {
            const auto v = static_cast<uint8_t>(c);
            out += static_cast<char>('0' + v / 10 % 10);
            out += static_cast<char>('0' + v % 10);
        } else {
            out += c;
        }
    }
    return out;
}

int ZintType(uint8_t symbology) {
    switch (symbology) {
        case 0x41:
            return BARCODE_UPCA;
        case 0x42:
            return BARCODE_UPCE;
        case 0x43:
        case 0x44:
            return BARCODE_EANX;
        case 0x45:
            return BARCODE_CODE39;
        case 0x46:
            return BARCODE_C25INTER;
        case 0x47:
            return BARCODE_CODABAR;
        case 0x48:
            return BARCODE_CODE93;
        case 0x49:
            return BARCODE_CODE128;
        case kQrCode:
            return BARCODE_QRCODE;
    }
    return 0;
}

// The modules of a barcode, rows of flags (one row for a linear symbol), and its
// human-readable text; false when the data cannot be drawn.
bool Modules(const PrintedBarcode& b, std::vector<std::vector<bool>>* rows, std::string* text) {
    const int type = ZintType(b.symbology);
    if (type == 0) return false;
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> z(ZBarcode_Create(), ZBarcode_Delete);
    if (!z) return false;
    z->symbology = type;
    const std::string data = ZintText(b);
    if (data.empty()) return false;
    if (ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) >= ZINT_ERROR) {
        return false;
    }
    const int count = b.symbology == kQrCode ? z->rows : 1;
    rows->assign(static_cast<size_t>(count), std::vector<bool>(static_cast<size_t>(z->width)));
    for (int y = 0; y < count; ++y) {
        for (int x = 0; x < z->width; ++x) {
            (*rows)[static_cast<size_t>(y)][static_cast<size_t>(x)] =
                (z->encoded_data[y][x >> 3] >> (x & 7)) & 1;
        }
    }
    *text = b.symbology == kQrCode ? std::string() : reinterpret_cast<const char*>(z->text);
    return true;
}

// A QR code's side in dots (modules times the module size, with a quiet zone of four
// modules on each side), or its bars' height for a linear symbol.
int SymbolHeight(const PrintedBarcode& b) {
    if (b.symbology != kQrCode) return b.height;
    std::vector<std::vector<bool>> rows;
    std::string text;
    if (!Modules(b, &rows, &text)) return b.module * 8;
    return (static_cast<int>(rows.size()) + 8) * b.module;
}

int BarcodeHeight(const PrintedBarcode& b) {
    return SymbolHeight(b) + ((b.text & 1) ? kCellAHeight : 0) + ((b.text & 2) ? kCellAHeight : 0);
}

// A barcode from `y` down, aligned in the `room` dots across from `left`.
void DrawBarcode(Picture* p, int left, int room, int y, Align align, const PrintedBarcode& b,
                 const PaperFonts& fonts) {
    std::vector<std::vector<bool>> rows;
    std::string text;
    if (!Modules(b, &rows, &text)) {
        // What cannot be drawn shows as a grey block of its height.
        p->Fill(left, y, room, SymbolHeight(b), 0xC0C0C0);
        return;
    }
    const bool qr = b.symbology == kQrCode;
    const int quiet = qr ? 4 * b.module : 0;
    const int wide = static_cast<int>(rows[0].size()) * b.module + 2 * quiet;
    const int x0 = left + (align == Align::kCentre  ? std::max(0, room - wide) / 2
                           : align == Align::kRight ? std::max(0, room - wide)
                                                    : 0);
    const int top = y + ((b.text & 1) ? kCellAHeight : 0) + quiet;
    const int rowHeight = qr ? b.module : b.height;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t i = 0; i < rows[r].size(); ++i) {
            if (rows[r][i]) {
                p->Fill(x0 + quiet + static_cast<int>(i) * b.module,
                        top + static_cast<int>(r) * rowHeight, b.module, rowHeight, kInk);
            }
        }
    }
    // The human-readable text in font A, centred under (or over) the bars.
    auto line = [&](int ty) {
        const int tw = static_cast<int>(text.size()) * kCellA;
        const int tx = x0 + (wide - tw) / 2;
        for (size_t i = 0; i < text.size(); ++i) {
            PrintedChar c;
            c.bytes[0] = static_cast<uint8_t>(text[i]);
            DrawChar(p, tx + static_cast<int>(i) * kCellA, ty + kCellAHeight, c, fonts);
        }
    };
    if (b.text & 1) line(y);
    if (b.text & 2) line(top + SymbolHeight(b) - quiet);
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

namespace {

template <class Lines>
int LinesHeight(const Lines& lines);

// A page's lines drawn as they read (`length` dots along their lines), then turned into
// the paper's direction: top to bottom is a quarter turn clockwise, bottom to top a quarter
// turn the other way, right to left half a turn.
Picture DrawPage(const PrintedLine& page, const PaperFonts& fonts);

int LineHeight(const PrintedLine& l) {
    switch (l.kind) {
        case PrintedLine::Kind::kText: {
            int tall = kCellAHeight;
            for (const PrintedChar& c : l.chars) tall = std::max(tall, CellOf(c).height);
            return tall + (Printout::kDefaultLineSpacing - kCellAHeight);
        }
        case PrintedLine::Kind::kFeed:
            return static_cast<int>(std::min<size_t>(l.count, 1000)) *
                   Printout::kDefaultLineSpacing;
        case PrintedLine::Kind::kCut:
            return kCutSpace;
        case PrintedLine::Kind::kBarcode:
            return BarcodeHeight(l.barcode);
        case PrintedLine::Kind::kImage:
            return l.image.height * l.image.scaleY;
        case PrintedLine::Kind::kPage: {
            // The page's length along the paper: its area, or what its lines take.
            if (l.direction == 1 || l.direction == 3) {
                int longest = 0;
                for (const PrintedLine& in : l.page) {
                    int wide = 0;
                    for (const PrintedChar& c : in.chars) wide += CellOf(c).width;
                    longest = std::max(longest, wide);
                }
                return std::max(l.areaLength, longest);
            }
            return LinesHeight(l.page);
        }
        default:
            return 0;
    }
}

template <class Lines>
int LinesHeight(const Lines& lines) {
    int height = 0;
    for (const PrintedLine& l : lines) height += LineHeight(l);
    return height;
}

// Draws `lines` from `y` down, `x0` and `room` the space across they are aligned in.
template <class Lines>
void DrawLines(Picture* p, const Lines& lines, int x0, int room, int y, const PaperFonts& fonts) {
    for (const PrintedLine& l : lines) {
        switch (l.kind) {
            case PrintedLine::Kind::kText: {
                int tall = kCellAHeight, wide = 0;
                for (const PrintedChar& c : l.chars) {
                    tall = std::max(tall, CellOf(c).height);
                    wide += CellOf(c).width;
                }
                int x = x0 + (l.align == Align::kCentre  ? std::max(0, room - wide) / 2
                              : l.align == Align::kRight ? std::max(0, room - wide)
                                                         : 0);
                for (const PrintedChar& c : l.chars) {
                    if (x + CellOf(c).width > x0 + room) break;  // past the paper
                    DrawChar(p, x, y + tall, c, fonts);
                    x += CellOf(c).width;
                }
                break;
            }
            case PrintedLine::Kind::kCut:
                for (int x = 0; x < p->width; x += 8) p->Fill(x, y + kCutSpace / 2, 5, 1, kCutMark);
                break;
            case PrintedLine::Kind::kBarcode:
                DrawBarcode(p, x0, room, y, l.align, l.barcode, fonts);
                break;
            case PrintedLine::Kind::kImage: {
                // Dot for dot (times the printer's magnification), aligned as text is.
                const PrintedImage& im = l.image;
                const int wide = im.width * im.scaleX;
                const int left = x0 + (l.align == Align::kCentre  ? std::max(0, room - wide) / 2
                                       : l.align == Align::kRight ? std::max(0, room - wide)
                                                                  : 0);
                for (int iy = 0; iy < im.height; ++iy) {
                    for (int ix = 0; ix < im.width; ++ix) {
                        const size_t at = static_cast<size_t>(iy) * im.width + ix;
                        const bool red = !im.second.empty() && im.second[at] != 0;
                        if (!red && im.dots[at] == 0) continue;
                        const int px = left + ix * im.scaleX;
                        if (px + im.scaleX > x0 + room) continue;  // past the paper
                        p->Fill(px, y + iy * im.scaleY, im.scaleX, im.scaleY, red ? kRed : kInk);
                    }
                }
                break;
            }
            case PrintedLine::Kind::kPage: {
                // A page turned clockwise starts at the right edge; one wider than the
                // paper loses what lies beyond it.
                const Picture page = DrawPage(l, fonts);
                const int left = l.direction == 3 ? x0 + room - page.width : x0;
                for (int py = 0; py < page.height; ++py) {
                    for (int px = 0; px < page.width; ++px) {
                        if (left + px < x0 || left + px >= x0 + room) continue;
                        const size_t at = (static_cast<size_t>(py) * page.width + px) * 3;
                        const uint32_t color = (uint32_t{page.rgb[at]} << 16) |
                                               (uint32_t{page.rgb[at + 1]} << 8) | page.rgb[at + 2];
                        if (color != kPaper) p->Fill(left + px, y + py, 1, 1, color);
                    }
                }
                break;
            }
            default:
                break;
        }
        y += LineHeight(l);
    }
}

Picture DrawPage(const PrintedLine& page, const PaperFonts& fonts) {
    const bool sideways = page.direction == 1 || page.direction == 3;
    // Along its own lines the page is as long as its area (sideways: along the paper).
    const int length = sideways ? LineHeight(page) : std::max(page.areaWidth, 1);
    // Across, a sideways page fills its area, its first line at the area's start.
    const int across = std::max(
        sideways ? std::max(page.areaWidth, LinesHeight(page.page)) : LinesHeight(page.page), 1);
    Picture flat(length, across, kPaper);
    DrawLines(&flat, page.page, 0, length, 0, fonts);
    if (page.direction == 0) return flat;
    const bool turned = sideways;
    Picture out(turned ? flat.height : flat.width, turned ? flat.width : flat.height, kPaper);
    for (int y = 0; y < flat.height; ++y) {
        for (int x = 0; x < flat.width; ++x) {
            int ox, oy;
            switch (page.direction) {
                case 3:  // clockwise: the first line at the right, read downwards
                    ox = flat.height - 1 - y, oy = x;
                    break;
                case 1:  // anticlockwise: the first line at the left, read upwards
                    ox = y, oy = flat.width - 1 - x;
                    break;
                default:  // half a turn
                    ox = flat.width - 1 - x, oy = flat.height - 1 - y;
                    break;
            }
            const size_t from = (static_cast<size_t>(y) * flat.width + x) * 3;
            const size_t to = (static_cast<size_t>(oy) * out.width + ox) * 3;
            std::copy_n(&flat.rgb[from], 3, &out.rgb[to]);
        }
    }
    return out;
}

}  // namespace

Picture DrawPaper(const StationPrintout& printout, int columns, const PaperFonts& fonts) {
    const int width = columns * kCellA + 2 * kPaperMargin;
    Picture p(width, kPaperMargin + LinesHeight(printout.lines) + kPaperMargin, kPaper);
    DrawLines(&p, printout.lines, kPaperMargin, width - 2 * kPaperMargin, kPaperMargin, fonts);
    return p;
}

}  // namespace sim
