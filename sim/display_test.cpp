// The customer display: what its command bytes do to the screen and its settings (tables
// of byte strings and the screens they leave), the graphic layer's dots, bytes in pieces,
// the display behind the USB device's display pipe, and its picture.
#include "sim/display.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "ports/usb/sim_pipe.h"
#include "sim/hex.h"
#include "sim/png.h"
#include "sim/usb_front.h"
#include "tests/support/programs.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using Mode = DisplayState::Mode;

// Hex byte pairs with 'quoted text' between them: "1B 3D 02 'Hi' 0A".
std::string Seq(std::string_view spec) {
    std::string out, hex;
    // flush turns the hex gathered since the last quote into bytes and appends them. A parse
    // failure fails the test and names the whole spec. It runs before each quoted text and once at
    // the end, so hex and text keep their order in the output.
    const auto flush = [&] {
        std::string bytes, error;
        EXPECT_TRUE(ParseHex(hex, &bytes, &error)) << error << " in " << spec;
        out += bytes;
        hex.clear();
    };
    // A quote starts text that is copied as it is, up to the next quote, so quoted text cannot
    // itself hold a quote. Everything outside quotes is handed to ParseHex, spaces included.
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] != '\'') {
            hex += spec[i];
            continue;
        }
        flush();
        const size_t end = spec.find('\'', i + 1);
        out += spec.substr(i + 1, end - i - 1);
        i = end;
    }
    flush();
    return out;
}

// Whether every word of `words` is a word of `line`.
bool HasWords(const std::string& line, const std::vector<std::string>& words) {
    // Padding the line with a space at each end lets a word at the start or the end match " w "
    // too. It also keeps "refused=1" from matching inside "refused=10". For example, "
    // brightness=2 refused=0 " contains " refused=0 ".
    const std::string spaced = " " + line + " ";
    for (const std::string& w : words) {
        if (spaced.find(" " + w + " ") == std::string::npos) return false;
    }
    return true;
}

// One screen case. In `screen` the cursor is given as row,column counted from 0. 1F 24 takes
// column then row counted from 1, so "1F 24 03 02 'X'" writes X at row 1, column 2 and leaves
// cursor=1,3.
struct ScreenCase {
    const char* name;
    int rows, columns;
    const char* bytes;   // Seq notation
    const char* screen;  // the rows framed, then the cursor, as the display line shows them
    Mode mode;
};

