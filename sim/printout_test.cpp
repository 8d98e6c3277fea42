// What the printer prints: byte streams against their exact rendering, the bounds of what
// is kept, the layout, and the control lines that reach the printout.
#include "sim/printout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/printer.h"
#include "sim/render.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using namespace std::string_literals;

// The prefix bytes the streams below are built from; pieces holding a zero byte use the s suffix,
// so the string keeps the NUL instead of ending at it.
const std::string ESC = "\x1b", FS = "\x1c", GS = "\x1d";

// Sets up a fresh printer with each control line, then sends the whole input in a single Receive
// and returns the text rendering. A control that does not answer "ok" fails the check, naming the
// control, but the input is still received, so the rendering comparison reports as well.
std::string Render(const std::vector<std::string>& controls, const std::string& input) {
    Printer p;
    for (const std::string& c : controls) EXPECT_EQ(p.Control(c), "ok") << c;
    p.Receive(input);
    return p.RenderPrinted();
}

// Each case gives the exact rendering expected. Every station with lines gets a "== name (N
// columns) ==" header. Each text line is framed by '|' and padded to the column count, or runs
// past the frame when wider. Attribute names follow after three spaces, and cuts and stamps show
// as ruled lines. An empty line separates stations, and "(nothing printed)" appears when no
// station has a line, even with text still buffered.
TEST(Printout, RendersWhatWasPrinted) {
    // Per case: the name shown when it fails, the control lines that set the model up (layout,
    // reported code page), the raw bytes received, and the rendering they must give.
    struct Case {
        const char* name;
        std::vector<std::string> controls;
        std::string input;
        std::string rendering;
    } cases[] = {
        {"nothing printed: text without a line end stays in the buffer",
         {},
         ESC + "E\x01" + "abc",
         "(nothing printed)\n"},
        {"alignment applies to the line being built",
         {"layout receipt 10"},
         ESC + "a\x01" + "Hi\n" + "ab" + ESC + "a\x32" + "\n" + ESC + "a0" + "L\n",
         "== receipt (10 columns) ==\n"
         "|    Hi    |\n"
         "|        ab|\n"
         "|L         |\n"},
        {"attributes are listed after the line",
         {"layout receipt 10"},
         ESC + "E\x01" + "B" + ESC + "E\x00"s + "n\n" +                    //
             ESC + "-\x02" + "u" + ESC + "-0" + "\n" +                     //
             ESC + "-1" + "u\n" + ESC + "-\x00"s +                         //
             GS + "B\x01" + "r" + GS + "B\x00"s + ESC + "r\x01" + "c\n" +  //
             ESC + "r\x00"s + ESC + "!\x99" + "m\n",
         "== receipt (10 columns) ==\n"
         "|Bn        |   bold\n"
         "|u         |   thick underline\n"
         "|u         |   underline\n"
         "|rc        |   reverse, colour 2\n"
         "|m         |   bold, underline, double height, font B\n"},
        {"wider characters are letter-spaced; sizes out of range are refused",
         {"layout receipt 10"},
         ESC + "!\x20" + "AB" + ESC + "!\x00"s + "c\n" +                           //
             GS + "!\x11" + "X\n" + GS + "!\x27" + "Y\n" + GS + "!\x88" + "y\n" +  //
             GS + "!\x00"s + GS + "!\x88" + "Z\n" +                                //
             ESC + "a\x01" + ESC + "!\x20" + "OK\n",
         "== receipt (10 columns) ==\n"
         "|A B c     |   double width\n"
         "|X         |   double width, double height\n"
         "|Y         |   width 3, height 8\n"
         "|y         |   width 3, height 8\n"
         "|Z         |\n"
         "|   O K    |   double width\n"},
        {"two stations at once; 1B 63 31 selects for settings only",
         {"layout journal 6", "layout receipt 6", "layout slip 6"},
         ESC + "c0\x03" + "Both\n" + ESC + "c0\x01" + "J\n" + ESC + "c1\x02" + "J2\n" + ESC +
             "c0\x08" + "V\n" + ESC + "c0\x02" + "R\n",
         "== journal (6 columns) ==\n"
         "|Both  |\n"
         "|J     |\n"
         "|J2    |\n"
         "\n"
         "== receipt (6 columns) ==\n"
         "|Both  |\n"
         "|R     |\n"
         "\n"
         "== slip (6 columns) ==\n"
         "|V     |\n"},
        {"double-byte characters keep their two bytes together",
         {"layout receipt 10"},
         FS + "&" + "\x82\xa0" + "A\n" +                           // a pair and a letter
             FS + "!\x04" + "\x82\xa0\n" + FS + "!\x00"s +         // double width pair
             "\x82\n" +                                            // lead before a line end
             "\x82!\n" +                                           // no trail byte after it
             "\x82" + "\x10\x04\x01" + "\xa0\n" +                  // real-time request between
             "\x82" + ESC + "E\x01" + "\xa0\n" + ESC + "E\x00"s +  // a command between
             FS + "." + "\x82\xa0\n" +                             // double-byte mode off
             FS + "C\x01" + "\x88\x9f\n" + FS + "C0" + "\x88\x9f\n",
         "== receipt (10 columns) ==\n"
         "|\u3042A       |\n"
         "|\u3042        |   double width\n"
         "|\u00e9         |\n"
         "|\u00e9!        |\n"
         "|\u3042        |\n"
         "|\u00e9\u00e1        |   bold\n"
         "|\u00e9\u00e1        |\n"
         "|\u4e9c        |\n"
         "|\u00ea\u0192        |\n"},
        {"cuts and stamps print the buffer first and mark the receipt",
         {"layout receipt 20", "layout journal 20"},
         "A" + GS + "V\x00"s + "B" + GS + "V\x42\x05" + "C" + GS + "V\x02" + "D" + ESC + "i" + ESC +
             "m" + ESC + "o" + "\n" + ESC + "c0\x01" + "J" + GS + "V1",
         "== journal (20 columns) ==\n"
         "|J                   |\n"
         "\n"
         "== receipt (20 columns) ==\n"
         "|A                   |\n"
         "~~~~~ cut (full) ~~~~~\n"
         "|B                   |\n"
         "~~~ cut (partial) ~~~~\n"
         "|C                   |\n"
         "~~~~ cut (third) ~~~~~\n"
         "|D                   |\n"
         "~~~~~ cut (full) ~~~~~\n"
         "~~~ cut (partial) ~~~~\n"
         "******* stamp ********\n"
         "|                    |\n"
         "~~~ cut (partial) ~~~~\n"},
        {"feeds: line ends, lines, dots, reverse",
         {"layout receipt 10"},
         "A\n\n\n" + "B"s + ESC + "d\x03" + "C" + ESC + "d\x00"s + "D\r\n" + "E\n\r" + "F" + ESC +
             "d\x00"s + "\n" + ESC + "d\xff" + ESC + "e\x02" + ESC + "J\x3c" + "G" + ESC + "J\x0a" +
             "H\n" + ESC + "3\x00"s + ESC + "J\x03" + ESC + "2" + ESC + "J\x1d",
         "== receipt (10 columns) ==\n"
         "|A         |\n"
         "|          |\n"
         "|          |\n"
         "|B         |\n"
         "|          |\n"
         "|          |\n"
         "|C         |\n"
         "|D         |\n"
         "|E         |\n"
         "|F         |\n"
         "|          |\n"
         "|          |\n"
         "|          |\n"
         "|          |\n"
         "|          |   feed of 255 lines\n"
         "(reverse feed 2)\n"
         "|          |\n"
         "|          |\n"
         "|G         |\n"
         "|H         |\n"
         "|          |\n"
         "|          |\n"
         "|          |\n"},
        {"initialise resets the print state and drops unprinted text",
         {"layout receipt 10"},
         ESC + "E\x01" + ESC + "a\x02" + ESC + "!\x20" + FS + "&" + ESC + "c0\x01" + "lost" + ESC +
             "@" + "A\x82\xa0\n",
         "== receipt (10 columns) ==\n"
         "|A\u00e9\u00e1       |\n"},
        {"bytes that do not print are escaped; deselected data is not printed",
         {"layout receipt 10"},
         "\\\x7f\t\xe9\n"s + ESC + "=\x02" + "display\n" + ESC + "=\x01" + "P\x00\x07\n"s,
         "== receipt (10 columns) ==\n"
         "|\\\\\\x7F\\x09\u0398      |\n"
         "|P         |\n"},
        {"bytes of a code table show as its characters; 1B 40 selects table 0 again",
         {"layout receipt 10"},
         ESC + "t\x13" +
             "\xd5"
             "2\n" +
             ESC + "t\x10" + "\x80\xe9\x81\n" + ESC + "t\xff" + "\x82\n" + ESC + "@" + "\x80\x9b\n",
         "== receipt (10 columns) ==\n"
         "|\u20ac2        |\n"           // 858: the euro sign
         "|\u20ac\u00e9\\x81       |\n"  // 1252, where 81 is no character
         "|\\x82         |\n"            // a table the simulator has no font for
         "|\u00c7\u00a2        |\n"},    // 437
        {"double-byte characters of the code page the printer reports",
         {"layout receipt 10", "id codepage CHINA GB2312"},
         FS + "&" + "\xe4\xb8\n" + ESC + "t\x10" + FS + "." + "\xe9\n",
         "== receipt (10 columns) ==\n"
         "|\u6d93        |\n"
         "|\u00e9         |\n"},
        {"double-byte characters of a code page the simulator does not know",
         {"layout receipt 10", "id codepage KOREAN"},
         FS + "&" + "\x82\xa0\n",
         "== receipt (10 columns) ==\n"
         "|\\x{82A0}        |\n"},
        {"a one-station model prints there whatever is selected, and has no cutter",
         {"layout receipt off", "layout journal off", "layout slip 10"},
         "S\n" + ESC + "@" + "T\n" + ESC + "c0\x02" + "U\n" + GS + "V\x00"s + ESC + "o",
         "== slip (10 columns) ==\n"
         "|S         |\n"
         "|T         |\n"
         "|U         |\n"},
        {"lines wider than the station overflow the frame",
         {"layout receipt 4"},
         ESC + "a\x01" + "abcdef\n" + ESC + "!\x20" + "abc\n",
         "== receipt (4 columns) ==\n"
         "|abcdef|\n"
         "|a b c |   double width\n"},
        {"a page-mode page is printed at its form feed, in its direction",
         {"layout receipt 10"},
         "N\n" + ESC + "L" + ESC + "W\x00\x00\x00\x00\x00\x02\x18\x00"s + ESC + "T3" + "AB" + ESC +
             "d\x01" + "CD" + ESC + "d\x01" + "\x0c" + "M\n",
         "== receipt (10 columns) ==\n"
         "|N         |\n"
         "-- page, top to bottom --\n"
         "|AB        |\n"
         "|CD        |\n"
         "-- end of page --\n"
         "|M         |\n"},
        {"a page left for standard mode, or dropped by an initialisation, prints nothing",
         {"layout receipt 10"},
         ESC + "L" + "lost\n" + ESC + "S" + ESC + "L" + "gone\n" + ESC + "@" + "\x0c" + "kept\n",
         "== receipt (10 columns) ==\n"
         "|kept      |\n"},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop body, so one mismatch names
    // its case and the remaining cases still run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Render(c.controls, c.input), c.rendering);
    }
}

