// The line display service through the generic LineDisplay control, on the USB build
// against the simulated USB device's display pipe: the exact bytes of the claim, text,
// windows, brightness, blink and descriptors; the argument and state checks; sends the
// port refuses or never completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_disp.h"
#include "platform/ui/ui.h"
#include "ports/usb/sim_wire.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "sim/usb_front.h"
#include "tests/support/programs.h"

namespace soptr_test {
namespace {

// The display's DirectIO commands: the settings dialog, a graphic window, a bitmap.
constexpr LONG kDispDirectIOSettings = -88127;
constexpr LONG kDispDirectIOGraphicWindow = 2;
constexpr LONG kDispDirectIOBitmap = 3;

// The bytes of window 0's repaint on a 2 × 20 display that shows `rows` (padded with
// empty cells).
std::string RepaintHex(const std::string& row0 = "", const std::string& row1 = "") {
    std::string cells;
    for (const std::string& r : {row0, row1}) {
        std::string row = r;
        row.resize(20, '\x7F');
        cells += row;
    }
    return "1F 24 01 01 1F 01 " + sim::ToHex(cells);
}

class Display : public Printer {
  protected:
    Display() : Printer(Transport::kUsb) {}
    void SetUp() override {
        Printer::SetUp();
        Add("LD-C6");
    }
    void Add(const std::string& name, const std::string& values = "") {
        reg.Import("Windows Registry Editor Version 5.00\n\n" +
                   Entry("LineDisplay", name, port, values));
    }
    // What the display pipe took since the last call, in hex.
    std::string Sent() {
        const std::string all = UsbDevice().Written(usb::kDisplayPipe);
        const std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return sim::ToHex(fresh);
    }
    static std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
    void Ready(App& app, const std::string& name = "LD-C6") {
        ASSERT_EQ(app.Call("Open", {name}), OPOS_SUCCESS);
        ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS) << Result(app).second;
        ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
        Sent();
    }

    // Waits (real time) until the display pipe has taken more than it had at the last
    // Sent(); the new bytes in hex.
    std::string Next() {
        EXPECT_TRUE(testenv::Programs::WaitUntil(
            [&] { return UsbDevice().Written(usb::kDisplayPipe).size() > seen_; }));
        return Sent();
    }