TEST(Display, BytesLeaveTheScreenTheyShould) {
    const ScreenCase cases[] = {
        {"init clears, homes and sets overwrite mode", 2, 6,
         "1B 3D 02 'Hello' 1F 02 1F 24 03 02 'x' 1B 40", "[      ] [      ] cursor=0,0",
         Mode::kOverwrite},
        {"cursor moves are 1-based: column, then row", 2, 4, "1B 3D 02 1F 24 03 02 'X'",
         "[    ] [  X ] cursor=1,3", Mode::kOverwrite},
        {"overwrite mode: the last cell is written over, nothing scrolls", 2, 4,
         "1B 3D 02 1F 01 'ABCDEFGHI'", "[ABCD] [EFGI] cursor=1,3", Mode::kOverwrite},
        {"scroll mode: writing the last cell scrolls", 2, 4, "1B 3D 02 1F 02 'ABCDEFGHI'",
         "[EFGH] [I   ] cursor=1,1", Mode::kScroll},
        {"LF on the bottom row scrolls in scroll mode and keeps the column", 2, 4,
         "1B 3D 02 1F 02 1F 24 01 02 'AB' 0A 'C'", "[AB  ] [  C ] cursor=1,3", Mode::kScroll},
        {"LF on the bottom row does nothing in overwrite mode", 2, 4,
         "1B 3D 02 1F 01 1F 24 01 02 'AB' 0A 'C'", "[    ] [ABC ] cursor=1,3", Mode::kOverwrite},
        {"CR goes to the row's start; BS steps back over a row's end", 2, 4,
         "1B 3D 02 'ABCDEF' 0D 'x' 08 08 'y'", "[ABCy] [xF  ] cursor=1,0", Mode::kOverwrite},
        {"BS at the first cell stays", 2, 4, "1B 3D 02 08 'Z'", "[Z   ] [    ] cursor=0,1",
         Mode::kOverwrite},
        {"writing, wrapping and scrolling stay inside the hardware window", 4, 8,
         "1B 3D 02 'abcdefghijklmnopqrstuvwxyz012345' 1B 57 01 01 03 02 05 03 1F 02 'ABCDEFG' "
         "1B 57 01 00",
         "[abcdefgh] [ijDEFnop] [qrG  vwx] [yz012345] cursor=2,3", Mode::kScroll},
        {"CR and BS stay inside the hardware window", 3, 6,
         "1B 3D 02 1B 57 01 01 02 02 04 03 'abcd' 0D 'X' 08 08 'Y'",
         "[      ] [ abY  ] [ X    ] cursor=2,1", Mode::kOverwrite},
        {"a viewport repaint: 7F cells show blank, the rest of the screen stays", 2, 20,
         "1B 3D 02 '<<<<<' 1B 3D 02 1B 57 01 01 06 01 0F 02 1F 24 06 01 1F 01 "
         "'Total' 7F 7F 7F 7F 7F 7F 7F 7F '12.50' 7F 7F 1B 3D 02 1B 57 01 00",
         "[<<<<<Total          ] [        12.50       ] cursor=1,14", Mode::kOverwrite},
        {"a run ending in the last cell, then CR: the row is kept", 2, 4,
         "1B 3D 02 1F 02 1F 24 01 01 1F 02 'ABCDEFG' 1F 01 'H' 08 0D 1F 02",
         "[ABCD] [EFGH] cursor=1,0", Mode::kScroll},
        {"text after the end of the screen: LF at the bottom-left scrolls first", 2, 4,
         "1B 3D 02 1F 02 1F 24 01 01 1F 02 'ABCDEFG' 1F 01 'H' "
         "1B 3D 02 1F 02 1F 24 01 02 0A 1F 24 01 02 1F 02 'I'",
         "[EFGH] [I   ] cursor=1,1", Mode::kScroll},
        {"0C blanks the screen and homes the cursor", 2, 4, "1B 3D 02 'ABCDEF' 0C 'x'",
         "[x   ] [    ] cursor=0,1", Mode::kOverwrite},
        {"unknown bytes and NULs are skipped", 1, 6, "00 1B 3D 02 00 'AB' 07 1B 21 1F 77 'C' 00",
         "[ABC   ] cursor=0,3", Mode::kOverwrite},
        {"while another device is selected nothing is the display's", 1, 4,
         "1B 3D 01 'XYZ' 1B 40 1F 24 01 02 1B 3D 02 'A'", "[A   ] cursor=0,1", Mode::kOverwrite},
        {"a cursor move off the screen or out of the window is refused", 1, 8,
         "1B 3D 02 'AB' 1F 24 15 01 1F 24 01 02 1B 57 01 01 05 01 08 01 1F 24 04 01 'C'",
         "[AB  C   ] cursor=0,5", Mode::kOverwrite},
        {"a window off the screen is refused", 2, 4, "1B 3D 02 1B 57 01 01 02 01 05 01 'ABCDE'",
         "[ABCD] [E   ] cursor=1,1", Mode::kOverwrite},
    };
    // Each case gets a new Display of its own size, so no mode, window or cursor carries over from
    // the case before. SCOPED_TRACE names the failing case.
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Display d(c.rows, c.columns);
        d.Receive(Seq(c.bytes));
        EXPECT_EQ(d.Control("display"), c.screen);
        EXPECT_EQ(d.State().mode, c.mode);
    }
}

TEST(Display, CellsKeepTheBytesAsWritten) {
    // 0D returns to column 0 and 0A on the only row does nothing in overwrite mode, which is why
    // the cursor ends at 0,0.
    Display d(1, 6);
    d.Receive(Seq("1B 3D 02 'A' 7F 1F 'x' 'B' 0D 0A"));  // 1F 'x' is an unknown command
    // The string is built in two parts because a C++ hex escape takes every hex digit after it, so
    // "A\x7FB" would read \x7FB as one escape. Cells keeps the raw 7F, while Text below shows it
    // as a blank.
    EXPECT_EQ(d.Cells(), std::vector<std::string>{std::string("A\x7F") + "B   "});
    EXPECT_EQ(d.Text(), std::vector<std::string>{"A B   "});
    EXPECT_EQ(d.State().unknown, 2u);
    EXPECT_EQ(d.Control("display"), "[A B   ] cursor=0,0");
}

