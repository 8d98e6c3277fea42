// Print data checked against a small model: a receipt with most capabilities, a slip
// without full slip, a plain journal, each row changing the model where its rule needs it.
#include "printer/translate/validate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "include/opos.h"

namespace printer {
namespace {

// Adjacent literals join, so ESC_ "bC" is a single string holding the two leading bytes and then
// the sequence's letters; every escape sequence in the rows is written this way.
#define ESC_ "\x1b|"

// A fresh Fixture is built for each row, so a tweak changes only its own row and every row starts
// from the same model.
struct Fixture {
    ModelData m;
    TranslateModel tm;
    ValidateRequest rq;

    Fixture() {
        // Folds capability bit numbers into one capability word; for example, {kCapBitmap,
        // kCapPresent} sets just those two bits and leaves all others clear.
        const auto bits = [](std::initializer_list<CapBit> list) {
            DWORD w = 0;
            for (CapBit b : list) w |= 1u << b;
            return w;
        };
        // No italics, no two colours on the receipt.
        m.capWord[kReceipt] = bits({kCapBitmap, kCapBold, kCapDhigh, kCapDwide, kCapDwideDhigh,
                                    kCapPapercut, kCapPresent, kCapStamp, kCapUnderline});
        // The slip has only bitmaps and presence, so the slip rows for line and unit feeds fail
        // unless Fullslip is added, and a stamp on the slip fails even after AddCap.
        m.capWord[kSlip] = bits({kCapBitmap, kCapPresent});
        // The journal has presence alone, which is why double high, cuts and bitmaps on station 1
        // are expected to fail.
        m.capWord[kJournal] = bits({kCapPresent});
        // Every station gets the same resolution, but the tweaks reach only the receipt table,
        // through Rec().
        for (StationTable& t : m.table) {
            t.dpiH = t.dpiV = 180;
            // With two motion units per dot, the unit-feed rows find their bound here between 127
            // and 128 dots, that is, between 254 and 256 units.
            t.basePitchH = 180, t.basePitchV = 360;  // a motion unit a dot across, two along
            // 2 is the widest underline: 2uC passes and 3uC is illegal, and WideUnderLine(0) makes
            // even 2uC illegal.
            t.wideUnderLine = 2;
        }
        // Centre and right alignment pass only while this bit is set; Options(0) replaces the
        // whole word and so clears it.
        m.capPtrElse = kElseAlignment;
        // According to the rows, clearing the 4 (0x1D02) leaves no full cutter, and adding the 1
        // (0x1D07) brings in the third cut.
        m.kindOfCutter = 0x1D06;  // full and partial cut, no third
        tm.model = &m;
    }
    // tm.model points at this object's m, so a copy would still point at the original's model;
    // copying is therefore forbidden.
    Fixture(const Fixture&) = delete;

