/*
 * Keeps a model of a text window as a grid of cells with a cursor and viewport offsets, and turns
 * each operation into the device bytes that bring the display in line with it. WriteText updates
 * cells and cursor exactly as the device wraps and scrolls. Repaint and RepaintPartial redraw the
 * viewport from the cells, Scroll moves offsets or cells, and MarqueeStep drives one marquee frame
 * through RepaintPartial. When the window is not the whole device, output is wrapped in an open
 * and a cancel of a hardware window on the viewport. Under code pages 932 and 936, a lead byte and
 * its trail byte share two cells and are never split at an edge.
 */
#include "printer/disp/screen.h"

#include <algorithm>
#include <initializer_list>

namespace disp {

namespace {

constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;

// Each int is cut to one byte, so positions sent through here must fit in a byte.
void Put(std::string& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<char>(b));
}

// The corners are 1-based and inclusive: a viewport at column 2, row 1, 10 wide and 2 high sends
// 3, 2, 12, 3.
void OpenHardwareWindow(std::string& out, const Viewport& v) {
    Put(out,
        {0x1B, 0x57, 0x01, 0x01, v.column + 1, v.row + 1, v.column + v.width, v.row + v.height});
}

void CancelHardwareWindow(std::string& out) {
    Put(out, {0x1B, 0x57, 0x01, 0x00});
}

// Cursor to window cell (row, column) of a window whose viewport shows it unshifted.
void MoveTo(std::string& out, const Viewport& v, int row, int column) {
    // The position is 1-based on the device: cell (1, 3) of a viewport at column 2, row 0 goes to
    // 6, 2.
    Put(out, {0x1F, 0x24, v.column + column + 1, v.row + row + 1});
}

// Needs at least one row. The top row is lost, the last row is blanked and `overflow` records the
// scroll.
void ScrollUp(TextContent& w) {
    const size_t columns = static_cast<size_t>(w.size.columns);
    std::move(w.cells.begin() + columns, w.cells.end(), w.cells.begin());
    std::fill(w.cells.end() - columns, w.cells.end(), kEmptyCell);
    w.overflow = true;
}

// Each cell's part in its row: 'S' a character of its own, 'L' and 'T' the lead and
// trail byte of a double-byte character.
std::string Roles(const TextContent& w, int row, DoubleByte rule) {
    // Pairs are found left to right, so a lead byte in the last column has no trail cell and stays
    // 'S'. Under 932, cells A, 82, A0 give "SLT".
    std::string roles(static_cast<size_t>(w.size.columns), 'S');
    if (rule == DoubleByte::kNone) return roles;
    for (int c = 0; c + 1 < w.size.columns; ++c) {
        if (IsLeadByte(rule, w.At(row, c))) {
            roles[c] = 'L';
            roles[c + 1] = 'T';
            ++c;
        }
    }
    return roles;
}

// The first byte of `text` from `i` on that is not NUL, or -1 at the end.
int NextByte(std::string_view text, size_t i) {
    // WriteText ignores NUL bytes everywhere, so lookahead skips them too.
    for (; i < text.size(); ++i)
        if (text[i] != 0) return static_cast<uint8_t>(text[i]);
    return -1;
}

}  // namespace

// Any code page other than 932 and 936 has no double-byte characters.
DoubleByte DoubleByteOf(long codePage) {
    if (codePage == 932) return DoubleByte::k932;
    if (codePage == 936) return DoubleByte::k936;
    return DoubleByte::kNone;
}

bool IsLeadByte(DoubleByte rule, uint8_t b) {
    switch (rule) {
        case DoubleByte::k932:
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case DoubleByte::k936:
            return b >= 0x81 && b <= 0xFE;
        case DoubleByte::kNone:
            break;
    }
    return false;
}

bool MakeContent(Size size, Viewport view, TextContent* out) {
    // The cell count is computed in 64 bits, so a huge size is refused instead of overflowing.
    // `out` is left untouched on failure.
    if (size.rows <= 0 || size.columns <= 0) return false;
    if (static_cast<int64_t>(size.rows) * size.columns > kMaxWindowCells) return false;
    TextContent w;
    w.size = size;
    w.view = view;
    w.cells.assign(static_cast<size_t>(size.rows) * static_cast<size_t>(size.columns), kEmptyCell);
    *out = std::move(w);
    return true;
}

// True only when the viewport sits at the origin and viewport, window and device are the same
// size. Otherwise every write is bracketed by a hardware window.
bool WholeDevice(const TextContent& w, Size device) {
    const Viewport& v = w.view;
    return v.row == 0 && v.column == 0 && v.height == w.size.rows && v.height == device.rows &&
           v.width == w.size.columns && v.width == device.columns;
}

