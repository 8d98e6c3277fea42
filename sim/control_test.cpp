// Control lines: refused lines answer "error: ..." and change nothing; the status line
// shows the state.
#include <gtest/gtest.h>

#include "sim/printer.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

// Every line must be answered with an "error: " prefix and leave the status exactly as it was, so
// a refused line may have no partial effect.
TEST(ControlLines, RefusedLinesChangeNothing) {
    // The lines mix missing arguments, extra words, unknown values, out-of-range numbers and wrong
    // or non-digit characters, one per case.
    const char* lines[] = {
        "",
        "   ",
        "frobnicate",
        "cover",
        "cover ajar",
        "cover open now",
        "paper receipt",
        "paper receipt full",
        "paper drum ok",
        "error",
        "error overheat",
        "error mechanical maybe",
        "error none extra",
        "power",
        "power sleep",
        "mute yes",
        "notice",
        "online maybe",
        "feed",
        "drawer ajar",
        "drawer delay 60001",
        "slip",
        "slip c 0000",
        "slip a 012",
        "slip a 01101",
        "slip a 01x1",
        "slip mode maybe",
        "id rom",
        "id rom 1234",
        "id rom zz",
        "id serial 01",
        "id type 12",  // bit 4: the host would take it for a status record
        "id rom 80",   // bit 7
        "id mode 5F",
        "id codepage 123456789012345678901234567890123",
        "config width 0",
        "config width 256",
        "config width 8O",
        "config compatible maybe",
        "config customised 2",
        "config colour 1",
        "switch",
        "switch 0 00000000",
        "switch 9 00000000",
        "switch x 00000000",
        "switch 1 0000000",
        "switch 1 000000001",
        "switch 1 0000000x",
        "switch 1 00000002",
        "second 3 on",
        "second 4 on",
        "second 6 on",
        "second 0 maybe",
        "second 0",
        "answer",
        "answer later",
        "answer slow",
        "answer slow 0",
        "answer slow 60001",
        "answer slow 1s",
        "answer none 5",
        "inject",
        "inject 1B4",
        "inject zz",
        "receive",
        "receive 1",
        "receive 1D 6",
    };
    Printer p;
    test::RecordingSink sink;
    // The recording sink catches any bytes the printer sends, so a refused inject or receive that
    // still sent something would be seen.
    ASSERT_TRUE(p.Attach(&sink));
    // The status before any line is the baseline each refused line is compared against.
    const std::string before = p.Control("status");
    for (const char* line : lines) {
        // Names the failing line in the test output, because the loop runs one assertion pair per
        // line.
        SCOPED_TRACE(line);
        const std::string answer = p.Control(line);
        // rfind with position 0 only matches at the start, so a result of 0 means the answer
        // starts with "error: ".
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
        EXPECT_EQ(p.Control("status"), before);
    }
    EXPECT_EQ(sink.Hex(), "") << "a refused inject or receive sends nothing";
    p.Detach(&sink);
}

// Command words and values may come in any case; status shows the values in lowercase.
TEST(ControlLines, WordsAreCaseInsensitive) {
    Printer p;
    EXPECT_EQ(p.Control("COVER Open"), "ok");
    EXPECT_EQ(p.Control("Paper Receipt Near-End"), "ok");
    const std::string s = p.Control("status");
    EXPECT_NE(s.find("cover=open"), std::string::npos) << s;
    EXPECT_NE(s.find("receipt=near-end"), std::string::npos) << s;
}

// The whole status line is compared, so adding, renaming or reordering a field changes this
// expected string.
TEST(ControlLines, StatusShowsTheState) {
    Printer p;
    EXPECT_EQ(p.Control("status"),
              "power=on online=yes online-mode=auto cover=closed receipt=ok journal=ok "
              "slip-a=0000 slip-b=0000 slip-mode=off errors=none feed=off drawer=low "
              "drawer-open=no pulses=0 auto-status=off selected=yes mute=off notice=on frame=10 00 "
              "60 6F received=0 "
              "dropped=0 id-rom=22 id-type=02 id-mode=00 codepage=KANJI_JAPANESE config=00000050 "
              "customised=1 custom-byte=42 switches=00000001,00000000,00000000,00000000,"
              "00000000,00000000,00000000,00000000 user-setting=off switch-writes=0 second=off "
              "second-bits=00 process-id=off process-id-options=00 completions=0 answer=now "
              "late=0 late-refused=0");
    // Each of these lines must be accepted; together they change many fields, including some
    // through bytes passed to receive.
    for (const char* line :
         {"cover open",
          "paper journal empty",
          "error mechanical",
          "error recoverable",
          "slip a 0111",
          "id rom 21",
          "id type 46",
          "id mode 01",
          "id codepage CHINA GB2312",
          "config compatible on",
          "config width 76",
          "config customised 0",
          "switch 4 11110000",
          "second 2 on",
          "answer slow 250",
          "receive 1B 3D 01 1D 28 48 03 00 31 30 01 1D 28 4A 02 00 02 01 1D 72 01 "
          "1D 28 45 03 00 01 49 4E 1D 28 45 0A 00 03 01 30 30 30 30 30 30 31 31 1D 6A 03 "
          "1D 28 43 06 00 00 01 80 23 34 07",
          "receive 1D 61 FF 1B 3D 02",
          "mute on",
          "power off",
          "receive 10 04 01"}) {
        // ASSERT stops at the first refused line, so later lines do not run on a state that is
        // already wrong.
        ASSERT_EQ(p.Control(line), "ok") << line;
    }
    // The full status after the sequence shows the combined effect of the accepted lines and
    // received bytes.
    EXPECT_EQ(p.Control("status"),
              "power=off online=no online-mode=auto cover=open receipt=ok journal=empty "
              "slip-a=0111 slip-b=0000 slip-mode=off errors=mechanical,recoverable feed=off "
              "drawer=low drawer-open=no pulses=0 auto-status=on selected=no mute=on notice=on "
              "frame=38 44 05 6D received=64 dropped=3 id-rom=21 id-type=46 id-mode=01 "
              "codepage=CHINA_GB2312 config=0000084C customised=0 custom-byte=07 "
              "switches=00000011,00000000,00000000,11110000,00000000,00000000,00000000,00000000 "
              "user-setting=on switch-writes=1 second=on second-bits=04 process-id=on "
              "process-id-options=02 completions=1 answer=slow:250 late=0 late-refused=0");
}

TEST(ControlLines, ReceivedShowsTheLastBytes) {
    Printer p;
    // With nothing received, the answer is just the count with no "last:" part.
    EXPECT_EQ(p.Control("received"), "0 bytes");
    EXPECT_EQ(p.Control("receive 1B 3D 01 10 04 01"), "ok");
    // After six bytes, the answer gives the count and then those bytes in hex.
    EXPECT_EQ(p.Control("received"), "6 bytes, last: 1B 3D 01 10 04 01");
    // clear answers "ok" and empties the received bytes, as Received() shows.
    EXPECT_EQ(p.Control("clear"), "ok");
    EXPECT_EQ(p.Received(), "");
}

}  // namespace
}  // namespace sim
