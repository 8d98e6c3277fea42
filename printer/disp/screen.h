// The customer display's screen model: text windows with their cells, cursor, viewport
// and offsets, and the command bodies that bring the device in line with them. Pure: no
// port, no clock, no threads; the service object holds the windows under their locks,
// adds the select prefix and sends what these functions build.
//
// Device commands used here (hex): 1F 24 x y cursor to column x, row y (1-based);
// 1F 01 / 1F 02 overwrite / vertical scroll mode; 1B 57 01 01 x1 y1 x2 y2 and
// 1B 57 01 00 open and cancel hardware window 1; 0D, 0A, 08 return, line feed, back.
// In scroll mode the device wraps at a row's end as soon as the row's last cell is
// written, and scrolls when that is the window's last cell; in overwrite mode the last
// cell of the window leaves the cursor behind it without scrolling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace disp {

inline constexpr uint8_t kEmptyCell = 0x7F;
// Text windows larger than this (rows × columns) are refused: the buffer stays small
// and sizes never overflow.
inline constexpr int64_t kMaxWindowCells = 1 << 16;

struct Size {
    int rows = 0;
    int columns = 0;
};

struct Viewport {
    int row = 0;
    int column = 0;
    int height = 0;
    int width = 0;
};

// The cursor; column == the window's Columns is the wrap-pending position behind the
// last cell of a row (on the last row: the end of the window).
struct Cursor {
    int row = 0;
    int column = 0;
    bool operator==(const Cursor&) const = default;
};

// The double-byte rule of the window's character set.
enum class DoubleByte { kNone, k932, k936 };
DoubleByte DoubleByteOf(long codePage);
bool IsLeadByte(DoubleByte rule, uint8_t b);

// One text window's content. Copyable: a caller snapshots it before a change and puts
// the copy back when the device refused the command.
struct TextContent {
    Size size;      // Rows, Columns
    Viewport view;  // where the window shows on the device
    int rowOffset = 0;
    int columnOffset = 0;
    std::vector<uint8_t> cells;  // size.rows × size.columns, row-major
    Cursor cursor;
    bool overflow = false;  // the last text scrolled the window

    uint8_t& At(int row, int column) {
        return cells[static_cast<size_t>(row) * size.columns + column];
    }
    uint8_t At(int row, int column) const {
        return cells[static_cast<size_t>(row) * size.columns + column];
    }
};

// A blank window of `size` on `view`; false when the size is out of range (zero,
// negative or above kMaxWindowCells).
bool MakeContent(Size size, Viewport view, TextContent* out);

// Whether `view` covers the whole device and shows the whole window.
bool WholeDevice(const TextContent& w, Size device);

// Lays `text` into the window at its cursor (CR, LF and NUL as the display treats them;
// in a double-byte code page a character never splits across rows) and returns the
// direct-write body that makes the device show the same when the viewport has the
// window's size (hardware window, modes, cursor placement and the bytes). Sets
// w.overflow when the window scrolled.
std::string WriteText(TextContent& w, std::string_view text, DoubleByte rule, Size device);

// The repaint of the whole viewport: hardware window 1 when the viewport is not the
// whole device, cursor to its top-left, overwrite mode, every visible cell (double-byte
// halves cut by the view's edges as empty cells), the hardware window cancelled.
std::string Repaint(const TextContent& w, DoubleByte rule, Size device);

// The viewport repaint of a marquee step: the viewport blank except `shown` columns of
// each window row, the first (or with `takeLast` the last) of those the view shows at
// the window's column offset, placed at the viewport's left (or `atRight` right) edge.
std::string RepaintPartial(const TextContent& w, int shown, bool takeLast, bool atRight,
                           Size device);

// ScrollText: moves the view inside a larger window, else the content (directions 1 up,
// 2 down, 3 left, 4 right; units >= 0).
void Scroll(TextContent& w, int direction, int units, DoubleByte rule);

// ClearText: blank cells, offsets 0, cursor (0, 0).
void Clear(TextContent& w);

// Validates CreateWindow's arguments against `limit` (device rows × columns); 0 or the
// failing argument's extended code (300001 .. 300006).
int CheckWindowArguments(Size limit, Viewport view, Size window);

// ---- Marquees ----

enum class MarqueeDirection { kLeft = 3, kRight = 4 };

struct MarqueeState {
    int step = 0;          // columns shown while the text enters
    bool restart = false;  // MarqueeFormat changed: start over
};

struct MarqueeStepResult {
    std::string body;         // the repaint to send
    bool cycleEnded = false;  // the next wait is the repeat wait
};

// One step of a horizontal marquee on `w` (its column offset moves), `place` for the
// PLACE format (else WALK).
MarqueeStepResult MarqueeStep(TextContent& w, MarqueeState& m, MarqueeDirection direction,
                              bool place, Size device);

// The column offset a marquee starts from.
int MarqueeStartOffset(const TextContent& w, MarqueeDirection direction);

}  // namespace disp
