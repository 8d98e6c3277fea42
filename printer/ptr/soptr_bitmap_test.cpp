// PrintBitmap and SetBitmap through the control on the loop printer: the simulator's
// picture of a printed bitmap dot for dot, the refusals, the slots ESC|#B prints, upside
// down and sideways.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/hex.h"
#include "sim/printer.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

class Bitmaps : public Printer {
  protected:
    void SetUp() override {
        Printer::SetUp();
        dir_ =
            std::filesystem::path(::testing::TempDir()) / ("bitmaps-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        pattern_ = File("pattern.bmp", testbmp::PatternBmp());
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        Printer::TearDown();
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // An m1 receipt printer (column images of 8 dots a band), ready to print.
    std::shared_ptr<sim::Printer> M1(App& app, const std::string& extra = {}) {
        return ReadyProfile(app, "m1-receipt.reg", "Bmp", extra, &portText_);
    }
    static std::pair<LONG, LONG> Result(App& app) {
        return {app.Number("ResultCode"), app.Number("ResultCodeExtended")};
    }
    // The image commands of a job, band by band.
    static std::vector<std::string> Bands(const std::string& received) {
        std::vector<std::string> bands;
        for (size_t at = received.find("\x1b\x2a"); at != std::string::npos;
             at = received.find("\x1b\x2a", at + 1)) {
            const size_t n = static_cast<uint8_t>(received[at + 3]) |
                             static_cast<uint8_t>(received[at + 4]) << 8;
            bands.push_back(received.substr(at, 5 + n));
            at += 4 + n;
        }
        return bands;
    }

    std::filesystem::path dir_;
    std::string pattern_;
    std::string portText_;
};

// The receipt's picture holds the pattern at its top left: `red` (x, y) says which of its
// dots are red.
template <class Red>
void ExpectPatternDrawn(sim::Printer& printer, Red red) {
    sim::Picture picture;
    std::string error;
    ASSERT_TRUE(printer.PaperPicture(sim::Station::kReceipt, &picture, &error)) << error;
    constexpr int kMargin = 8;
    ASSERT_GE(picture.height, kMargin + 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 24; ++x) {
            const size_t at = (static_cast<size_t>(y + kMargin) * picture.width + x + kMargin) * 3;
            const uint8_t r = picture.rgb[at], g = picture.rgb[at + 1];
            const bool want = x < 20 && y < 30 && testbmp::Pattern(x, y);
            ASSERT_EQ(g < 128, want) << x << "," << y;
            if (want) {
                ASSERT_EQ(r >= 128, red(x, y)) << "red at " << x << "," << y;
            }
        }
    }
}

TEST_F(Bitmaps, APrintedBitmapIsDrawnDotForDot) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    EXPECT_EQ(Bands(printer->Received()).size(), 4u) << "30 rows in bands of 8";
    ExpectPatternDrawn(*printer, [](int, int) { return false; });
}

// Each printing method the model's values choose, through the service to the simulator's
// picture: the pattern comes back dot for dot (and red where the file is red).
TEST_F(Bitmaps, EveryMethodPrintsThePattern) {
    // 8 bits a pixel, white, black and red; the pattern's dots in the bottom half are red.
    testbmp::BmpSpec spec;
    spec.bpp = 8;
    spec.palette = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
    const auto red = [](int, int y) { return y >= 15; };
    const std::string redFile = File("red.bmp", testbmp::MakeBmp(spec, [&](int x, int y) {
                                         return testbmp::Pattern(x, y) ? (red(x, y) ? 2u : 1u) : 0u;
                                     }));
    struct Case {
        const char* what;
        std::string values;
        const char* command;
        bool twoColour;
    } const cases[] = {
        {"column bands", "", "\x1b\x2a", false},
        {"raster",
         "\"RecLusterSizeX\"=dword:00000200\n\"RecLusterSizeY\"=dword:00000400\n\"Head\"=dword:"
         "00000200\n",
         "\x1d\x76\x30", false},
        {"variable size", "\"RecVariableBmpSizeX\"=dword:00000200\n", "\x1d\x51\x30", false},
        {"two colours", "\"RecBmpTwoColor\"=dword:00000001\n", "\x1d\x38\x4c", true},
    };
    int entry = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        auto printer =
            ReadyProfile(app, "m1-receipt.reg", "Method" + std::to_string(++entry), c.values);
        // Letter quality: a draft raster image is sent at half the density and doubled.
        ASSERT_EQ(app.Set("RecLetterQuality", 1).first, OPOS_SUCCESS);
        ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, c.twoColour ? redFile : pattern_,
                                           PTR_BM_ASIS, PTR_BM_LEFT}),
                  OPOS_SUCCESS)
            << app.Number("ResultCodeExtended");
        EXPECT_NE(printer->Received().find(c.command), std::string::npos)
            << sim::ToHex(printer->Received());
        ExpectPatternDrawn(*printer, [&](int x, int y) { return c.twoColour && red(x, y); });
        if (::testing::Test::HasFatalFailure()) return;
        app.Call("Close");
    }
}