// Sends text at the model's cursor and returns the bytes. `overflow` is cleared first, so
// afterwards it tells whether this write scrolled the window.
std::string WriteText(TextContent& w, std::string_view text, DoubleByte rule, Size device) {
    const int rows = w.size.rows, columns = w.size.columns;
    const Viewport& v = w.view;
    const bool whole = WholeDevice(w, device);
    std::string out;
    w.overflow = false;
    if (!whole) OpenHardwareWindow(out, v);
    Put(out, {0x1F, 0x02});

    // A cursor waiting behind a row's last cell is placed where the device has it: at the
    // start of the next row; at the end of the window the window first scrolls, unless
    // the text starts with a CR (which stays on the row).
    size_t i = 0;
    Cursor at = w.cursor;
    // A cursor column equal to the column count is the pending-wrap state a previous write left
    // behind.
    if (w.cursor.column == columns) {
        if (w.cursor.row < rows - 1) {
            at = {w.cursor.row + 1, 0};
        } else {
            const int first = NextByte(text, 0);
            while (i < text.size() && text[i] == 0) ++i;
            // A leading CR keeps the cursor on the last row at column 0 and is consumed.
            if (first == kCR) {
                w.cursor = {rows - 1, 0};
                ++i;
            } else if (first >= 0) {
                Put(out, {0x1F, 0x24, v.column + 1, v.row + v.height, 0x0A});
                ScrollUp(w);
                w.cursor = {rows - 1, 0};
                if (first == kLF) ++i;
            }
            at = w.cursor;
        }
    }
    // The device cursor is placed explicitly, so the write starts where the model says, whatever
    // the device did since.
    MoveTo(out, v, at.row, at.column);
    Put(out, {0x1F, 0x02});

    // Behind the window's last cell, written in overwrite mode (the device did not
    // scroll): what follows is a CR, an LF or the end.
    bool heldAtEnd = false;
    for (; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        Cursor& c = w.cursor;
        if (b == 0) continue;
        // Behind the window's last cell, a step back is only unambiguous when the row has
        // more than one cell; a one-column window has the cursor placed instead.
        if (b == kCR) {
            // In a one-column window a step back is not unambiguous, so the cursor is placed on
            // the last row directly and 1F 02 is sent again, as at the start of the write.
            if (heldAtEnd && columns == 1) {
                MoveTo(out, v, rows - 1, 0);
                Put(out, {0x1F, 0x02});
            } else if (heldAtEnd) {
                Put(out, {0x08, 0x0D, 0x1F, 0x02});
            } else if (c.column == columns) {
                // The device has already wrapped to the next row. The BS brings it back, so the CR
                // lands on the row the model keeps.
                Put(out, {0x08, 0x0D});
            } else {
                Put(out, {0x0D});
            }
            heldAtEnd = false;
            c.column = 0;
            continue;
        }
        if (b == kLF) {
            if (heldAtEnd && columns == 1) {
                Put(out, {0x1F, 0x02});
                MoveTo(out, v, rows - 1, 0);
                Put(out, {0x0A});
                ScrollUp(w);
                c = {rows - 1, 0};
            } else if (heldAtEnd) {
                Put(out, {0x1F, 0x02, 0x20, 0x08});
                ScrollUp(w);
                c = {rows - 1, 0};
            } else if (c.column == columns) {
                c = {c.row + 1, 0};  // the device has wrapped already
            } else {
                // CR LF also returns the device to column 0, matching the model's column 0 on the
                // new row.
                Put(out, {0x0D, 0x0A});
                if (c.row == rows - 1) {
                    ScrollUp(w);
                    c = {rows - 1, 0};
                } else {
                    c = {c.row + 1, 0};
                }
            }
            heldAtEnd = false;
            continue;
        }
        // A lead byte takes two cells only if the window has at least two columns and a byte
        // follows it. A lead byte at the very end of the text is written as one cell.
        const size_t length = (columns >= 2 && i + 1 < text.size() && IsLeadByte(rule, b)) ? 2 : 1;
        // The pending wrap: the device wrapped (or scrolled) when the cell was written.
        auto wrap = [&] {
            if (c.column < columns) return;
            if (c.row < rows - 1) {
                c = {c.row + 1, 0};
            } else {
                ScrollUp(w);
                c = {rows - 1, 0};
            }
        };
        // The wrap is resolved only when another character arrives, so a row that fills exactly
        // leaves the cursor pending.
        wrap();
        // A pair would straddle the row end, so a space fills the last cell and the pair starts
        // the next row. With 20 columns and the cursor at 19, the pair goes to the next row's
        // columns 0–1.
        if (length == 2 && c.column == columns - 1) {
            w.At(c.row, c.column) = ' ';
            out.push_back(' ');
            ++c.column;
            wrap();
        }
        for (size_t k = 0; k < length; ++k)
            w.At(c.row, c.column + static_cast<int>(k)) = text[i + k];
        c.column += static_cast<int>(length);
        const int next = NextByte(text, i + length);
        if (c.row == rows - 1 && c.column == columns && (next < 0 || next == kCR || next == kLF)) {
            // The mode bytes go out before the character, so they take effect for this final cell.
            Put(out, {0x1F, 0x01});
            heldAtEnd = true;
        }
        out.append(text.substr(i, length));
        // Together with the loop's increment, this skips the trail byte of a pair.
        i += length - 1;
    }
    if (!whole) CancelHardwareWindow(out);
    return out;
}

