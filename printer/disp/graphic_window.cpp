/*
 * Builds the byte commands for the display's bitmap window. Register and Remove keep a gapless
 * 1-based bitmap list under a raster limit. Download sends the whole list in one command, Define
 * describes the window rectangle, and Place draws one registered bitmap, clipped to the window.
 * Parse turns a text's bitmap items into Placements that Place later turns into commands. Every
 * 16-bit value is written low byte first by Word.
 */
#include "printer/disp/graphic_window.h"

#include <algorithm>

#include "printer/translate/bytes.h"

namespace disp {

namespace {

// Writes the low 16 bits, low byte first: 300 becomes 2C 01.
void Word(std::string& out, int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

using printer::Bytes;

}  // namespace

std::string GraphicLayer() {
    return Bytes({0x1F, 0x28, 0x44, 0x03, 0x00, 0x04, 0x01, 0x31});
}
std::string TextLayer() {
    return Bytes({0x1F, 0x28, 0x44, 0x03, 0x00, 0x04, 0x00, 0x31});
}
std::string CancelGraphicWindow() {
    return Bytes({0x1F, 0x28, 0x44, 0x02, 0x00, 0x02, 0x01});
}
std::string ClearGraphicWindow() {
    return Bytes({0x1F, 0x28, 0x44, 0x03, 0x00, 0x04, 0x01, 0x31, 0x0C});
}

size_t GraphicWindow::RasterTotal() const {
    size_t total = 0;
    for (const Bitmap& b : bitmaps) total += b.raster.size();
    return total;
}

// A number may be at most one past the count, so registering 2 into an empty list fails and the
// list never has gaps.
int GraphicWindow::Register(int number, Bitmap b) {
    if (number < 1 || number > kMaxNumber || number > static_cast<int>(bitmaps.size()) + 1)
        return 300002;
    const size_t replaced =
        number <= static_cast<int>(bitmaps.size()) ? bitmaps[number - 1].raster.size() : 0;
    // The replaced bitmap's raster is subtracted first, so a replacement counts only its new size.
    // For example, totals of 4 + 8 kept plus 4084 new reach 4096 and are refused.
    if (RasterTotal() - replaced + b.raster.size() >= kMaxRasterTotal) return 60020;
    if (number <= static_cast<int>(bitmaps.size())) {
        bitmaps[number - 1] = std::move(b);
    } else {
        bitmaps.push_back(std::move(b));
    }
    return 0;
}

int GraphicWindow::Remove(int number) {
    if (number < 1 || number > static_cast<int>(bitmaps.size())) return 300002;
    bitmaps.erase(bitmaps.begin() + (number - 1));
    return 0;
}

std::string GraphicWindow::Download() const {
    std::string body;
    for (const Bitmap& b : bitmaps) {
        Word(body, b.width);
        Word(body, b.height);
        body += b.raster;
    }
    std::string out = Bytes({0x1F, 0x28, 0x46});
    // The length covers the body plus the two bytes that follow: one 2×9 bitmap has a body of 4 +
    // 4 = 8, so the length is 10 (0A 00).
    Word(out, static_cast<int>(body.size() + 2));
    out.push_back(0x02);
    // The count fits in one byte because numbers stop at kMaxNumber (255).
    out.push_back(static_cast<char>(bitmaps.size()));
    return out + body;
}

std::string GraphicWindow::Define() const {
    std::string out = Bytes({0x1F, 0x28, 0x44, 0x0D, 0x00, 0x01, 0x01, 0x41, 0x01, 0x02});
    Word(out, left);
    Word(out, top);
    Word(out, width);
    Word(out, height);
    out.push_back(0x00);
    return out;
}

// `p.number` must be 1..count, since the index is not checked. Each side is clipped to what is
// left of the window from the position, never below 0: a 2×9 bitmap at (18, 10) in a 20×16 window
// draws 2×6, and at x 20 it draws 0 wide.
std::string GraphicWindow::Place(const Placement& p) const {
    const Bitmap& b = bitmaps[p.number - 1];
    const int w = std::max(0, std::min(b.width, width - p.x));
    const int h = std::max(0, std::min(b.height, height - p.y));
    std::string out = Bytes({0x1F, 0x28, 0x44, 0x04, 0x00, 0x06, 0x30});
    Word(out, p.x);
    out += Bytes({0x1F, 0x28, 0x44, 0x04, 0x00, 0x06, 0x31});
    Word(out, p.y);
    out +=
        Bytes({0x1F, 0x28, 0x46, 0x0C, 0x00, 0x03, p.number, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    Word(out, w);
    Word(out, h);
    return out;
}

bool GraphicWindow::Parse(std::string_view text, int x, int y, std::vector<Placement>* out) const {
    size_t i = 0;
    while (i < text.size()) {
        // Each item needs at least four bytes: ESC, '|', a digit and 'B'.
        if (text.size() - i < 4 || text[i] != 0x1B || text[i + 1] != 0x7C) return false;
        i += 2;
        int n = 0, digits = 0;
        // At most three digits are read, so "1234B" leaves '4' where 'B' is required and fails,
        // while "001B" is number 1.
        while (i < text.size() && digits < 3 && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || i >= text.size() || text[i] != 'B') return false;
        ++i;
        // Number 0 and numbers past the count are rejected. `out` keeps any items already pushed
        // before the failure.
        if (n < 1 || n > static_cast<int>(bitmaps.size())) return false;
        const Bitmap& b = bitmaps[n - 1];
        out->push_back({n, x, y});
        x += b.width;
        // The wrap uses the height of the bitmap just placed. In a 20-wide window, an 8-wide then
        // a 12-wide bitmap reach x 20, so the next item goes to (0, 8).
        if (x >= width) {
            x = 0;
            y += b.height;
            // Starting at (12, 8) in a 20×16 window, a 12-wide, 8-high bitmap wraps to y 16, which
            // is the bottom, so the next item lands at (0, 0).
            if (y >= height) y = 0;
        }
    }
    return true;
}

}  // namespace disp
