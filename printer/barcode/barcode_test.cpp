// The barcode builders: data accepted and refused per symbology with the symbol characters
// counted, the module width chosen per density class, and the command bytes.
#include "printer/barcode/barcode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "tests/support/hex_bytes.h"

namespace printer {
namespace {

using testhex::H;

using testhex::Hex;

// A receipt (and a slip) of the given geometry and barcode mode; the alignment and margin
// options as asked.
ModelData Model(LONG dpiH, LONG dpiV, LONG mode, DWORD options = 0, LONG pitchH = 0) {
    // Both stations are marked present and given the same table, so a test can switch to the slip
    // without a second model; the alignment and margin options come only from `options`.
    ModelData m;
    m.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 1;
    m.caps[PIDXPtr_CapSlpPresent - PIDXPtr_FirstCap] = 1;
    for (int s : {kReceipt, kSlip}) {
        StationTable& t = m.table[s];
        t.dpiH = dpiH, t.dpiV = dpiV, t.barCodeMode = mode;
        // A zero `pitchH` makes the motion unit equal to the dot, so a left margin goes out as the
        // same number it came in; the margin cases pass 360 on 180 dots to see it doubled.
        t.basePitchH = pitchH ? pitchH : dpiH, t.basePitchV = dpiV;
    }
    m.capPtrElse = options;
    return m;
}

// The request's defaults decide the bytes most cases expect: height 162 is the A2 of 1D 68 A2,
// text below is 1D 48 02, and at 180 dpi the 300-dot width picks UPC-A module 3 (95 x 3 = 285
// dots), hence 1D 77 03.
BarcodeRequest Request(LONG symbology, std::string_view data, LONG width = 300) {
    BarcodeRequest rq;
    rq.symbology = symbology;
    rq.data = data;
    rq.height = 162;
    rq.width = width;
    rq.textPosition = PTR_BC_TEXT_BELOW;
    // With 512 dots of line, a 285-dot UPC-A symbol leaves 227 dots for a left margin, which the
    // margin cases reach exactly.
    rq.lineDots = 512;
    return rq;
}

// Eleven digits with no check digit; UPC-A counts them as 12 symbol characters and UPC-E as 6,
// while the counted form's length byte is 0B, the bytes sent.
const std::string kUpc = "01234567890";

// --- Data per symbology ---------------------------------------------------------------

TEST(BarcodeData, AcceptsAndCountsOrRefuses) {
    // Each limit is tested on both sides: ITF takes 254 digits but not 256, and Code 39 and Code
    // 93 take 255 bytes but not 256.
    const std::string digits254(254, '7'), bytes255(255, 'A'), bytes256(256, 'A');
    struct Case {
        LONG symbology;
        std::string data;
        LONG rcx;
        int a, b;  // counts of accepted data
    } cases[] = {
        {PTR_BCS_UPCA, kUpc, 0, 12, 0},
        {PTR_BCS_UPCA, "012345678905", 0, 12, 0},
        {PTR_BCS_UPCA, "0123456789", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_UPCA, "0123456789A", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_UPCE, kUpc, 0, 6, 0},
        {PTR_BCS_UPCE, "11234567890", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_EAN8, "1234567", 0, 8, 0},
        {PTR_BCS_EAN8, "123456789", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_EAN13, "1234567890128", 0, 12, 0},
        {PTR_BCS_EAN13, "12345678901", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_ITF, "1234", 0, 4, 0},
        {PTR_BCS_ITF, digits254, 0, 254, 0},
        {PTR_BCS_ITF, "123", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_ITF, "", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_ITF, digits254 + "12", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Codabar, "A12$-3B", 0, 5, 2},
        {PTR_BCS_Codabar, "A12*B", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code39, "AZ 09$%+-./", 0, 11, 0},
        {PTR_BCS_Code39, "abc", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code39, "*A*", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code39, bytes256, KAVRO_E_ARG2, 0, 0},
        // Code 93: characters outside its own set are two symbol characters.
        {PTR_BCS_Code93, "AB", 0, 2, 0},
        {PTR_BCS_Code93, std::string("ab\0", 3), 0, 6, 0},
        {PTR_BCS_Code93, bytes255, 0, 255, 0},
        {PTR_BCS_Code93, "A\x80", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code93, bytes256, KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code93, "", KAVRO_E_ARG2, 0, 0},
        // Code 128: the start, each byte and each brace pair is one symbol character.
        {PTR_BCS_Code128, "{BABC{1", 0, 5, 0},
        {PTR_BCS_Code128, "{B", 0, 1, 0},
        {PTR_BCS_Code128, "{B{{", 0, 2, 0},
        {PTR_BCS_Code128, std::string("{C\x63\x00{1{Bab", 10), 0, 7, 0},
        {PTR_BCS_Code128, "{A\x01{Sa\x02", 0, 5, 0},  // shift to B for one byte
        {PTR_BCS_Code128,
         "{Ba{S\x01"
         "b",
         0, 5, 0},                                           // shift to A for one byte
        {PTR_BCS_Code128, "{A{Sa\x61", KAVRO_E_ARG2, 0, 0},  // back in A after it
        {PTR_BCS_Code128, "{A{A", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{BAB{", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{A{S{C", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{A{S{B", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{A{S{S", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{AA{S", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{C\x64", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{C{2", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{A{{", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{Aa", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{B\x1F", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{B\x80", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{D12", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "AB", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{", KAVRO_E_ARG2, 0, 0},
        {PTR_BCS_Code128, "{B" + std::string(253, 'x'), 0, 254, 0},
        {PTR_BCS_Code128, "{B" + std::string(254, 'x'), KAVRO_E_ARG2, 0, 0},
        // Known symbologies the printer does not draw, then numbers that are none.
        {PTR_BCS_TF, "12", KAVRO_E_NOTSUPPORTED, 0, 0},
        {PTR_BCS_UPCA_S, "12", KAVRO_E_NOTSUPPORTED, 0, 0},
        {PTR_BCS_OCRB, "12", KAVRO_E_NOTSUPPORTED, 0, 0},
        {PTR_BCS_PDF417, "12", KAVRO_E_NOTSUPPORTED, 0, 0},
        {PTR_BCS_MAXICODE, "12", KAVRO_E_NOTSUPPORTED, 0, 0},
        {PTR_BCS_QRCODE, "12", KAVRO_E_NOTSUPPORTED, 0, 0},  // only with the station's value
        {PTR_BCS_OTHER, "12", KAVRO_E_NOTSUPPORTED, 0, 0},
        {0, "12", KAVRO_E_ARG3, 0, 0},
        {100, "12", KAVRO_E_ARG3, 0, 0},
        {123, "12", KAVRO_E_ARG3, 0, 0},
        {203, "12", KAVRO_E_ARG3, 0, 0},
        {502, "12", KAVRO_E_ARG3, 0, 0},
    };
    // Each case either gives a refusal code, whose SymbolData is then left unchecked, or 0 with
    // the data kept as given and both counts compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.symbology) + " \"" + c.data + "\"");
        SymbolData d;
        EXPECT_EQ(CheckSymbolData(c.symbology, c.data, &d), c.rcx);
        if (c.rcx != 0) continue;
        EXPECT_EQ(d.data, c.data);
        EXPECT_EQ(d.countA, c.a);
        EXPECT_EQ(d.countB, c.b);
    }
}

// --- Module widths --------------------------------------------------------------------

TEST(BarcodeModuleWidth, LargestThatFitsElseSmallest) {
    struct Case {
        BarcodeClass c;
        LONG symbology;
        const char* data;
        LONG requested;
        int module;
        LONG width;
    } cases[] = {
        // 180 dpi and the default class: module widths 2..6.
        {BarcodeClass::kDefault, PTR_BCS_UPCA, "01234567890", 300, 3, 285},
        {BarcodeClass::kDefault, PTR_BCS_UPCA, "01234567890", 285, 3, 285},
        {BarcodeClass::kDefault, PTR_BCS_UPCA, "01234567890", 100, 2, 190},  // wider than asked
        {BarcodeClass::kDefault, PTR_BCS_UPCA, "01234567890", 5000, 6, 570},
        {BarcodeClass::kDefault, PTR_BCS_UPCE, "01234567890", 160, 3, 153},
        {BarcodeClass::kDefault, PTR_BCS_EAN8, "1234567", 200, 2, 134},
        {BarcodeClass::kDefault, PTR_BCS_Code39, "ABC", 300, 4, 290},       // K(w) x 5
        {BarcodeClass::kDefault, PTR_BCS_ITF, "1234", 130, 3, 126},         // P(w) x 4 + Q(w)
        {BarcodeClass::kDefault, PTR_BCS_Codabar, "A12B", 100, 2, 94},      // R(w) x 2 + S(w) x 2
        {BarcodeClass::kDefault, PTR_BCS_Code93, "AB", 200, 3, 165},        // w x (9 x 2 + 37)
        {BarcodeClass::kDefault, PTR_BCS_Code128, "{BABC{1", 200, 2, 158},  // w x (11 x 5 + 24)
        // 80 dpi: module widths 1..6, 17 dots more each.
        {BarcodeClass::k80, PTR_BCS_UPCA, "01234567890", 300, 2, 207},
        {BarcodeClass::k80, PTR_BCS_UPCA, "01234567890", 112, 1, 112},
        {BarcodeClass::k80, PTR_BCS_Code39, "A", 64, 1, 65},  // 16 x 3 + 17: wider than asked
        // 75 dpi: the same module widths without the extra dots.
        {BarcodeClass::k75, PTR_BCS_UPCA, "01234567890", 300, 3, 285},
        {BarcodeClass::k75, PTR_BCS_UPCA, "01234567890", 50, 1, 95},
        // 360 dpi: module widths 4..12; UPC-E is 50 modules.
        {BarcodeClass::k360, PTR_BCS_UPCE, "01234567890", 300, 6, 300},
        {BarcodeClass::k360, PTR_BCS_UPCE, "01234567890", 100, 4, 200},
        {BarcodeClass::k360, PTR_BCS_UPCA, "01234567890", 2000, 12, 1140},
        {BarcodeClass::k360, PTR_BCS_Code39, "A", 531, 12, 531},  // K(w) x 3
        {BarcodeClass::k360, PTR_BCS_Code39, "A", 530, 11, 492},
        {BarcodeClass::k360, PTR_BCS_Code39, "A", 100, 4, 174},
    };
    // Worked check for Code 93 "AB" at module 3: 3 x (9 x 2 + 37) = 165 fits 200, while 4 x 55 =
    // 220 does not, so 3 is the largest that fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.c)) + " " + std::to_string(c.symbology) +
                     " " + c.data + " " + std::to_string(c.requested));
        SymbolData d;
        ASSERT_EQ(CheckSymbolData(c.symbology, c.data, &d), 0);
        // When no module width fits, the smallest is returned with its real width, which may
        // exceed `requested` (UPC-A at 100 dots gives module 2, 190 dots); refusing that is left
        // to BuildBarcode's line check.
        const ModuleChoice m = ChooseModuleWidth(c.c, d, c.requested);
        EXPECT_EQ(m.module, c.module);
        EXPECT_EQ(m.width, c.width);
    }
}

// Whole tables, so an error at one module width shows even where the chooser would never pick it.
TEST(BarcodeModuleWidth, EveryEntryOfAClassTable) {
    SymbolData d;
    ASSERT_EQ(CheckSymbolData(PTR_BCS_EAN8, "1234567", &d), 0);
    // EAN-8 at 80 dpi is 67 dots per module plus 17: 67 + 17 = 84 at module 1, 134 + 17 = 151 at
    // module 2, up to 402 + 17 = 419 at module 6.
    EXPECT_EQ(SymbolWidths(BarcodeClass::k80, d), (std::vector<LONG>{84, 151, 218, 285, 352, 419}));
    ASSERT_EQ(CheckSymbolData(PTR_BCS_Codabar, "A1B", &d), 0);
    EXPECT_EQ(SymbolWidths(BarcodeClass::k360, d),
              (std::vector<LONG>{144, 184, 224, 256, 296, 328, 368, 408, 440}));
    ASSERT_EQ(CheckSymbolData(PTR_BCS_ITF, "12", &d), 0);
    EXPECT_EQ(SymbolWidths(BarcodeClass::kDefault, d), (std::vector<LONG>{49, 76, 98, 125, 152}));
}

// 203 stands for any density outside 360, 80 and 75, which all fall into the default class.
TEST(BarcodeModuleWidth, ClassOfTheHorizontalDensity) {
    EXPECT_EQ(ClassOfDensity(180), BarcodeClass::kDefault);
    EXPECT_EQ(ClassOfDensity(203), BarcodeClass::kDefault);
    EXPECT_EQ(ClassOfDensity(360), BarcodeClass::k360);
    EXPECT_EQ(ClassOfDensity(80), BarcodeClass::k80);
    EXPECT_EQ(ClassOfDensity(75), BarcodeClass::k75);
}

// --- Command bytes --------------------------------------------------------------------

TEST(BarcodeBuild, TerminatedAndCountedForms) {
    // "AB-1" makes four Code 93 characters, so its width is w x (9 x 4 + 37) = 73w: module 4 gives
    // 292 dots within 300, module 5 gives 365, hence 1D 77 04.
    const std::string code93 = "AB-1";
    const std::string code128 = "{BABC{1";
    struct Case {
        const char* name;
        LONG mode, symbology;
        std::string data, bytes;
    } cases[] = {
        {"UPC-A, terminated", 1, PTR_BCS_UPCA, kUpc,
         H("1D 68 A2 1D 48 02 1D 77 03 1D 6B 00") + kUpc + H("00")},
        {"UPC-A, counted", 2, PTR_BCS_UPCA, kUpc,
         H("1D 68 A2 1D 48 02 1D 77 03 1D 6B 41 0B") + kUpc},
        {"UPC-A, mode 0 counts", 0, PTR_BCS_UPCA, kUpc,
         H("1D 68 A2 1D 48 02 1D 77 03 1D 6B 41 0B") + kUpc},
        {"Code 39, terminated", 1, PTR_BCS_Code39, "AB",
         H("1D 68 A2 1D 48 02 1D 77 05 1D 6B 04 41 42 00")},
        {"Codabar, counted", 2, PTR_BCS_Codabar, "A1B",
         H("1D 68 A2 1D 48 02 1D 77 06 1D 6B 47 03 41 31 42")},
        {"Code 93, counted", 2, PTR_BCS_Code93, code93,
         H("1D 68 A2 1D 48 02 1D 77 04 1D 6B 48 04") + code93},
        {"Code 93, mode 0 counts", 0, PTR_BCS_Code93, code93,
         H("1D 68 A2 1D 48 02 1D 77 04 1D 6B 48 04") + code93},
        {"Code 128, counted", 2, PTR_BCS_Code128, code128,
         H("1D 68 A2 1D 48 02 1D 77 03 1D 6B 49 07") + code128},
        {"Code 128, mode 7 counts", 7, PTR_BCS_Code128, code128,
         H("1D 68 A2 1D 48 02 1D 77 03 1D 6B 49 07") + code128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 1 ends the data with 00 after a one-byte symbology; modes 2, 0 and 7 instead put
        // the data's length, in one byte, after a second symbology byte from 41 up.
        const BarcodeResult r = BuildBarcode(Model(180, 180, c.mode), Request(c.symbology, c.data));
        ASSERT_TRUE(r.ok()) << r.rcx;
        EXPECT_EQ(Hex(r.bytes), Hex(c.bytes));
    }
    // Code 93 and Code 128 have no terminated form.
    for (LONG s : {PTR_BCS_Code93, PTR_BCS_Code128}) {
        // Terminated mode with Code 93 or Code 128 passes every earlier check with these defaults,
        // so the refusal comes from the form alone.
        const BarcodeResult r =
            BuildBarcode(Model(180, 180, 1), Request(s, s == PTR_BCS_Code93 ? code93 : code128));
        EXPECT_EQ(r.rc, OPOS_E_ILLEGAL);
        EXPECT_EQ(r.rcx, KAVRO_E_NOTSUPPORTED);
        EXPECT_EQ(r.bytes, "");
    }
}

TEST(BarcodeBuild, AlignmentWithAndWithoutTheOptions) {
    // UPC-A's common tail in counted form; only the height command, the alignment bytes before it
    // and the reset after it differ between cases.
    const std::string tail = H("1D 48 02 1D 77 03 1D 6B 41 0B") + kUpc;
    // With both options, centre, right and a margin are all allowed, so the cases using `both`
    // show that -4 and PTR_BC_TEXT_NONE are refused as bad values, not as missing options.
    const DWORD both = kElseAlignment | kElseMarginReset;
    struct Case {
        DWORD options;
        LONG alignment;
        LONG pitchH;
        LONG rcx;
        std::string bytes;
    } cases[] = {
        {0, 0, 0, 0, H("1D 68 A2") + tail},
        {0, PTR_BC_LEFT, 0, 0, H("1D 68 A2") + tail},
        {kElseAlignment, PTR_BC_CENTER, 0, 0, H("1D 68 A2 1B 61 01") + tail + H("1B 61 00")},
        {kElseAlignment, PTR_BC_RIGHT, 0, 0, H("1D 68 A2 1B 61 02") + tail + H("1B 61 00")},
        {kElseMarginReset, PTR_BC_CENTER, 0, KAVRO_E_NOTSUPPORTED, ""},
        {kElseMarginReset, PTR_BC_RIGHT, 0, KAVRO_E_NOTSUPPORTED, ""},
        {both, -4, 0, KAVRO_E_ARG6, ""},
        {both, PTR_BC_TEXT_NONE, 0, KAVRO_E_ARG6, ""},
        // A left margin in motion units: twice the dots at 360 units on 180 dots.
        {kElseMarginReset, 100, 360, 0,
         H("1D 68 A2 1B 63 31 02 1D 4C C8 00") + tail + H("1D 4C 00 00")},
        {kElseMarginReset, 200, 360, 0,
         H("1D 68 A2 1B 63 31 02 1D 4C 90 01") + tail + H("1D 4C 00 00")},
        {kElseAlignment, 100, 360, KAVRO_E_NOTSUPPORTED, ""},
        // Margin plus symbol beyond the line (512 dots).
        {kElseMarginReset, 228, 360, KAVRO_E_ARG6, ""},
        {kElseMarginReset, 227, 360, 0,
         H("1D 68 A2 1B 63 31 02 1D 4C C6 01") + tail + H("1D 4C 00 00")},
    };
    // A margin is checked in dots against the line and sent in motion units: 227 + 285 = 512 fits
    // and goes out as 454 (C6 01), while 228 + 285 = 513 is refused with 300006.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + " " + std::to_string(c.alignment));
        BarcodeRequest rq = Request(PTR_BCS_UPCA, kUpc);
        rq.alignment = c.alignment;
        rq.settingsSelect = H("1B 63 31 02");
        // The settings select is sent just before 1D 4C, and the margin is reset afterwards with
        // 1D 4C 00 00; centre and right reset with 1B 61 00 instead.
        const BarcodeResult r = BuildBarcode(Model(180, 180, 2, c.options, c.pitchH), rq);
        EXPECT_EQ(r.rcx, c.rcx);
        EXPECT_EQ(r.rc, c.rcx ? OPOS_E_ILLEGAL : OPOS_SUCCESS);
        EXPECT_EQ(Hex(r.bytes), Hex(c.bytes));
    }
}

// On a sideways page the margin is not fitted to the line, but one that does not fit the
// two bytes of 1D 4C is refused rather than cut to its low bits.
TEST(BarcodeBuild, SidewaysMarginNeverWraps) {
    // Sideways skips the margin-plus-symbol check against the line, so only the two-byte limit of
    // 1D 4C can still refuse.
    BarcodeRequest rq = Request(PTR_BCS_UPCA, kUpc);
    rq.sideways = true;
    // 32767 dots x 2 = 65534 = FFFE, the largest even value the two bytes carry; it appears just
    // after the 3-byte height command.
    rq.alignment = 32767;  // 65534 motion units
    const ModelData m = Model(180, 180, 2, kElseMarginReset, 360);
    BarcodeResult r = BuildBarcode(m, rq);
    ASSERT_TRUE(r.ok()) << r.rcx;
    EXPECT_EQ(Hex(r.bytes.substr(3, 4)), "1D 4C FE FF");
    // 32768 x 2 = 65536 needs a third byte and is refused with 300006 instead of being sent as 00
    // 00.
    rq.alignment = 32768;
    r = BuildBarcode(m, rq);
    EXPECT_EQ(r.rcx, KAVRO_E_ARG6);
}

// The height byte is checked after conversion: at dpiV 360 it is height x 180 / 360, so 200 sends
// 100 (64) and 511 truncates to 255 (FF), while 512 gives 256 and is refused; at dpiV 180 the
// height goes through unchanged.
TEST(BarcodeBuild, HeightPerClass) {
    struct Case {
        LONG dpiH, dpiV, height;
        LONG rcx;
        const char* command;
    } cases[] = {
        {180, 180, 1, 0, "1D 68 01"},
        {180, 180, 255, 0, "1D 68 FF"},
        {180, 180, 256, KAVRO_E_ARG4, ""},
        {180, 180, 0, KAVRO_E_ARG4, ""},
        {180, 180, -5, KAVRO_E_ARG4, ""},
        {80, 360, 300, KAVRO_E_ARG4, ""},  // only the 360-dpi class converts
        // 360 dpi: counted in 180-dpi dots, a result of 0 sent as 1.
        {360, 360, 200, 0, "1D 68 64"},
        {360, 360, 1, 0, "1D 68 01"},
        {360, 360, 511, 0, "1D 68 FF"},
        {360, 360, 512, KAVRO_E_ARG4, ""},
        {360, 360, 0, KAVRO_E_ARG4, ""},
        {360, 180, 255, 0, "1D 68 FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpiH) + "/" + std::to_string(c.dpiV) + " height " +
                     std::to_string(c.height));
        // A 100-dot width and a 2000-dot line keep the symbol from causing a refusal, so only the
        // height can fail.
        BarcodeRequest rq = Request(PTR_BCS_UPCA, kUpc, 100);
        rq.height = c.height;
        rq.lineDots = 2000;
        // The case `80, 360, 300` shows the conversion follows the class of the horizontal
        // density: at 80 dpi, 300 is checked as sent and exceeds 255.
        const BarcodeResult r = BuildBarcode(Model(c.dpiH, c.dpiV, 2), rq);
        EXPECT_EQ(r.rcx, c.rcx);
        // The height command is always the first three bytes, whatever follows.
        if (c.rcx == 0) {
            EXPECT_EQ(Hex(r.bytes.substr(0, 3)), c.command);
        }
    }
}

// At 360 dpi the module byte is 40 plus the module width: 6 gives 46, the smallest width 4 gives
// 44 and the largest 12 gives 4C.
TEST(BarcodeBuild, ModuleByteAt360Dpi) {
    // Height 324 at dpiV 360 converts to 162, so the height byte is the same A2 as at 180 dpi.
    BarcodeRequest rq = Request(PTR_BCS_UPCE, kUpc, 300);
    rq.height = 324;
    rq.lineDots = 1000;
    // UPC-E at 360 dpi is 50 dots per module, so module 6 gives exactly the 300 dots asked for.
    BarcodeResult r = BuildBarcode(Model(360, 360, 1), rq);
    ASSERT_TRUE(r.ok()) << r.rcx;
    EXPECT_EQ(Hex(r.bytes), Hex(H("1D 68 A2 1D 48 02 1D 77 46 1D 6B 01") + kUpc + H("00")));
    EXPECT_EQ(r.module, 6);
    EXPECT_EQ(r.width, 300);
    rq.width = 1;
    EXPECT_EQ(BuildBarcode(Model(360, 360, 1), rq).bytes.substr(6, 3), H("1D 77 44"));
    rq.width = 5000;
    EXPECT_EQ(BuildBarcode(Model(360, 360, 1), rq).bytes.substr(6, 3), H("1D 77 4C"));
}

// Only the three PTR_BC_TEXT_* values pass; 0, PTR_BC_LEFT and -14 are refused with 300007.
TEST(BarcodeBuild, TextPositions) {
    const struct {
        LONG position;
        LONG rcx;
        const char* command;
    } cases[] = {
        {PTR_BC_TEXT_NONE, 0, "1D 48 00"},
        {PTR_BC_TEXT_ABOVE, 0, "1D 48 01"},
        {PTR_BC_TEXT_BELOW, 0, "1D 48 02"},
        {-14, KAVRO_E_ARG7, ""},
        {0, KAVRO_E_ARG7, ""},
        {PTR_BC_LEFT, KAVRO_E_ARG7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        BarcodeRequest rq = Request(PTR_BCS_UPCA, kUpc);
        rq.textPosition = c.position;
        const BarcodeResult r = BuildBarcode(Model(180, 180, 2), rq);
        EXPECT_EQ(r.rcx, c.rcx);
        if (c.rcx == 0) {
            // The text command comes right after the 3-byte height, since a left alignment sends
            // no alignment bytes.
            EXPECT_EQ(Hex(r.bytes.substr(3, 3)), c.command);
        }
    }
}

// The station, its geometry and the room on the line; and which refusal comes first when
// several apply.
TEST(BarcodeBuild, RefusalsAndTheirOrder) {
    // Each model is built once and held by reference in the case table, so it must outlive the
    // loop below.
    ModelData noSlip = Model(180, 180, 2);
    noSlip.caps[PIDXPtr_CapSlpPresent - PIDXPtr_FirstCap] = 0;
    // A vertical density of 0 is refused as a configuration error before the data or width are
    // looked at.
    ModelData flat = Model(180, 0, 2);
    const ModelData m = Model(180, 180, 2);
    // Every case starts from the valid default UPC-A request, so the one change made is the only
    // reason for a refusal, or several changes decide which check comes first.
    auto with = [](auto change) {
        BarcodeRequest rq = Request(PTR_BCS_UPCA, kUpc);
        change(rq);
        return rq;
    };
    const struct {
        const char* name;
        const ModelData& model;
        BarcodeRequest rq;
        LONG rcx;
    } cases[] = {
        {"journal", m, with([](BarcodeRequest& r) { r.station = PTR_S_JOURNAL; }), KAVRO_E_ARG1},
        {"two stations", m, with([](BarcodeRequest& r) { r.station = PTR_S_RECEIPT_SLIP; }),
         KAVRO_E_ARG1},
        {"no slip", noSlip, with([](BarcodeRequest& r) { r.station = PTR_S_SLIP; }),
         KAVRO_E_NOSTATION},
        {"slip", m, with([](BarcodeRequest& r) { r.station = PTR_S_SLIP; }), 0},
        {"no vertical density", flat, with([](BarcodeRequest&) {}), KAVRO_E_CONFIG},
        {"width 0", m, with([](BarcodeRequest& r) { r.width = 0; }), KAVRO_E_ARG5},
        {"symbol wider than the line", m, with([](BarcodeRequest& r) { r.lineDots = 284; }),
         KAVRO_E_ARG2},
        {"symbol as wide as the line", m, with([](BarcodeRequest& r) { r.lineDots = 285; }), 0},
        {"data before width and height", m, with([](BarcodeRequest& r) {
             // "1" is invalid UPC-A data, and it wins over the zero width and height, so the data
             // check runs before both.
             r.data = "1";
             r.width = 0;
             r.height = 0;
         }),
         KAVRO_E_ARG2},
        {"symbology before data", m, with([](BarcodeRequest& r) { r.symbology = 99; }),
         KAVRO_E_ARG3},
        {"height before alignment", m, with([](BarcodeRequest& r) {
             // Without the alignment option, centre alone would give 10006; the height check runs
             // first and answers 300004.
             r.height = 0;
             r.alignment = PTR_BC_CENTER;
         }),
         KAVRO_E_ARG4},
        {"alignment before text", m, with([](BarcodeRequest& r) {
             // Text position 0 would give 300007, but the missing alignment option is checked
             // first and gives 10006.
             r.alignment = PTR_BC_CENTER;
             r.textPosition = 0;
         }),
         KAVRO_E_NOTSUPPORTED},
        {"text before the line", m, with([](BarcodeRequest& r) {
             // A 1-dot line would refuse the symbol with 300002; the text position is checked
             // before the symbol's fit.
             r.textPosition = 0;
             r.lineDots = 1;
         }),
         KAVRO_E_ARG7},
    };
    // A refusal must carry OPOS_E_ILLEGAL and no bytes, so no part of a barcode can be sent after
    // a failed check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BarcodeResult r = BuildBarcode(c.model, c.rq);
        EXPECT_EQ(r.rcx, c.rcx);
        EXPECT_EQ(r.rc, c.rcx ? OPOS_E_ILLEGAL : OPOS_SUCCESS);
        if (c.rcx) {
            EXPECT_EQ(r.bytes, "");
        }
    }
}

// --- QR codes -------------------------------------------------------------------------

TEST(QrCode, VersionHoldingTheData) {
    // Each boundary is tested from both sides: level 1 (L) holds 17 bytes in version 1 and needs
    // version 2 for 18; version 40 holds 2953 at L and 1273 at H; 0 bytes and levels 0 or 5 give
    // 0.
    const struct {
        int level;
        size_t length;
        int version;
    } cases[] = {
        {1, 1, 1},     {1, 17, 1},   {1, 18, 2},   {4, 7, 1},     {4, 8, 2},
        {2, 213, 10},  {3, 151, 10}, {3, 152, 11}, {1, 2953, 40}, {1, 2954, 0},
        {4, 1273, 40}, {4, 1274, 0}, {2, 0, 0},    {0, 5, 0},     {5, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.length));
        EXPECT_EQ(QrVersion(c.level, c.length), c.version);
    }
}

// A version-1 symbol is 21 modules across: module 4 gives 84 dots, so 83 falls back to module 3
// (63); version 40 is 177 modules, so 400 dots allows module 2 (354); the size stops at 16 (336
// dots).
TEST(QrCode, ModuleSizeFillsTheRoom) {
    const struct {
        int version;
        LONG room;
        int module;
        LONG width;
    } cases[] = {
        {1, 100, 4, 84},     {1, 84, 4, 84},    {1, 83, 3, 63}, {1, 20, 1, 21},  // wider than asked
        {1, 10000, 16, 336}, {40, 400, 2, 354},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.room));
        const ModuleChoice m = ChooseQrModule(c.version, c.room);
        EXPECT_EQ(m.module, c.module);
        EXPECT_EQ(m.width, c.width);
    }
}

// Only the receipt gets the level, and the model uses the terminated mode, so these cases also
// show that QR commands take no terminated or counted form.
ModelData QrModel(LONG level, LONG dpiV = 180) {
    ModelData m = Model(180, dpiV, 1, kElseAlignment);
    m.table[kReceipt].qrCode = level;
    return m;
}

// With height and width both 200, module 9 gives 9 x 21 = 189 dots and module 10 would give 210;
// the store command's length 08 00 is the 5 data bytes plus 3.
TEST(QrCode, Commands) {
    BarcodeRequest rq = Request(PTR_BCS_QRCODE, "HELLO", 200);
    rq.height = 200;
    const std::string hello =
        H("1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 09 "
          "1D 28 6B 03 00 31 45 31 1D 28 6B 08 00 31 50 30 48 45 4C 4C 4F "
          "1D 28 6B 03 00 31 51 30");
    // QR bytes start with model 2 and have no 1D 68, 1D 48 or 1D 77; the error correction byte is
    // 31 for level 2 and 32 for level 3.
    BarcodeResult r = BuildBarcode(QrModel(2), rq);
    ASSERT_TRUE(r.ok()) << r.rcx;
    EXPECT_EQ(Hex(r.bytes), Hex(hello));
    EXPECT_EQ(r.module, 9);
    EXPECT_EQ(r.width, 189);

    // Centre wraps the same commands in 1B 61 01 and 1B 61 00, as for a one-dimensional symbol.
    rq.alignment = PTR_BC_CENTER;
    r = BuildBarcode(QrModel(2), rq);
    EXPECT_EQ(Hex(r.bytes), Hex(H("1B 61 01") + hello + H("1B 61 00")));

    // The level of the station's value; the data's length in two bytes.
    const std::string big(2331, 'x');
    // At level 2 these 2331 bytes need version 40, and the store length 2334 is 091E, sent low
    // byte first as 1E 09.
    rq = Request(PTR_BCS_QRCODE, big, 400);
    rq.height = 400;
    r = BuildBarcode(QrModel(2), rq);
    ASSERT_TRUE(r.ok()) << r.rcx;
    EXPECT_EQ(r.width, 354);  // version 40, module 2
    // Offsets: model 2 is 9 bytes and the module size 8, so the error correction command starts at
    // 17 and the store command at 25.
    EXPECT_EQ(Hex(r.bytes.substr(17, 8)), "1D 28 6B 03 00 31 45 31");
    EXPECT_EQ(Hex(r.bytes.substr(25, 8)), "1D 28 6B 1E 09 31 50 30");
    // The same station table with level 3 takes the first 1663 bytes; only the error correction
    // byte is checked.
    rq.data = std::string_view(big).substr(0, 1663);
    r = BuildBarcode(QrModel(3), rq);
    ASSERT_TRUE(r.ok()) << r.rcx;
    EXPECT_EQ(Hex(r.bytes.substr(17, 8)), "1D 28 6B 03 00 31 45 32");
}

// The smaller of width and height bounds the square, the height counted in horizontal
// dots.
TEST(QrCode, SizeFromWidthAndHeight) {
    // The room is the smaller of the width and the height times dpiH / dpiV: at dpiV 360 a 200
    // height counts as 100, allowing module 4 (84 dots); a 1-dot height falls back to module 1.
    const struct {
        LONG dpiV, width, height;
        int module;
    } cases[] = {
        {180, 400, 100, 4},
        {180, 100, 400, 4},
        {360, 400, 200, 4},
        {360, 400, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpiV) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        BarcodeRequest rq = Request(PTR_BCS_QRCODE, "HELLO", c.width);
        rq.height = c.height;
        // The 21-module symbol at module 1 fits the 512-dot default line, so even the 1-dot height
        // is accepted.
        const BarcodeResult r = BuildBarcode(QrModel(1, c.dpiV), rq);
        ASSERT_TRUE(r.ok()) << r.rcx;
        EXPECT_EQ(r.module, c.module);
    }
}

// Level 0 on the receipt means no QR codes; the other cases use level 2, where 2332 bytes exceed
// version 40 while 2331 still fit.
TEST(QrCode, Refusals) {
    const std::string tooLong(2332, 'x');
    auto with = [](auto change) {
        BarcodeRequest rq = Request(PTR_BCS_QRCODE, "HELLO");
        change(rq);
        return rq;
    };
    const struct {
        const char* name;
        LONG level;
        BarcodeRequest rq;
        LONG rcx;
    } cases[] = {
        {"no QR codes on the station", 0, with([](BarcodeRequest&) {}), KAVRO_E_NOTSUPPORTED},
        {"no data", 2, with([](BarcodeRequest& r) { r.data = ""; }), KAVRO_E_ARG2},
        {"more than version 40 holds", 2, with([&](BarcodeRequest& r) { r.data = tooLong; }),
         KAVRO_E_ARG2},
        {"width 0", 2, with([](BarcodeRequest& r) { r.width = 0; }), KAVRO_E_ARG5},
        {"height 0", 2, with([](BarcodeRequest& r) { r.height = 0; }), KAVRO_E_ARG4},
        {"alignment", 2, with([](BarcodeRequest& r) { r.alignment = -4; }), KAVRO_E_ARG6},
        {"text position", 2, with([](BarcodeRequest& r) { r.textPosition = 0; }), KAVRO_E_ARG7},
        {"wider than the line", 2, with([](BarcodeRequest& r) { r.lineDots = 20; }), KAVRO_E_ARG2},
    };
    // A 20-dot line is narrower than the smallest symbol (21 dots at module 1), so the fit check
    // refuses it with 300002.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BarcodeResult r = BuildBarcode(QrModel(c.level), c.rq);
        EXPECT_EQ(r.rc, OPOS_E_ILLEGAL);
        EXPECT_EQ(r.rcx, c.rcx);
        EXPECT_EQ(r.bytes, "");
    }
}

}  // namespace
}  // namespace printer