// Redraws the visible part of the window from its offsets. A trail cell at the viewport's left
// edge or a lead cell at its right edge is drawn empty, so no half character shows.
std::string Repaint(const TextContent& w, DoubleByte rule, Size device) {
    const Viewport& v = w.view;
    const bool whole = WholeDevice(w, device);
    std::string out;
    // Room for every viewport cell plus the few command bytes around them.
    out.reserve(static_cast<size_t>(v.height) * v.width + 24);
    if (!whole) OpenHardwareWindow(out, v);
    MoveTo(out, v, 0, 0);
    Put(out, {0x1F, 0x01});
    for (int r = 0; r < v.height; ++r) {
        const int row = w.rowOffset + r;
        const std::string roles = Roles(w, row, rule);
        for (int k = 0; k < v.width; ++k) {
            const int col = w.columnOffset + k;
            uint8_t cell = w.At(row, col);
            if ((k == 0 && roles[col] == 'T') || (k == v.width - 1 && roles[col] == 'L'))
                cell = kEmptyCell;
            out.push_back(static_cast<char>(cell));
        }
    }
    if (!whole) CancelHardwareWindow(out);
    return out;
}

// Shows `shown` columns (clamped to the viewport width) and leaves the rest empty. `takeLast`
// picks the viewport's last columns, `atRight` puts them at the right. Width 20, shown 5,
// takeLast, atRight: columns offset+15..19 fill cells 15..19.
std::string RepaintPartial(const TextContent& w, int shown, bool takeLast, bool atRight,
                           Size device) {
    const Viewport& v = w.view;
    const bool whole = WholeDevice(w, device);
    shown = std::clamp(shown, 0, v.width);
    std::string out;
    if (!whole) OpenHardwareWindow(out, v);
    MoveTo(out, v, 0, 0);
    Put(out, {0x1F, 0x01});
    const int from = w.columnOffset + (takeLast ? v.width - shown : 0);
    const int placed = atRight ? v.width - shown : 0;
    for (int r = 0; r < v.height; ++r) {
        const int row = w.rowOffset + r;
        for (int k = 0; k < v.width; ++k) {
            const int col = from + k - placed;
            const bool inside = k >= placed && k < placed + shown;
            out.push_back(static_cast<char>(inside ? w.At(row, col) : kEmptyCell));
        }
    }
    if (!whole) CancelHardwareWindow(out);
    return out;
}

// Directions 1 and 2 are vertical, 3 and 4 horizontal. A window larger than its viewport in that
// direction only moves the offset, one unit at a time, stopping at the edge. Otherwise the cells
// themselves shift and what leaves the window is lost.
void Scroll(TextContent& w, int direction, int units, DoubleByte rule) {
    const int rows = w.size.rows, columns = w.size.columns;
    const Viewport& v = w.view;
    const bool vertical = direction == 1 || direction == 2;
    if (vertical && rows > v.height) {
        for (int n = 0; n < units; ++n) {
            if (direction == 1 && w.rowOffset + v.height < rows) ++w.rowOffset;
            if (direction == 2 && w.rowOffset > 0) --w.rowOffset;
        }
        return;
    }
    if (!vertical && columns > v.width) {
        for (int n = 0; n < units; ++n) {
            if (direction == 3 && w.columnOffset + v.width < columns) ++w.columnOffset;
            if (direction == 4 && w.columnOffset > 0) --w.columnOffset;
        }
        return;
    }
    if (vertical) {
        const int n = std::min(units, v.height);
        if (n == 0) return;
        const size_t shift = static_cast<size_t>(n) * columns;
        const size_t total = w.cells.size();
        // With units at or past the row count nothing is kept: a 2-row window scrolled by 2 ends
        // up entirely blank.
        const size_t moved = shift >= total ? 0 : total - shift;
        if (direction == 1) {
            std::move(w.cells.begin() + (total - moved), w.cells.end(), w.cells.begin());
            std::fill(w.cells.begin() + moved, w.cells.end(), kEmptyCell);
        } else {
            std::move_backward(w.cells.begin(), w.cells.begin() + moved, w.cells.end());
            std::fill(w.cells.begin(), w.cells.begin() + (total - moved), kEmptyCell);
        }
        return;
    }
    const int n = std::min(units, v.width);
    if (n == 0) return;
    for (int r = 0; r < rows; ++r) {
        const std::string roles = Roles(w, r, rule);
        std::string shiftedRoles(static_cast<size_t>(columns), 'S');
        std::vector<uint8_t> row(static_cast<size_t>(columns), kEmptyCell);
        for (int c = 0; c < columns; ++c) {
            const int from = direction == 3 ? c + n : c - n;
            if (from < 0 || from >= columns) continue;
            row[c] = w.At(r, from);
            shiftedRoles[c] = roles[from];
        }
        // A double-byte character cut at the left becomes a space, one cut at the right
        // edge a blank cell.
        if (shiftedRoles[0] == 'T') row[0] = ' ';
        if (shiftedRoles[columns - 1] == 'L') row[columns - 1] = kEmptyCell;
        std::copy(row.begin(), row.end(), w.cells.begin() + static_cast<size_t>(r) * columns);
    }
}

