// The screen model: the exact bytes of direct writes and repaints, the cells and cursor
// after text, scrolling and marquee steps, and CreateWindow's argument order.
#include "printer/disp/screen.h"

#include <gtest/gtest.h>

#include "sim/hex.h"

namespace disp {
namespace {

// A window on `view` (whole device when empty) with the given size, cursor and cells
// (rows joined, '~' for an empty cell).
TextContent Window(Size size, Viewport view = {}, Cursor cursor = {}, std::string cells = {}) {
    // An empty view puts the window on the whole device at the window's own size.
    if (view.height == 0) view = {0, 0, size.rows, size.columns};
    TextContent w;
    EXPECT_TRUE(MakeContent(size, view, &w));
    // Only the shorter of the string and the buffer is copied, and any remaining cells stay empty.
    for (size_t i = 0; i < cells.size() && i < w.cells.size(); ++i)
        w.cells[i] = cells[i] == '~' ? kEmptyCell : static_cast<uint8_t>(cells[i]);
    w.cursor = cursor;
    return w;
}

// This reverses Window's encoding, so expected cells are written with '~' for empty cells.
std::string Cells(const TextContent& w) {
    std::string s;
    for (uint8_t c : w.cells) s.push_back(c == kEmptyCell ? '~' : static_cast<char>(c));
    return s;
}

TEST(DisplayScreen, DirectWrites) {
    const std::string sjis = "\x82\xA0";  // one double-byte character of code page 932
    // In each case the bytes are WriteText's body in sim::ToHex form: 1F 02 selects scroll mode,
    // 1F 24 puts the cursor 1-based (cursor (0, 1) goes out as 02 01), and a 1F 01 before the
    // window's last cell stops the device from scrolling. The cells are rows joined with '~' for
    // empty cells, and after is the model cursor, where column 4 of a 4-column window is the
    // wrap-pending position.
    const struct {
        const char* name;
        TextContent w;
        Size device;
        std::string text;
        DoubleByte rule;
        const char* bytes;
        const char* cells;
        Cursor after;
        bool overflow;
    } rows[] = {
        {"at the cursor",
         Window({2, 4}, {}, {0, 1}),
         {2, 4},
         "AB",
         DoubleByte::kNone,
         "1F 02 1F 24 02 01 1F 02 41 42",
         "~AB~~~~~",
         {0, 3},
         false},
        {"a row's end leaves the wrap pending",
         Window({2, 4}),
         {2, 4},
         "ABCD",
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44",
         "ABCD~~~~",
         {0, 4},
         false},
        {"the window's last cell in overwrite mode",
         Window({2, 4}),
         {2, 4},
         "ABCDEFGH",
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44 45 46 47 1F 01 48",
         "ABCDEFGH",
         {1, 4},
         false},
        {"past the last cell the device scrolls as it writes",
         Window({2, 4}),
         {2, 4},
         "ABCDEFGHI",
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44 45 46 47 48 49",
         "EFGHI~~~",
         {1, 1},
         true},
        {"CR after a pending wrap",
         Window({2, 4}),
         {2, 4},
         "ABCD\rX",
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44 08 0D 58",
         "XBCD~~~~",
         {0, 1},
         false},
        {"LF after a pending wrap moves one row",
         Window({2, 4}),
         {2, 4},
         "ABCD\nX",
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44 58",
         "ABCDX~~~",
         {1, 1},
         false},
        {"CR after the last cell",
         Window({2, 4}),
         {2, 4},
         std::string("ABCDEFGH\r"),
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44 45 46 47 1F 01 48 08 0D 1F 02",
         "ABCDEFGH",
         {1, 0},
         false},
        {"LF after the last cell scrolls once",
         Window({2, 4}),
         {2, 4},
         "ABCDEFGH\n",
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42 43 44 45 46 47 1F 01 48 1F 02 20 08",
         "EFGH~~~~",
         {1, 0},
         true},
        {"LF on the last row",
         Window({2, 4}, {}, {1, 0}, "WXYZ"),
         {2, 4},
         "A\nB",
         DoubleByte::kNone,
         "1F 02 1F 24 01 02 1F 02 41 0D 0A 42",
         "A~~~B~~~",
         {1, 1},
         true},
        {"CR never changes the row",
         Window({2, 4}, {}, {1, 2}),
         {2, 4},
         "\rA",
         DoubleByte::kNone,
         "1F 02 1F 24 03 02 1F 02 0D 41",
         "~~~~A~~~",
         {1, 1},
         false},
        {"NUL is skipped",
         Window({1, 4}),
         {1, 4},
         std::string("A\0B", 3),
         DoubleByte::kNone,
         "1F 02 1F 24 01 01 1F 02 41 42",
         "AB~~",
         {0, 2},
         false},
        {"text at the end of the window scrolls it first",
         Window({2, 4}, {}, {1, 4}, "ABCDEFGH"),
         {2, 4},
         "X",
         DoubleByte::kNone,
         "1F 02 1F 24 01 02 0A 1F 24 01 02 1F 02 58",
         "EFGHX~~~",
         {1, 1},
         true},
        {"a CR at the end of the window stays on the row",
         Window({2, 4}, {}, {1, 4}, "ABCDEFGH"),
         {2, 4},
         "\rX",
         DoubleByte::kNone,
         "1F 02 1F 24 01 02 1F 02 58",
         "ABCDXFGH",
         {1, 1},
         false},
        {"a pending wrap inside the window is placed at the next row",
         Window({2, 4}, {}, {0, 4}, "ABCD"),
         {2, 4},
         "X",
         DoubleByte::kNone,
         "1F 02 1F 24 01 02 1F 02 58",
         "ABCDX~~~",
         {1, 1},
         false},
        {"a viewport smaller than the device opens the hardware window",
         Window({1, 10}, {0, 10, 1, 10}),
         {2, 20},
         "HI",
         DoubleByte::kNone,
         "1B 57 01 01 0B 01 14 01 1F 02 1F 24 0B 01 1F 02 48 49 1B 57 01 00",
         "HI~~~~~~~~",
         {0, 2},
         false},
        {"a double-byte character never splits",
         Window({2, 4}),
         {2, 4},
         "ABC" + sjis,
         DoubleByte::k932,
         "1F 02 1F 24 01 01 1F 02 41 42 43 20 82 A0",
         "ABC \x82\xA0~~",
         {1, 2},
         false},
        {"a double-byte character in the window's last cells",
         Window({1, 4}, {}, {0, 2}),
         {1, 4},
         sjis,
         DoubleByte::k932,
         "1F 02 1F 24 03 01 1F 02 1F 01 82 A0",
         "~~\x82\xA0",
         {0, 4},
         false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each case works on a copy, because WriteText changes the window and the table is const.
        TextContent w = r.w;
        // The body is built while the model changes, so the cells, cursor and overflow are checked
        // against the same call.
        EXPECT_EQ(sim::ToHex(WriteText(w, r.text, r.rule, r.device)), r.bytes);
        EXPECT_EQ(Cells(w), r.cells);
        EXPECT_EQ(w.cursor, r.after);
        EXPECT_EQ(w.overflow, r.overflow);
    }
}

TEST(DisplayScreen, Repaints) {
    // A window twice as wide as its viewport, shown from column 2.
    TextContent w = Window({2, 8}, {0, 0, 2, 4}, {}, "ABCDEFGHIJKLMNOP");
    w.columnOffset = 2;
    EXPECT_EQ(sim::ToHex(Repaint(w, DoubleByte::kNone, {2, 4})),
              "1B 57 01 01 01 01 04 02 1F 24 01 01 1F 01 43 44 45 46 4B 4C 4D 4E 1B 57 01 00");
    // The whole device: no hardware window.
    TextContent device = Window({2, 4}, {}, {}, "AB~~CD~~");
    // A viewport covering the whole device opens no hardware window, and empty cells go out as 7F.
    EXPECT_EQ(sim::ToHex(Repaint(device, DoubleByte::kNone, {2, 4})),
              "1F 24 01 01 1F 01 41 42 7F 7F 43 44 7F 7F");
    // A view on rows 1..2 of a window at viewport row 1, column 3.
    TextContent tall = Window({3, 2}, {1, 3, 2, 2}, {}, "ABCDEF");
    tall.rowOffset = 1;
    EXPECT_EQ(sim::ToHex(Repaint(tall, DoubleByte::kNone, {4, 20})),
              "1B 57 01 01 04 02 05 03 1F 24 04 02 1F 01 43 44 45 46 1B 57 01 00");
    // Double-byte halves cut by the view's edges go out as empty cells.
    TextContent cut = Window({1, 8}, {0, 0, 1, 4}, {},
                             "A\x82\xA0"
                             "BC\x82\xA0"
                             "D");
    cut.columnOffset = 2;
    // The view covers columns 2..5: column 2 is the second half of the pair at column 1 and column
    // 5 is a lead byte at the right edge, so both go out as 7F around B and C.
    EXPECT_EQ(sim::ToHex(Repaint(cut, DoubleByte::k932, {1, 4})),
              "1B 57 01 01 01 01 04 01 1F 24 01 01 1F 01 7F 42 43 7F 1B 57 01 00");
}

TEST(DisplayScreen, Scrolls) {
    const struct {
        const char* name;
        TextContent w;
        int direction, units;
        const char* cells;
        int rowOffset, columnOffset;
    } rows[] = {
        {"up moves the content", Window({2, 3}, {}, {}, "ABCDEF"), 1, 1, "DEF~~~", 0, 0},
        {"up by more than the view clears it", Window({2, 3}, {}, {}, "ABCDEF"), 1, 5, "~~~~~~", 0,
         0},
        {"down", Window({2, 3}, {}, {}, "ABCDEF"), 2, 1, "~~~ABC", 0, 0},
        {"left", Window({1, 4}, {}, {}, "ABCD"), 3, 1, "BCD~", 0, 0},
        {"right", Window({1, 4}, {}, {}, "ABCD"), 4, 2, "~~AB", 0, 0},
        {"zero units", Window({1, 4}, {}, {}, "ABCD"), 3, 0, "ABCD", 0, 0},
        {"a taller window moves its view", Window({4, 2}, {0, 0, 2, 2}, {}, "ABCDEFGH"), 1, 5,
         "ABCDEFGH", 2, 0},
        {"a wider window moves its view", Window({1, 6}, {0, 0, 1, 2}, {}, "ABCDEF"), 3, 3,
         "ABCDEF", 0, 3},
        {"the view stops at the top", Window({4, 2}, {0, 0, 2, 2}, {}, "ABCDEFGH"), 2, 3,
         "ABCDEFGH", 0, 0},
    };
    // Each case scrolls a copy and checks both the moved cells and the offsets, because only one
    // of them should change.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TextContent w = r.w;
        Scroll(w, r.direction, r.units, DoubleByte::kNone);
        EXPECT_EQ(Cells(w), r.cells);
        EXPECT_EQ(w.rowOffset, r.rowOffset);
        EXPECT_EQ(w.columnOffset, r.columnOffset);
    }
    // Double-byte characters cut by a content scroll: a space at the left, an empty cell
    // at the right edge.
    TextContent left = Window({1, 5}, {}, {},
                              "A\x82\xA0"
                              "BC");
    // Moving left by 2 would leave a second half in cell 0, so that cell becomes a space and the
    // vacated cells on the right are empty.
    Scroll(left, 3, 2, DoubleByte::k932);
    EXPECT_EQ(Cells(left), " BC~~");
    TextContent right = Window({1, 5}, {}, {},
                               "AB\x82\xA0"
                               "C");
    // Moving right by 2 pushes the pair's second half out of the window, so its lead byte left in
    // the last cell becomes empty.
    Scroll(right, 4, 2, DoubleByte::k932);
    EXPECT_EQ(Cells(right), "~~AB~");
}

// Each case expects the code of the first failing argument in the order view row, view column,
// height, width, window rows, window columns; the last case shows that the size checks set no
// upper bound, which is left to MakeContent.
TEST(DisplayScreen, WindowArguments) {
    const Size device{2, 20};
    const struct {
        Viewport view;
        Size window;
        long rcx;
    } rows[] = {
        {{0, 0, 1, 10}, {1, 10}, 0},       {{-1, 0, 1, 10}, {1, 10}, 300001},
        {{2, 0, 1, 10}, {1, 10}, 300001},  {{0, 20, 1, 1}, {1, 1}, 300002},
        {{1, 0, 2, 10}, {2, 10}, 300003},  {{0, 0, 0, 10}, {1, 10}, 300003},
        {{0, 15, 1, 10}, {1, 10}, 300004}, {{0, 0, 1, 10}, {2, 20}, 300005},
        {{0, 0, 2, 10}, {1, 10}, 300005},  {{0, 0, 1, 10}, {1, 9}, 300006},
        {{0, 0, 1, 10}, {1, 1000000}, 0},  // accepted here; too large for a buffer
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CheckWindowArguments(device, r.view, r.window), r.rcx)
            << r.view.row << "," << r.view.column << "," << r.view.height << "," << r.view.width;
    }
    TextContent w;
    // 1,000,000 cells exceed kMaxWindowCells, 0x10000 × 0x10000 is refused without its product
    // overflowing, and 16 × 4096 = 65536 sits exactly at the limit and is accepted.
    EXPECT_FALSE(MakeContent({1, 1000000}, {0, 0, 1, 10}, &w));
    EXPECT_FALSE(MakeContent({0x10000, 0x10000}, {0, 0, 1, 10}, &w));
    EXPECT_TRUE(MakeContent({16, 4096}, {0, 0, 1, 10}, &w));
}

// The cells a marquee step shows ('~' empty), taken from the repaint's end.
std::string Shown(const std::string& body, int cells) {
    std::string s;
    for (char c : body.substr(body.size() - 4 - cells, cells))
        s.push_back(static_cast<uint8_t>(c) == kEmptyCell ? '~' : c);
    return s;
}

// A 6-column text in a 3-column view: WALK enters from the far edge and PLACE from the near one;
// step 6 shows the last three characters and ends the cycle, and step 7 starts the next cycle with
// one column shown.
TEST(DisplayScreen, MarqueeCycles) {
    const struct {
        const char* name;
        MarqueeDirection direction;
        bool place;
        std::vector<std::string> shown;  // successive steps
        size_t cycleEnd;                 // the step that ends the cycle
    } rows[] = {
        {"left, walk",
         MarqueeDirection::kLeft,
         false,
         {"~~~", "~~A", "~AB", "ABC", "BCD", "CDE", "DEF", "~~A"},
         6},
        {"right, walk",
         MarqueeDirection::kRight,
         false,
         {"~~~", "F~~", "EF~", "DEF", "CDE", "BCD", "ABC", "F~~"},
         6},
        {"left, place",
         MarqueeDirection::kLeft,
         true,
         {"~~~", "A~~", "AB~", "ABC", "BCD", "CDE", "DEF", "A~~"},
         6},
        {"right, place",
         MarqueeDirection::kRight,
         true,
         {"~~~", "~~F", "~EF", "DEF", "CDE", "BCD", "ABC", "~~F"},
         6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TextContent w = Window({1, 6}, {0, 0, 1, 3}, {}, "ABCDEF");
        // The offset must be set before the first step, since MarqueeStep only moves it from where
        // it stands.
        w.columnOffset = MarqueeStartOffset(w, r.direction);
        MarqueeState m;
        for (size_t i = 0; i < r.shown.size(); ++i) {
            const MarqueeStepResult s = MarqueeStep(w, m, r.direction, r.place, {1, 3});
            EXPECT_EQ(Shown(s.body, 3), r.shown[i]) << "step " << i;
            EXPECT_EQ(s.cycleEnded, i == r.cycleEnd) << "step " << i;
        }
    }
    // A format change starts over from an empty view.
    TextContent w = Window({1, 6}, {0, 0, 1, 3}, {}, "ABCDEF");
    // A pending restart wins over the step count and offset: the step shows an empty view and
    // resets the step and the offset to 0.
    MarqueeState m{.step = 5, .restart = true};
    w.columnOffset = 2;
    EXPECT_EQ(Shown(MarqueeStep(w, m, MarqueeDirection::kLeft, false, {1, 3}).body, 3), "~~~");
    EXPECT_EQ(w.columnOffset, 0);
    EXPECT_EQ(m.step, 0);
}

}  // namespace
}  // namespace disp
