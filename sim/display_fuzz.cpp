// Fuzz target: arbitrary bytes on the customer display's pipe, in pieces chosen by the
// input, on a screen whose size the input chooses. Any input must be taken without a crash,
// the display must not depend on where the bytes were cut, the cursor must stay where
// writing goes, and the picture must draw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/display.h"
#include "sim/png.h"

namespace {

std::string Outcome(const uint8_t* data, size_t size, size_t piece, int rows, int columns) {
    sim::Display display(rows, columns);
    for (size_t i = 0; i < size; i += piece) {
        display.Receive(data + i, size - i < piece ? size - i : piece);
    }
    const sim::DisplayState s = display.State();
    // The cursor stands inside the area writing is confined to.
    const int top = s.window ? s.window->top : 0, left = s.window ? s.window->left : 0;
    const int bottom = s.window ? s.window->bottom : s.rows - 1;
    const int right = s.window ? s.window->right : s.columns - 1;
    if (s.cursorRow < top || s.cursorRow > bottom || s.cursorColumn < left ||
        s.cursorColumn > right || bottom >= s.rows || right >= s.columns ||
        s.cells.size() != static_cast<size_t>(s.rows)) {
        std::abort();
    }
    std::string out = display.Control("display") + '\n' + display.Control("display state");
    for (const std::string& row : s.cells) out += '\n' + row;
    out.append(s.dots.begin(), s.dots.end());
    for (const auto& b : s.bitmaps) out += b.raster;
    const sim::Picture picture = display.Draw(1);
    if (picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + data[0] % 16;
    const int rows = 1 + data[1] % 8, columns = 1 + (data[1] >> 3) % 32;
    if (Outcome(data + 2, size - 2, size, rows, columns) !=
        Outcome(data + 2, size - 2, piece, rows, columns)) {
        std::abort();
    }
    return 0;
}