struct SettingCase {
    const char* bytes;               // after 1B 3D 02
    std::vector<std::string> words;  // of the display state line
};

TEST(Display, SettingsAreKeptAndBadParametersRefused) {
    const SettingCase cases[] = {
        {"1F 58 02 00", {"brightness=2", "refused=0", "unknown=0"}},
        {"1F 45 FF 00", {"blink=blanked"}},
        {"1F 45 10 00", {"blink=10"}},
        {"1F 45 FF 00 1F 58 04 00 1F 45 00 00", {"blink=off", "brightness=4"}},
        {"1F 23 01 03 1F 45 00 1F 23 01 14", {"descriptors=3,20", "blink=off"}},
        {"1F 23 01 03 1F 23 01 05 1F 23 00 03", {"descriptors=5"}},
        {"1F 23 01 03 1F 23 01 05 1F 23 00 00", {"descriptors=none"}},
        {"1B 74 01 1B 52 08", {"table=01", "set=08"}},
        {"1F 28 47 02 00 60 01 00", {"double-byte=on"}},
        {"1F 28 47 02 00 60 01 00 1F 28 47 02 00 60 00 00", {"double-byte=off"}},
        {"1F 43 00 00", {"cursor-shown=off"}},
        {"1F 02 1B 57 01 01 01 01 02 01", {"mode=scroll", "window=1,1-2,1"}},
        // Init resets the modes and settings, not the double-byte mode.
        {"1F 58 01 1F 45 10 1F 23 01 02 1B 74 10 1F 43 00 1F 28 47 02 00 60 01 00 1F 02 "
         "1B 57 01 01 01 01 02 01 1B 40",
         {"brightness=4", "blink=off", "descriptors=none", "table=00", "cursor-shown=on",
          "double-byte=on", "mode=overwrite", "window=none"}},
        // Refused: the setting stays.
        {"1F 58 05", {"brightness=4", "refused=1"}},
        {"1F 23 01 15 1F 23 02 01 1F 23 01 00", {"descriptors=none", "refused=3"}},
        {"1F 43 02", {"cursor-shown=on", "refused=1"}},
        {"1B 57 02 01 01 01 02 01 1B 57 01 07", {"window=none", "refused=2"}},
        {"1F 28 47 02 00 61 01", {"double-byte=off", "unknown=7"}},
        {"1F 28 47 02 00 60 02", {"double-byte=off", "refused=1"}},
    };
    // Every case starts from a default Display with 1B 3D 02 in front. HasWords checks only the
    // listed words, so the rest of the state line may hold anything.
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        Display d;
        d.Receive(Seq(std::string("1B 3D 02 ") + c.bytes));
        const std::string line = d.Control("display state");
        EXPECT_TRUE(HasWords(line, c.words)) << line;
    }
}

TEST(Display, TheCharacterModeSetsTheGeometry) {
    const struct {
        const char* mode;
        int rows, columns;
    } cases[] = {{"61", 4, 32}, {"62", 8, 42}, {"63", 3, 32}, {"64", 2, 32}, {"65", 2, 20}};
    // The parser counts 1F 28 44 04 00 as 5 + 4 = 9 bytes, covering 03, the mode, 01 and 02. The
    // trailing 00 is a NUL between commands and does nothing. Each mode must replace "old" with a
    // blank screen of its own size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Display d(4, 40);
        d.Receive(Seq(std::string("1B 3D 02 'old' 1F 28 44 04 00 03 ") + c.mode + " 01 02 00"));
        const DisplayState s = d.State();
        EXPECT_EQ(s.rows, c.rows);
        EXPECT_EQ(s.columns, c.columns);
        EXPECT_EQ(s.Text(), std::vector<std::string>(c.rows, std::string(c.columns, ' ')));
        // The mode is written in hex in the table, so base 16 turns "61" into 0x61 to compare with
        // the stored mode.
        EXPECT_EQ(s.characterMode, std::stoi(c.mode, nullptr, 16));
        EXPECT_EQ(s.refused, 0u);
    }
    Display d(2, 20);
    // Both commands are refused: 66 is not a listed mode, and 61 comes with 02 where the accepted
    // form has 01. The 20 columns stay as they were.
    d.Receive(Seq("1B 3D 02 1F 28 44 04 00 03 66 01 02 1F 28 44 04 00 03 61 02 02"));
    EXPECT_EQ(d.State().columns, 20);
    EXPECT_EQ(d.State().refused, 2u);
}

