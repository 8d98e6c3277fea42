// libFuzzer target of the display's screen model and bitmap items: any geometry the
// window checks accept, any text (an application's bytes), scrolling, clearing, cursor
// moves and marquee steps; the cursor stays inside the window, the cells keep their
// size, and bitmap items place only registered bitmaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "printer/disp/graphic_window.h"
#include "printer/disp/screen.h"

using namespace disp;

namespace {

// Aborting makes libFuzzer keep the input as a crash, so each Check below marks an invariant the
// screen model must hold for any input.
void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first eight bytes set the geometry and code page, and the rest is the operation stream,
    // so shorter inputs carry nothing to run.
    if (size < 8) return 0;
    // The device gets 1..8 rows and 1..42 columns; for example data[0] = 9 gives 1 + 9 % 8 = 2
    // rows.
    const Size device{1 + data[0] % 8, 1 + data[1] % 42};
    Viewport view{data[2] % device.rows, data[3] % device.columns, 1, 1};
    // The height fits below view.row, which is at least 1: with 4 device rows and view.row 1 it is
    // 1 + data[4] % 3, so 1..3.
    view.height = 1 + data[4] % (device.rows - view.row);
    view.width = 1 + data[5] % (device.columns - view.column);
    Size window{view.height, view.width};
    // The low bit of data[6] picks whether its upper seven bits widen the rows or the columns, so
    // the window is never smaller than the viewport.
    if (data[6] & 1) {
        window.rows += data[6] >> 1;
    } else {
        window.columns += data[6] >> 1;
    }
    const DoubleByte rule = (data[7] & 1) ? DoubleByte::k932 : DoubleByte::kNone;
    // Geometries the checks or the buffer limit refuse end the run quietly instead of counting as
    // failures.
    if (CheckWindowArguments(device, view, window) != 0) return 0;
    TextContent w;
    if (!MakeContent(window, view, &w)) return 0;
    // The cell count is kept so every later step can prove that no operation resized the buffer.
    const size_t cells = w.cells.size();
    MarqueeState marquee;

    std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
    while (!rest.empty()) {
        // 0xFF splits the stream into operations: the first byte of a chunk selects one and the
        // remaining bytes are its argument.
        const size_t end = rest.find('\xFF');
        const std::string_view chunk = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (chunk.empty()) continue;
        const uint8_t op = static_cast<uint8_t>(chunk[0]);
        const std::string_view arg = chunk.substr(1);
        switch (op % 6) {
            case 0:
                WriteText(w, arg, rule, device);
                break;
            case 1:
                // op / 6 % 4 maps the same byte to scroll directions 1..4, and the first argument
                // byte gives 0..255 units.
                Scroll(w, 1 + op / 6 % 4, arg.empty() ? 0 : static_cast<uint8_t>(arg[0]), rule);
                break;
            case 2:
                Clear(w);
                break;
            case 3:
                if (arg.size() >= 2) {
                    // The column may equal size.columns, which is the wrap-pending position the
                    // Cursor type allows.
                    w.cursor = {static_cast<uint8_t>(arg[0]) % w.size.rows,
                                static_cast<uint8_t>(arg[1]) % (w.size.columns + 1)};
                }
                break;
            case 4:
                Repaint(w, rule, device);
                break;
            case 5:
                // Bit 8 of op picks the direction and bit 16 the PLACE format; marquees only run
                // when the window is wider than its view.
                if (w.size.columns > w.view.width) {
                    MarqueeStep(w, marquee,
                                (op & 8) ? MarqueeDirection::kLeft : MarqueeDirection::kRight,
                                (op & 16) != 0, device);
                }
                break;
        }
        // After every operation the buffer keeps its size, the cursor stays inside the window or
        // at the wrap-pending column, and the offsets keep the view inside the window.
        Check(w.cells.size() == cells);
        Check(w.cursor.row >= 0 && w.cursor.row < w.size.rows);
        Check(w.cursor.column >= 0 && w.cursor.column <= w.size.columns);
        Check(w.rowOffset >= 0 && w.rowOffset + w.view.height <= w.size.rows);
        Check(w.columnOffset >= 0 && w.columnOffset + w.view.width <= w.size.columns);
    }

    // The graphic part reuses the header bytes for its sizes and the same operation stream as item
    // text.
    GraphicWindow g;
    g.width = 1 + data[0] * 2;
    g.height = 1 + data[1] % 64;
    for (int n = 1; n <= 1 + data[2] % 4; ++n) {
        Bitmap b;
        b.width = 1 + (data[3] + n) % 40;
        b.height = 1 + (data[4] + n) % 64;
        // The raster holds width × ((height + 7) / 8) bytes; width 3 and height 9 give 3 × 2 = 6.
        b.raster.assign(static_cast<size_t>(b.width) * ((b.height + 7) / 8), '\x55');
        // Registration under the numbers 1..n must succeed for these sizes, since Parse is checked
        // against exactly these numbers.
        Check(g.Register(n, b) == 0);
    }
    std::vector<Placement> placed;
    if (g.Parse(std::string_view(reinterpret_cast<const char*>(data + 8), size - 8), data[5] % 8,
                data[6] % 8, &placed)) {
        for (const Placement& p : placed) {
            Check(p.number >= 1 && p.number <= static_cast<int>(g.bitmaps.size()));
            g.Place(p);
        }
    }
    return 0;
}