  private:
    size_t seen_ = 0;
};

TEST_F(Display, ClaimInitialisesTheDisplay) {
    App app("OPOS.LineDisplay");
    ASSERT_EQ(app.Call("Open", {"LD-C6"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("DeviceRows"), 2);
    EXPECT_EQ(app.Number("DeviceColumns"), 20);
    EXPECT_EQ(app.String("CharacterSetList"),
              "437,850,852,858,860,863,865,866,932,998,999,1252,254,255");
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(Sent(),
              "1B 3D 02 1B 40 1F 01 1F 43 00 00 1B 3D 02 1B 74 00 1B 52 00 1B 3D 02 1F 58 04 00 "
              "1B 3D 02 " +
                  RepaintHex());
}

TEST_F(Display, TextGoesOutAsDirectWrites) {
    App app("OPOS.LineDisplay");
    Ready(app);
    ASSERT_EQ(app.Call("DisplayText", {std::string("Hello"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 02 1F 24 01 01 1F 02 48 65 6C 6C 6F");
    EXPECT_EQ(app.Number("CursorColumn"), 5);
    ASSERT_EQ(app.Call("DisplayTextAt", {1, 18, std::string("AB"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    // The window's last cell in overwrite mode, so that the display does not scroll.
    EXPECT_EQ(Sent(), "1B 3D 02 1F 02 1F 24 13 02 1F 02 41 1F 01 42");
    EXPECT_EQ(app.Number("CursorRow"), 1);
    EXPECT_EQ(app.Number("CursorColumn"), 20);
    // The next text scrolls the display up first.
    ASSERT_EQ(app.Call("DisplayText", {std::string("C"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 02 1F 24 01 02 0A 1F 24 01 02 1F 02 43 " +
                          RepaintHex(std::string(18, '\x7F') + "AB", "C"));
    EXPECT_EQ(UsbDevice().Display().Text(),
              (std::vector<std::string>{"                  AB", "C                   "}));
    // Without CursorUpdate the cursor stays where each text began.
    ASSERT_EQ(app.Set("CursorUpdate", 0).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("DisplayText", {std::string("DE"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("DisplayText", {std::string("F"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("CursorRow"), 1);
    EXPECT_EQ(app.Number("CursorColumn"), 1);
    EXPECT_EQ(UsbDevice().Display().Text()[1], "CFE                 ");
}

TEST_F(Display, BrightnessBlinkAndDescriptors) {
    App app("OPOS.LineDisplay");
    Ready(app);
    ASSERT_EQ(app.Call("DisplayText", {std::string("A"), DISP_DT_BLINK}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 45 10 00 1B 3D 02 1F 02 1F 24 01 01 1F 02 41");
    // Blanked: no blink commands until the display is bright again, which sends it.
    ASSERT_EQ(app.Set("DeviceBrightness", 10).first, OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 45 FF 00");
    ASSERT_EQ(app.Call("SetDescriptor", {3, DISP_SD_ON}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 23 01 04");
    ASSERT_EQ(app.Set("DeviceBrightness", 50).first, OPOS_SUCCESS);
    // Bright again: the blink state is sent as requested (the descriptor asked for none).
    EXPECT_EQ(Sent(), "1B 3D 02 1F 58 02 00 1B 3D 02 1F 45 00 00");
    ASSERT_EQ(app.Call("SetDescriptor", {0, DISP_SD_BLINK}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 23 01 01 1F 45 10");
    ASSERT_EQ(app.Call("ClearDescriptors"), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 23 00 00");
    ASSERT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERNAL}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "00");
    EXPECT_EQ(app.String("CheckHealthText"), "Internal HCheck: Complete");
}

TEST_F(Display, WindowsRepaintTheirViewport) {
    App app("OPOS.LineDisplay");
    Ready(app);
    ASSERT_EQ(app.Call("CreateWindow", {0, 10, 1, 10, 1, 30}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_EQ(Sent(), "1B 3D 02 1F 24 0B 01 00");
    EXPECT_EQ(app.Number("CurrentWindow"), 1);
    EXPECT_EQ(app.Number("Columns"), 30);
    ASSERT_EQ(app.Call("DisplayText", {std::string("Hi"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    // A window wider than its viewport is repainted through the hardware window.
    EXPECT_EQ(Sent(), "1B 3D 02 1B 57 01 01 0B 01 14 01 1F 24 0B 01 1F 01 48 69 " +
                          sim::ToHex(std::string(8, '\x7F')) + " 1B 57 01 00");
    ASSERT_EQ(app.Call("ScrollText", {DISP_ST_LEFT, 1}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1B 57 01 01 0B 01 14 01 1F 24 0B 01 1F 01 69 " +
                          sim::ToHex(std::string(9, '\x7F')) + " 1B 57 01 00");
    ASSERT_EQ(app.Call("DestroyWindow"), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("CurrentWindow"), 0);
    EXPECT_EQ(app.Call("DestroyWindow"), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, 0);
}

// Each call's answer before it reaches the display: state, arguments, capabilities.
TEST_F(Display, StateAndArgumentChecks) {
    App app("OPOS.LineDisplay");
    EXPECT_EQ(app.Call("DisplayText", {std::string("x"), 0}), OPOS_E_CLOSED);
    ASSERT_EQ(app.Call("Open", {"LD-C6"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("DisplayText", {std::string("x"), 0}), OPOS_E_NOTCLAIMED);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("DisplayText", {std::string("x"), 0}), OPOS_E_DISABLED);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    Sent();
    {
        App other("OPOS.LineDisplay");
        ASSERT_EQ(other.Call("Open", {"LD-C6"}), OPOS_SUCCESS);
        EXPECT_EQ(other.Call("DisplayText", {std::string("x"), 0}), OPOS_E_CLAIMED);
        EXPECT_EQ(other.Call("Claim", {0}), OPOS_E_TIMEOUT);
    }
    using Args = plat::DispParams;
    const struct {
        const char* method;
        Args args;
        LONG rc, rcx;
    } rows[] = {
        {"DisplayText", {std::string("x"), 2}, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"DisplayTextAt", {2, 0, std::string("x"), 0}, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"DisplayTextAt", {1, 21, std::string("x"), 0}, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"DisplayTextAt", {1, 20, std::string("x"), 5}, OPOS_E_ILLEGAL, KAVRO_E_ARG4},
        {"ScrollText", {5, 1}, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"ScrollText", {1, -1}, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"CreateWindow", {0, 0, 1, 10, 2, 20}, OPOS_E_ILLEGAL, KAVRO_E_ARG5},
        {"CreateWindow", {2, 0, 1, 10, 1, 10}, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"CreateWindow", {0, 20, 1, 1, 1, 1}, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"CreateWindow", {0, 0, 1, 10, 1, 9}, OPOS_E_ILLEGAL, KAVRO_E_ARG6},
        // Far too large a window: refused, nothing allocated.
        {"CreateWindow", {0, 0, 1, 10, 1, 0x7FFFFFFF}, OPOS_E_FAILURE, 0},
        {"RefreshWindow", {3}, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"SetDescriptor", {20, 1}, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
        {"SetDescriptor", {0, 3}, OPOS_E_ILLEGAL, KAVRO_E_ARG2},
        {"CheckHealth", {9}, OPOS_E_ILLEGAL, KAVRO_E_ARG1},
    };
    for (const auto& r : rows) {
        Args args = r.args;
        EXPECT_EQ(app.Call(r.method, args), r.rc) << r.method;
        EXPECT_EQ(Result(app).second, r.rcx) << r.method;
    }
    const struct {
        const char* property;
        LONG value;
        LONG rcx;
    } sets[] = {
        {"MarqueeType", DISP_MT_LEFT, KAVRO_E_BADVALUE},  // window 0
        {"DeviceBrightness", 101, KAVRO_E_BADVALUE},
        {"CharacterSet", 936, KAVRO_E_BADVALUE},  // not this model's
        {"CharacterSet", 1234, KAVRO_E_BADVALUE},
        {"CurrentWindow", 2, KAVRO_E_BADVALUE},
        {"CursorRow", 2, KAVRO_E_BADVALUE},
        {"CursorColumn", 21, KAVRO_E_BADVALUE},
        {"DeviceRows", 4, KAVRO_E_NOTSETTABLE},
    };
    for (const auto& s : sets) {
        EXPECT_EQ(app.Set(s.property, s.value).first, OPOS_E_ILLEGAL) << s.property;
        EXPECT_EQ(Result(app).second, s.rcx) << s.property;
    }
    EXPECT_EQ(app.Set("MarqueeType", DISP_MT_NONE).first, OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "");  // nothing of it reached the display
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(app.Call("CreateWindow", {0, 0, 1, 10, 1, 10}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("CreateWindow", {0, 0, 1, 10, 1, 10}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_EDISP_NOWINDOW);
    EXPECT_EQ(app.Set("MarqueeType", DISP_MT_UP).first, OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTSUPPORTED);
    EXPECT_EQ(app.Set("MarqueeType", DISP_MT_LEFT).first, OPOS_E_ILLEGAL);  // no wider window
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTSUPPORTED);
}

// A block the display pipe never finishes, and one it fails: the codes, the window as it
// was (the next text starts where the failed one would have), and that next text
// repainting the whole window, since the display may have taken part of a failed block.
TEST_F(Display, SendsThatFailLeaveTheScreenAsItWas) {
    App app("OPOS.LineDisplay");
    Ready(app);
    ASSERT_EQ(app.Call("DisplayText", {std::string("AB"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    const struct {
        const char* on;
        const char* off;
        LONG rcx;
    } faults[] = {
        {"usb display stall on", "usb display stall off", KAVRO_E_NOTCOMPLETED},
        {"usb display fail write on", "usb display fail write off", KAVRO_E_NOPOWER},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.on);
        ASSERT_EQ(UsbDevice().Control(f.on), "ok");
        EXPECT_EQ(app.Call("DisplayText", {std::string("CD"), DISP_DT_NORMAL}), OPOS_E_ILLEGAL);
        EXPECT_EQ(Result(app).second, f.rcx);
        EXPECT_EQ(app.Number("CursorColumn"), 2);
        ASSERT_EQ(UsbDevice().Control(f.off), "ok");
        ASSERT_EQ(app.Call("DisplayText", {std::string(""), DISP_DT_NORMAL}), OPOS_SUCCESS);
        const std::string sent = Sent();
        const std::string repaint = "1B 3D 02 " + RepaintHex("AB");
        EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), repaint.size())), repaint);
    }
    ASSERT_EQ(app.Call("DisplayText", {std::string("G"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 02 1F 24 03 01 1F 02 47");
}

// The cells a marquee step shows: the `width` bytes before the hardware window's cancel,
// '~' for an empty cell.
std::string Shown(const std::string& hex, size_t width) {
    std::string bytes, error;
    EXPECT_TRUE(sim::ParseHex(hex, &bytes, &error)) << error;
    if (bytes.size() < width + 4) return hex;
    std::string cells = bytes.substr(bytes.size() - 4 - width, width);
    for (char& c : cells)
        if (c == '\x7F') c = '~';
    return cells;
}

// Slow text and marquees, played by the windows' workers on a clock that moves only when
// the test says.
TEST_F(Display, WorkersOnTheTestClock) {
    plat::ManualClock clock;
    plat::ScopedClock installed(clock);
    App app("OPOS.LineDisplay");
    Ready(app);
    ASSERT_EQ(app.Set("InterCharacterWait", 100).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("DisplayText", {std::string("ABC"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("CursorColumn"), 3);  // as if written
    clock.Advance(100);
    EXPECT_EQ(Next(), "1B 3D 02 1F 02 1F 24 01 01 1F 02 41");
    clock.Advance(100);
    EXPECT_EQ(Next(), "1B 3D 02 1F 02 1F 24 02 01 1F 02 42");
    // Disabled, the worker pauses; enabled again, it goes on where it stopped.
    ASSERT_EQ(app.Set("DeviceEnabled", 0).first, OPOS_SUCCESS);
    clock.Advance(500);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    clock.Advance(100);
    EXPECT_EQ(Next(), "1B 3D 02 1F 02 1F 24 03 01 1F 02 43");
    // InterCharacterWait 0 writes what is still queued at once.
    ASSERT_EQ(app.Call("DisplayText", {std::string("DEFG"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("InterCharacterWait", 0).first, OPOS_SUCCESS);
    EXPECT_EQ(Next(), "1B 3D 02 1F 02 1F 24 04 01 1F 02 44 45 46 47");

    // Marquees on a window of ten columns shown five at a time.
    const struct {
        LONG type, format;
        std::vector<std::string> steps;  // one cycle, then the first step of the next
    } marquees[] = {
        {DISP_MT_LEFT,
         DISP_MF_WALK,
         {"~~~~~", "~~~~A", "~~~AB", "~~ABC", "~ABCD", "ABCDE", "BCDEF", "CDEFG", "DEFGH", "EFGHI",
          "FGHIJ", "~~~~A"}},
        {DISP_MT_RIGHT,
         DISP_MF_WALK,
         {"~~~~~", "J~~~~", "IJ~~~", "HIJ~~", "GHIJ~", "FGHIJ", "EFGHI", "DEFGH", "CDEFG", "BCDEF",
          "ABCDE", "J~~~~"}},
        {DISP_MT_LEFT,
         DISP_MF_PLACE,
         {"~~~~~", "A~~~~", "AB~~~", "ABC~~", "ABCD~", "ABCDE", "BCDEF", "CDEFG", "DEFGH", "EFGHI",
          "FGHIJ", "A~~~~"}},
        {DISP_MT_RIGHT,
         DISP_MF_PLACE,
         {"~~~~~", "~~~~J", "~~~IJ", "~~HIJ", "~GHIJ", "FGHIJ", "EFGHI", "DEFGH", "CDEFG", "BCDEF",
          "ABCDE", "~~~~J"}},
    };
    ASSERT_EQ(app.Call("CreateWindow", {0, 0, 1, 5, 1, 10}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("MarqueeUnitWait", 10).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("MarqueeRepeatWait", 300).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("MarqueeType", DISP_MT_INIT).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("DisplayText", {std::string("ABCDEFGHIJ"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    Next();                 // the window's creation
    EXPECT_EQ(Sent(), "");  // the text only filled the buffer
    for (const auto& m : marquees) {
        SCOPED_TRACE(std::to_string(m.type) + "/" + std::to_string(m.format));
        ASSERT_EQ(app.Set("MarqueeFormat", m.format).first, OPOS_SUCCESS);
        ASSERT_EQ(app.Set("MarqueeType", m.type).first, OPOS_SUCCESS);
        EXPECT_EQ(app.Call("DisplayText", {std::string("x"), 0}), OPOS_E_ILLEGAL);  // busy
        EXPECT_EQ(app.Number("ResultCodeExtended"), KAVRO_E_WRONGMODE);
        for (size_t i = 0; i < m.steps.size(); ++i) {
            // The step after a cycle's end comes after the repeat wait.
            clock.Advance(i == m.steps.size() - 1 ? 300 : 10);
            EXPECT_EQ(Shown(Next(), 5), m.steps[i]) << "step " << i;
        }
        ASSERT_EQ(app.Set("MarqueeType", DISP_MT_INIT).first, OPOS_SUCCESS);
        Sent();
    }

    // A window destroyed while its slow text is queued, and a close while a marquee runs:
    // the workers stop, nothing is left waiting.
    ASSERT_EQ(app.Call("CreateWindow", {1, 0, 1, 10, 1, 10}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("InterCharacterWait", 1000).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("DisplayText", {std::string("slow"), DISP_DT_NORMAL}), OPOS_SUCCESS);
    EXPECT_EQ(app.Call("DestroyWindow"), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("CurrentWindow", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("MarqueeType", DISP_MT_LEFT).first, OPOS_SUCCESS);
    clock.Advance(10);
    Next();
    EXPECT_EQ(app.Call("Close"), OPOS_SUCCESS);
}

// A one-bit BMP of `width` × `height` whose dots are the pixels where dark(x, y).
template <class F>
std::string OneBitBmp(int width, int height, F dark) {
    const int stride = (width + 31) / 32 * 4;
    std::string pixels;
    for (int y = height - 1; y >= 0; --y) {  // bottom-up
        std::string row(static_cast<size_t>(stride), '\0');
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
        pixels += row;
    }
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return b;
    };
    const uint32_t offset = 14 + 40 + 8;
    std::string file = "BM" + le(offset + pixels.size(), 4) + le(0, 4) + le(offset, 4);
    file += le(40, 4) + le(width, 4) + le(height, 4) + le(1, 2) + le(1, 2) + le(0, 4) +
            le(pixels.size(), 4) + le(2835, 4) + le(2835, 4) + le(2, 4) + le(0, 4);
    file += std::string("\xFF\xFF\xFF\x00\x00\x00\x00\x00", 8);  // white 0, black 1
    return file + pixels;
}

// Character sets: the table's bytes, the double-byte mode of a graphic model switched on
// and off with 936, and double-byte text laid out by its rules.
TEST_F(Display, CharacterSets) {
    App app("OPOS.LineDisplay");
    Ready(app);
    ASSERT_EQ(app.Set("CharacterSet", 932).first, OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1B 74 01 1B 52 08");
    ASSERT_EQ(app.Set("CharacterSet", 858).first, OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1B 74 13 1B 52 00");
    EXPECT_EQ(app.Number("CharacterSet"), 858);
    ASSERT_EQ(app.Call("Close"), OPOS_SUCCESS);

    Add("LD-E5", "\"CharacterMode\"=dword:00000061\n");  // 4 × 32, double-byte
    Ready(app, "LD-E5");
    EXPECT_EQ(app.Number("CapCharacterSet"), DISP_CCS_KANJI);
    ASSERT_EQ(app.Set("CharacterSet", 936).first, OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1B 74 00 1B 52 00 1B 3D 02 1F 28 47 02 00 60 01 00");
    // A double-byte character (U+554A, B0 A1 in code page 936) never splits across rows:
    // one that would start in the last column goes to the next row behind a space.
    ASSERT_EQ(app.Call("DisplayTextAt", {0, 31, std::string("\xE5\x95\x8A"), DISP_DT_NORMAL}),
              OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 02 1F 24 20 01 1F 02 20 B0 A1");
    EXPECT_EQ(app.Number("CursorRow"), 1);
    EXPECT_EQ(app.Number("CursorColumn"), 2);
    // A window one column wide takes no double-byte character.
    ASSERT_EQ(app.Call("CreateWindow", {0, 0, 4, 1, 4, 1}), OPOS_SUCCESS);
    Sent();
    EXPECT_EQ(app.Call("DisplayText", {std::string("\xE5\x95\x8A"), DISP_DT_NORMAL}),
              OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    EXPECT_EQ(Sent(), "");
    ASSERT_EQ(app.Set("CharacterSet", 437).first, OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1B 74 00 1B 52 00 1B 3D 02 1F 28 47 02 00 60 00 00");
}

// A display that never takes the initialisation: Claim tries twice, answers 106 / 10019
// (the time-out reported as the port's error) and gives the claim and the pipe back.
TEST_F(Display, AClaimWhoseInitialisationFails) {
    App app("OPOS.LineDisplay");
    ASSERT_EQ(app.Call("Open", {"LD-C6"}), OPOS_SUCCESS);
    ASSERT_EQ(UsbDevice().Control("usb display stall on"), "ok");
    EXPECT_EQ(app.Call("Claim", {1000}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOPOWER);
    EXPECT_EQ(app.Number("Claimed"), 0);
    ASSERT_EQ(UsbDevice().Control("usb display stall off"), "ok");
    App other("OPOS.LineDisplay");
    ASSERT_EQ(other.Call("Open", {"LD-C6"}), OPOS_SUCCESS);
    EXPECT_EQ(other.Call("Claim", {5000}), OPOS_SUCCESS) << Result(other).second;
}

// The bitmap window of a graphic model: a bitmap registered from a file and downloaded,
// the window defined, the bitmap placed by "ESC | 1 B", the window's size in dots, the
// refusals while it exists, and its cancel.
TEST_F(Display, TheBitmapWindow) {
    Add("LD-E5", "\"CharacterMode\"=dword:00000062\n");  // 8 × 42, single-byte
    const std::filesystem::path file = reg.dir() / "diagonal.bmp";
    std::ofstream(file, std::ios::binary) << OneBitBmp(10, 9, [](int x, int y) { return x == y; });
    App app("OPOS.LineDisplay");
    ASSERT_EQ(app.Call("Open", {"LD-E5"}), OPOS_SUCCESS);
    EXPECT_EQ(app.Number("DeviceRows"), 8);
    EXPECT_EQ(app.Number("DeviceColumns"), 42);
    ASSERT_EQ(app.Call("Claim", {1000}), OPOS_SUCCESS) << Result(app).second;
    EXPECT_NE(Sent().find("1B 3D 02 1F 28 44 04 00 03 62 01 02 00"), std::string::npos);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);

    int32_t number = 1;
    std::string path = file.string();
    ASSERT_EQ(app.Call("DirectIO", {kDispDirectIOBitmap, &number, &path}), OPOS_SUCCESS)
        << Result(app).second;
    // Ten columns of two bytes (the converter's padding to 16 columns cut), the top dot
    // in the high bit: the diagonal.
    EXPECT_EQ(Sent(),
              "1B 3D 02 1F 28 46 1A 00 02 01 0A 00 09 00 "
              "80 00 40 00 20 00 10 00 08 00 04 00 02 00 01 00 00 80 00 00");
    int32_t none = 0;
    std::string text;
    ASSERT_EQ(app.Call("DirectIO", {kDispDirectIOGraphicWindow, &none, &text}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("CreateWindow", {0, 16, 16, 40, 16, 40}), OPOS_SUCCESS)
        << Result(app).second;
    EXPECT_EQ(Sent(), "1B 3D 02 1F 28 44 0D 00 01 01 41 01 02 10 00 00 00 28 00 10 00 00");
    EXPECT_EQ(app.Number("Columns"), 40);
    EXPECT_EQ(app.Number("Rows"), 16);
    ASSERT_EQ(app.Call("DisplayText", {std::string("\x1B|1B\x1B|1B"), DISP_DT_NORMAL}),
              OPOS_SUCCESS);
    const std::string place =
        " 1F 28 44 04 00 06 31 00 00 1F 28 46 0C 00 03 01 01 01 00 00 00 00 0A 00 09 00";
    EXPECT_EQ(Sent(), "1B 3D 02 1F 28 44 03 00 04 01 31 1F 28 44 04 00 06 30 00 00" + place +
                          " 1B 3D 02 1F 28 44 03 00 04 01 31 1F 28 44 04 00 06 30 0A 00" + place);
    EXPECT_EQ(app.Call("DisplayText", {std::string("\x1B|2B"), DISP_DT_NORMAL}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    EXPECT_EQ(app.Call("DirectIO", {kDispDirectIOBitmap, &number, &path}), OPOS_E_ILLEGAL);
    EXPECT_EQ(app.Call("ScrollText", {DISP_ST_UP, 1}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_WRONGMODE);
    EXPECT_EQ(app.Set("CursorRow", 0).first, OPOS_E_ILLEGAL);
    Sent();
    ASSERT_EQ(app.Call("DestroyWindow"), OPOS_SUCCESS);
    EXPECT_EQ(Sent(), "1B 3D 02 1F 28 44 02 00 02 01");
    // Registration problems: the converter's answers, and numbers out of order.
    const std::filesystem::path wide = reg.dir() / "wide.bmp";
    std::ofstream(wide, std::ios::binary) << OneBitBmp(300, 8, [](int, int) { return false; });
    const std::filesystem::path junk = reg.dir() / "junk.bmp";
    std::ofstream(junk) << "not a bitmap";
    const struct {
        int32_t number;
        std::string file;
        LONG rcx;
    } bad[] = {
        {1, (reg.dir() / "missing.bmp").string(), KAVRO_E_ARG3},
        {1, junk.string(), KAVRO_EDISP_BITMAPFILE},
        {1, wide.string(), KAVRO_EDISP_BITMAPSIZE},
        {3, file.string(), KAVRO_E_ARG2},
    };
    for (auto b : bad) {
        EXPECT_EQ(app.Call("DirectIO", {kDispDirectIOBitmap, &b.number, &b.file}), OPOS_E_ILLEGAL)
            << b.file;
        EXPECT_EQ(Result(app).second, b.rcx) << b.file;
    }
}

// The dialogs through the operator UI: the settings (the character mode written to the
// entry for the next open) and the interactive health check writing its line.
TEST_F(Display, DialogsThroughTheOperatorUi) {
    Add("LD-E5");
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    ui.Answer(97);   // 4 × 32
    ui.Answer(100);  // the OK button
    {
        App app("OPOS.LineDisplay");
        ASSERT_EQ(app.Call("Open", {"LD-E5"}), OPOS_SUCCESS);
        int32_t data = 1;
        std::string text;
        EXPECT_EQ(app.Call("DirectIO", {kDispDirectIOSettings, &data, &text}), OPOS_SUCCESS);
        EXPECT_EQ(app.Number("DeviceRows"), 2);  // until the next open
    }
    ASSERT_EQ(ui.count(), 2u);
    EXPECT_EQ(ui.shown()[0].caption, "Setting LineDisplay");
    EXPECT_NE(ui.shown()[0].text.find("Y-type"), std::string::npos);
    App app("OPOS.LineDisplay");
    Ready(app, "LD-E5");
    EXPECT_EQ(app.Number("DeviceRows"), 4);
    EXPECT_EQ(app.Number("CapCharacterSet"), DISP_CCS_KANJI);

    ui.Clear();
    ui.Answer(1);  // Start
    ASSERT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Complete");
    EXPECT_EQ(ui.shown().at(0).caption, "Line Display   Check Health Interactive");
    EXPECT_NE(Sent().find(sim::ToHex("Interactive HCheck!!")), std::string::npos);
    ui.Answer(2);  // Close
    ASSERT_EQ(app.Call("CheckHealth", {OPOS_CH_INTERACTIVE}), OPOS_SUCCESS);
    EXPECT_EQ(app.String("CheckHealthText"), "Interactive HCheck: Canceled");
    plat::SetOperatorUi(nullptr);
}

// Another process holds the display: a claim with time-out 0 answers 112 at once, and the
// display counts as claimed; once that process has released it, the claim succeeds.
TEST_F(Display, AClaimHeldByAnotherProcess) {
    testenv::Programs programs("disp-procs", reg.dir() / "registry.reg");
    testenv::Programs::Session a(programs, "posctl", "a"), b(programs, "posctl", "b");
    for (auto* s : {&a, &b}) {
        s->Send("open LineDisplay LD-C6");
        ASSERT_EQ(s->WaitLine("open LD-C6:"), "open LD-C6: 0 (OPOS_SUCCESS)") << s->Output();
    }
    a.Send("claim 1000");
    ASSERT_EQ(a.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0") << a.Output();
    b.Send("claim 0");
    EXPECT_EQ(b.WaitLine("claim:"), "claim: 112 (OPOS_E_TIMEOUT) 0") << b.Output();
    b.Send("call ClearText");
    EXPECT_EQ(b.WaitLine("ClearText:"), "ClearText: 102 (OPOS_E_CLAIMED) 0") << b.Output();
    a.Send("release");
    ASSERT_EQ(a.WaitLine("release:"), "release: 0 (OPOS_SUCCESS) 0");
    b.Send("claim 5000");
    EXPECT_EQ(b.WaitLine("claim:"), "claim: 0 (OPOS_SUCCESS) 0") << b.Output();
    for (auto* s : {&a, &b}) {
        s->Send("close");
        EXPECT_EQ(s->Finish(), 0);
    }
}

}  // namespace
}  // namespace soptr_test