// The rendering does not depend on how the input was cut into Receive calls: commands,
// line ends and double-byte pairs split anywhere.
TEST(Printout, SameRenderingForEveryWayOfCuttingTheInput) {
    // The stream mixes double-byte mode, alignment, a CR LF pair, size and attribute commands with
    // parameters, a partial cut, feeds in lines and dots, and 1B 40. Cut points therefore land
    // inside command parameters, between a lead and trail byte, and between CR and LF.
    const std::string stream = FS + "&" + ESC + "a\x01" + "T\x82\xa0" + "x\r\n" + ESC + "!\x20" +
                               GS + "B\x01" + "R\x88\x9f" + GS + "V\x42\x05" + ESC + "d\x03" + GS +
                               "!\x11" + "W" + ESC + "J\x3c" + ESC + "@" + "z\n";
    const std::vector<std::string> layout = {"layout receipt 12"};
    // The single-call rendering is the reference every split must reproduce.
    const std::string whole = Render(layout, stream);
    // Both the double-byte character and the partial cut must appear in the reference. Otherwise
    // two equally broken renderings could still match.
    ASSERT_NE(whole.find("\u3042"), std::string::npos) << whole;
    ASSERT_NE(whole.find("cut (partial)"), std::string::npos) << whole;
    // a runs from 1 and b from a to size - 1, so the first and last pieces are never empty and the
    // middle one is empty when a == b. For this 38-byte stream that gives 37 + 36 + ... + 1 = 703
    // fresh printers.
    for (size_t a = 1; a < stream.size(); ++a) {
        for (size_t b = a; b < stream.size(); ++b) {
            Printer p;
            ASSERT_EQ(p.Control(layout[0]), "ok");
            p.Receive(stream.substr(0, a));
            p.Receive(stream.substr(a, b - a));
            p.Receive(stream.substr(b));
            // ASSERT stops at the first split that differs, and the message gives both cut
            // positions to replay it.
            ASSERT_EQ(p.RenderPrinted(), whole) << "cuts " << a << "," << b;
        }
    }
}

