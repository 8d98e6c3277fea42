// A bitmap file printed as an application does it: posctl in a process of its own, the
// network build, the simulator (possim) on a loopback address; the simulator's picture of
// the paper must hold the file's dots exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/png.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/programs.h"

namespace {

using testenv::Programs;

// Runs the shipped programs end to end: the simulator, registry set-up with posreg, then a posctl
// script.
TEST(BitmapThroughPosctl, TheNetworkPrinterDrawsTheFileDotForDot) {
    Programs p{"bitmap-posctl"};
    const std::string ctl = (p.dir / "sim.ctl").string();
    // An empty address means the simulator did not start.
    const std::string address = p.StartPossim(ctl);
    ASSERT_FALSE(address.empty());
    // Registers the generic layer and the service object so posctl can open the device.
    for (const char* lib : {"opos_generic", "SOKAVRO4"}) {
        ASSERT_EQ(
            p.Run("posreg", {"register", Programs::BinDir() + "/../lib/lib" + lib + ".so"}).status,
            0);
    }
    const std::string entry = "HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\ModelReceipt";
    // Imports the receipt-only profile, then points the ModelReceipt entry at the service object
    // and at the simulator's network address.
    ASSERT_EQ(
        p.Run("posreg", {"import", std::string(KAVRO_SOURCE_DIR) + "/config/models/m1-receipt.reg"})
            .status,
        0);
    ASSERT_EQ(p.Run("posreg", {"set", entry, "@", "sz", "SOKAVRO4.POSPrinter"}).status, 0);
    ASSERT_EQ(p.Run("posreg", {"set", entry, "Port", "sz", "NET" + address}).status, 0);
    ASSERT_EQ(p.Run("posreg", {"set", entry, "OutputBuf", "dword", "4096"}).status, 0);
    const std::string product =
        "HKLM\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT\\KAVRO1.6";
    // Sets the product-wide StatusLocalPort value to 0 before the printer is opened.
    ASSERT_EQ(p.Run("posreg", {"set", product, "StatusLocalPort", "dword", "0"}).status, 0);

    const std::string file = (p.dir / "pattern.bmp").string();
    // Writes the test pattern as a bitmap file for PrintBitmap to load.
    std::ofstream(file, std::ios::binary) << testbmp::PatternBmp();
    const Programs::Outcome run = p.Run(
        "posctl", {"-e", "open POSPrinter ModelReceipt", "-e", "claim 1000", "-e",
                   "set DeviceEnabled TRUE", "-e", "call PrintBitmap 2 \"" + file + "\" -11 -1",
                   "-e", "expect ResultCode 0", "-e", "close"});
    // The script checks ResultCode 0 itself; a nonzero exit status prints posctl's output.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string pictures = (p.dir / "paper").string();
    std::filesystem::create_directories(pictures);
    // Asks the simulator to write its paper pictures into `pictures`.
    ASSERT_EQ(p.Run("posctl", {"-e", "sim " + ctl + " picture " + pictures}).status, 0);

    sim::Picture picture;
    std::string error;
    ASSERT_TRUE(sim::ReadPng(pictures + "/receipt.png", &picture, &error)) << error;
    // The bitmap's dots start 8 pixels in from the picture's top and left edges.
    constexpr int kMargin = 8;
    ASSERT_GE(picture.height, kMargin + 32);
    // Checks 24 by 32 pixels around a 20 by 30 pattern, so the extra columns and rows must stay
    // white.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 24; ++x) {
            // Row-major RGB, three bytes per pixel; only the red byte is read.
            const size_t at = (static_cast<size_t>(y + kMargin) * picture.width + x + kMargin) * 3;
            // A pixel counts as dark when its red value is below 128.
            ASSERT_EQ(picture.rgb[at] < 128, x < 20 && y < 30 && testbmp::Pattern(x, y))
                << x << "," << y;
        }
    }
}

}  // namespace
