// Random sequences of text, positioned text, scrolling, clearing and cursor moves on random
// device, window and viewport geometries: the commands the screen model builds, played on
// the simulated customer display (which reads them on its own), leave the display showing
// exactly the model's viewport after every step, and nothing outside the viewport changes.
#include <gtest/gtest.h>

#include <random>

#include "printer/disp/screen.h"
#include "sim/display.h"
#include "sim/hex.h"

namespace disp {
namespace {

// The select prefix that the service puts before each body, sent the same way here.
const std::string kPrefix("\x1B\x3D\x02", 3);

// Empty cells and spaces both compare as ' ', so the test does not depend on how the display shows
// an empty cell.
char Shown(uint8_t c) {
    return c == kEmptyCell || c == 0x20 ? ' ' : static_cast<char>(c);
}

// What the service sends for a text (a direct write when the viewport has the window's
// size, a repaint after it when the text scrolled, else a repaint).
std::string TextCommand(TextContent& w, const std::string& text, DoubleByte rule, Size device) {
    // WriteText always runs so the model advances, even when its direct bytes are then thrown
    // away.
    const std::string direct = WriteText(w, text, rule, device);
    const bool exact = w.view.height == w.size.rows && w.view.width == w.size.columns;
    std::string body = exact ? direct : std::string();
    // A 1×4 view of a 1×8 window sends only the repaint, and an exact view that scrolled sends the
    // direct write followed by a repaint.
    if (!exact || w.overflow) body += Repaint(w, rule, device);
    return body;
}

TEST(DisplayScreenProperty, TheDisplayShowsTheModel) {
    // The fixed seed makes every failing round reproducible from its trace.
    std::mt19937 rng(20261214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::string alphabet = "ABCDEFGHIJ xyz\r\n";
    const std::string sjis = "\x82\xA0";
    for (int round = 0; round < 300; ++round) {
        const Size device{pick(1, 4), pick(2, 20)};
        Viewport view;
        view.row = pick(0, device.rows - 1);
        view.column = pick(0, device.columns - 1);
        view.height = pick(1, device.rows - view.row);
        view.width = pick(1, device.columns - view.column);
        Size size{view.height, view.width};
        // About one round in three gets a taller window, about one in three a wider one, and the
        // rest a window of exactly the viewport's size.
        if (pick(0, 2) == 0) {
            size.rows += pick(1, 3);
        } else if (pick(0, 1) == 0) {
            size.columns += pick(1, 12);
        }
        const DoubleByte rule = pick(0, 3) == 0 ? DoubleByte::k932 : DoubleByte::kNone;
        SCOPED_TRACE("round " + std::to_string(round) + ": device " + std::to_string(device.rows) +
                     "x" + std::to_string(device.columns) + ", view " + std::to_string(view.row) +
                     "," + std::to_string(view.column) + " " + std::to_string(view.height) + "x" +
                     std::to_string(view.width) + ", window " + std::to_string(size.rows) + "x" +
                     std::to_string(size.columns));
        // Every generated geometry lies inside the device by construction, so a refusal here means
        // the check disagrees with the generator.
        ASSERT_EQ(CheckWindowArguments(device, view, size), 0);
        TextContent w;
        ASSERT_TRUE(MakeContent(size, view, &w));

        // The whole display filled with '#', then the window shown.
        sim::Display display(device.rows, device.columns);
        // The whole device is filled with '#' in overwrite mode from column 1, row 1, so any cell
        // a command touches outside the viewport shows up in the comparison.
        display.Receive(kPrefix + "\x1F\x24\x01\x01\x1F\x01" +
                        std::string(static_cast<size_t>(device.rows * device.columns), '#'));
        display.Receive(kPrefix + Repaint(w, rule, device));

        for (int op = 0; op < 25; ++op) {
            std::string body, what;
            switch (pick(0, 9)) {
                case 0:
                    // A cursor move sends nothing, so the next text's body must place the cursor
                    // on its own.
                    w.cursor = {pick(0, size.rows - 1), pick(0, size.columns)};
                    what = "cursor " + std::to_string(w.cursor.row) + "," +
                           std::to_string(w.cursor.column);
                    break;
                case 1: {
                    const int direction = pick(1, 4), units = pick(0, 3);
                    Scroll(w, direction, units, rule);
                    body = Repaint(w, rule, device);
                    what = "scroll " + std::to_string(direction) + " " + std::to_string(units);
                    break;
                }
                case 2:
                    Clear(w);
                    body = Repaint(w, rule, device);
                    what = "clear";
                    break;
                case 3: {
                    // A text that ends in the window's last cell, then a line end or more.
                    const int left = (size.rows - 1 - w.cursor.row) * size.columns +
                                     (size.columns - w.cursor.column);
                    // These suffixes follow the last cell with nothing, CR, LF or more text, which
                    // are the cases where overwrite and scroll modes behave differently.
                    static const char* const kAfter[] = {"", "\r", "\n", "\rX", "\nX", "Y"};
                    const std::string text =
                        std::string(static_cast<size_t>(left > 0 ? left : size.columns), 'F') +
                        kAfter[pick(0, 5)];
                    what = "to the end " + sim::ToHex(text);
                    body = TextCommand(w, text, rule, device);
                    break;
                }
                default: {
                    std::string text;
                    const int length = pick(0, 2 * size.columns + 2);
                    for (int i = 0; i < length; ++i) {
                        if (rule != DoubleByte::kNone && pick(0, 5) == 0) {
                            text += sjis;
                        } else {
                            text.push_back(alphabet[pick(0, alphabet.size() - 1)]);
                        }
                    }
                    what = "text " + sim::ToHex(text);
                    body = TextCommand(w, text, rule, device);
                }
            }
            SCOPED_TRACE("step " + std::to_string(op) + ": " + what);
            // The body is sent even when it is only the prefix, which happens after a cursor move.
            display.Receive(kPrefix + body);
            ASSERT_GE(w.cursor.row, 0);
            ASSERT_LT(w.cursor.row, size.rows);
            ASSERT_GE(w.cursor.column, 0);
            ASSERT_LE(w.cursor.column, size.columns);
            const std::vector<std::string> cells = display.Cells();
            // Halves of a double-byte character cut by the view's edges show as empty.
            auto visible = [&](int row, int column) {
                int start = 0;
                while (start < column) {
                    const bool pair = rule != DoubleByte::kNone && start + 1 < size.columns &&
                                      IsLeadByte(rule, w.At(row, start));
                    if (start + (pair ? 1 : 0) >= column) {
                        // A second half at the view's left edge shows as blank; in "A", pair, "BC"
                        // with offset 2, column 2 is the second half of the pair at column 1.
                        if (start + 1 == column && pair && column == w.columnOffset) return ' ';
                        break;
                    }
                    start += pair ? 2 : 1;
                }
                const bool lead = rule != DoubleByte::kNone && start == column &&
                                  column + 1 < size.columns && IsLeadByte(rule, w.At(row, column));
                // A lead byte in the view's last column shows as blank, because its second half
                // lies outside the view.
                if (lead && column == w.columnOffset + view.width - 1) return ' ';
                return Shown(w.At(row, column));
            };
            // Inside the viewport each device cell must equal the model cell at the offsets, and
            // outside it must still be '#'.
            for (int r = 0; r < device.rows; ++r) {
                std::string got, want;
                for (int c = 0; c < device.columns; ++c) {
                    got.push_back(Shown(static_cast<uint8_t>(cells[r][c])));
                    const bool inside = r >= view.row && r < view.row + view.height &&
                                        c >= view.column && c < view.column + view.width;
                    want.push_back(inside ? visible(w.rowOffset + r - view.row,
                                                    w.columnOffset + c - view.column)
                                          : '#');
                }
                // The message gives the row and the hex of the body sent, so the exact command can
                // be replayed.
                ASSERT_EQ(got, want) << "row " << r << ", sent " << sim::ToHex(body);
            }
        }
    }
}

}  // namespace
}  // namespace disp