TEST(Display, SetGeometryClearsAndChecksItsRange) {
    Display d;
    d.Receive(Seq("1B 3D 02 'AB' 1B 57 01 01 01 01 02 01"));
    // SetGeometry blanks the text ("AB" is gone) and drops the hardware window defined before it.
    EXPECT_TRUE(d.SetGeometry(3, 5));
    DisplayState s = d.State();
    EXPECT_EQ(s.Text(), std::vector<std::string>(3, "     "));
    EXPECT_FALSE(s.window);
    // Zero rows and 256 columns both fall outside the accepted range, and a refused size leaves
    // the current one in place.
    EXPECT_FALSE(d.SetGeometry(0, 5));
    EXPECT_FALSE(d.SetGeometry(3, 256));
    EXPECT_EQ(d.Control("display size 4 40"), "ok");
    EXPECT_EQ(d.State().columns, 40);
    // rfind(prefix, 0) == 0 checks that the answer starts with the prefix. The refused size leaves
    // rows at the 4 set by the control line above.
    EXPECT_EQ(d.Control("display size 0 40").rfind("error: usage:", 0), 0u);
    EXPECT_EQ(d.State().rows, 4);
}

// Two bitmaps: 3 x 10 dots (two bytes a column) and 2 x 8.
constexpr const char* kDownload =
    "1B 3D 02 1F 28 46 12 00 02 02 "
    "03 00 0A 00 80 00 FF C0 00 40 "
    "02 00 08 00 AA 55";
// A graphic window of 16 x 16 dots at (8, 0).
constexpr const char* kGraphicWindow =
    "1B 3D 02 1F 28 44 0D 00 01 01 41 01 02 08 00 00 00 10 00 10 00 00";

// The graphic layer, the position, then the place command (numbers below 256).
std::string PlaceAt(int number, int x, int y, int width, int height) {
    // u8 writes one byte as a hex pair followed by a space. u16 adds a high byte of 00, which is
    // why every number must be below 256. The place command's count 0C = 12 covers 03, the number,
    // six fixed bytes, and two 2-byte sizes.
    const auto u8 = [](int v) { return ToHex(std::string(1, static_cast<char>(v))) + " "; };
    const auto u16 = [&](int v) { return u8(v) + "00 "; };
    return "1B 3D 02 1F 28 44 03 00 04 01 31 1F 28 44 04 00 06 30 " + u16(x) +
           "1F 28 44 04 00 06 31 " + u16(y) + "1F 28 46 0C 00 03 " + u8(number) +
           "01 01 00 00 00 00 " + u16(width) + u16(height);
}