// Checks the three bounds: the line buffer, the kept-line limit per station, and feeds merged into
// one entry.
TEST(Printout, KeepsBoundedLines) {
    Printer p;
    ASSERT_EQ(p.Control("layout receipt 10"), "ok");

    // A line longer than the line buffer goes on in the next lines; nothing is lost.
    p.Receive(std::string(600, 'x') + "\n");
    {
        const Printout printout = p.Printed();
        const auto& lines = printout.Lines(Station::kReceipt).lines;
        // 600 characters against the 256-character line buffer: two full lines of 256 are printed
        // as the buffer fills, and the line end prints the remaining 600 - 512 = 88.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].Text(), std::string(Printout::kMaxLineChars, 'x'));
        EXPECT_EQ(lines[1].Text(), std::string(Printout::kMaxLineChars, 'x'));
        EXPECT_EQ(lines[2].Text(), std::string(600 - 2 * Printout::kMaxLineChars, 'x'));
    }

    // The newest lines are kept; the rendering says how many went.
    p.ClearPrinted();
    std::string many;
    // kMaxLines + 50 = 10050 numbered lines, "0" through "10049". Only the newest 10000 are kept,
    // so "0" to "49" are dropped, "50" is the oldest kept, and dropped counts 50.
    for (size_t i = 0; i < Printout::kMaxLines + 50; ++i) many += std::to_string(i) + "\n";
    p.Receive(many);
    const Printout printout = p.Printed();
    EXPECT_EQ(printout.Lines(Station::kReceipt).lines.size(), Printout::kMaxLines);
    EXPECT_EQ(printout.Lines(Station::kReceipt).lines.front().Text(), "50");
    // After the clear, all 10000 receipt entries are text lines. Nothing is buffered, because
    // every number ended with a line end.
    EXPECT_EQ(p.Control("printed"),
              "journal=0 receipt=10000 slip=0 dropped=50 selected=receipt buffer=0");
    const std::string rendering = p.RenderPrinted();
    // rfind with position 0 only matches at the start, so this asserts a prefix. The dropped-line
    // note must come right after the station header and before the first kept line.
    EXPECT_EQ(rendering.rfind("== receipt (10 columns) ==\n"
                              "(50 earlier lines not kept)\n"
                              "|50        |\n",
                              0),
              0u)
        << rendering.substr(0, 200);

    // A run of feeds is one entry, however long.
    p.ClearPrinted();
    // Starting from a cleared receipt, 100000 line ends plus a 255-line feed merge into one feed
    // entry of 100000 + 255 = 100255. The run uses one slot of the kept-line limit, not a hundred
    // thousand.
    p.Receive(std::string(100000, '\n') + ESC + "d\xff");
    const Printout fed = p.Printed();
    ASSERT_EQ(fed.Lines(Station::kReceipt).lines.size(), 1u);
    EXPECT_EQ(fed.Lines(Station::kReceipt).lines[0].count, 100255u);
}

