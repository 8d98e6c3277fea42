// The drawer on the kick-out connector: which pulses the printer takes and how long they
// are, the drawer that opens after a pulse (at once, after a delay, or never when jammed),
// opening and closing it by hand, and the pulse in the console log and the rendering.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/console.h"
#include "sim/printer.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using test::Bytes;
using test::Eventually;
using test::RecordingSink;

// Steps starting with "> " are hex bytes for the printer, and every other step is a control line
// that must answer "ok". An ASSERT failure leaves only Feed, not the test.
void Feed(Printer& p, const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        if (step.rfind("> ", 0) == 0) {
            p.Receive(Bytes(step.substr(2)));
        } else {
            ASSERT_EQ(p.Control(step), "ok") << step;
        }
    }
}

// Each pulse is pin, on ms, off ms. ESC p counts in 2 ms units, so 1B 70 00 32 C8 gives pin 2,
// 0x32 * 2 = 100 and 0xC8 * 2 = 400. The real-time 10 14 counts in 100 ms units for both times, so
// 08 gives 800.
TEST(Drawer, PulsesTakenAndTheirTimes) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<DrawerPulse> pulses;
    } cases[] = {
        {"ESC p pin 2, 2 ms units", {"> 1B 70 00 32 C8"}, {{2, 100, 400}}},
        {"ESC p pin 5 as a digit", {"> 1B 70 31 0A 28"}, {{5, 20, 80}}},
        {"ESC p pin 2 as a digit, longest", {"> 1B 70 30 FF FF"}, {{2, 510, 510}}},
        {"real-time pulse, 100 ms units", {"> 10 14 01 01 08"}, {{5, 800, 800}}},
        {"the open command of the service",
         {"> 1B 3D 01 1B 70 00 32 C8 1D 61 FF 00"},
         {{2, 100, 400}}},
        {"two pulses in order", {"> 1B 70 00 01 04 10 14 01 00 03"}, {{2, 2, 8}, {2, 300, 300}}},
        {"deselected: only the real-time pulse",
         {"> 1B 3D 02 1B 70 00 32 C8 10 14 01 00 01"},
         {{2, 100, 100}}},
        {"no such pin", {"> 1B 70 02 32 C8 10 14 01 02 01 10 14 01 31 01"}, {}},
        {"real-time time out of range", {"> 10 14 01 00 00 10 14 01 00 09"}, {}},
        {"inside another command's parameters", {"> 1D 28 42 05 00 1B 70 00 32 C8"}, {}},
        {"switched off", {"power off", "> 1B 70 00 32 C8 10 14 01 00 01"}, {}},
    };
    // A new Printer for each case keeps pulses and power state apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer p;
        Feed(p, c.steps);
        EXPECT_EQ(p.Pulses(), c.pulses);
        // The drawer pulses answer must start with the count of pulses recorded.
        EXPECT_EQ(p.Control("drawer pulses").rfind(std::to_string(c.pulses.size()) + " pulses", 0),
                  0u);
    }
}

// A command cut anywhere is one pulse, and the drawer it opens is in the frame that the
// command's 1D 61 FF asks for.
TEST(Drawer, OpenCommandInAnyPieces) {
    const std::string command = Bytes("1B 3D 01 10 14 01 01 02 1D 61 FF 00");
    // Cuts from 0 to the full size include an empty first piece and an empty second piece.
    for (size_t cut = 0; cut <= command.size(); ++cut) {
        SCOPED_TRACE(cut);
        Printer p;
        RecordingSink sink;
        ASSERT_TRUE(p.Attach(&sink));
        p.Receive(command.substr(0, cut));
        p.Receive(command.substr(cut));
        EXPECT_EQ(p.Pulses(), (std::vector<DrawerPulse>{{5, 200, 200}}));
        EXPECT_TRUE(p.DrawerOpen());
        // Only one frame is sent, and it has the drawer open: the pulse comes before 1D 61 FF, and
        // the drawer opens at once by default.
        EXPECT_EQ(sink.Hex(), "14 00 60 6F");
        p.Detach(&sink);
    }
}

// The frame showing the drawer opened goes before whatever follows the pulse, however the
// input was cut.
TEST(Drawer, FrameOfTheOpeningBeforeWhatFollows) {
    const std::string stream = Bytes("1D 61 FF 1B 70 00 32 C8 10 04 01");
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Printer p;
        RecordingSink sink;
        ASSERT_TRUE(p.Attach(&sink));
        p.Receive(stream.substr(0, cut));
        p.Receive(stream.substr(cut));
        // 1D 61 FF first sends the shut-drawer frame. ESC p then sends the open one, and only
        // after it comes the answer to 10 04 01, whatever the cut.
        EXPECT_EQ(sink.Hex(), "10 00 60 6F 14 00 60 6F 16");
        p.Detach(&sink);
    }
}