TEST(Display, PlacedBitmapsDrawTheirDotsIntoTheGraphicWindow) {
    Display d;
    // kDownload's count 0x12 = 18 is 2 header bytes, then 4 size bytes plus 6 data bytes for the 3
    // x 10 bitmap, then 4 plus 2 for the 2 x 8 bitmap.
    d.Receive(Seq(std::string(kDownload) + " " + kGraphicWindow));
    // This is the same layer command PlaceAt sends, but with 00 where PlaceAt has 01. T therefore
    // goes to the text, which the later graphic clear must leave alone.
    d.Receive(Seq("1B 3D 02 1F 28 44 03 00 04 00 31 'T'"));
    d.Receive(Seq(PlaceAt(1, 4, 2, 3, 10)));
    d.Receive(Seq(PlaceAt(2, 15, 0, 1, 8)));  // clipped to the window's right edge
    DisplayState s = d.State();
    ASSERT_EQ(s.bitmaps.size(), 2u);
    EXPECT_EQ(s.bitmaps[0].width, 3);
    EXPECT_EQ(s.bitmaps[0].height, 10);
    ASSERT_TRUE(s.graphicWindow);
    EXPECT_EQ(*s.graphicWindow, (DisplayState::DotRect{8, 0, 16, 16}));
    EXPECT_EQ(s.placements,
              (std::vector<DisplayState::Placement>{{1, 4, 2, 3, 10}, {2, 15, 0, 1, 8}}));
    // Bitmap 1 is placed at (4, 2) and has two bytes a column. 80 00 lights only the top dot, FF
    // C0 lights 8 + 2 = 10 dots, and 00 40 lights only the tenth, so column 2's lit dot is at y =
    // 2 + 9 = 11. Bitmap 2 has one byte a column, and AA lights y = 0 and 2 but not 1.
    const struct {
        int x, y;
        bool lit;
    } dots[] = {
        {4, 2, true},   {4, 3, false},                   // column 0: the top dot only
        {5, 2, true},   {5, 11, true},  {5, 12, false},  // column 1: all ten
        {6, 10, false}, {6, 11, true},                   // column 2: the tenth
        {3, 2, false},  {7, 2, false},                   // beside it
        {15, 0, true},  {15, 1, false}, {15, 2, true},   // AA, first column only
    };
    for (const auto& dot : dots) {
        EXPECT_EQ(s.Dot(dot.x, dot.y), dot.lit) << dot.x << "," << dot.y;
    }
    EXPECT_EQ(s.refused, 0u);

    // A bitmap that is not there, or wider than it is, is refused and draws nothing.
    d.Receive(Seq(PlaceAt(3, 0, 0, 1, 1) + " " + PlaceAt(2, 0, 0, 3, 8)));
    // Bitmap 3 was never downloaded, and bitmap 2 is only 2 dots wide, so placing it 3 wide is
    // refused. The refused count rises by two and no dot appears at (0, 0).
    EXPECT_EQ(d.State().refused, 2u);
    EXPECT_FALSE(d.State().Dot(0, 0));

    // Clearing the graphic window leaves the text alone.
    d.Receive(Seq("1B 3D 02 1F 28 44 03 00 04 01 31 0C"));
    // 04 01 31 selects the graphic layer, and the 0C that follows clears only that layer. The
    // placements and their dots go, while the T on the text layer stays.
    s = d.State();
    EXPECT_TRUE(s.placements.empty());
    EXPECT_FALSE(s.Dot(4, 2));
    EXPECT_EQ(s.Text()[0].substr(0, 2), "T ");

    // A download that does not add up leaves the bitmaps as they were.
    d.Receive(Seq("1B 3D 02 1F 28 46 08 00 02 01 03 00 0A 00 80 00"));
    // The header promises a 3 x 10 bitmap, which needs 6 data bytes, but the count of 8 leaves
    // room for only 2. The whole download is refused and both earlier bitmaps stay.
    EXPECT_EQ(d.State().bitmaps.size(), 2u);
    EXPECT_EQ(d.State().refused, 3u);

    d.Receive(Seq("1B 3D 02 1F 28 44 02 00 02 01"));
    // This 1F 28 44 command with 02 01 removes the graphic window, so the next placement has
    // nowhere to go and is refused.
    EXPECT_FALSE(d.State().graphicWindow);
    d.Receive(Seq(PlaceAt(1, 0, 0, 1, 1)));
    EXPECT_EQ(d.State().refused, 4u);  // no graphic window to place it in
}

// The display's whole state as text, for comparisons.
std::string Summary(Display& d) {
    const DisplayState s = d.State();
    std::string dots;
    // The dots are listed as # and . so that a comparison of summaries also covers the graphic
    // layer, not only the text and the settings.
    for (uint8_t v : s.dots) dots += v ? '#' : '.';
    return d.Control("display") + "\n" + d.Control("display state") + "\n" + dots;
}

TEST(Display, CommandsCutAnywhereGiveTheSameDisplay) {
    const std::string bytes =
        Seq(std::string(kDownload) + " " + kGraphicWindow + " " + PlaceAt(1, 4, 2, 3, 10) +
            " 1B 3D 02 1F 28 44 03 00 04 00 31 1F 58 03 00 1F 23 01 02 1F 45 10 00 1B 74 02 "
            "1B 52 00 1B 3D 01 'printer' 1B 3D 02 1B 57 01 01 02 01 05 02 1F 24 02 01 1F 02 "
            "'abcdefghij' 0D 08 'k' 0A 1B 57 01 00 1F 24 14 02 1F 01 'Z' 07 1F 28 47 02 00 "
            "60 01 00");
    Display whole;
    whole.Receive(bytes);
    const std::string expected = Summary(whole);
    // The single unknown is the 07: SingleByte treats any byte below 20 that it does not list as
    // unknown. Refused=0 makes sure the cut runs compare commands that were accepted, not a series
    // of refusals.
    EXPECT_EQ(whole.State().unknown, 1u);
    EXPECT_EQ(whole.State().refused, 0u);
    // A piece of 1 ends mid-command at nearly every byte, and pieces of 2 and 7 cut at other
    // offsets. string_view::substr shortens the final piece when fewer bytes remain.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}}) {
        SCOPED_TRACE(piece);
        Display cut;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            cut.Receive(std::string_view(bytes).substr(at, piece));
        }
        EXPECT_EQ(Summary(cut), expected);
    }
}

