// Barcodes printed through the service reach the simulated printer, which draws them on
// its picture of the paper; an independent reader (the distribution's zbar) must decode
// each picture back to the data that was asked for.
#include <gtest/gtest.h>
#include <zbar.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/opos_ptr.h"
#include "printer/ptr/soptr_test_app.h"
#include "sim/printer.h"
#include "tests/support/model_profile.h"

namespace soptr_test {
namespace {

// What zbar reads in a picture (grey, with a white border around it).
std::vector<std::string> Decode(const sim::Picture& p) {
    constexpr int kBorder = 40;
    const int w = p.width + 2 * kBorder, h = p.height + 2 * kBorder;
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h, 255);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const size_t at = (static_cast<size_t>(y) * p.width + x) * 3;
            grey[static_cast<size_t>(y + kBorder) * w + x + kBorder] =
                static_cast<unsigned char>((p.rgb[at] + p.rgb[at + 1] + p.rgb[at + 2]) / 3);
        }
    }
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
    zbar::zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    zbar::zbar_scan_image(scanner, image);
    std::vector<std::string> out;
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s;
         s = zbar::zbar_symbol_next(s)) {
        out.emplace_back(zbar::zbar_symbol_get_data(s));
    }
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return out;
}

class BarcodePictures : public Printer {};

TEST_F(BarcodePictures, EveryPrintedBarcodeDecodesToItsData) {
    const std::string p = NewPort();
    // The counted form, so that Code 93 and Code 128 print too.
    reg.Import(testenv::ModelProfile(
        "m1-receipt.reg", "Pictures",
        "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n\"RecBarCodeMode\"=dword:00000002\n"));
    auto printer = PrinterAt(p);
    App app;
    Enabled(app, "Pictures");
    struct Case {
        LONG symbology;
        std::string data, decoded;
    } cases[] = {
        {PTR_BCS_UPCA, "01234567890", "012345678905"},
        {PTR_BCS_UPCE, "04210000526", "04252614"},  // printed zero-suppressed
        {PTR_BCS_EAN13, "401234567890", "4012345678901"},
        {PTR_BCS_EAN8, "9638507", "96385074"},
        {PTR_BCS_Code39, "KAVRO-42", "KAVRO-42"},
        {PTR_BCS_ITF, "12345678", "12345678"},
        {PTR_BCS_Codabar, "A40156B", "A40156B"},
        {PTR_BCS_Code93, "Receipt 7", "Receipt 7"},
        {PTR_BCS_Code128, "{BKavro-{C\x0c\x22\x38", "Kavro-123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        printer->ClearPrinted();
        ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, c.data, c.symbology, 80, 400,
                                            PTR_BC_CENTER, PTR_BC_TEXT_BELOW}),
                  OPOS_SUCCESS)
            << app.Number("ResultCodeExtended");
        sim::Picture picture;
        std::string error;
        ASSERT_TRUE(printer->PaperPicture(sim::Station::kReceipt, &picture, &error)) << error;
        EXPECT_EQ(Decode(picture), std::vector<std::string>{c.decoded});
    }
}

// A QR code on a receipt whose entry says it has them: drawn by the simulator from the
// stored data and module size, and read back.
TEST_F(BarcodePictures, QrCodeDecodesToItsData) {
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile(
        "m1-receipt.reg", "Qr",
        "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n\"RecQRCode\"=dword:00000002\n"));
    auto printer = PrinterAt(p);
    App app;
    Enabled(app, "Qr");
    const std::string data = "https://kavro.example/receipt/000421";
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, data, PTR_BCS_QRCODE, 200, 200,
                                        PTR_BC_CENTER, PTR_BC_TEXT_NONE}),
              OPOS_SUCCESS)
        << app.Number("ResultCodeExtended");
    sim::Picture picture;
    std::string error;
    ASSERT_TRUE(printer->PaperPicture(sim::Station::kReceipt, &picture, &error)) << error;
    EXPECT_EQ(Decode(picture), std::vector<std::string>{data});
}