// Defaults are 42, 42 and 60 columns, and station names and "off" are accepted in any letter case.
// After slip goes off, receipt is the only station present. Every refused line must then start
// with "error: " and leave the layout unchanged: removing that last station, 0 or more than
// kMaxColumns (160) columns, a negative, non-numeric, missing or extra argument, or an unknown
// station.
TEST(PrintoutControl, Layout) {
    Printer p;
    EXPECT_EQ(p.Control("layout"), "journal=42 receipt=42 slip=60");
    EXPECT_EQ(p.Control("Layout Journal OFF"), "ok");
    EXPECT_EQ(p.Control("layout slip 80"), "ok");
    EXPECT_EQ(p.Control("layout"), "journal=off receipt=42 slip=80");
    EXPECT_EQ(p.Control("layout slip off"), "ok");
    for (const char* refused : {"layout receipt off", "layout receipt 0", "layout receipt 161",
                                "layout receipt 99999", "layout receipt -4", "layout receipt wide",
                                "layout receipt", "layout drum 40", "layout receipt 40 50"}) {
        SCOPED_TRACE(refused);
        // Prefix check: rfind from position 0 finds the text only at the start.
        EXPECT_EQ(p.Control(refused).rfind("error: ", 0), 0u);
        EXPECT_EQ(p.Control("layout"), "journal=off receipt=42 slip=off");
    }
    // Turning the journal on again gives it 42 columns.
    EXPECT_EQ(p.Control("layout journal on"), "ok");
    EXPECT_EQ(p.Control("layout"), "journal=42 receipt=42 slip=off");

    // The API: a refused layout leaves the one in place.
    Layout none;
    // A layout with no station present fails Valid. SetLayout then returns false with the reason
    // in error, and the journal turned on above stays present.
    for (auto& s : none.stations) s.present = false;
    std::string error;
    EXPECT_FALSE(p.SetLayout(none, &error));
    EXPECT_EQ(error, "the model needs at least one station");
    EXPECT_EQ(p.GetLayout()[Station::kJournal].present, true);
}

