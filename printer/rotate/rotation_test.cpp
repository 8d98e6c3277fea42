// The sideways page: its bytes from the station's geometry and the translated text, the
// feeds that tall characters raise across calls, and when there is no page at all.
#include "printer/rotate/rotation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/hex_bytes.h"

namespace printer {
namespace {

using testhex::Hex;

// A receipt of 180 dots per inch both ways, moved in 1/360 inch across and 1/270 along
// (so a unit mixed up shows); a page 100 dots long; characters 12 dots wide.
struct Fixture {
    Fixture() {
        StationTable& t = model.table[kReceipt];
        t.dpiH = t.dpiV = 180;
        t.basePitchH = 360;
        t.basePitchV = 270;
        t.pageModeWidthY[0] = 150;  // 150 units of 1/270 inch: 100 dots
        t.charWidth[0] = 120;
        model.capWord[kReceipt] = (1u << kCapPresent) | (1u << kCapDwideDhigh);
        tm = BuildTranslateModel(model, "Test");
        geometry.table = &t;
        geometry.stationSelect = "\x1b\x63\x30\x02";
        geometry.settingsSelect = "\x1b\x63\x31\x02";
        geometry.widthDots = 512;
        geometry.spacingDots = 30;
    }
    // Prints `data` onto the buffer's page as the service does.
    void Print(std::string_view data) {
        TranslateRequest rq;
        rq.sideways = true;
        rq.page = &buffer.line;
        rq.pageTextSize = buffer.text.size();
        AppendSideways(&buffer, Translate(tm, rq, data, state));
    }
    ModelData model;
    TranslateModel tm;
    PrintModeState state;
    PageGeometry geometry;
    RotationBuffer buffer;
};

TEST(SidewaysPage, TwoLinesTurnedRight) {
    Fixture f;
    ResetRotation(&f.buffer, kRotationRight, f.geometry, "S");
    EXPECT_EQ(f.buffer.line.limit, 1000);  // 100 dots
    EXPECT_EQ(f.buffer.sidewaysSpacing, 60);
    f.Print("AB\nCD\n");
    EXPECT_FALSE(f.buffer.lineHasContent);
    const std::string want = std::string(
        "\x1b\x63\x30\x02"                  // the station
        "\x1b\x4c"                          // page mode
        "\x1b\x57\0\0\0\0\x00\x04\x24\x00"  // 1024 across, 36 along
        "\x1b\x54\x33"                      // turned right
        "\x1b\x63\x31\x02"
        "S"
        "\x1b\x33\x3c"  // the sideways spacing
        "AB\x1b\x64\x01"
        "CD\x1b\x64\x01"
        "\x0c\x1b\x33\x2d",  // 30 dots along: 45 units
        41);
    EXPECT_EQ(Hex(PageText(f.geometry, f.buffer, false)), Hex(want));
    EXPECT_EQ(Hex(PageText(f.geometry, f.buffer, true)), Hex("\x1b\x64\x01" + want));
}

TEST(SidewaysPage, TallCharactersRaiseTheFeedsAcrossCalls) {
    Fixture f;
    ResetRotation(&f.buffer, kRotationLeft, f.geometry, "");
    f.Print("\x1b|4CA");  // double size on the first line: the page's leading feed
    f.Print("B\n");
    f.Print("C");
    f.Print("\x1b|4CD");  // the second line's feed was written two calls before
    const std::string page = PageText(f.geometry, f.buffer, false);
    EXPECT_NE(page.find("\x1b\x54\x31"), std::string::npos) << "turned left";
    const std::string text = page.substr(page.find("\x1b\x33\x3c") + 3);
    EXPECT_EQ(Hex(text.substr(0, 3)), "1B 64 01") << "the leading feed";
    EXPECT_NE(text.find("B\x1b\x64\x02"), std::string::npos) << Hex(text);
    EXPECT_EQ(f.buffer.line.longest, 360) << "a double-wide A and a single B";
}

TEST(SidewaysPage, ALineLongerThanThePageBreaks) {
    Fixture f;
    ResetRotation(&f.buffer, kRotationRight, f.geometry, "");
    f.Print("0123456789");  // 120 dots on a 100-dot page: 8 characters, then 2
    const std::string page = PageText(f.geometry, f.buffer, false);
    EXPECT_NE(page.find("01234567\x1b\x64\x01"
                        "89"),
              std::string::npos)
        << Hex(page);
    EXPECT_EQ(f.buffer.line.longest, 960);
}

TEST(SidewaysPage, NothingPrintedIsNoPage) {
    Fixture f;
    ResetRotation(&f.buffer, kRotationRight, f.geometry, "S");
    EXPECT_EQ(PageText(f.geometry, f.buffer, true), "");
    f.Print("\n\n");  // feeds only
    EXPECT_EQ(PageText(f.geometry, f.buffer, true), "");
    f.Print("A");
    EXPECT_NE(PageText(f.geometry, f.buffer, false), "");
    ResetRotation(&f.buffer, kRotationNormal, f.geometry, "S");
    EXPECT_EQ(f.buffer.text, "");
    EXPECT_EQ(f.buffer.startCommands, "");
    EXPECT_EQ(PageText(f.geometry, f.buffer, false), "");
}

}  // namespace
}  // namespace printer