TEST(Drawer, OpensAfterTheDelay) {
    Printer p;
    RecordingSink sink;
    ASSERT_TRUE(p.Attach(&sink));
    Feed(p, {"drawer delay 500", "> 1D 61 FF"});
    const auto pulsed = std::chrono::steady_clock::now();
    p.Receive(Bytes("1B 70 00 32 C8"));
    // With a 500 ms delay the pulse is only pending at first. Control reports opening=yes until
    // the drawer opens.
    EXPECT_FALSE(p.DrawerOpen());
    EXPECT_NE(p.Control("drawer").find("opening=yes"), std::string::npos);
    ASSERT_TRUE(Eventually([&] { return p.DrawerOpen(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - pulsed, std::chrono::milliseconds(500));
    // Two sends are expected: the frame asked for by 1D 61 FF, and the one sent when the drawer
    // opens after the delay.
    ASSERT_TRUE(sink.WaitSends(2));
    EXPECT_EQ(sink.Hex(), "10 00 60 6F 14 00 60 6F");
    EXPECT_EQ(p.Control("drawer"),
              "level=high open=yes open-level=high delay=500 jam=off opening=no pulses=1");
    p.Detach(&sink);
}

// A jammed drawer takes the pulse and stays shut; jamming it or holding it shut while a
// pulse's opening is due cancels that opening.
TEST(Drawer, JammedOrHeldShutNeverOpens) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    } cases[] = {
        {"jammed", {"drawer jam on", "> 1D 61 FF 1B 70 00 32 C8"}},
        {"jammed while opening",
         {"drawer delay 60000", "> 1D 61 FF 1B 70 00 32 C8", "drawer jam on"}},
        {"held shut while opening",
         {"drawer delay 60000", "> 1D 61 FF 1B 70 00 32 C8", "drawer close"}},
        {"jammed: a later pulse does nothing either",
         {"drawer jam on", "> 1D 61 FF 1B 70 00 32 C8", "drawer delay 1", "> 10 14 01 00 01"}},
    };
    // In every case the pulse is recorded, yet the sink sees only the first, shut frame and no
    // opening is left pending.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer p;
        RecordingSink sink;
        ASSERT_TRUE(p.Attach(&sink));
        Feed(p, c.steps);
        EXPECT_FALSE(p.DrawerOpen());
        EXPECT_NE(p.Control("drawer").find("opening=no"), std::string::npos) << p.Control("drawer");
        EXPECT_EQ(sink.Hex(), "10 00 60 6F");
        EXPECT_FALSE(p.Pulses().empty());
        p.Detach(&sink);
    }
}

// By hand: the pin level follows the drawer, read with the level an open drawer gives.
TEST(Drawer, ByHandChangesBitTwoOfTheFrame) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        const char* frames;
        bool open;
    } cases[] = {
        {"open, close", {"drawer open", "drawer close"}, "14 00 60 6F 10 00 60 6F", false},
        {"open twice", {"drawer open", "drawer open"}, "14 00 60 6F", true},
        {"open level low: a closed drawer reads high",
         {"drawer open-level low", "drawer open", "drawer close"},
         "14 00 60 6F 10 00 60 6F 14 00 60 6F",
         false},
        {"the level as it is", {"drawer high"}, "14 00 60 6F", true},
        {"open, then the wiring changes",
         {"drawer open", "drawer open-level low"},
         "14 00 60 6F 10 00 60 6F",
         true},
        {"a pulse opens a drawer closed by hand",
         {"drawer open", "drawer close", "> 1B 70 00 32 C8"},
         "14 00 60 6F 10 00 60 6F 14 00 60 6F",
         true},
    };
    // The leading 1D 61 FF turns frames on and sends the shut frame 10 00 60 6F, which prefixes
    // every expected string. A step that leaves the level unchanged, such as a second open, sends
    // no frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer p;
        RecordingSink sink;
        ASSERT_TRUE(p.Attach(&sink));
        p.Receive(Bytes("1D 61 FF"));
        Feed(p, c.steps);
        EXPECT_EQ(sink.Hex(), std::string("10 00 60 6F ") + c.frames);
        EXPECT_EQ(p.DrawerOpen(), c.open);
        const std::string status = p.Control("status");
        EXPECT_NE(status.find(std::string("drawer-open=") + (c.open ? "yes" : "no")),
                  std::string::npos)
            << status;
        p.Detach(&sink);
    }
}

TEST(Drawer, RefusedControlLinesChangeNothing) {
    Printer p;
    // Each refused line must answer with an error and leave the drawer line exactly as it was
    // before. Delays outside 0 to 60000, or not plain numbers, are refused.
    const std::string before = p.Control("drawer");
    for (const char* line :
         {"drawer ajar", "drawer open now", "drawer delay", "drawer delay -1", "drawer delay 60001",
          "drawer delay 1s", "drawer jam", "drawer jam maybe", "drawer open-level",
          "drawer open-level mid", "drawer pulses all"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(p.Control(line).rfind("error: ", 0), 0u);
        EXPECT_EQ(p.Control("drawer"), before);
    }
}

TEST(Drawer, PulsesInTheLogAndTheRendering) {
    Printer p;
    // 1B 70 01 names pin 5, so the console prints the pulse line before the "ok" for the receive,
    // and clearing empties the count.
    std::istringstream in(
        "receive 1B 3D 01 41 0A 1B 70 01 32 C8 42 0A\ndrawer pulses\n"
        "drawer pulses clear\ndrawer pulses\n");
    std::ostringstream out;
    ASSERT_EQ(RunConsole(p, in, out, ConsoleOptions{}), 0);
    EXPECT_EQ(out.str(),
              "* drawer pulse: pin 5, on 100 ms, off 400 ms\n"
              "ok\n"
              "1 pulses, last: pin 5 on 100 off 400\n"
              "ok\n"
              "0 pulses\n");
    const std::string rendering = p.RenderPrinted();
    EXPECT_NE(rendering.find("|A"), std::string::npos) << rendering;
    // In the rendering the pulse note must sit between the line printed before the pulse and the
    // line printed after it.
    const size_t a = rendering.find("|A"),
                 note = rendering.find("(drawer pulse: pin 5, on 100 ms, off 400 ms)\n"),
                 b = rendering.find("|B");
    ASSERT_NE(note, std::string::npos) << rendering;
    EXPECT_LT(a, note);
    EXPECT_LT(note, b);
    EXPECT_NE(b, std::string::npos);
}

}  // namespace
}  // namespace sim