TEST(Display, TheListenerHearsReceivesThatChangedSomething) {
    Display d;
    int calls = 0;
    d.SetListener([&] {
        ++calls;
        EXPECT_EQ(d.Text()[0].substr(0, 2), "Hi");  // the lock is not held
    });
    d.Receive(Seq("1B 3D 02 'Hi'"));
    EXPECT_EQ(calls, 1);
    // A lone 1B stays pending in the parser, so nothing changes and the listener is not called.
    d.Receive(Seq("1B"));  // not complete yet
    // 3D 01 completes a select command that deselects the display. That counts as a change and
    // gives the second call.
    d.Receive(Seq("3D 01"));
    EXPECT_EQ(calls, 2);
    // While the display is deselected these bytes come back as ignored, so nothing changes and the
    // count stays at 2.
    d.Receive(Seq("'not for the display'"));
    EXPECT_EQ(calls, 2);
}

struct TempDir {
    TempDir() {
        static int count = 0;
        // The process id and a static count make each directory name unique within a run and
        // across processes running side by side.
        path = fs::temp_directory_path() /
               ("simdisp-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

TEST(Display, TheUsbDevicesDisplayPipeDrivesTheDisplay) {
    TempDir dir;
    const std::string path = (dir.path / "dev").string();
    UsbFront front(std::make_shared<Printer>());
    std::string error;
    ASSERT_TRUE(front.Start(path, &error)) << error;
    auto pipe = usb::OpenSimPipe(path, usb::kDisplayPipe, nullptr);
    ASSERT_TRUE(pipe);
    const std::string bytes = Seq("1B 3D 02 1B 40 1F 01 1F 43 00 00 1B 3D 02 1F 24 01 02 'Hi'");
    ASSERT_EQ(pipe->Write(bytes.data(), bytes.size()), usb::IoError::kNone);
    // The display has the bytes once the write is answered; the pipe's record stays.
    EXPECT_EQ(front.Display().Text()[1].substr(0, 3), "Hi ");
    EXPECT_EQ(front.Written(usb::kDisplayPipe), bytes);
    // 1F 24 01 02 moves to column 1 of row 2, which is (1, 0) counted from 0. Writing "Hi" then
    // leaves the cursor at 1,2 on the default 2 x 20 screen.
    EXPECT_EQ(front.Control("display"), "[                    ] [Hi                  ] cursor=1,2");
    // "DISPLAY" in upper case checks that the front matches the control word without regard to
    // case.
    EXPECT_TRUE(HasWords(front.Control("DISPLAY state"), {"cursor-shown=off", "refused=0"}));
    EXPECT_EQ(front.Control("display size 4 40"), "ok");
    EXPECT_EQ(front.Display().State().rows, 4);
    EXPECT_NE(front.Control("help").find("display png PATH"), std::string::npos);
    front.Stop();
}

TEST(Display, PossimShowsTheScreenAsItChanges) {
    testenv::Programs programs("possim-display");
    const std::string path = (programs.dir / "dev").string();
    const fs::path out = programs.dir / "possim.out";
    programs.possim = programs.Spawn("possim", {"--usb", path, "--show-display"}, out,
                                     programs.dir / "possim.err");
    // The pipe is opened only once possim has written its first line, which shows that the device
    // is up.
    ASSERT_TRUE(testenv::Programs::WaitUntil([&] {
        return testenv::ReadFile(out).find('\n') != std::string::npos;
    })) << testenv::ReadFile(programs.dir / "possim.err");
    auto pipe = usb::OpenSimPipe(path, usb::kDisplayPipe, nullptr);
    ASSERT_TRUE(pipe);
    for (const char* bytes : {"1B 3D 02 'Hi'", "1B 3D 02 1F 58 02 00", "1B 3D 02 0D 0A 'you'"}) {
        const std::string b = Seq(bytes);
        ASSERT_EQ(pipe->Write(b.data(), b.size()), usb::IoError::kNone);
    }
    const std::string last =
        "= display cursor=1,3\n= [Hi                  ]\n= [you                 ]\n";
    EXPECT_TRUE(testenv::Programs::WaitUntil([&] {
        return testenv::ReadFile(out).find(last) != std::string::npos;
    })) << testenv::ReadFile(out);
    // One screen per write that changed it (the brightness did not change the screen).
    const std::string shown = testenv::ReadFile(out);
    // After the first line there must be exactly two screens: one after 'Hi', then one after CR,
    // LF and 'you'. The brightness write in between adds none.
    EXPECT_EQ(shown.substr(shown.find('\n') + 1),
              "= display cursor=0,2\n= [Hi                  ]\n= [                    ]\n" + last);
    // SIGTERM must end possim cleanly with status 0.
    ASSERT_EQ(::kill(programs.possim, SIGTERM), 0);
    EXPECT_EQ(programs.Exited(programs.possim), 0);

    // Without the USB device there is no display to show.
    EXPECT_EQ(programs.Run("possim", {"--show-display"}).status, 2);
}

// The pixel at (x, y) as 0xRRGGBB.
uint32_t Pixel(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    // Pixels are stored row by row with 3 bytes each, so (x, y) starts at (y * width + x) * 3.
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return (rgb[at] << 16) | (rgb[at + 1] << 8) | rgb[at + 2];
}

TEST(Display, ThePictureIsAReadablePng) {
    TempDir dir;
    // The space in the file name checks that the png path is taken whole.
    const std::string file = (dir.path / "face one.png").string();
    Display d(2, 4);
    d.Receive(Seq("1B 3D 02 1F 43 00 'A'"));
    ASSERT_EQ(d.Control("display png " + file), "ok");

    png_image image;
    // The libpng simplified API needs a zeroed png_image with its version set before reading.
    // Setting PNG_FORMAT_RGB makes PNG_IMAGE_SIZE count 3 bytes a pixel.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    // 4 x 2 cells of 6 x 8 dots, 4 dots of margin around, 3 pixels a dot.
    const int scale = Display::kPngScale, width = (4 * 6 + 8) * scale;
    EXPECT_EQ(image.width, static_cast<png_uint_32>(width));
    EXPECT_EQ(image.height, static_cast<png_uint_32>((2 * 8 + 8) * scale));
    // A dot at (x, y) is offset by the 4-dot margin and scaled, which gives the top-left pixel of
    // its block.
    const auto dot = [&](int x, int y) {
        return Pixel(rgb, width, (4 + x) * scale, (4 + y) * scale);
    };
    EXPECT_EQ(Pixel(rgb, width, 0, 0), 0x101418u);  // the margin
    EXPECT_EQ(dot(0, 0), 0x1E2A2Cu);                // 'A': its first column starts one dot down
    EXPECT_EQ(dot(0, 1), 0x40F0D0u);
    EXPECT_EQ(dot(2, 0), 0x40F0D0u);  // the apex
    EXPECT_EQ(dot(6, 1), 0x1E2A2Cu);  // the next cell is blank

    // Dimmed, then blanked.
    d.Receive(Seq("1B 3D 02 1F 58 01 00"));
    // Draw(1) uses 1 pixel a dot, so pixel (4, 5) is dot (0, 1), which is lit in 'A'. Its red
    // byte, 0x40 when lit, must drop to 0x40 * 40 / 100 = 25 at brightness 1.
    EXPECT_EQ(d.Draw(1).rgb[((4 + 1) * d.Draw(1).width + 4) * 3], 0x40 * 40 / 100);
    d.Receive(Seq("1B 3D 02 1F 45 FF 00"));
    const Picture blank = d.Draw(1);
    // Once blanked, that same lit dot draws in the unlit colour.
    EXPECT_EQ(Pixel(blank.rgb, blank.width, 4, 5), 0x1E2A2Cu);

    // A directory that does not exist makes the control line answer with an error instead of "ok".
    EXPECT_EQ(
        d.Control("display png " + (dir.path / "no" / "such.png").string()).rfind("error: ", 0),
        0u);
}

}  // namespace
}  // namespace sim