// The window's size and viewport are kept; only its cells, offsets and cursor are reset.
void Clear(TextContent& w) {
    std::fill(w.cells.begin(), w.cells.end(), kEmptyCell);
    w.rowOffset = 0;
    w.columnOffset = 0;
    w.cursor = {};
}

// The checks run in order and the first failure is returned; sums are taken in 64 bits. A window
// taller than its viewport may not also be wider: with a 2×20 limit and a full viewport, a 4×40
// window gives 300005, while 2×40 passes.
int CheckWindowArguments(Size limit, Viewport view, Size window) {
    const int64_t rows = limit.rows, columns = limit.columns;
    if (view.row < 0 || view.row > rows - 1) return 300001;
    if (view.column < 0 || view.column > columns - 1) return 300002;
    if (view.height < 1 || view.height > rows || int64_t{view.row} + view.height > rows)
        return 300003;
    if (view.width < 1 || view.width > columns || int64_t{view.column} + view.width > columns)
        return 300004;
    if (window.rows < view.height || (window.rows > view.height && window.columns > view.width))
        return 300005;
    if (window.columns < view.width) return 300006;
    return 0;
}

// Left starts at column 0; right starts at the last viewport-wide span, offset columns − width.
int MarqueeStartOffset(const TextContent& w, MarqueeDirection direction) {
    return direction == MarqueeDirection::kLeft ? 0 : w.size.columns - w.view.width;
}

// A restart returns a blank viewport and sets step 0. Steps 0 through width then let the text
// enter, so a 20-wide viewport takes 21 calls. After that, each call moves the offset one column,
// until the end resets the offset and reports the end of the cycle.
MarqueeStepResult MarqueeStep(TextContent& w, MarqueeState& m, MarqueeDirection direction,
                              bool place, Size device) {
    const bool left = direction == MarqueeDirection::kLeft;
    const int width = w.view.width;
    // An offset the window no longer allows (the window changed under the marquee) starts
    // the cycle over rather than showing cells outside it.
    if (w.columnOffset < 0 || w.columnOffset > w.size.columns - width) {
        w.columnOffset = MarqueeStartOffset(w, direction);
        m.step = 0;
    }
    MarqueeStepResult r;
    if (m.restart) {
        w.columnOffset = MarqueeStartOffset(w, direction);
        m.restart = false;
        m.step = 0;
        r.body = RepaintPartial(w, 0, false, false, device);
        return r;
    }
    if (m.step <= width) {
        // The text enters: WALK brings it in from the far edge, PLACE builds it up where
        // it will stand.
        const bool atRight = place ? !left : left;
        // Left WALK shows the first `step` columns at the right edge, so the text walks in from
        // the right. Left PLACE shows them at the left, where they will stand.
        r.body = RepaintPartial(w, m.step, !left, atRight, device);
        ++m.step;
        return r;
    }
    if (left ? w.columnOffset + width < w.size.columns : w.columnOffset > 0)
        w.columnOffset += left ? 1 : -1;
    r.body = RepaintPartial(w, width, false, false, device);
    const bool atEnd = left ? w.columnOffset + width >= w.size.columns : w.columnOffset <= 0;
    if (atEnd) {
        w.columnOffset = MarqueeStartOffset(w, direction);
        // Step 1 rather than 0: the next cycle starts with one column shown instead of a blank
        // frame.
        m.step = 1;
        r.cycleEnded = true;
    }
    return r;
}

}  // namespace disp