// Upside down, an image the printer draws whole (raster) cannot be reversed band by band:
// PrintBitmap refuses it, and print data's bitmap sequence prints nothing.
TEST_F(Bitmaps, UpsideDownARasterImageIsRefused) {
    App app;
    auto printer = M1(app,
                      "\"RecLusterSizeX\"=dword:00000200\n\"RecLusterSizeY\"=dword:"
                      "00000400\n\"Head\"=dword:00000200\n");
    ASSERT_EQ(app.Call("SetBitmap", {2, PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    ASSERT_EQ(app.Call("RotatePrint", {PTR_S_RECEIPT, PTR_RP_ROTATE180}), OPOS_SUCCESS);
    printer->ClearReceived();
    EXPECT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app), std::make_pair(OPOS_E_ILLEGAL, LONG{KAVRO_E_NOTSUPPORTED}));
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("A\x1b|2B\n")}), OPOS_SUCCESS);
    EXPECT_EQ(printer->Received().find("\x1d\x76\x30"), std::string::npos)
        << sim::ToHex(printer->Received());
}

// Inside a transaction the bitmap waits for its end; queued, it goes out in its turn and
// completes with an event.
TEST_F(Bitmaps, TransactionAndQueuedWays) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_TRANSACTION}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("top\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "") << "kept until the transaction ends";
    ASSERT_EQ(app.Call("TransactionPrint", {PTR_S_RECEIPT, PTR_TP_NORMAL}), OPOS_SUCCESS);
    std::string got = printer->Received();
    EXPECT_EQ(Bands(got).size(), 4u);
    EXPECT_LT(got.find("top"), got.find("\x1b\x2a"));

    printer->ClearReceived();
    ASSERT_EQ(app.Set("AsyncMode", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    ASSERT_TRUE(app.WaitNamed("OutputCompleteEvent", 1));
    EXPECT_EQ(Bands(printer->Received()).size(), 4u);
}

TEST_F(Bitmaps, Refusals) {
    App app;
    M1(app);
    testbmp::BmpSpec wideSpec;
    wideSpec.width = 600, wideSpec.height = 8;
    const std::string wide =
        File("wide.bmp", testbmp::MakeBmp(wideSpec, [](int, int) { return 1u; }));
    const std::string deep = File("deep.bmp", [&] {
        std::string f = testbmp::PatternBmp();
        f[28] = 24;  // 24 bits a pixel
        return f;
    }());
    struct Case {
        const char* what;
        LONG station;
        std::string file;
        LONG width, alignment, rc, rcx;
    } const cases[] = {
        {"the journal", PTR_S_JOURNAL, pattern_, PTR_BM_ASIS, PTR_BM_LEFT, OPOS_E_ILLEGAL,
         KAVRO_E_ARG1},
        {"no slip", PTR_S_SLIP, pattern_, PTR_BM_ASIS, PTR_BM_LEFT, OPOS_E_ILLEGAL,
         KAVRO_E_NOSTATION},
        {"width 0", PTR_S_RECEIPT, pattern_, 0, PTR_BM_LEFT, OPOS_E_ILLEGAL, KAVRO_E_ARG3},
        {"wider than LineWidth", PTR_S_RECEIPT, pattern_, 10000, PTR_BM_LEFT, OPOS_E_ILLEGAL,
         KAVRO_E_ARG3},
        {"alignment -4", PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, -4, OPOS_E_ILLEGAL, KAVRO_E_ARG4},
        {"a missing file", PTR_S_RECEIPT, (dir_ / "none.bmp").string(), PTR_BM_ASIS, PTR_BM_LEFT,
         OPOS_E_NOEXIST, 0},
        {"24 bits a pixel", PTR_S_RECEIPT, deep, PTR_BM_ASIS, PTR_BM_LEFT, OPOS_E_EXTENDED,
         OPOS_EPTR_BADFORMAT},
        {"wider than the line", PTR_S_RECEIPT, wide, PTR_BM_ASIS, PTR_BM_LEFT, OPOS_E_EXTENDED,
         OPOS_EPTR_TOOBIG},
        {"a position without the margin option", PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, 10,
         OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED},
        {"alignment 0 is left", PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, 0, OPOS_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app.Call("PrintBitmap", {c.station, c.file, c.width, c.alignment}), c.rc);
        EXPECT_EQ(Result(app), std::make_pair(c.rc, c.rcx));
    }
    // A model that keeps no downloaded images has no download switch.
    LONG data = 0;
    std::string text;
    EXPECT_EQ(app.Call("DirectIO", {3, &data, &text}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_NOTSUPPORTED);
}

TEST_F(Bitmaps, SetBitmapSlotsPrintedByTheEscapeSequence) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Call("SetBitmap", {1, PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_CENTER}),
              OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    EXPECT_EQ(printer->Received(), "") << "a column image is converted, not sent";
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|1B")}), OPOS_SUCCESS);
    const std::string first = printer->Received();
    EXPECT_EQ(Bands(first).size(), 4u);
    EXPECT_NE(first.find(std::string("\x1b\x61\x01\0", 4)), std::string::npos) << "centred";

    // A reload that fails keeps the slot.
    EXPECT_EQ(app.Call("SetBitmap",
                       {1, PTR_S_RECEIPT, (dir_ / "none.bmp").string(), PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_E_NOEXIST);
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|1B")}), OPOS_SUCCESS);
    EXPECT_EQ(Bands(printer->Received()), Bands(first));

    // An empty name empties the slot: the sequence then prints nothing.
    ASSERT_EQ(app.Call("SetBitmap", {1, PTR_S_RECEIPT, std::string(), PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|1B")}), OPOS_SUCCESS);
    EXPECT_TRUE(Bands(printer->Received()).empty());

    // The argument refusals of SetBitmap.
    EXPECT_EQ(app.Call("SetBitmap", {3, PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG1);
    EXPECT_EQ(app.Call("SetBitmap", {1, PTR_S_JOURNAL, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG2);
    EXPECT_EQ(app.Call("SetBitmap", {1, PTR_S_RECEIPT, pattern_, 0, PTR_BM_LEFT}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG4);
    EXPECT_EQ(app.Call("SetBitmap", {1, PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, -7}), OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_ARG5);
}

TEST_F(Bitmaps, UpsideDownTheBandsComeLastFirst) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    std::vector<std::string> normal = Bands(printer->Received());
    printer->ClearReceived();
    ASSERT_EQ(app.Call("RotatePrint", {PTR_S_RECEIPT, PTR_RP_ROTATE180}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    const std::string got = printer->Received();
    EXPECT_EQ(got.find("\x1b\x3d\x01\x1b\x7b\x01"), 0u) << sim::ToHex(got);
    std::reverse(normal.begin(), normal.end());
    EXPECT_EQ(Bands(got), normal);
}

TEST_F(Bitmaps, SidewaysTheBitmapGoesOntoThePage) {
    App app;
    auto printer = M1(app);
    ASSERT_EQ(app.Call("RotatePrint", {PTR_S_RECEIPT, PTR_RP_RIGHT90}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("AB\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBitmap", {PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS);
    EXPECT_EQ(printer->Received(), "");
    ASSERT_EQ(app.Call("RotatePrint", {PTR_S_RECEIPT, PTR_RP_NORMAL}), OPOS_SUCCESS);
    const std::string got = printer->Received();
    EXPECT_NE(got.find("\x1b\x4c"), std::string::npos) << sim::ToHex(got);
    EXPECT_EQ(Bands(got).size(), 4u);
    EXPECT_LT(got.find("AB"), got.find("\x1b\x2a")) << "in order with the text";
}

// With the download switch on (DirectIO 3), SetBitmap of bitmap 1 sends the image into the
// printer's memory at once and ESC|1B prints it with three bytes; after a power loss the
// set-up sends it again.
TEST_F(Bitmaps, ADownloadedImageIsSentOnceAndAgainAfterAPowerLoss) {
    App app;
    auto printer =
        M1(app, "\"RecDownLoadXY\"=dword:00000400\n\"RecDownLoadSize\"=dword:0000fa40\n");
    // The driver's power reports only (the printer's own notices come at times of their own).
    ASSERT_EQ(printer->Control("notice off"), "ok");
    ASSERT_EQ(app.Set("DeviceEnabled", 0).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("PowerNotify", 1).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Set("DeviceEnabled", 1).first, OPOS_SUCCESS);
    printer->ClearReceived();
    LONG data = 0;
    std::string text;
    EXPECT_EQ(app.Call("DirectIO", {4, &data, &text}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("DirectIO", {3, &data, &text}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("SetBitmap", {1, PTR_S_RECEIPT, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    const std::string define = "\x1d\x2a\x03\x04";  // 24 x 32 dots in units of 8
    EXPECT_NE(printer->Received().find(define), std::string::npos)
        << sim::ToHex(printer->Received());
    printer->ClearReceived();
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|1B")}), OPOS_SUCCESS);
    EXPECT_NE(printer->Received().find("\x1d\x2f"), std::string::npos);
    EXPECT_EQ(printer->Received().find(define), std::string::npos) << "not sent again";
    sim::Picture picture;
    std::string error;
    ASSERT_TRUE(printer->PaperPicture(sim::Station::kReceipt, &picture, &error)) << error;
    EXPECT_LT(picture.rgb[(static_cast<size_t>(8) * picture.width + 8) * 3], 128)
        << "its top left dot";

    // The printer loses its memory: the next print sets it up and downloads again.
    ASSERT_EQ(printer->Control("power off"), "ok");
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto s = app.Statuses();
            return std::find(s.begin(), s.end(), OPOS_SUE_POWER_OFF_OFFLINE) != s.end();
        },
        kWait));
    printer->ClearReceived();
    ASSERT_EQ(printer->Control("power on"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return app.Number("PowerState") == OPOS_PS_ONLINE; }, kWait));
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|1B")}), OPOS_SUCCESS);
    const std::string again = printer->Received();
    EXPECT_NE(again.find(define), std::string::npos) << sim::ToHex(again);
    EXPECT_LT(again.find(define), again.rfind("\x1d\x2f")) << "downloaded before it prints";
}

// SetBitmap on the slip needs the slip selected (by an insertion); on its rolls the
// printer refuses.
TEST_F(Bitmaps, TheSlipMustBeSelected) {
    App app;
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile(
        "m2-journal-receipt-slip.reg", "Slip",
        "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n\"CapSlip\"=dword:00026dfe\n"));
    auto printer = PrinterAt(p);
    Enabled(app, "Slip");
    EXPECT_EQ(app.Call("SetBitmap", {1, PTR_S_SLIP, pattern_, PTR_BM_ASIS, PTR_BM_LEFT}),
              OPOS_E_ILLEGAL);
    EXPECT_EQ(Result(app).second, KAVRO_E_WRONGMODE);
}

}  // namespace
}  // namespace soptr_test