// Sideways symbols (RotateSpecial right and left) print on pages of their own and still
// read back.
TEST_F(BarcodePictures, SidewaysBarcodesDecodeToTheirData) {
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile("m1-receipt.reg", "Sideways",
                                     "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n"));
    auto printer = PrinterAt(p);
    App app;
    Enabled(app, "Sideways");
    for (LONG rotation : {PTR_RP_RIGHT90, PTR_RP_LEFT90}) {
        SCOPED_TRACE(rotation);
        printer->ClearPrinted();
        ASSERT_EQ(app.Set("RotateSpecial", rotation).first, OPOS_SUCCESS);
        ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("01234567890"), PTR_BCS_UPCA,
                                            120, 400, PTR_BC_LEFT, PTR_BC_TEXT_BELOW}),
                  OPOS_SUCCESS)
            << app.Number("ResultCodeExtended");
        sim::Picture picture;
        std::string error;
        ASSERT_TRUE(printer->PaperPicture(sim::Station::kReceipt, &picture, &error)) << error;
        EXPECT_EQ(Decode(picture), std::vector<std::string>{"012345678905"});
        EXPECT_GE(picture.height, 380) << "the symbol (95 modules of 4 dots) runs along the paper";
    }
}

// A receipt with a logo, text, a barcode and a sideways coupon printed through the service,
// drawn by the simulator and compared dot for dot with the stored picture. When the drawing changes
// on purpose, rewrite the picture with:
//   KAVRO_UPDATE_PICTURES=1 ctest --test-dir build/default -R PictureOfAReceipt
TEST_F(BarcodePictures, PictureOfAReceiptMatchesItsReference) {
    const std::string p = NewPort();
    reg.Import(testenv::ModelProfile("m1-receipt.reg", "Reference",
                                     "@=\"SOKAVROL.POSPrinter\"\n\"Port\"=\"" + p + "\"\n"));
    auto printer = PrinterAt(p);
    App app;
    Enabled(app, "Reference");
    ASSERT_EQ(app.Call("SetLogo", {PTR_L_TOP, std::string("\x1b|cA\x1b|bC\x1b|2CKAVRO\n"
                                                          "\x1b|N\x1b|cAMarket Street 7\n")}),
              OPOS_SUCCESS);
    ASSERT_EQ(
        app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|tL\n"
                                                            "Bread              2.40\n"
                                                            "Milk               1.10\n"
                                                            "\x1b|bCTotal              3.50\n\n")}),
        OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("{BR-000421"), PTR_BCS_Code39,
                                        60, 300, PTR_BC_CENTER, PTR_BC_TEXT_BELOW}),
              OPOS_E_ILLEGAL)
        << "Code 39 takes no braces";
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("R-000421"), PTR_BCS_Code39, 60,
                                        300, PTR_BC_CENTER, PTR_BC_TEXT_BELOW}),
              OPOS_SUCCESS);
    // A coupon printed sideways: its text on a page turned right, its barcode on one of
    // its own.
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\n")}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("RotatePrint", {PTR_S_RECEIPT, PTR_RP_RIGHT90}), OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintNormal", {PTR_S_RECEIPT, std::string("\x1b|bC\x1b|2CCOUPON -10%\n"
                                                                  "on bread, until Sunday\n")}),
              OPOS_SUCCESS);
    ASSERT_EQ(app.Call("RotatePrint", {PTR_S_RECEIPT, PTR_RP_NORMAL}), OPOS_SUCCESS);
    ASSERT_EQ(app.Set("RotateSpecial", PTR_RP_RIGHT90).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("PrintBarCode", {PTR_S_RECEIPT, std::string("C-10"), PTR_BCS_Code39, 80, 300,
                                        PTR_BC_LEFT, PTR_BC_TEXT_BELOW}),
              OPOS_SUCCESS);
    ASSERT_EQ(app.Set("RotateSpecial", PTR_RP_NORMAL).first, OPOS_SUCCESS);
    ASSERT_EQ(app.Call("CutPaper", {100}), OPOS_SUCCESS);
    sim::Picture picture;
    std::string error;
    ASSERT_TRUE(printer->PaperPicture(sim::Station::kReceipt, &picture, &error)) << error;
    const std::string reference =
        std::string(KAVRO_SOURCE_DIR) + "/docs/pictures/receipt-coupon.png";
    if (const char* update = std::getenv("KAVRO_UPDATE_PICTURES"); update && *update) {
        ASSERT_TRUE(sim::WritePng(reference, picture, &error)) << error;
        return;
    }
    sim::Picture stored;
    ASSERT_TRUE(sim::ReadPng(reference, &stored, &error)) << error;
    ASSERT_EQ(picture.width, stored.width);
    ASSERT_EQ(picture.height, stored.height);
    size_t differing = 0;
    for (size_t i = 0; i < picture.rgb.size(); ++i) differing += picture.rgb[i] != stored.rgb[i];
    EXPECT_EQ(differing, 0u) << "bytes of the picture differ from the reference";
}

}  // namespace
}  // namespace soptr_test