    // Most tweaks change the receipt table, so they reach it through this.
    StationTable& Rec() { return m.table[kReceipt]; }
};

using Tweak = std::function<void(Fixture&)>;

// Each tweak returns a lambda that captures its arguments by value, because the lambda runs later,
// after the factory has returned. The station argument is a table index such as kJournal, not the
// request's station code.
Tweak NoCap(CapBit bit, int station = kReceipt) {
    return [=](Fixture& f) { f.m.capWord[station] &= ~(1u << bit); };
}
Tweak AddCap(CapBit bit, int station = kReceipt) {
    return [=](Fixture& f) { f.m.capWord[station] |= 1u << bit; };
}
Tweak ReverseFeed() {
    return [](Fixture& f) { f.Rec().reverseFeed = true; };
}
Tweak ReverseVideo() {
    return [](Fixture& f) { f.Rec().reverseVideo = true; };
}
Tweak WideUnderLine(LONG n) {
    return [=](Fixture& f) { f.Rec().wideUnderLine = n; };
}
Tweak WhTimes(LONG w, LONG h) {
    return [=](Fixture& f) {
        f.Rec().whTimesW = w;
        f.Rec().whTimesH = h;
    };
}
Tweak TwoFeed() {
    return [](Fixture& f) { f.tm.twoFeedModel = true; };
}
// Both logos are replaced together; an empty string leaves that logo with nothing in it.
Tweak Logos(std::string top, std::string bottom) {
    return [=](Fixture& f) {
        f.tm.topLogo = top;
        f.tm.bottomLogo = bottom;
    };
}
Tweak Cutter(DWORD kind) {
    return [=](Fixture& f) { f.m.kindOfCutter = kind; };
}
Tweak Typefaces() {
    return [](Fixture& f) { f.tm.typefaces = {"GOTHIC", "OCR-B"}; };
}
// caps is indexed from PIDXPtr_FirstCap, so the full-slip entry sits at the difference between the
// two property numbers.
Tweak Fullslip() {
    return [](Fixture& f) { f.m.caps[PIDXPtr_CapSlpFullslip - PIDXPtr_FirstCap] = 1; };
}
// Replaces the whole option word rather than adding a bit.
Tweak Options(DWORD bits) {
    return [=](Fixture& f) { f.m.capPtrElse = bits; };
}
Tweak Sideways() {
    return [](Fixture& f) { f.rq.sideways = true; };
}
// The twip rows (180 passes, 1440 is illegal) read their numbers with mapMode 2; the fixture's
// default mapMode is left untouched otherwise.
Tweak Twips() {
    return [](Fixture& f) { f.rq.mapMode = 2; };
}
// A minimum line spacing, so that a lone 0D matters.
Tweak LfMinimum() {
    // Only the receipt gets a minimum spacing, and the lone CR and LF rows all run on the receipt.
    return [](Fixture& f) { f.Rec().lfMinimum = 24; };
}

// Writes each byte as two upper-case hex digits and a space, so control bytes show in a failure
// trace; for example, "A\t" gives "41 09 ". buf holds the two digits, the space and snprintf's
// terminating NUL.
std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// Short names keep each row on one line.
constexpr LONG OK = OPOS_SUCCESS, ILL = OPOS_E_ILLEGAL, FAIL = OPOS_E_FAILURE;

// station uses the request's numbering (1 journal, 2 receipt, 4 slip, and 3 as an invalid code),
// so it defaults to the receipt; the tweaks are applied in order.
struct Row {
    const char* what;
    std::string data;
    LONG expected;
    std::vector<Tweak> tweaks = {};
    int station = 2;
};

TEST(ValidatePrintData, Rules) {
    const Row rows[] = {
        // Text and control bytes.
        {"text, tab, double-byte pair", "A\tB \x88\x9f", OK},
        {"normal, single size", ESC_ "N" ESC_ "1C", OK},
        {"bell", "A\aB", ILL},
        {"unknown sequence: its 1B", ESC_ "zZ", ILL},
        {"five digits are no sequence", ESC_ "12345P", ILL},
        {"sequence cut off at the end", "A" ESC_, ILL},
        {"CR LF", "A\r\nB", OK, {LfMinimum()}},
        {"LF CR", "A\n\rB", OK, {LfMinimum()}},
        {"lone LF", "A\nB", OK, {LfMinimum()}},
        {"CR LF CR: the last is lone", "\r\n\r", FAIL, {LfMinimum()}},
        {"lone CR, no minimum spacing", "A\rB", OK},
        {"lone CR, spacing, reverse feed", "A\rB", ILL, {LfMinimum(), ReverseFeed()}},
        {"lone CR, spacing, no reverse feed", "A\rB", FAIL, {LfMinimum()}},
        {"lone CR, two-feed model", "A\rB", OK, {LfMinimum(), TwoFeed()}},
        {"station 3 is no station", "A", ILL, {}, 3},

        // What the walk does after a 106, a FAIL and a STOP.
        {"106 then FAIL", "\x07" ESC_ "iC", FAIL},
        {"FAIL then 106", ESC_ "iC\x07", FAIL},
        {"STOP before a FAIL", ESC_ "uF" ESC_ "iC", ILL, {TwoFeed()}},
        {"typeface out of the list stops", ESC_ "3fT" ESC_ "iC", ILL, {Typefaces()}},

        // Logos.
        {"logo with italics", "A" ESC_ "tL", FAIL, {Logos("X" ESC_ "iC", "")}},
        {"logo with an unknown sequence", ESC_ "bL", ILL, {Logos("", ESC_ "zZ")}},
        {"logo that stops", ESC_ "tL" ESC_ "iC", ILL, {TwoFeed(), Logos(ESC_ "uF", "")}},
        {"logo in a logo is not expanded", ESC_ "tL", OK, {Logos(ESC_ "tL" ESC_ "bL", ESC_ "iC")}},
        {"the other logo at the top level", ESC_ "tL" ESC_ "bL", FAIL, {Logos("", ESC_ "iC")}},

        // Character attributes and alignment.
        {"bold", ESC_ "bC", OK},
        {"italics", ESC_ "iC", FAIL},
        {"italics on a station with them", ESC_ "iC", OK, {AddCap(kCapItalic, kJournal)}, 1},
        {"red", ESC_ "rC", FAIL},
        {"double wide, high, both", ESC_ "2C" ESC_ "3C" ESC_ "4C", OK},
        {"double high on the journal", ESC_ "3C", FAIL, {}, 1},
        {"centre", ESC_ "cA" ESC_ "rA", OK},
        {"centre without the option", ESC_ "cA", FAIL, {Options(0)}},
        {"underline", ESC_ "uC" ESC_ "2uC", OK},
        {"underline beyond the widest", ESC_ "3uC", ILL},
        {"underline, no widest named", ESC_ "2uC", ILL, {WideUnderLine(0)}},
        {"underline without the capability", ESC_ "uC", FAIL, {NoCap(kCapUnderline)}},
        {"shading", ESC_ "sC", FAIL},
        {"reverse video", ESC_ "rvC", FAIL},
        {"reverse video on a station with it", ESC_ "rvC", OK, {ReverseVideo()}},

        // Scale factors: above the limit and beyond the double-size font.
        {"width, no factor", ESC_ "hC", FAIL},
        {"width 0", ESC_ "0hC", ILL},
        {"width 2 by the double-wide font", ESC_ "1hC" ESC_ "2hC", OK},
        {"width 3 beyond the font", ESC_ "3hC", ILL},
        {"width 2 without double wide", ESC_ "2hC", ILL, {NoCap(kCapDwide)}},
        {"width at the limit", ESC_ "4hC", OK, {NoCap(kCapDwide), WhTimes(4, 0)}},
        {"width above the limit", ESC_ "5hC", ILL, {WhTimes(4, 0)}},
        {"height 2 by the double-high font", ESC_ "2vC", OK},
        {"height 2 without double high", ESC_ "2vC", ILL, {NoCap(kCapDhigh)}},
        {"height within the limit, not the width", ESC_ "3vC" ESC_ "3hC", ILL, {WhTimes(0, 3)}},

        // Cuts: full (100) and partial (90) cutters, no third (70).
        {"full cut", ESC_ "100P", OK},
        {"full cut without its cutter", ESC_ "100P", ILL, {Cutter(0x1D02)}},
        {"cut without a number is full", ESC_ "P", ILL, {Cutter(0x1D02)}},
        {"partial cut", ESC_ "90P", OK},
        {"third cut without its cutter", ESC_ "70P", ILL},
        {"third cut", ESC_ "70P", OK, {Cutter(0x1D07)}},
        {"no cut form for 85", ESC_ "85P", ILL},
        {"cut 0", ESC_ "0P", OK},
        {"cut on the journal", ESC_ "P", FAIL, {}, 1},
        {"cut without a cutter", ESC_ "0P", FAIL, {NoCap(kCapPapercut)}},
        {"feed and cut", ESC_ "fP" ESC_ "90fP", OK},
        {"feed and cut without its cutter", ESC_ "fP", ILL, {Cutter(0x1D02)}},
        {"feed and cut 50", ESC_ "50fP", ILL},
        {"stamp and cut", ESC_ "sP", OK},
        {"stamp and cut without a stamp", ESC_ "85sP", FAIL, {NoCap(kCapStamp)}},
        {"stamp", ESC_ "sL", OK},
        {"stamp on the slip", ESC_ "sL", FAIL, {AddCap(kCapStamp, kSlip)}, 4},

        // Bitmaps.
        {"bitmaps 1 and 2", ESC_ "1B" ESC_ "2B", OK},
        {"bitmap 3", ESC_ "3B", FAIL},
        {"bitmap on the slip", ESC_ "1B", OK, {}, 4},
        {"bitmap on the journal", ESC_ "1B", FAIL, {AddCap(kCapBitmap, kJournal)}, 1},
        {"bitmap without the capability", ESC_ "1B", FAIL, {NoCap(kCapBitmap)}},

        // Feeds.
        {"lines", ESC_ "lF" ESC_ "255lF", OK},
        {"256 lines", ESC_ "256lF", ILL},
        {"lines on a slip without full slip", ESC_ "lF", FAIL, {}, 4},
        {"lines on a full slip", ESC_ "lF", OK, {Fullslip()}, 4},
        {"units: 127 dots, 254 motion units", ESC_ "uF" ESC_ "127uF", OK},
        {"units: 128 dots, 256 motion units", ESC_ "128uF", ILL},
        {"units sideways: 128 dots across", ESC_ "128uF", OK, {Sideways()}},
        {"units: 1440 twips", ESC_ "1440uF", ILL, {Twips()}},
        {"units: 180 twips", ESC_ "180uF", OK, {Twips()}},
        {"units on a slip without full slip", ESC_ "uF", FAIL, {}, 4},
        {"reverse feed", ESC_ "rF", FAIL},
        {"reverse feed on a station with it", ESC_ "2rF", OK, {ReverseFeed()}},

        // Typefaces.
        {"typeface without a list", ESC_ "1fT", FAIL},
        {"typefaces in the list", ESC_ "0fT" ESC_ "2fT", OK, {Typefaces()}},
        {"typeface without a number", ESC_ "fT", ILL, {Typefaces()}},
    };
    // Each row runs against its own Fixture; EXPECT_EQ lets the remaining rows run after one of
    // them fails.
    for (const Row& r : rows) {
        // The trace names the row, its bytes in hex and its station, so that a failing expectation
        // points at a single row.
        SCOPED_TRACE(std::string(r.what) + " [" + Hex(r.data) + "] station " +
                     std::to_string(r.station));
        Fixture f;
        // The station is set before the tweaks, so a tweak could still override it; none of the
        // current tweaks does.
        f.rq.station = r.station;
        for (const Tweak& t : r.tweaks) t(f);
        EXPECT_EQ(ValidatePrintData(f.tm, f.rq, r.data), r.expected);
    }
}

}  // namespace
}  // namespace printer
