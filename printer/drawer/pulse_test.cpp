// The drawer's pulse and open commands from the device entry values, and the drawer bit
// of a status frame.
#include "printer/drawer/pulse.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/hex_bytes.h"

namespace printer {
namespace {

using testhex::H;

using testhex::Hex;

constexpr int64_t kDwordMax = 0xFFFFFFFF;       // a DWORD value read as unsigned
constexpr int64_t kNegative = -2147483647 - 1;  // a DWORD above 2^31 read as a long

TEST(DrawerPulse, Table) {
    struct Case {
        int64_t on, off, unit, pin;
        bool realTime;
        const char* pulse;
    } cases[] = {
        // 1B 70 m t1 t2: times divided by the printer's unit.
        {100, 400, 2, 0, false, "1B 70 00 32 C8"},
        {100, 400, 1, 0, false, "1B 70 00 64 FF"},  // t2 400 clamped to 255
        {100, 400, 2, 1, false, "1B 70 01 32 C8"},  // pin 5
        {100, 400, 2, 7, false, "1B 70 00 32 C8"},  // an unknown pin value is pin 2
        {0, 400, 2, 0, false, "1B 70 00 01 C8"},    // 0 is made 1
        {1, 400, 2, 0, false, "1B 70 00 01 C8"},
        {1000, 4000, 2, 0, false, "1B 70 00 FF FF"},  // t1 clamped to 255
        // t2 at least 4 x t1: 4 x t1 up to t1 63, 255 above; t2 / 4 = t1 stays.
        {200, 200, 2, 0, false, "1B 70 00 64 FF"},
        {126, 10, 2, 0, false, "1B 70 00 3F FC"},
        {128, 10, 2, 0, false, "1B 70 00 40 FF"},
        {40, 0, 2, 0, false, "1B 70 00 14 50"},
        {40, 160, 2, 0, false, "1B 70 00 14 50"},
        {40, 166, 2, 0, false, "1B 70 00 14 53"},
        {40, 158, 2, 0, false, "1B 70 00 14 50"},  // t2 79: 79 / 4 < 20
        // Values beyond a long's range either way.
        {kNegative, kNegative, 2, 0, false, "1B 70 00 01 04"},
        {-1, 400, 2, 0, false, "1B 70 00 01 C8"},
        {kDwordMax, kDwordMax, 2, 0, false, "1B 70 00 FF FF"},
        {100, 400, kDwordMax, 0, false, "1B 70 00 01 04"},
        // 10 14 01 m t: t = on / 100 within 1..8; the unit plays no part.
        {50, 400, 2, 0, true, "10 14 01 00 01"},
        {100, 400, 2, 0, true, "10 14 01 00 01"},
        {250, 400, 2, 0, true, "10 14 01 00 02"},
        {800, 0, 2, 0, true, "10 14 01 00 08"},
        {1200, 400, 0, 1, true, "10 14 01 01 08"},
        {kNegative, 0, 0, 0, true, "10 14 01 00 01"},
        {kDwordMax, 0, 0, 1, true, "10 14 01 01 08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.on) + "/" + std::to_string(c.off) + " unit " +
                     std::to_string(c.unit) + " pin " + std::to_string(c.pin) +
                     (c.realTime ? " real-time" : ""));
        const std::optional<std::string> pulse =
            DrawerPulse(PulseSettings{c.on, c.off, c.unit, c.pin, c.realTime});
        ASSERT_TRUE(pulse.has_value());
        EXPECT_EQ(Hex(*pulse), c.pulse);
    }
}

// A printer entry whose unit is 0 or negative gives no 1B 70 command at all, rather than a
// division by zero or a made-up timing; the real-time form does not use the unit.
TEST(DrawerPulse, UnusableUnitGivesNoCommand) {
    for (int64_t unit : {int64_t{0}, int64_t{-1}, kNegative}) {
        SCOPED_TRACE(unit);
        EXPECT_FALSE(DrawerPulse(PulseSettings{100, 400, unit, 0, false}).has_value());
        EXPECT_FALSE(OpenDrawerCommand(PulseSettings{100, 400, unit, 0, false}).has_value());
        EXPECT_TRUE(DrawerPulse(PulseSettings{100, 400, unit, 0, true}).has_value());
    }
}

TEST(DrawerPulse, OpenCommandWrapsThePulse) {
    EXPECT_EQ(OpenDrawerCommand(PulseSettings{100, 400, 2, 0, false}),
              H("1B 3D 01 1B 70 00 32 C8 1D 61 FF 00"));
    EXPECT_EQ(OpenDrawerCommand(PulseSettings{1200, 400, 2, 1, true}),
              H("1B 3D 01 10 14 01 01 08 1D 61 FF 00"));
}

TEST(DrawerStatus, BitTwoByPhase) {
    struct Case {
        uint8_t byte;
        int64_t phaseValue;
        bool open;
    } cases[] = {
        {0x10, 0, false}, {0x14, 0, true},  {0xFB, 0, false}, {0x04, 0, true},
        {0x10, 1, true},  {0x14, 1, false}, {0xFB, 1, true},  {0xFF, 1, false},
        {0x14, 2, true},  {0x14, -1, true},  // only 1 inverts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.byte) + " phase " + std::to_string(c.phaseValue));
        EXPECT_EQ(DrawerOpenFromStatus(c.byte, PhaseFromValue(c.phaseValue)), c.open);
    }
}

}  // namespace
}  // namespace printer
