// The bitmap window: registration numbers and the raster limit, the exact download,
// define and place commands, and the "ESC | n B" items placed with their wrap.
#include "printer/disp/graphic_window.h"

#include <gtest/gtest.h>

#include "sim/hex.h"

namespace disp {
namespace {

Bitmap Of(int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.raster.assign(static_cast<size_t>(width) * ((height + 7) / 8), '\x5A');
    return b;
}

TEST(DisplayGraphic, RegistrationNumbersAndTheRasterLimit) {
    GraphicWindow g;
    EXPECT_EQ(g.Register(2, Of(8, 8)), 300002);  // numbers come in order
    EXPECT_EQ(g.Register(0, Of(8, 8)), 300002);
    EXPECT_EQ(g.Register(1, Of(10, 9)), 0);
    EXPECT_EQ(g.Register(2, Of(8, 8)), 0);
    EXPECT_EQ(g.RasterTotal(), 20u + 8u);
    EXPECT_EQ(g.Register(1, Of(4, 8)), 0);  // replaced
    EXPECT_EQ(g.bitmaps[0].width, 4);
    // The total must stay below 4096 bytes; a refused bitmap leaves the list as it was.
    EXPECT_EQ(g.Register(3, Of(4084, 1)), 60020);  // 4 + 8 + 4084 reaches 4096
    EXPECT_EQ(g.bitmaps.size(), 2u);
    EXPECT_EQ(g.Register(3, Of(4083, 1)), 0);
    EXPECT_EQ(g.RasterTotal(), 4095u);
}

TEST(DisplayGraphic, Commands) {
    GraphicWindow g;
    g.left = 16;
    g.top = 8;
    g.width = 20;
    g.height = 16;
    EXPECT_EQ(sim::ToHex(g.Define()), "1F 28 44 0D 00 01 01 41 01 02 10 00 08 00 14 00 10 00 00");
    ASSERT_EQ(g.Register(1, Of(2, 9)), 0);
    EXPECT_EQ(sim::ToHex(g.Download()), "1F 28 46 0A 00 02 01 02 00 09 00 5A 5A 5A 5A");
    // Placed at x 18: clipped to the window's right edge (2 of 2 dots fit), and at y 10:
    // 6 of its 9 dots.
    EXPECT_EQ(sim::ToHex(g.Place({1, 18, 10})),
              "1F 28 44 04 00 06 30 12 00 1F 28 44 04 00 06 31 0A 00 "
              "1F 28 46 0C 00 03 01 01 01 00 00 00 00 02 00 06 00");
    const std::string across = sim::ToHex(g.Place({1, 20, 0}));
    EXPECT_EQ(across.substr(across.size() - 11), "00 00 09 00");  // nothing of it fits across
}

TEST(DisplayGraphic, ItemsArePlacedWithTheirWrap) {
    GraphicWindow g;
    g.width = 20;
    g.height = 16;
    ASSERT_EQ(g.Register(1, Of(8, 8)), 0);
    ASSERT_EQ(g.Register(2, Of(12, 8)), 0);
    std::vector<Placement> placed;
    ASSERT_TRUE(g.Parse("\x1B|1B\x1B|2B\x1B|001B\x1B|1B", 0, 0, &placed));
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[1].x, 8);  // beside the first
    EXPECT_EQ(placed[2].x, 0);  // the second reached the right edge: next row
    EXPECT_EQ(placed[2].y, 8);
    EXPECT_EQ(placed[3].x, 8);
    for (const char* bad :
         {"\x1B|B", "\x1B|3B", "\x1B|0B", "\x1B|1", "\x1B|1234B", "x", "\x1B|1B\x1B", "\x1B|1C"}) {
        std::vector<Placement> none;
        EXPECT_FALSE(g.Parse(bad, 0, 0, &none)) << sim::ToHex(bad);
    }
    // The row wraps back to the top at the bottom.
    placed.clear();
    ASSERT_TRUE(g.Parse("\x1B|2B\x1B|2B", 12, 8, &placed));
    EXPECT_EQ(placed[1].x, 0);
    EXPECT_EQ(placed[1].y, 0);
}

}  // namespace
}  // namespace disp