// Removing the selected station selects the model's default one, and so does power on.
TEST(PrintoutControl, SelectionFollowsTheLayout) {
    // Selected() holds one bit per station, 1 << station: journal 1, receipt 2, slip 4.
    Printer p;
    p.Receive(ESC + "c0\x01");
    EXPECT_EQ(p.Printed().Selected(), 1u << static_cast<int>(Station::kJournal));
    ASSERT_EQ(p.Control("layout journal off"), "ok");
    ASSERT_EQ(p.Control("layout receipt off"), "ok");
    // With journal and receipt both off, slip is the only station, so the selection falls to it
    // (4).
    EXPECT_EQ(p.Printed().Selected(), 1u << static_cast<int>(Station::kSlip));
    ASSERT_EQ(p.Control("layout receipt 42"), "ok");
    // Adding the receipt back leaves the selection on the slip. The power cycle then selects the
    // default station, the receipt (2).
    for (const char* line : {"power off", "power on"}) ASSERT_EQ(p.Control(line), "ok");
    EXPECT_EQ(p.Printed().Selected(), 1u << static_cast<int>(Station::kReceipt));
}

TEST(PrintoutControl, PrintedAndRender) {
    namespace fs = std::filesystem;
    // The directory name holds the process id, so parallel runs do not collide, and ends in a
    // space to show that the render path may contain one.
    const fs::path dir =
        fs::temp_directory_path() / ("possim-render-" + std::to_string(::getpid()) + " x");
    fs::create_directories(dir);
    Printer p;
    EXPECT_EQ(p.Control("printed"),
              "journal=0 receipt=0 slip=0 dropped=0 selected=receipt buffer=0");
    // "receive" takes hex bytes. The selection bits 03 pick journal and receipt, so "Hi" and the
    // line end print on both (one line each). The trailing "12" has no line end and stays as
    // buffer=2.
    ASSERT_EQ(p.Control("receive 1B 63 30 03 48 69 0A 31 32"), "ok");
    EXPECT_EQ(p.Control("printed"),
              "journal=1 receipt=1 slip=0 dropped=0 selected=journal+receipt buffer=2");

    // The path is the rest of the line, spaces included.
    const fs::path file = dir / "out.txt";
    // The two trailing spaces are not part of the file name: the file is read back from the path
    // without them, while the space inside the directory name is kept.
    EXPECT_EQ(p.Control("render " + file.string() + "  "), "ok");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The file must equal the in-memory rendering byte for byte; it is opened in binary so no
    // line-end translation hides a difference.
    EXPECT_EQ(text.str(), p.RenderPrinted());
    EXPECT_NE(text.str().find("|Hi"), std::string::npos) << text.str();

    EXPECT_EQ(p.Control("render"), "error: usage: render FILE");
    // Writing below a directory that does not exist must fail with the "error: cannot write "
    // prefix, not "ok".
    EXPECT_EQ(p.Control("render " + (dir / "no-such-dir" / "x.txt").string())
                  .rfind("error: cannot write ", 0),
              0u);
    EXPECT_EQ(p.Control("printed nothing"), "error: usage: printed [clear]");
    // After a clear the station lines are gone, so the rendering falls back to "(nothing
    // printed)".
    EXPECT_EQ(p.Control("printed clear"), "ok");
    EXPECT_EQ(p.RenderPrinted(), "(nothing printed)\n");
    std::error_code ec;
    // The error_code overload keeps a failed cleanup of the temporary directory from throwing and
    // failing the test.
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace sim
