// Golden translations: print data with escape sequences against the exact command bytes
// each shipped model profile must produce, with the line width, first-character width and
// line state that the two-station and validation paths depend on. Also the restore string
// item by item, the code page commands, MapMode conversion and the sequence recogniser.
// Every expected byte is written out from the command set, not taken from a run.
#include "printer/translate/translator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "posframe/reginfo.h"
#include "printer/model/model_load.h"
#include "printer/translate/charset.h"
#include "printer/translate/escape.h"
#include "printer/translate/units.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/model_profile.h"
#include "tests/support/testenv.h"

namespace printer {
namespace {

// The two bytes that open every sequence; literals follow it directly ("\x1b|" "bC").
#define ESC_ "\x1b|"

// Bytes written as hex pairs, with 'quoted' runs of text: H("1B 45 31 'AB' 0A").
std::string H(std::string_view text) {
    // H builds the bytes in one pass from left to right. A space is skipped, a quote copies the
    // text up to the next quote unchanged, and anything else is read as one two-digit hex byte. So
    // H("1B 45 31 'AB' 0A") gives the six bytes 1B 45 31 41 42 0A, and H("'A B'") gives three
    // bytes.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            // i then moves past the closing quote, so two quoted runs may follow each other
            // directly, as in "'A' 'B'".
            const size_t end = text.find('\'', i + 1);
            out.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            // stoi with base 16 reads exactly the two characters at i, so every byte outside
            // quotes is written with two digits ("0A", not "A").
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

using testhex::Hex;

// --- Model profiles -------------------------------------------------------------------

// The registry entry, with some values replaced (model variants for one capability).
class OverrideSource : public ModelSource {
  public:
    // OverrideSource answers the listed DWORD names from its own map and hands every other read to
    // the base source. A profile variant therefore differs from its registry file only in the
    // values it lists. base_ is held by reference, and in LoadProfile both objects live in the
    // same scope.
    OverrideSource(ModelSource& base, std::map<std::string, DWORD> values)
        : base_(base), values_(std::move(values)) {}
    // A listed name wins even when the base holds that value: the base is not consulted and the
    // read reports kOk.
    Read Dword(const std::string& name, DWORD* out) override {
        auto it = values_.find(name);
        if (it == values_.end()) return base_.Dword(name, out);
        *out = it->second;
        return Read::kOk;
    }
    // String values have no overrides and always come from the base.
    Read String(const std::string& name, std::string* out) override {
        return base_.String(name, out);
    }

  private:
    ModelSource& base_;
    std::map<std::string, DWORD> values_;
};

// One loaded printer profile: the model data read from the registry file, and the translate model
// built from it. The profile's adjust hook may change the translate model afterwards without
// touching the model data.
struct Profile {
    ModelData model;
    TranslateModel tm;
};

// LoadProfile imports the profile file into a test registry under the device name "P". It opens
// the POSPrinter entry through CRegistryInfo and reads it through OverrideSource with the given
// values.
ModelData LoadProfile(const std::string& file, const std::map<std::string, DWORD>& values) {
    // The registry object is local, so every load starts from a registry holding only this one
    // file.
    testenv::Registry reg;
    reg.Import(testenv::ModelProfile(file, "P"));
    CRegistryInfo info("P", 0, FALSE);
    // The device entry has to be found before the registry source can read any value from it.
    EXPECT_TRUE(info.GetDeviceInfo("P", CRegistryInfo::ConvKey("POSPrinter")));
    RegistryModelSource registry(info);
    OverrideSource source(registry, values);
    ModelData m;
    std::string problem;
    // LoadModelData returns 0 on success, and problem is only read for the failure message. This
    // is an EXPECT, not an ASSERT: a failed load is reported, and the partly filled ModelData is
    // still returned.
    EXPECT_EQ(LoadModelData(source, &m, &problem), 0) << file << ": " << problem;
    return m;
}

// The profile table is built once, on the first call, by the static initialiser, and every later
// call returns the same map. The rows therefore share profiles: RunRows and the restore tests only
// read them, and the bitmap test copies tm before changing it.
const std::map<std::string, std::unique_ptr<Profile>>& Profiles() {
    static const auto profiles = [] {
        std::map<std::string, std::unique_ptr<Profile>> all;
        // add loads the file with the overrides, builds the translate model for the given device
        // name, then runs adjust on tm only. Hooks such as utf8 or a typeface list therefore never
        // change the model data. A key added twice keeps the later profile.
        auto add = [&](const std::string& key, const char* file, const std::string& device,
                       std::map<std::string, DWORD> values = {},
                       std::function<void(TranslateModel&)> adjust = nullptr) {
            auto p = std::make_unique<Profile>();
            p->model = LoadProfile(file, values);
            p->tm = BuildTranslateModel(p->model, device);
            if (adjust) adjust(p->tm);
            all[key] = std::move(p);
        };
        // Four registry files: a receipt-only model, a journal-receipt-slip model, a receipt with
        // validation slip, and a double-byte model. All variants below are built from these four.
        const char* m1 = "m1-receipt.reg";
        const char* m2 = "m2-journal-receipt-slip.reg";
        const char* m3 = "m3-receipt-validation.reg";
        const char* m4 = "m4-double-byte-label.reg";
        add("m1", m1, "Model-1");
        // The device name passed to BuildTranslateModel also selects behaviour.
        // VariantsLoadAsIntended checks that some names set twoFeedModel and one sets
        // reverseFeedPlusOne, while "Model-2" sets neither.
        add("m1 PX-B31", m1, "Kavro PX-B31 Receipt");
        // These two variants differ from m1 only in CapPtrElse. The rows show the effect:
        // "no-align" has an empty line end, and "margin" adds 1D 4C 00 00 to the restored line
        // end.
        add("m1 no-align", m1, "Model-1", {{"CapPtrElse", 0x1}});
        add("m1 margin", m1, "Model-1", {{"CapPtrElse", 0xD}});
        add("m1 head3", m1, "Model-1", {{"Head", 0x300}});
        add("m1 condensed", m1, "Model-1", {{"RecCondenseHeight", 1}});
        // ESC|#fT numbers the typeface list from 1, with 0 meaning the model's own font, so here
        // typeface 1 is OCR-B.
        add("m1 ocrb", m1, "Model-1", {}, [](TranslateModel& tm) { tm.typefaces = {"OCR-B"}; });
        // A logo is print data spliced in where ESC|tL or ESC|bL stands. This bottom logo holds a
        // bold sequence, which the "bottom logo with a sequence" row shows being translated like
        // the surrounding data.
        add("m1 logos", m1, "Model-1", {}, [](TranslateModel& tm) {
            tm.topLogo = "TOP";
            tm.bottomLogo = ESC_
                "bC"
                "BOT";
        });
        // This top logo contains the top-logo sequence itself. LogoInsideItselfExpandsOnce checks
        // that expansion stops after one level.
        add("m1 logo-in-logo", m1, "Model-1", {}, [](TranslateModel& tm) {
            tm.topLogo = "X" ESC_
                         "tL"
                         "Y";
        });
        // With utf8Text, the input is read as UTF-8 and converted to the code page in the state's
        // characterSet, as the Utf8Text rows check.
        const auto utf8 = [](TranslateModel& tm) { tm.utf8Text = true; };
        add("m1 utf8", m1, "Model-1", {}, utf8);
        add("m2 utf8", m2, "Model-2", {}, utf8);
        add("m4 utf8", m4, "Model-4", {}, utf8);
        add("m2", m2, "Model-2");
        add("m2 PX-B30", m2, "PX-B30");
        add("m2 PX-A20", m2, "PX-A20");
        // Only the two scale values change. The rows in StationsAndTwoStationCalls show the limits
        // they give: the receipt lets a width scale of 5 through, but caps a height scale of 5. A
        // journal-and-receipt call gets the smaller scales, 2 wide and 2 high.
        add("m2 scales", m2, "Model-2", {{"JrnWHTimes", 2002}, {"RecWHTimes", 8004}});
        add("m3", m3, "Model-3");
        add("m4", m4, "Model-4");
        add("m4 fonts", m4, "Model-4", {}, [](TranslateModel& tm) {
            tm.typefaces = {"MINCHO", "GOTHIC"};
        });
        add("m4 ocrb", m4, "Model-4", {}, [](TranslateModel& tm) {
            tm.typefaces = {"GOTHIC", "ocr-b"};
        });
        // Clears the kCapDwide bit from the CapReceipt value and leaves the other bits as given.
        // Double wide is refused while everything else about the receipt stays the same.
        add("m4 no-dwide", m4, "Model-4", {{"CapReceipt", 0x238fe & ~(1u << kCapDwide)}});
        // With this CapCharacterSet, VariantsLoadAsIntended checks that DoubleByte() is false, so
        // m4 prints single-byte only.
        add("m4 kana", m4, "Model-4", {{"CapCharacterSet", 10}});
        // m4 with a validation slip (bold, present) whose fonts are the receipt's.
        const std::map<std::string, DWORD> slip = {
            {"CapSlip", (1u << kCapBold) | (1u << kCapPresent)},
            {"SlpBasePitch", 180180},
            {"SlpDpi", 180180},
            {"SlpLF", 1030024},
            {"SlpCharWidth", 120090},
            {"SlpCharHeight", 24017},
            {"Slp2ByteCharWidth", 240}};
        // The slip values make the slip present and able to print bold, without full slip, so
        // kValidation requests on these profiles take the validation path. The second device name
        // turns the same model into a two-feed model, which keeps double-byte pairs in validation.
        add("m4 slip", m4, "Model-4", slip);
        add("m4 slip PX-B30", m4, "PX-B30", slip);
        add("m4 slip utf8", m4, "Model-4", slip, utf8);
        return all;
    }();
    return profiles;
}

// P looks up a row's model key in the shared table. An unknown key throws, so a misspelt key fails
// the running test instead of falling back to another profile.
const Profile& P(const std::string& key) {
    auto it = Profiles().find(key);
    if (it == Profiles().end()) throw std::runtime_error("no profile " + key);
    return *it->second;
}

// The variants really are what their rows assume.
TEST(TranslatorProfiles, VariantsLoadAsIntended) {
    // These checks confirm that each override and device name took effect. Without them, a wrongly
    // loaded profile would show up only as mismatched bytes in the golden rows.
    EXPECT_TRUE(P("m4").model.DoubleByte());
    EXPECT_FALSE(P("m4 kana").model.DoubleByte());
    EXPECT_EQ(P("m1 head3").model.table[kReceipt].head, 3);
    EXPECT_NE(P("m1 condensed").model.table[kReceipt].condenseHeight, 0);
    EXPECT_FALSE(P("m4 no-dwide").model.HasCap(kReceipt, kCapDwide));
    EXPECT_TRUE(P("m4 slip").model.Present(kSlip));
    EXPECT_FALSE(P("m4 slip").model.SlipFullslip());
    EXPECT_EQ(P("m4 slip").model.table[kSlip].twoByteCharWidth, 240);
    EXPECT_TRUE(P("m1 PX-B31").tm.twoFeedModel);
    EXPECT_TRUE(P("m2 PX-B30").tm.twoFeedModel);
    EXPECT_TRUE(P("m2 PX-A20").tm.reverseFeedPlusOne);
    EXPECT_FALSE(P("m2").tm.twoFeedModel);
    EXPECT_FALSE(P("m2").tm.reverseFeedPlusOne);
}

// The fixed strings of each profile, from its option bits and cutter.
TEST(TranslatorProfiles, CommandStrings) {
    // lineEnd is appended after every call that is neither two-station nor validation. It is the
    // alignment reset, plus the colour reset when the receipt prints two colours, and empty when
    // the alignment option is off.
    EXPECT_EQ(Hex(P("m1").tm.lineEnd), Hex(H("1B 61 00")));
    EXPECT_EQ(Hex(P("m1 no-align").tm.lineEnd), "");
    EXPECT_EQ(Hex(P("m2").tm.lineEnd), Hex(H("1B 61 00 1B 72 00")))
        << "the receipt prints two colours";
    // m1 has distinct full and partial cuts and reuses the partial cut as third cut, except on the
    // third-cut device. m2 uses one command for full and partial cuts and has a separate third
    // cut.
    EXPECT_EQ(Hex(P("m1").tm.cutFull), Hex(H("1D 56 00")));
    EXPECT_EQ(Hex(P("m1").tm.cutPartial), Hex(H("1D 56 01")));
    EXPECT_EQ(Hex(P("m1").tm.cutThird), Hex(H("1D 56 01")));
    EXPECT_EQ(Hex(P("m1 PX-B31").tm.cutThird), Hex(H("1D 56 02")));
    EXPECT_EQ(Hex(P("m2").tm.cutFull), Hex(H("1B 69")));
    EXPECT_EQ(Hex(P("m2").tm.cutPartial), Hex(H("1B 69")));
    EXPECT_EQ(Hex(P("m2").tm.cutThird), Hex(H("1B 6D")));
    // Select strings exist only on multi-station models. Each one selects a station with the same
    // command and a different last byte.
    EXPECT_EQ(Hex(P("m1").tm.settingsSelect[kReceipt]), "") << "one station: no select strings";
    EXPECT_EQ(Hex(P("m2").tm.settingsSelect[kJournal]), Hex(H("1B 63 31 01")));
    EXPECT_EQ(Hex(P("m2").tm.settingsSelect[kReceipt]), Hex(H("1B 63 31 02")));
    EXPECT_EQ(Hex(P("m2").tm.settingsSelect[kSlip]), Hex(H("1B 63 31 04")));
    EXPECT_EQ(Hex(P("m3").tm.settingsSelect[kSlip]), Hex(H("1B 63 31 08"))) << "validation slip";
}

// --- Golden translations --------------------------------------------------------------

struct Rq {
    // Settings for one request. station is a set of bits (1 journal, 2 receipt, 4 slip); the rows
    // use 3, 5 and 6 for two-station calls. measure names the one station whose widths are
    // counted.
    int station = 2;
    int measure = kReceipt;
    bool validation = false;
    // Tells Translate that an earlier call left text on the current line. This changes how empty
    // input, stamps, typeface changes and the alignment flag are handled.
    bool lineHasContent = false;
    // Map mode 1 takes unit feeds as dots. Modes 2, 3 and 4 are twips, thousandths of an inch and
    // hundredths of a millimetre, as the feed and Units rows show.
    LONG mapMode = 1;
    LONG cutLines = 0;     // RecLinesToPaperCut
    LONG spacingDots = 0;  // the receipt's line spacing in dots
};

using Init = std::function<void(PrintModeState&)>;

// One golden translation: in is the print data and out the exact bytes expected. The trailing
// fields are checked only when not -1; content and alignedAfter use 1 for true and 0 for false.
struct Row {
    const char* what;
    const char* model;
    Rq rq;
    Init init;  // after the state was given the profile's CharacterSet
    std::string in;
    std::string out;
    // Widths are counted for the line still open when the call ends. In m1's first font each
    // character counts 120, so "ABC" gives 360, and "AB\nC" gives only 120.
    LONG width = -1;  // -1: not checked
    // The width of the first character of that open line; it is 120 for the C in "AB\nC".
    LONG first = -1;
    int content = -1;
    // Read from the state after the call, because Translate keeps the selected typeface there.
    int typefaceAfter = -1;
    int alignedAfter = -1;
};

// Selects the second font (index 1) on every station, which narrows m1's characters from 120 to
// 90.
Init Font1() {
    return [](PrintModeState& s) {
        for (StationMode& m : s.station) m.font = 1;
    };
}
// Marks that an alignment was already sent, as if an earlier call had centred the line.
Init Aligned() {
    return [](PrintModeState& s) { s.alignmentSet = true; };
}
// Sets the current typeface: 0 is the own font, and n is the nth entry of the profile's typeface
// list.
Init Typeface(int t) {
    return [t](PrintModeState& s) { s.typeface = t; };
}
// Code page and font of every station (double-byte rows use the second font, 9 dots, so
// that a pair, 24 dots, never measures like two single bytes).
Init CodePage(LONG cs, int font = 1) {
    return [cs, font](PrintModeState& s) {
        s.characterSet = cs;
        for (StationMode& m : s.station) m.font = font;
    };
}

// Each row is translated from a fresh PrintModeState, so no row sees another row's state. The
// trace names the model, the row and the input in hex.
void RunRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.model) + ": " + r.what + " [" + Hex(r.in) + "]");
        const Profile& p = P(r.model);
        PrintModeState state;
        // The profile's CharacterSet is set first, so that an init hook such as CodePage can
        // replace it.
        state.characterSet = p.model.characterSet;
        if (r.init) r.init(state);
        TranslateRequest rq;
        rq.station = r.rq.station;
        rq.measure = r.rq.measure;
        rq.validation = r.rq.validation;
        rq.lineHasContent = r.rq.lineHasContent;
        rq.mapMode = r.rq.mapMode;
        rq.recLinesToPaperCut = r.rq.cutLines;
        rq.receiptSpacingDots = r.rq.spacingDots;
        // Translate may update state (typeface, alignment flag), which typefaceAfter and
        // alignedAfter read after the call.
        const TranslateResult got = Translate(p.tm, rq, r.in, state);
        // Hex renderings keep mismatches in unprintable bytes readable in the failure output.
        EXPECT_EQ(Hex(got.bytes), Hex(r.out));
        if (r.width >= 0) {
            EXPECT_EQ(got.width, r.width) << "line width";
        }
        if (r.first >= 0) {
            EXPECT_EQ(got.firstCharWidth, r.first) << "first character width";
        }
        if (r.content >= 0) {
            EXPECT_EQ(got.lineHasContent, r.content == 1) << "line has content";
        }
        if (r.typefaceAfter >= 0) {
            EXPECT_EQ(state.typeface, r.typefaceAfter) << "typeface";
        }
        if (r.alignedAfter >= 0) {
            EXPECT_EQ(state.alignmentSet, r.alignedAfter == 1) << "alignment flag";
        }
    }
}

// Shared expectations: LE and LE2 are the line ends checked in CommandStrings. RESET follows a
// call that leaves a size or bold on; RESET_DB is the same on m4, with the double-byte companion.
const std::string LE = H("1B 61 00");            // line end of m1, m3, m4
const std::string LE2 = H("1B 61 00 1B 72 00");  // m2: alignment and two colours
const std::string RESET = H("1B 21 00");         // reset string, first font
const std::string RESET_DB = H("1B 21 00 1C 21 00");
// Requests for the journal, the slip, and a validation on the slip; every other field keeps Rq's
// defaults.
const Rq kJrn{.station = 1, .measure = kJournal};
const Rq kSlp{.station = 4, .measure = kSlip};
const Rq kValidation{.station = 4, .measure = kSlip, .validation = true};

// Plain text, line ends and the width counter (m1: fonts 12 and 9 dots wide).
TEST(TranslateGolden, TextLineEndsAndWidth) {
    // Character widths in m1: 120 in the first font, 90 in the second. "ABC" gives 3 × 120 = 360,
    // and double-wide "AB" gives 2 × 240 = 480. Double high keeps 120, and double size gives 240.
    // A lone 0D becomes a feed of zero lines (1B 64 00), while 0D 0A and 0A 0D pass as they are. A
    // line ended by the last byte counts 0 and has no content. A size still on at the end gets
    // RESET after the line end, keeping the font bit (1B 21 01 in the second font).
    RunRows({
        {"text", "m1", {}, nullptr, "ABC", H("'ABC'") + LE, 360, 120, 1},
        {"nothing", "m1", {}, nullptr, "", LE, 0, -1, 0},
        {"NUL is a character",
         "m1",
         {},
         nullptr,
         std::string("A\0B", 3),
         std::string("A\0B", 3) + LE,
         360},
        {"nothing, line carried over", "m1", {.lineHasContent = true}, nullptr, "", LE, -1, -1, 1},
        {"second font", "m1", {}, Font1(), "AB", H("'AB'") + LE, 180, 90, 1},
        {"0A ends the line", "m1", {}, nullptr, "AB\nC", H("'AB' 0A 'C'") + LE, 120, 120, 1},
        {"0A last", "m1", {}, nullptr, "A\n", H("'A' 0A") + LE, 0, 0, 0},
        {"lone 0D", "m1", {}, nullptr, "A\rB", H("'A' 1B 64 00 'B'") + LE, 120, 120, 1},
        {"lone 0D last", "m1", {}, nullptr, "A\r", H("'A' 1B 64 00") + LE, 0, -1, 0},
        {"0D 0A", "m1", {}, nullptr, "A\r\nB", H("'A' 0D 0A 'B'") + LE, 120, 120, 1},
        {"0A 0D", "m1", {}, nullptr, "A\n\rB", H("'A' 0A 0D 'B'") + LE, 120, 120, 1},
        {"0D 0A 0D", "m1", {}, nullptr, "\r\n\r", H("0D 0A 1B 64 00") + LE, 0, -1, 0},
        {"double wide",
         "m1",
         {},
         nullptr,
         ESC_ "2C"
              "AB",
         H("1B 21 20 'AB'") + LE + RESET,
         480,
         240,
         1},
        {"double high keeps the width",
         "m1",
         {},
         nullptr,
         ESC_ "3C"
              "A",
         H("1B 21 10 'A'") + LE + RESET,
         120,
         120,
         1},
        {"double size",
         "m1",
         {},
         nullptr,
         ESC_ "4C"
              "A",
         H("1B 21 30 'A'") + LE + RESET,
         240,
         240,
         1},
        {"back to single size",
         "m1",
         {},
         nullptr,
         ESC_ "2C"
              "A" ESC_ "1C"
              "B",
         H("1B 21 20 'A' 1B 21 00 'B'") + LE,
         360,
         240,
         1},
        {"second font, double wide",
         "m1",
         {},
         Font1(),
         ESC_ "2C"
              "A",
         H("1B 21 21 'A'") + LE + H("1B 21 01"),
         180,
         180,
         1},
        {"five digits are text",
         "m1",
         {},
         nullptr,
         ESC_ "12345lF",
         H("1B 7C '12345lF'") + LE,
         1080,
         120,
         1},
    });
}

// The character sequences on a single-station model without the attribute-byte option
// (m1): bold and underline have commands of their own, the endings reset what is on.
TEST(TranslateGolden, CharacterSequences) {
    // In m1, bold has a command of its own, and a later size command repeats bits already on: 1B
    // 21 28 with bold, 1B 21 A0 with underline. Underline thickness stops at 2. Italic, shading,
    // red, stamp and bitmap 3 print nothing. Scales go out as 1D 21, with width minus 1 in the
    // high nibble and height minus 1 in the low one, capped at 8. So 9hC gives 70 and 8 × 120 =
    // 960. ESC|N ends the line, then sends 1B 21 00 1D 42 00, plus 1D 21 00 after a scale.
    RunRows({
        {"bold",
         "m1",
         {},
         nullptr,
         ESC_ "bC"
              "A",
         H("1B 45 31 'A'") + LE + RESET},
        {"bold, second font",
         "m1",
         {},
         Font1(),
         ESC_ "bC"
              "A",
         H("1B 45 31 'A'") + LE + H("1B 21 01")},
        {"bold then double wide",
         "m1",
         {},
         nullptr,
         ESC_ "bC" ESC_ "2C"
              "A",
         H("1B 45 31 1B 21 28 'A'") + LE + RESET},
        {"italic never prints",
         "m1",
         {},
         nullptr,
         ESC_ "iC"
              "A",
         H("'A'") + LE},
        {"red without two colours",
         "m1",
         {},
         nullptr,
         ESC_ "rC"
              "A",
         H("'A'") + LE},
        {"stamp without stamp",
         "m1",
         {},
         nullptr,
         ESC_ "sL"
              "A",
         H("'A'") + LE},
        {"underline",
         "m1",
         {},
         nullptr,
         ESC_ "uC"
              "A",
         H("1B 2D 01 'A'") + LE + RESET},
        {"underline 2",
         "m1",
         {},
         nullptr,
         ESC_ "2uC"
              "A",
         H("1B 2D 02 'A'") + LE + RESET},
        {"underline above the thickest",
         "m1",
         {},
         nullptr,
         ESC_ "5uC"
              "A",
         H("1B 2D 02 'A'") + LE + RESET},
        {"underline off",
         "m1",
         {},
         nullptr,
         ESC_ "0uC"
              "A",
         H("1B 2D 00 'A'") + LE},
        {"underline then double wide",
         "m1",
         {},
         nullptr,
         ESC_ "uC" ESC_ "2C"
              "A",
         H("1B 2D 01 1B 21 A0 'A'") + LE + RESET},
        {"underline on and off",
         "m1",
         {},
         nullptr,
         ESC_ "uC" ESC_ "0uC"
              "A",
         H("1B 2D 01 1B 2D 00 'A'") + LE},
        {"normal ends underline",
         "m1",
         {},
         nullptr,
         ESC_ "uC"
              "A" ESC_ "N"
              "B",
         H("1B 2D 01 'A'") + LE + H("1B 21 00 1D 42 00 'B'") + LE},
        {"shading never prints",
         "m1",
         {},
         nullptr,
         ESC_ "sC" ESC_ "2sC"
              "A",
         H("'A'") + LE},
        {"reverse video",
         "m1",
         {},
         nullptr,
         ESC_ "rvC"
              "A",
         H("1D 42 01 'A'") + LE + H("1D 42 00")},
        // A scale is a width or height factor like the double sizes: it counts in the width
        // and takes the reset string at the end, besides 1D 21 00.
        {"width scale",
         "m1",
         {},
         nullptr,
         ESC_ "2hC"
              "A",
         H("1D 21 10 'A'") + LE + RESET + H("1D 21 00"),
         240},
        {"width scale above the limit",
         "m1",
         {},
         nullptr,
         ESC_ "9hC"
              "A",
         H("1D 21 70 'A'") + LE + RESET + H("1D 21 00"),
         960},
        {"width scale 0",
         "m1",
         {},
         nullptr,
         ESC_ "0hC"
              "A",
         H("1D 21 00 'A'") + LE + H("1D 21 00")},
        {"width scale absent",
         "m1",
         {},
         nullptr,
         ESC_ "hC"
              "A",
         H("1D 21 00 'A'") + LE + H("1D 21 00")},
        {"height scale",
         "m1",
         {},
         nullptr,
         ESC_ "3vC"
              "A",
         H("1D 21 02 'A'") + LE + RESET + H("1D 21 00"),
         120},
        {"height scale above the limit",
         "m1",
         {},
         nullptr,
         ESC_ "9vC",
         H("1D 21 07") + LE + RESET + H("1D 21 00")},
        {"height then width scale",
         "m1",
         {},
         nullptr,
         ESC_ "3vC" ESC_ "2hC"
              "A",
         H("1D 21 02 1D 21 12 'A'") + LE + RESET + H("1D 21 00"),
         240},
        {"width then height scale",
         "m1",
         {},
         nullptr,
         ESC_ "4hC" ESC_ "2vC",
         H("1D 21 30 1D 21 31") + LE + RESET + H("1D 21 00")},
        {"every ending, in order",
         "m1",
         {},
         nullptr,
         ESC_ "bC" ESC_ "rvC" ESC_ "2hC"
              "A",
         H("1B 45 31 1D 42 01 1D 21 10 'A'") + LE + RESET + H("1D 42 00 1D 21 00")},
        {"normal",
         "m1",
         {},
         nullptr,
         "A" ESC_ "N"
         "B",
         H("'A'") + LE + H("1B 21 00 1D 42 00 'B'") + LE},
        {"normal ends bold",
         "m1",
         {},
         nullptr,
         ESC_ "bC"
              "A" ESC_ "N"
              "B",
         H("1B 45 31 'A'") + LE + H("1B 21 00 1D 42 00 'B'") + LE},
        {"normal ends reverse",
         "m1",
         {},
         nullptr,
         ESC_ "rvC"
              "A" ESC_ "N"
              "B",
         H("1D 42 01 'A'") + LE + H("1B 21 00 1D 42 00 'B'") + LE},
        {"normal ends a scale",
         "m1",
         {},
         nullptr,
         ESC_ "2hC"
              "A" ESC_ "N"
              "B",
         H("1D 21 10 'A'") + LE + H("1B 21 00 1D 42 00 1D 21 00 'B'") + LE},
        {"normal ends double wide",
         "m1",
         {},
         nullptr,
         ESC_ "2C"
              "A" ESC_ "N"
              "B",
         H("1B 21 20 'A'") + LE + H("1B 21 00 1D 42 00 'B'") + LE,
         360,
         240},
        {"bitmap number 3",
         "m1",
         {},
         nullptr,
         ESC_ "3B"
              "A",
         H("'A'") + LE},
        {"top logo without a logo",
         "m1",
         {},
         nullptr,
         ESC_ "tL"
              "A",
         H("'A'") + LE},
        {"top logo",
         "m1 logos",
         {},
         nullptr,
         ESC_ "tL"
              "A",
         H("'TOPA'") + LE,
         480,
         120},
        {"bottom logo with a sequence",
         "m1 logos",
         {},
         nullptr,
         ESC_ "bL"
              "A",
         H("1B 45 31 'BOTA'") + LE + RESET,
         480},
        {"own font",
         "m1",
         {},
         nullptr,
         ESC_ "0fT"
              "A",
         H("1B 21 00 'A'") + LE,
         -1,
         -1,
         -1,
         0},
        {"typeface beyond the list",
         "m1",
         {},
         nullptr,
         ESC_ "1fT"
              "A",
         H("'A'") + LE,
         -1,
         -1,
         -1,
         0},
        {"typeface without a number",
         "m1",
         {},
         nullptr,
         ESC_ "fT"
              "A",
         H("'A'") + LE,
         -1,
         -1,
         -1,
         0},
    });
}

// Cuts and feeds on the receipt.
TEST(TranslateGolden, CutsAndFeeds) {
    // Three feed lines before a feed-and-cut, standing for the receipt's RecLinesToPaperCut.
    const Rq cut3{.cutLines = 3};
    // The number picks the cut: none means 100, and 0 means no cut. m1 gives the partial cut for
    // 85 and 50, the full cut for 1234, and the third cut for 50 on the third-cut device. m2 gives
    // 1B 69 from 80 up and 1B 6D from 1 to 79. ESC|fP first feeds cutLines line feeds, at most
    // 255. Unit feeds convert by map mode at 180 dots an inch, capped at FF, so 1440 twips is B4.
    // Two-feed models feed one line instead. Reverse feeds work only on m2's slip; the plus-one
    // device adds one, capped at 255.
    RunRows({
        {"cut", "m1", {}, nullptr, ESC_ "P", H("1D 56 00") + LE},
        {"cut 0", "m1", {}, nullptr, ESC_ "0P", LE},
        {"cut 85", "m1", {}, nullptr, ESC_ "85P", H("1D 56 01") + LE},
        {"cut 50", "m1", {}, nullptr, ESC_ "50P", H("1D 56 01") + LE},
        {"cut 1234", "m1", {}, nullptr, ESC_ "1234P", H("1D 56 00") + LE},
        {"cut 50, third cut model", "m1 PX-B31", {}, nullptr, ESC_ "50P", H("1D 56 02") + LE},
        {"cut 85, third cut model", "m1 PX-B31", {}, nullptr, ESC_ "85P", H("1D 56 01") + LE},
        {"cut", "m2", {}, nullptr, ESC_ "P", H("1B 69") + LE2},
        {"cut 100", "m2", {}, nullptr, ESC_ "100P", H("1B 69") + LE2},
        {"cut 99", "m2", {}, nullptr, ESC_ "99P", H("1B 69") + LE2},
        {"cut 80", "m2", {}, nullptr, ESC_ "80P", H("1B 69") + LE2},
        {"cut 79", "m2", {}, nullptr, ESC_ "79P", H("1B 6D") + LE2},
        {"cut 001", "m2", {}, nullptr, ESC_ "001P", H("1B 6D") + LE2},
        {"cut 9999", "m2", {}, nullptr, ESC_ "9999P", H("1B 69") + LE2},
        {"cut 0", "m2", {}, nullptr, ESC_ "0P", LE2},
        {"cut on the journal", "m2", kJrn, nullptr,
         ESC_ "P"
              "A",
         H("'A'") + LE2},
        {"cut on the slip", "m2", kSlp, nullptr,
         ESC_ "P"
              "A",
         H("'A'") + LE2},
        {"feed and cut", "m1", cut3, nullptr, ESC_ "fP", H("0A 0A 0A 1D 56 00") + LE, -1, -1, 0},
        {"feed and cut after text", "m1", cut3, nullptr, "A" ESC_ "fP",
         H("'A' 0A 0A 0A 1D 56 00") + LE, -1, -1, 0},
        {"feed only", "m1", cut3, nullptr, ESC_ "0fP", H("0A 0A 0A") + LE, -1, -1, 0},
        {"feed and cut 90", "m1", cut3, nullptr, ESC_ "90fP", H("0A 0A 0A 1D 56 01") + LE},
        {"feed and cut, no lines", "m1", {}, nullptr, ESC_ "fP", H("1D 56 00") + LE},
        {"feed and cut 300 lines",
         "m1",
         {.cutLines = 300},
         nullptr,
         ESC_ "fP",
         std::string(255, '\n') + H("1D 56 00") + LE},
        {"feed and cut 50, third cut model",
         "m1 PX-B31",
         {.cutLines = 1},
         nullptr,
         ESC_ "50fP",
         H("0A 1D 56 02") + LE},
        {"feed and cut on the journal",
         "m2",
         {.station = 1, .measure = kJournal, .cutLines = 3},
         nullptr,
         ESC_ "fP",
         LE2},
        {"feed lines", "m1", {}, nullptr, ESC_ "lF", H("1B 64 01") + LE},
        {"feed 3 lines", "m1", {}, nullptr, ESC_ "3lF", H("1B 64 03") + LE},
        {"feed 255 lines", "m1", {}, nullptr, ESC_ "255lF", H("1B 64 FF") + LE},
        {"feed 300 lines", "m1", {}, nullptr, ESC_ "300lF", H("1B 64 FF") + LE},
        {"feed 0 lines", "m1", {}, nullptr, ESC_ "0lF", H("1B 64 00") + LE},
        {"feed lines ends the line",
         "m1",
         {},
         nullptr,
         "A" ESC_ "lF",
         H("'A' 1B 64 01") + LE,
         -1,
         -1,
         0},
        {"feed dots", "m1", {}, nullptr, ESC_ "10uF", H("1B 4A 0A") + LE},
        {"feed 9999 dots", "m1", {}, nullptr, ESC_ "9999uF", H("1B 4A FF") + LE},
        {"feed one dot", "m1", {}, nullptr, ESC_ "uF", H("1B 4A 01") + LE},
        {"feed 0 dots", "m1", {}, nullptr, ESC_ "0uF", H("1B 4A 00") + LE},
        {"feed 1440 twips", "m1", {.mapMode = 2}, nullptr, ESC_ "1440uF", H("1B 4A B4") + LE},
        {"feed 2000 twips", "m1", {.mapMode = 2}, nullptr, ESC_ "2000uF", H("1B 4A FA") + LE},
        {"feed 1000 mil", "m1", {.mapMode = 3}, nullptr, ESC_ "1000uF", H("1B 4A B4") + LE},
        {"feed 1 mm", "m1", {.mapMode = 4}, nullptr, ESC_ "100uF", H("1B 4A 07") + LE},
        {"feed one 0.01 mm", "m1", {.mapMode = 4}, nullptr, ESC_ "uF", H("1B 4A 01") + LE},
        {"feed units ends the line",
         "m1",
         {},
         nullptr,
         "A" ESC_ "10uF",
         H("'A' 1B 4A 0A") + LE,
         -1,
         -1,
         0},
        {"feed units, two-feed model", "m1 PX-B31", {}, nullptr, ESC_ "20uF", H("1B 64 01") + LE},
        {"feed units, two-feed model, ends the line",
         "m1 PX-B31",
         {},
         nullptr,
         "A" ESC_ "uF",
         H("'A' 1B 64 01") + LE,
         -1,
         -1,
         0},
        {"reverse feed without the ability",
         "m1",
         {},
         nullptr,
         ESC_ "rF"
              "A",
         H("'A'") + LE},
        {"reverse feed on the receipt",
         "m2",
         {},
         nullptr,
         ESC_ "rF"
              "A",
         H("'A'") + LE2},
        {"reverse feed", "m2", kSlp, nullptr, ESC_ "rF", H("1B 65 01") + LE2},
        {"reverse feed 3", "m2", kSlp, nullptr, ESC_ "3rF", H("1B 65 03") + LE2},
        {"reverse feed 300", "m2", kSlp, nullptr, ESC_ "300rF", H("1B 65 FF") + LE2},
        {"reverse feed ends the line", "m2", kSlp, nullptr, "A" ESC_ "2rF", H("'A' 1B 65 02") + LE2,
         -1, -1, 0},
        {"reverse feed plus one", "m2 PX-A20", kSlp, nullptr, ESC_ "rF", H("1B 65 02") + LE2},
        {"reverse feed 3 plus one", "m2 PX-A20", kSlp, nullptr, ESC_ "3rF", H("1B 65 04") + LE2},
        {"reverse feed 254 plus one", "m2 PX-A20", kSlp, nullptr, ESC_ "254rF",
         H("1B 65 FF") + LE2},
        {"reverse feed 255 stays", "m2 PX-A20", kSlp, nullptr, ESC_ "255rF", H("1B 65 FF") + LE2},
        {"reverse feed 300 stays 255", "m2 PX-A20", kSlp, nullptr, ESC_ "300rF",
         H("1B 65 FF") + LE2},
    });
}

// Stamp and stamp-and-cut: only m2's receipt has a stamp (72 dots per inch vertically).
TEST(TranslateGolden, Stamp) {
    // Two cut lines and 24-dot line spacing: the numbers the stamp's feed is computed from.
    const Rq rq{.cutLines = 2, .spacingDots = 24};
    // 1B 4A k: 24 dots * 100 / 72 + 198 = 231.
    const std::string stamp = H("1B 6F 1D 50 00 64 1B 4A E7 1D 50 00 00");
    // With 72-dot spacing, the same formula gives 72 × 100 / 72 + 198 = 298, which is capped at
    // FF. Text, or a line carried over, first gets 1B 64 01, so the stamp starts on a fresh line.
    // The journal, the slip and a model without a stamp print nothing for the stamp. Stamp-and-cut
    // leaves the line without content.
    RunRows({
        {"stamp",
         "m2",
         {},
         nullptr,
         ESC_ "sL"
              "A",
         H("1B 6F 'A'") + LE2},
        {"stamp on the journal", "m2", kJrn, nullptr,
         ESC_ "sL"
              "A",
         H("'A'") + LE2},
        {"stamp and cut", "m2", rq, nullptr, ESC_ "sP", stamp + H("0A 0A 1B 69") + LE2, -1, -1, 0},
        {"stamp and cut after text", "m2", rq, nullptr, "A" ESC_ "sP",
         H("'A' 1B 64 01") + stamp + H("0A 0A 1B 69") + LE2, -1, -1, 0},
        {"stamp and cut, line carried over",
         "m2",
         {.lineHasContent = true, .cutLines = 2, .spacingDots = 24},
         nullptr,
         ESC_ "sP",
         H("1B 64 01") + stamp + H("0A 0A 1B 69") + LE2,
         -1,
         -1,
         0},
        {"stamp only", "m2", rq, nullptr, ESC_ "0sP", stamp + H("0A 0A") + LE2},
        {"stamp and third cut", "m2", rq, nullptr, ESC_ "50sP", stamp + H("0A 0A 1B 6D") + LE2},
        {"stamp feed above 255",
         "m2",
         {.cutLines = 0, .spacingDots = 72},
         nullptr,
         ESC_ "sP",
         H("1B 6F 1D 50 00 64 1B 4A FF 1D 50 00 00 1B 69") + LE2},
        // The two-feed models take no motion-unit or dot feed: the stamp feeds lines.
        {"stamp and cut, two-feed model", "m2 PX-B30", rq, nullptr, ESC_ "sP",
         H("1B 6F 1B 64 0C 0A 0A 1B 69") + LE2},
        {"stamp and cut on the slip",
         "m2",
         {.station = 4, .measure = kSlip, .cutLines = 2, .spacingDots = 24},
         nullptr,
         ESC_ "sP",
         LE2},
        {"stamp and cut without a stamp", "m1", rq, nullptr, ESC_ "sP", LE},
    });
}

// m2: journal, receipt, full slip; two-station calls measure one station and drop line ends.
TEST(TranslateGolden, StationsAndTwoStationCalls) {
    // Station bits 3 mean journal and receipt, measured by the receipt's widths.
    const Rq jr{.station = 3, .measure = kReceipt};
    // m2 counts 60 per character on the receipt, and 45 on the slip in the second font. Without
    // scale limits, a scale of 2 or more becomes the double bit: 3hC gives 1B 21 20 and 2 × 60 =
    // 120. Without WideUnderLine, every underline is single. Two-station calls append no line end.
    // They drop 0D, 0A, feeds, receipt-only sequences and centring, print red only when both
    // stations have it, and keep the alignment flag as it was.
    RunRows({
        {"red",
         "m2",
         {},
         nullptr,
         ESC_ "rC"
              "A",
         H("1B 72 01 'A'") + LE2},
        {"red on the journal", "m2", kJrn, nullptr,
         ESC_ "rC"
              "A",
         H("'A'") + LE2},
        {"bold on the journal", "m2", kJrn, nullptr,
         ESC_ "bC"
              "A",
         H("1B 45 31 'A'") + LE2 + RESET},
        {"centre on the journal", "m2", kJrn, nullptr,
         ESC_ "cA"
              "A",
         H("0D 1B 61 01 'A'") + LE2},
        {"bitmap 1 on the journal", "m2", kJrn, nullptr,
         ESC_ "1B"
              "A",
         H("'A'") + LE2},
        {"width scale without limits",
         "m2",
         {},
         nullptr,
         ESC_ "3hC"
              "A",
         H("1B 21 20 'A'") + LE2 + RESET,
         120},
        {"width scale 1 without limits",
         "m2",
         {},
         nullptr,
         ESC_ "hC"
              "A",
         H("1B 21 00 'A'") + LE2,
         60},
        {"height scale without limits",
         "m2",
         {},
         nullptr,
         ESC_ "2vC"
              "A",
         H("1B 21 10 'A'") + LE2 + RESET,
         60},
        {"width scale on the slip", "m2", kSlp, nullptr,
         ESC_ "2hC"
              "A",
         H("1B 21 20 'A'") + LE2 + RESET, 120},
        {"reverse video without the ability",
         "m2",
         {},
         nullptr,
         ESC_ "rvC"
              "A",
         H("'A'") + LE2},
        // No "WideUnderLine": a single-thickness underline, not 1B 2D 00 (underline off).
        {"underline, no thickness given",
         "m2",
         {},
         nullptr,
         ESC_ "uC"
              "A",
         H("1B 2D 01 'A'") + LE2 + RESET},
        {"underline 2, no thickness given",
         "m2",
         {},
         nullptr,
         ESC_ "2uC"
              "A",
         H("1B 2D 01 'A'") + LE2 + RESET},
        {"underline off, no thickness given",
         "m2",
         {},
         nullptr,
         ESC_ "0uC"
              "A",
         H("1B 2D 00 'A'") + LE2},
        {"width scale, receipt limit",
         "m2 scales",
         {},
         nullptr,
         ESC_ "5hC"
              "A",
         H("1D 21 40 'A'") + LE2 + RESET + H("1D 21 00"),
         300},
        {"height scale, receipt limit",
         "m2 scales",
         {},
         nullptr,
         ESC_ "5vC",
         H("1D 21 03") + LE2 + RESET + H("1D 21 00")},
        {"two stations: width scale, smaller limit", "m2 scales", jr, nullptr,
         ESC_ "5hC"
              "A",
         H("1D 21 10 'A'") + RESET + H("1D 21 00"), 120},
        {"two stations: height scale, smaller limit", "m2 scales", jr, nullptr,
         ESC_ "5vC"
              "A",
         H("1D 21 01 'A'") + RESET + H("1D 21 00"), 60},
        {"slip, second font", "m2", kSlp, Font1(), "AB", H("'AB'") + LE2, 90, 45},
        {"two stations: text", "m2", jr, nullptr, "AB", H("'AB'"), 120, 60, 1},
        {"two stations: line ends dropped", "m2", jr, nullptr, "A\r\nB\rC\n", H("'ABC'"), 180, 60,
         1},
        {"two stations: feeds dropped", "m2", jr, nullptr,
         "A" ESC_ "2lF" ESC_ "uF"
         "B",
         H("'AB'"), 120},
        {"two stations: receipt-only sequences", "m2", jr, nullptr,
         ESC_ "sL" ESC_ "P" ESC_ "fP" ESC_ "sP"
              "A",
         H("'A'")},
        {"two stations: centring", "m2", jr, nullptr,
         ESC_ "cA"
              "A",
         H("'A'"), -1, -1, -1, -1, 0},
        {"two stations: red needs both", "m2", jr, nullptr,
         ESC_ "rC"
              "A",
         H("'A'")},
        {"two stations: bold", "m2", jr, nullptr,
         ESC_ "bC"
              "A",
         H("1B 45 31 'A'") + RESET},
        {"two stations: double size",
         "m2",
         {.station = 6, .measure = kReceipt},
         nullptr,
         ESC_ "4C"
              "A",
         H("1B 21 30 'A'") + RESET,
         120,
         120},
        {"two stations: slip widths",
         "m2",
         {.station = 5, .measure = kSlip},
         [](PrintModeState& s) { s.station[kSlip].font = 1; },
         "AB",
         H("'AB'"),
         90,
         45},
        {"two stations: journal widths",
         "m2",
         {.station = 5, .measure = kJournal},
         [](PrintModeState& s) { s.station[kSlip].font = 1; },
         "AB",
         H("'AB'"),
         120,
         60},
        {"two stations: alignment flag kept", "m2", jr, Aligned(), "", "", -1, -1, -1, -1, 1},
    });
}

// m3: a slip without full slip prints one line per call.
TEST(TranslateGolden, ValidationSlip) {
    // m3's validation slip prints one line per call, so line ends vanish and "ABCD" counts 4 × 100
    // = 400. Feeds and a cut print nothing. Double wide works but double size does not, and only
    // RESET is appended at the end. The same model's receipt still cuts as m1 does.
    RunRows({
        {"one line", "m3", kValidation, nullptr, "AB\r\nC\rD\n", H("'ABCD'"), 400, 100, 1},
        {"feeds dropped", "m3", kValidation, nullptr,
         "A" ESC_ "lF" ESC_ "uF" ESC_ "rF"
         "B",
         H("'AB'"), 200},
        {"bold", "m3", kValidation, nullptr,
         ESC_ "bC"
              "A",
         H("1B 45 31 'A'") + RESET, 100},
        {"double wide", "m3", kValidation, nullptr,
         ESC_ "2C"
              "A",
         H("1B 21 20 'A'") + RESET, 200, 200},
        {"double size without the ability", "m3", kValidation, nullptr,
         ESC_ "4C"
              "A",
         H("'A'"), 100},
        {"cut on the slip", "m3", kValidation, nullptr,
         ESC_ "P"
              "A",
         H("'A'")},
        {"receipt cut", "m3", {}, nullptr, ESC_ "P", H("1D 56 00") + LE},
        {"receipt cut 50", "m3", {}, nullptr, ESC_ "50P", H("1D 56 01") + LE},
    });
}

// m4: double-byte model with the attribute-byte option; every attribute byte has a
// double-byte companion 1C 21 m, underline also 1C 2D n, the reset string 1C 21 00.
TEST(TranslateGolden, AttributeByteDoubleByte) {
    // m4 puts bold and sizes in 1B 21: 08 bold, 80 underline, 10 double high, 20 double wide. The
    // companion 1C 21 uses 80 underline, 04 double wide and 08 double high, and never bold. Each
    // command repeats the bits already on, so bold, underline and double size end as 1B 21 B8 1C
    // 21 8C. Without kCapDwide, 2C is ignored, yet width scale 2 still prints. ESC|N sends
    // RESET_DB.
    RunRows({
        {"bold",
         "m4",
         {},
         nullptr,
         ESC_ "bC"
              "A",
         H("1B 21 08 1C 21 00 'A'") + LE + RESET_DB},
        {"bold, second font",
         "m4",
         {},
         Font1(),
         ESC_ "bC"
              "A",
         H("1B 21 09 1C 21 00 'A'") + LE + H("1B 21 01 1C 21 00")},
        {"underline",
         "m4",
         {},
         nullptr,
         ESC_ "uC"
              "A",
         H("1B 21 80 1C 21 80 1C 2D 01 'A'") + LE + RESET_DB},
        {"underline 5",
         "m4",
         {},
         nullptr,
         ESC_ "5uC"
              "A",
         H("1B 21 80 1C 21 80 1C 2D 02 'A'") + LE + RESET_DB},
        {"underline off",
         "m4",
         {},
         nullptr,
         ESC_ "0uC"
              "A",
         H("1B 21 00 1C 21 00 1C 2D 00 'A'") + LE},
        {"single size",
         "m4",
         {},
         nullptr,
         ESC_ "1C"
              "A",
         H("1B 21 00 1C 21 00 'A'") + LE},
        {"double wide",
         "m4",
         {},
         nullptr,
         ESC_ "2C"
              "A",
         H("1B 21 20 1C 21 04 'A'") + LE + RESET_DB,
         240},
        {"double high",
         "m4",
         {},
         nullptr,
         ESC_ "3C"
              "A",
         H("1B 21 10 1C 21 08 'A'") + LE + RESET_DB,
         120},
        {"double size",
         "m4",
         {},
         nullptr,
         ESC_ "4C"
              "A",
         H("1B 21 30 1C 21 0C 'A'") + LE + RESET_DB,
         240},
        {"bold, underline, double size",
         "m4",
         {},
         nullptr,
         ESC_ "bC" ESC_ "uC" ESC_ "4C"
              "A",
         H("1B 21 08 1C 21 00 1B 21 88 1C 21 80 1C 2D 01 1B 21 B8 1C 21 8C 'A'") + LE + RESET_DB},
        {"bold stays through single size",
         "m4",
         {},
         nullptr,
         ESC_ "bC" ESC_ "1C"
              "A",
         H("1B 21 08 1C 21 00 1B 21 08 1C 21 00 'A'") + LE + RESET_DB},
        {"width scale",
         "m4",
         {},
         nullptr,
         ESC_ "2hC"
              "A",
         H("1D 21 10 'A'") + LE + RESET_DB + H("1D 21 00"),
         240},
        {"normal",
         "m4",
         {},
         nullptr,
         "A" ESC_ "N"
         "B",
         H("'A'") + LE + RESET_DB + H("1D 42 00 'B'") + LE},
        {"reverse video without the ability",
         "m4",
         {},
         nullptr,
         ESC_ "rvC"
              "A",
         H("'A'") + LE},
        {"double wide without the ability",
         "m4 no-dwide",
         {},
         nullptr,
         ESC_ "2C" ESC_ "bC"
              "A",
         H("1B 21 08 1C 21 00 'A'") + LE + RESET_DB,
         120,
         120},
        {"width scale 2 without the ability",
         "m4 no-dwide",
         {},
         nullptr,
         ESC_ "2hC"
              "A",
         H("1D 21 10 'A'") + LE + RESET_DB + H("1D 21 00"),
         240},
    });
}

// Double-byte characters on m4 (a pair is 24 dots, a single byte 9 dots in the second
// font) and on models or code pages that have none.
TEST(TranslateGolden, DoubleByteCharacters) {
    // In the second font m4 counts 90 for a byte and 240 for a pair, so "A" then a pair gives 90 +
    // 240 = 330. A lead byte with no valid trail, because the data ends or a line end, sequence or
    // invalid byte follows, counts as a single byte: 81 7F gives 2 × 90 = 180. Code pages 932,
    // 936, 949 and 950 use their own lead and trail ranges. Code page 437 and the single-byte
    // model never pair. Validation drops pairs unless the model is two-feed; the slip keeps them
    // outside validation.
    RunRows({
        {"pair", "m4", {}, CodePage(932), H("82 A0"), H("82 A0") + LE, 240, 240, 1},
        {"byte then pair",
         "m4",
         {},
         CodePage(932),
         H("'A' 82 A0"),
         H("'A' 82 A0") + LE,
         330,
         90,
         1},
        {"pair then lone lead",
         "m4",
         {},
         CodePage(932),
         H("82 A0 82"),
         H("82 A0 82") + LE,
         330,
         240,
         1},
        {"pair, double wide",
         "m4",
         {},
         CodePage(932),
         ESC_ "2C" + H("82 A0"),
         H("1B 21 21 1C 21 04 82 A0") + LE + H("1B 21 01 1C 21 00"),
         480,
         480},
        {"pair cut off at the end",
         "m4",
         {},
         CodePage(932),
         H("'A' 82"),
         H("'A' 82") + LE,
         180,
         90},
        {"pair at the end of a line",
         "m4",
         {},
         CodePage(932),
         H("82 A0 0A"),
         H("82 A0 0A") + LE,
         0,
         0,
         0},
        {"lead before 0A", "m4", {}, CodePage(932), H("82 0A 'B'"), H("82 0A 'B'") + LE, 90, 90, 1},
        {"lead before a sequence",
         "m4",
         {},
         CodePage(932),
         H("82") + ESC_ "N",
         H("82") + LE + H("1B 21 01 1C 21 00 1D 42 00") + LE,
         90},
        {"932: 7F is no trail", "m4", {}, CodePage(932), H("81 7F"), H("81 7F") + LE, 180},
        {"932: FC is a trail", "m4", {}, CodePage(932), H("81 FC"), H("81 FC") + LE, 240},
        {"932: FD is no trail", "m4", {}, CodePage(932), H("81 FD"), H("81 FD") + LE, 180},
        {"932: E0 leads", "m4", {}, CodePage(932), H("E0 40"), H("E0 40") + LE, 240},
        {"932: A1 does not lead", "m4", {}, CodePage(932), H("A1 A1"), H("A1 A1") + LE, 180},
        {"932: FD does not lead", "m4", {}, CodePage(932), H("FD 40"), H("FD 40") + LE, 180},
        {"936: A1 leads", "m4", {}, CodePage(936), H("A1 A1"), H("A1 A1") + LE, 240},
        {"936: FD leads", "m4", {}, CodePage(936), H("FD 40"), H("FD 40") + LE, 240},
        {"949: FE is a trail", "m4", {}, CodePage(949), H("81 FE"), H("81 FE") + LE, 240},
        {"950: FF is no trail", "m4", {}, CodePage(950), H("81 FF"), H("81 FF") + LE, 180},
        {"single-byte code page", "m4", {}, CodePage(437), H("82 A0"), H("82 A0") + LE, 180},
        {"single-byte model", "m1", {}, CodePage(932), H("82 A0"), H("82 A0") + LE, 180},
        {"validation drops pairs", "m4 slip", kValidation, CodePage(932, 0), H("'A' 82 A0 'B'"),
         H("'AB'")},
        {"validation on a two-feed model keeps pairs", "m4 slip PX-B30", kValidation,
         CodePage(932, 0), H("'A' 82 A0 'B'"), H("'A' 82 A0 'B'"), 480, 120},
        {"slip pairs outside validation", "m4 slip", kSlp, CodePage(932, 0), H("'A' 82 A0"),
         H("'A' 82 A0") + LE, 360},
    });
}

// UTF-8 print data: text converted to the code page of CharacterSet and counted as the
// code page's characters; escape sequences, line ends and ASCII as without it.
TEST(TranslateGolden, Utf8Text) {
    // UTF-8 inputs: cafe ends in one two-byte sequence, euro is one three-byte sequence, and nihon
    // is two three-byte sequences.
    const std::string cafe = "Caf\xC3\xA9", euro = "\xE2\x82\xAC",
                      nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
    // Converted text counts as code-page characters: cafe in 437 is four bytes, 4 × 120 = 480. A
    // character the code page lacks, and each malformed piece, becomes '?', so "A C3 B E2 82 FF"
    // gives five characters, 600. 1B 7C that starts no sequence stays text. In 932 a converted
    // pair counts 240 and half-width katakana 90. A code page without an encoding passes the bytes
    // on. With utf8Text off, the bytes go as they are, and on m4, E6 97 then counts as a 932 pair.
    RunRows({
        {"an accent, 437", "m1 utf8", {}, nullptr, cafe, H("'Caf' 82") + LE, 480, 120, 1},
        {"an accent, 850",
         "m1 utf8",
         {},
         CodePage(850, 0),
         cafe + "\n",
         H("'Caf' 82 0A") + LE,
         0,
         0,
         0},
        {"the euro sign, 858",
         "m2 utf8",
         {},
         CodePage(858, 0),
         euro + "2.50",
         H("D5 '2.50'") + LE2,
         300},
        {"the euro sign, 1252", "m1 utf8", {}, CodePage(1252, 0), euro, H("80") + LE, 120},
        {"the euro sign, 437 has none", "m1 utf8", {}, nullptr, euro + "1", H("'?1'") + LE, 240},
        {"malformed sequences",
         "m1 utf8",
         {},
         nullptr,
         "A\xC3"
         "B\xE2\x82\xFF",
         H("'A?B?' 3F") + LE,
         600},
        {"sequences around converted text",
         "m1 utf8",
         {},
         nullptr,
         ESC_ "bC" + cafe + ESC_ "N" + euro + ESC_ "2lF",
         H("1B 45 31 'Caf' 82") + LE + H("1B 21 00 1D 42 00 '?' 1B 64 02") + LE,
         0,
         0,
         0},
        {"1B 7C that is no sequence stays text",
         "m1 utf8",
         {},
         nullptr,
         "\x1b|\xC3\xA9\x1b|12345P",
         H("1B 7C 82 1B 7C '12345P'") + LE,
         1320},
        {"a lone CR after converted text",
         "m1 utf8",
         {},
         nullptr,
         cafe + "\r" + cafe,
         H("'Caf' 82 1B 64 00 'Caf' 82") + LE,
         480},
        {"Japanese, 932", "m4 utf8", {}, CodePage(932), nihon, H("93 FA 96 7B") + LE, 480, 240, 1},
        {"half-width katakana is one byte",
         "m4 utf8",
         {},
         CodePage(932),
         "A\xEF\xBD\xB1",
         H("'A' B1") + LE,
         180,
         90},
        {"Japanese, double wide",
         "m4 utf8",
         {},
         CodePage(932),
         ESC_ "2C" + nihon.substr(0, 3),
         H("1B 21 21 1C 21 04 93 FA") + LE + H("1B 21 01 1C 21 00"),
         480},
        {"932 has no euro sign",
         "m4 utf8",
         {},
         CodePage(932),
         euro + nihon.substr(3),
         H("'?' 96 7B") + LE,
         330,
         90},
        {"a single-byte page on the double-byte model",
         "m4 utf8",
         {},
         CodePage(437),
         cafe,
         H("'Caf' 82") + LE,
         360},
        {"validation drops converted pairs", "m4 slip utf8", kValidation, CodePage(932, 0),
         "A" + nihon + "B", H("'AB'")},
        {"a code page without encoding takes the bytes",
         "m1 utf8",
         {},
         CodePage(255, 0),
         cafe,
         H("'Caf' C3 A9") + LE,
         600},
        {"off: the bytes as they are",
         "m1",
         {},
         nullptr,
         cafe + euro,
         H("'Caf' C3 A9 E2 82 AC") + LE,
         960},
        {"off, double-byte: pairs as they are",
         "m4",
         {},
         CodePage(932),
         nihon,
         H("E6 97 A5 E6 9C AC") + LE,
         660},
    });
}

// Typefaces: selection, the select string put in front of a started line, OCR-B.
TEST(TranslateGolden, Typefaces) {
    // Typefaces select with 1B 4D and the list index minus 1, while 0 selects the own font with 1B
    // 21 00. Selecting while the line has text, or carries over, first ends the line with 0A and
    // puts the current typeface's select in front of the line. A number beyond the list, or no
    // number, changes nothing. ESC|N reselects the current typeface after its reset. While OCR-B
    // (1B 4D 61) is current, bold, sizes, underline, reverse and scales print nothing; another
    // typeface prints them.
    RunRows({
        {"select",
         "m4 fonts",
         {},
         nullptr,
         ESC_ "2fT"
              "A",
         H("1B 4D 01 'A'") + LE,
         120,
         -1,
         1,
         2},
        {"select the first",
         "m4 fonts",
         {},
         nullptr,
         ESC_ "1fT"
              "A",
         H("1B 4D 00 'A'") + LE,
         -1,
         -1,
         1,
         1},
        {"select while the line has text",
         "m4 fonts",
         {},
         nullptr,
         "A" ESC_ "2fT"
         "B",
         H("1B 21 00 'A' 0A 1B 4D 01 'B'") + LE,
         120,
         120,
         1,
         2},
        {"change while the line has text",
         "m4 fonts",
         {},
         Typeface(1),
         "A" ESC_ "2fT"
         "B",
         H("1B 4D 00 'A' 0A 1B 4D 01 'B'") + LE,
         -1,
         -1,
         1,
         2},
        {"select while the line carried over",
         "m4 fonts",
         {.lineHasContent = true},
         nullptr,
         ESC_ "1fT",
         H("1B 21 00 0A 1B 4D 00") + LE,
         -1,
         -1,
         -1,
         1},
        {"beyond the list",
         "m4 fonts",
         {},
         Typeface(1),
         ESC_ "3fT"
              "A",
         H("'A'") + LE,
         -1,
         -1,
         -1,
         1},
        {"without a number",
         "m4 fonts",
         {},
         Typeface(1),
         ESC_ "fT"
              "A",
         H("'A'") + LE,
         -1,
         -1,
         -1,
         1},
        {"back to the own font",
         "m4 fonts",
         {},
         Typeface(2),
         ESC_ "0fT"
              "A",
         H("1B 21 00 'A'") + LE,
         -1,
         -1,
         -1,
         0},
        {"own font with bold on",
         "m4 fonts",
         {},
         Typeface(2),
         ESC_ "bC" ESC_ "0fT"
              "A",
         H("1B 21 08 1C 21 00 1B 21 00 1B 21 08 1C 21 00 'A'") + LE + RESET_DB,
         -1,
         -1,
         -1,
         0},
        {"normal reselects the typeface",
         "m4 fonts",
         {},
         Typeface(2),
         "A" ESC_ "N",
         H("'A'") + LE + RESET_DB + H("1D 42 00 1B 4D 01") + LE,
         -1,
         -1,
         -1,
         2},
        {"select OCR-B",
         "m4 ocrb",
         {},
         nullptr,
         ESC_ "2fT"
              "A",
         H("1B 4D 61 'A'") + LE,
         -1,
         -1,
         -1,
         2},
        {"OCR-B: no bold",
         "m4 ocrb",
         {},
         Typeface(2),
         ESC_ "bC"
              "A",
         H("'A'") + LE},
        {"OCR-B: no sizes",
         "m4 ocrb",
         {},
         Typeface(2),
         ESC_ "1C" ESC_ "2C" ESC_ "3C" ESC_ "4C"
              "A",
         H("'A'") + LE,
         120},
        {"OCR-B: no underline",
         "m4 ocrb",
         {},
         Typeface(2),
         ESC_ "uC"
              "A",
         H("'A'") + LE},
        {"OCR-B: no scales",
         "m4 ocrb",
         {},
         Typeface(2),
         ESC_ "2hC" ESC_ "2vC"
              "A",
         H("'A'") + LE},
        {"OCR-B: other typeface still prints bold",
         "m4 ocrb",
         {},
         Typeface(1),
         ESC_ "bC"
              "A",
         H("1B 21 08 1C 21 00 'A'") + LE + RESET_DB},
        {"OCR-B: bold after selecting it",
         "m4 ocrb",
         {},
         nullptr,
         ESC_ "2fT" ESC_ "bC"
              "A",
         H("1B 4D 61 'A'") + LE},
        {"OCR-B: normal",
         "m4 ocrb",
         {},
         Typeface(2),
         ESC_ "N",
         LE + RESET_DB + H("1D 42 00 1B 4D 61") + LE},
        {"OCR-B, single-byte: no bold",
         "m1 ocrb",
         {},
         Typeface(1),
         ESC_ "bC"
              "A",
         H("'A'") + LE},
        {"OCR-B, single-byte: no underline",
         "m1 ocrb",
         {},
         Typeface(1),
         ESC_ "uC"
              "A",
         H("'A'") + LE},
        {"OCR-B, single-byte: no reverse",
         "m1 ocrb",
         {},
         Typeface(1),
         ESC_ "rvC"
              "A",
         H("'A'") + LE},
        {"OCR-B, single-byte: no size",
         "m1 ocrb",
         {},
         Typeface(1),
         ESC_ "2C"
              "A",
         H("'A'") + LE,
         120},
    });
}

// Centring and right alignment, and the object's alignment flag that ESC|N answers with 0D.
TEST(TranslateGolden, Alignment) {
    // Centring and right alignment send 0D, then 1B 61 01 or 02, and set the alignment flag. The
    // flag stays while the line holds text, including a line carried over. It is cleared when the
    // call ends with the line ended or empty, even by ESC|fP with nothing to feed or cut. ESC|N
    // with the flag set first sends 0D. Without the alignment option, neither alignment nor a line
    // end goes out. Validation keeps the flag.
    RunRows({
        {"centre",
         "m1",
         {},
         nullptr,
         ESC_ "cA"
              "A",
         H("0D 1B 61 01 'A'") + LE,
         -1,
         -1,
         1,
         -1,
         1},
        {"right",
         "m1",
         {},
         nullptr,
         ESC_ "rA"
              "A",
         H("0D 1B 61 02 'A'") + LE,
         -1,
         -1,
         1,
         -1,
         1},
        {"centre, line ended",
         "m1",
         {},
         nullptr,
         ESC_ "cA"
              "A\n",
         H("0D 1B 61 01 'A' 0A") + LE,
         -1,
         -1,
         0,
         -1,
         0},
        {"flag kept while the line has text",
         "m1",
         {},
         Aligned(),
         "B",
         H("'B'") + LE,
         -1,
         -1,
         1,
         -1,
         1},
        {"flag cleared by an empty line", "m1", {}, Aligned(), "", LE, -1, -1, 0, -1, 0},
        {"flag cleared by a line end",
         "m1",
         {},
         Aligned(),
         "B\n",
         H("'B' 0A") + LE,
         -1,
         -1,
         0,
         -1,
         0},
        {"flag cleared after feed and cut",
         "m1",
         {},
         Aligned(),
         "B" ESC_ "0fP",
         H("'B'") + LE,
         -1,
         -1,
         0,
         -1,
         0},
        {"flag kept, line carried over",
         "m1",
         {.lineHasContent = true},
         Aligned(),
         "",
         LE,
         -1,
         -1,
         1,
         -1,
         1},
        {"normal with the flag",
         "m1",
         {},
         Aligned(),
         "A" ESC_ "N"
         "B",
         H("'A' 0D") + LE + H("1B 21 00 1D 42 00 'B'") + LE},
        {"centre then normal",
         "m1",
         {},
         nullptr,
         ESC_ "cA"
              "A" ESC_ "N"
              "B",
         H("0D 1B 61 01 'A' 0D") + LE + H("1B 21 00 1D 42 00 'B'") + LE},
        {"no alignment option",
         "m1 no-align",
         {},
         nullptr,
         ESC_ "cA" ESC_ "rA"
              "A",
         H("'A'"),
         -1,
         -1,
         1,
         -1,
         0},
        {"no alignment option: normal",
         "m1 no-align",
         {},
         nullptr,
         "A" ESC_ "N",
         H("'A' 1B 21 00 1D 42 00")},
        {"validation keeps the flag", "m3", kValidation, Aligned(), "", "", -1, -1, -1, -1, 1},
    });
}

// Sequences cut off by the end of the data, and bytes that look like one but are not:
// all of them are text, 1B and 7C included.
TEST(TranslateGolden, MalformedAndCutOffSequences) {
    // Sequences cut off at the end, digits where none are taken, and unknown letters go out as
    // text, each byte counted: ESC|12 is four characters, 480. Printer commands in the data pass
    // unchanged. In 1B 1B 7C 4E the first 1B is text and the rest is a real ESC|N, which ends the
    // line.
    RunRows({
        {"1B 7C at the end", "m1", {}, nullptr, "A\x1b|", H("'A' 1B 7C") + LE, 360, 120, 1},
        {"1B at the end", "m1", {}, nullptr, "\x1b", H("1B") + LE, 120},
        {"digits at the end", "m1", {}, nullptr, "\x1b|12", H("1B 7C '12'") + LE, 480},
        {"half a pair at the end", "m1", {}, nullptr, "\x1b|1f", H("1B 7C '1f'") + LE, 480},
        {"rv at the end", "m1", {}, nullptr, "\x1b|rv", H("1B 7C 'rv'") + LE, 480},
        {"b at the end", "m1", {}, nullptr, "\x1b|b", H("1B 7C 'b'") + LE, 360},
        {"unknown pair", "m1", {}, nullptr, "\x1b|XX", H("1B 7C 'XX'") + LE, 480},
        {"lower-case n", "m1", {}, nullptr, "\x1b|n", H("1B 7C 'n'") + LE, 360},
        {"B without a number", "m1", {}, nullptr, "\x1b|B", H("1B 7C 'B'") + LE, 360},
        {"digits before a size", "m1", {}, nullptr, "\x1b|12C", H("1B 7C '12C'") + LE, 600},
        {"digits before a logo", "m1", {}, nullptr, "\x1b|2tL", H("1B 7C '2tL'") + LE, 600},
        {"digits before N", "m1", {}, nullptr, "\x1b|1N", H("1B 7C '1N'") + LE, 480},
        {"five digits before P", "m1", {}, nullptr, "\x1b|12345P", H("1B 7C '12345P'") + LE, 960},
        // The printer's own commands in the data are neither filtered nor escaped.
        {"raw commands",
         "m1",
         {},
         nullptr,
         "\x1dV\x01\x10\x14\x01\x01\x01",
         H("1D 56 01 10 14 01 01 01") + LE,
         960},
        {"ESC ESC | N",
         "m1",
         {},
         nullptr,
         "\x1b\x1b|N",
         H("1B") + LE + H("1B 21 00 1D 42 00") + LE,
         120},
        {"| | N",
         "m1",
         {},
         nullptr,
         "\x1b|\x1b|N",
         H("1B 7C") + LE + H("1B 21 00 1D 42 00") + LE,
         240},
    });
}

// A logo that holds the logo sequence itself is expanded once and the call ends.
TEST(TranslateGolden, LogoInsideItselfExpandsOnce) {
    // The profile's top logo is X, then the top-logo sequence, then Y.
    const Profile& p = P("m1 logo-in-logo");
    PrintModeState state;
    state.characterSet = 437;
    TranslateRequest rq;
    const TranslateResult got = Translate(p.tm, rq, ESC_ "tL", state);
    // The output starts with the logo's X. One X and one Y in total means the inner ESC|tL was not
    // replaced by the logo again.
    EXPECT_EQ(got.bytes.substr(0, 1), "X") << Hex(got.bytes);
    size_t xs = 0, ys = 0;
    // The comparisons yield bool, which adds 0 or 1 to each count.
    for (char c : got.bytes) {
        xs += c == 'X';
        ys += c == 'Y';
    }
    EXPECT_EQ(xs, 1u) << Hex(got.bytes);
    EXPECT_EQ(ys, 1u) << Hex(got.bytes);
}

// Sideways onto a page: line ends become feeds, a line that outgrows the page breaks before
// the character that does not fit, and a tall character raises the feed in front of its
// line: the page's leading feed on the first line, a feed of an earlier call otherwise.
TEST(TranslateSideways, PageLines) {
    const Profile& p = P("m1");
    // m1's receipt character width, the unit in which the expected page line lengths are written.
    const long long cw = p.model.table[kReceipt].charWidth[0];
    struct Case {
        const char* what;
        std::string data;
        // The page's line length; 0 in these cases means no line ever breaks for length.
        long long limit;
        SidewaysLine before;  // the page's bookkeeping before the call
        size_t textSize;      // the page's text before the call
        std::string bytes;
        SidewaysLine after;
        // Positions in the page's earlier text whose feed count the call raised, each with its new
        // count.
        std::vector<std::pair<size_t, uint8_t>> raises = {};
    };
    // Builds a SidewaysLine from five values: the longest line so far, the current line's length,
    // the tallest height factor on the current line, the raised leading feed, and breakAt. breakAt
    // is the offset of the count byte of the last line feed, or -1 when there is none yet.
    const auto line = [](long long longest, long long current, int tallest, int leading,
                         long long breakAt) {
        SidewaysLine l;
        l.longest = longest, l.current = current, l.tallest = tallest;
        l.leadingFeed = leading, l.breakAt = breakAt;
        return l;
    };
    // Worked trace: "AB\nCD\n" gives 'AB' 1B 64 01 'CD' 1B 64 01, so the last count byte sits at
    // offset 9. A double-size B on a later line raises the count before that line from 1 to 2.
    // When an earlier call wrote that feed (seven bytes of page text, breakAt 3), the raise comes
    // back as (3, 2) in pageRaises. The first line has no such feed, so leadingFeed becomes 1 and
    // breakAt stays -1.
    const Case cases[] = {
        {"two lines, the last line end feeds one",
         "AB\nCD\n",
         0,
         {},
         0,
         H("'AB' 1B 64 01 'CD' 1B 64 01 1B 61 00"),
         line(2 * cw, 0, 1, 0, 9)},
        {"CR LF is one line end",
         "AB\r\nC",
         0,
         {},
         0,
         H("'AB' 1B 64 01 'C' 1B 61 00"),
         line(2 * cw, cw, 1, 0, 4)},
        {"a line longer than the page continues on the next",
         "ABCDE",
         3 * cw,
         {},
         0,
         H("'ABC' 1B 64 01 'DE' 1B 61 00"),
         line(3 * cw, 2 * cw, 1, 0, 5)},
        {"characters longer than the page each stand on a line, counted",
         "AB",
         cw / 2,
         {},
         0,
         H("'A' 1B 64 01 'B' 1B 61 00"),
         line(cw, cw, 1, 0, 3)},
        {"a tall character on the first line: the leading feed",
         "A" ESC_ "4CB",
         0,
         {},
         0,
         H("'A' 1B 21 30 'B' 1B 61 00 1B 21 00"),
         line(3 * cw, 3 * cw, 2, 1, -1)},
        {"a tall character raises the feed before its line",
         "A\n" ESC_ "4CB",
         0,
         {},
         0,
         H("'A' 1B 64 02 1B 21 30 'B' 1B 61 00 1B 21 00"),
         line(2 * cw, 2 * cw, 2, 0, 3)},
        {"... also when an earlier call wrote that feed",
         ESC_ "4CB",
         0,
         line(cw, 0, 1, 0, 3),
         7,
         H("1B 21 30 'B' 1B 61 00 1B 21 00"),
         line(2 * cw, 2 * cw, 2, 0, 3),
         {{3, 2}}},
        {"a line feed sequence ends the line with its count",
         "A" ESC_ "3lFB",
         0,
         {},
         0,
         H("'A' 1B 64 03 'B' 1B 61 00"),
         line(cw, cw, 1, 0, 3)},
    };
    // Each case starts from its own page bookkeeping and a fresh state; limit is set on the copy,
    // after the case's before values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintModeState state;
        state.characterSet = 437;
        SidewaysLine page = c.before;
        page.limit = c.limit;
        TranslateRequest rq;
        rq.sideways = true;
        // Translate updates the page through this pointer, and the checks below read it after the
        // call.
        rq.page = &page;
        // The length of text already on the page, which earlier feeds' positions in pageRaises
        // refer to.
        rq.pageTextSize = c.textSize;
        const TranslateResult got = Translate(p.tm, rq, c.data, state);
        EXPECT_EQ(Hex(got.bytes), Hex(c.bytes));
        EXPECT_EQ(page.longest, c.after.longest);
        EXPECT_EQ(page.current, c.after.current);
        EXPECT_EQ(page.tallest, c.after.tallest);
        EXPECT_EQ(page.leadingFeed, c.after.leadingFeed);
        EXPECT_EQ(page.breakAt, c.after.breakAt);
        EXPECT_EQ(got.pageRaises, c.raises);
    }
}

// ESC|#B n prints bitmap n of the station on a line of its own; an empty slot prints
// nothing; on a sideways page the bitmap ends the line and its width is that line's length.
TEST(TranslateBitmap, StoredBitmapsPrintOnALineOfTheirOwn) {
    // A copy of m1's translate model, so the bitmap stored here does not reach the shared profile.
    TranslateModel tm = P("m1").tm;
    // Slot 0 of the receipt is what ESC|1B prints; slot 1, for ESC|2B, stays empty and prints
    // nothing.
    PrinterBitmap& b = tm.bitmaps[0][kReceipt];
    b.width = 30, b.height = 8;
    b.bands = {H("1B 2A 00 01 00 80 1B 4A 08")};
    // The band's feed byte is at offset 8 of the band, the 08 after 1B 4A.
    b.bandFeedAt = {8};
    b.bandRows = 8;
    b.alignCommand = H("1B 61 00 00");
    PrintModeState state;
    state.characterSet = 437;
    TranslateRequest rq;
    // Normal output: the text before the bitmap ends with a one-line feed, then come the alignment
    // command and the band. 1B 61 00 1D 4C 00 00 follows before the next text, and the empty slot
    // adds nothing.
    const std::string normal =
        Translate(tm, rq, "A" ESC_ "1B" ESC_ "2BC", state).bytes;  // bitmap 2 is empty
    EXPECT_EQ(Hex(normal), Hex(H("'A' 1B 64 01 1B 61 00 00 1B 2A 00 01 00 80 1B 4A 08 "
                                 "1B 61 00 1D 4C 00 00 'C' 1B 61 00")));
    // Sideways, the bitmap's alignment command is left out, and a zero-line feed 1B 64 00 closes
    // the bitmap's line, so the next text starts a new one.
    rq.sideways = true;
    rq.rotation = 257;
    SidewaysLine page;
    rq.page = &page;
    const std::string sideways = Translate(tm, rq, "A" ESC_ "1BC", state).bytes;
    EXPECT_EQ(Hex(sideways),
              Hex(H("'A' 1B 64 01 1B 2A 00 01 00 80 1B 4A 08 1B 64 00 'C' 1B 61 00")));
    // Lengths count 10 per dot here, like 120 for m1's 12-dot character. For breakAt 15, the
    // offsets are: 'A' at 0, the first feed at 1 to 3, the band at 4 to 12, and 1B 64 00 at 13 to
    // 15.
    EXPECT_EQ(page.longest, 300) << "the bitmap's 30 dots";
    EXPECT_EQ(page.breakAt, 15) << "the feed after the bitmap begins the next line";
}

// Text leaves the given print-mode state alone (the caller keeps it for the next job).
TEST(TranslateState, PlainTextLeavesTheStateAlone) {
    // For three profiles, a state with every field set away from its default goes through one
    // plain-text call. It must come out unchanged field by field, dirty bits and sent values
    // included.
    for (const char* model : {"m1", "m2", "m4"}) {
        SCOPED_TRACE(model);
        const Profile& p = P(model);
        PrintModeState state;
        state.characterSet = 850;
        state.typeface = 1;
        state.alignmentSet = true;
        for (int s = 0; s < kStationCount; ++s) {
            StationMode& m = state.station[s];
            m.font = 1;
            // Each station gets its own value, so a value copied between stations would show.
            m.spacing = static_cast<uint8_t>(20 + s);
            m.letterQuality = true;
            m.condensed = s == 1;
            m.dirty = kDirtySpacing | kDirtyCodePage;
            m.sentFont = 0;
            m.sentSpacing = 7;
            m.sentCondensed = 0;
            m.sentQuality = 0;
            m.sentCodePage = 437;
        }
        // A copy to compare against after Translate has worked on state.
        const PrintModeState before = state;
        TranslateRequest rq;
        Translate(p.tm, rq, "Hello, world", state);
        EXPECT_EQ(state.characterSet, before.characterSet);
        EXPECT_EQ(state.typeface, before.typeface);
        EXPECT_EQ(state.alignmentSet, before.alignmentSet);
        for (int s = 0; s < kStationCount; ++s) {
            SCOPED_TRACE(s);
            const StationMode& a = state.station[s];
            const StationMode& b = before.station[s];
            EXPECT_EQ(a.font, b.font);
            EXPECT_EQ(a.spacing, b.spacing);
            EXPECT_EQ(a.letterQuality, b.letterQuality);
            EXPECT_EQ(a.condensed, b.condensed);
            EXPECT_EQ(a.dirty, b.dirty);
            EXPECT_EQ(a.sentFont, b.sentFont);
            EXPECT_EQ(a.sentSpacing, b.sentSpacing);
            EXPECT_EQ(a.sentCondensed, b.sentCondensed);
            EXPECT_EQ(a.sentQuality, b.sentQuality);
            EXPECT_EQ(a.sentCodePage, b.sentCodePage);
        }
    }
}

// Bold, size and the pending attributes belong to one call: the next call starts plain.
TEST(TranslateState, AttributesDoNotOutlastTheCall) {
    const Profile& p = P("m1");
    PrintModeState state;
    state.characterSet = 437;
    TranslateRequest rq;
    // The first call leaves bold, double wide, reverse video and a width scale on at its end.
    Translate(p.tm, rq,
              ESC_ "bC" ESC_ "2C" ESC_ "rvC" ESC_
                   "2hC"
                   "A",
              state);
    // On the same state, the second call prints B with no attribute command and no reset after it,
    // and counts 120, a width factor of 1.
    const TranslateResult next = Translate(p.tm, rq, "B", state);
    EXPECT_EQ(Hex(next.bytes), Hex(H("'B'") + LE));
    EXPECT_EQ(next.width, 120) << "width factor back to 1";
}

// --- Restore string -------------------------------------------------------------------

// A state whose station `s` was sent exactly as it is.
void Clean(PrintModeState& st, int s) {
    // Marks station s as sent with exactly its current values and nothing dirty. RestoreString
    // then sends only what a row changes afterwards. The code page recorded is the state's
    // characterSet, which all stations share.
    StationMode& m = st.station[s];
    m.dirty = 0;
    m.sentFont = m.font;
    m.sentSpacing = m.spacing;
    m.sentCondensed = m.condensed ? 1 : 0;
    m.sentQuality = m.letterQuality ? 1 : 0;
    m.sentCodePage = st.characterSet;
}

// One restore-string expectation: out is the exact output for station.
struct RestoreRow {
    const char* what;
    const char* model;
    int station;
    Init init;  // on a state with spacing 1E on every station and the profile's CharacterSet
    std::string out;
    bool plain = true;  // false: OCR-B, whose font and quality items have forms of their own
};

// Each row builds a state, lets RestoreString fill sent starting from all dirty, and checks the
// bytes. It then stores sent as the station and checks that a second call sends nothing. Item
// order, as the condensed and three-station rows show: font, station select, spacing, condensed,
// quality with head, code page, line end.
TEST(RestoreString, ItemByItem) {
    const int R = kReceipt;
    // Returns an Init that first cleans station s, then applies the row's change, so only that
    // change shows in the output.
    auto clean = [](int s, std::function<void(PrintModeState&)> then = nullptr) -> Init {
        return [s, then](PrintModeState& st) {
            Clean(st, s);
            if (then) then(st);
        };
    };
    // The code page command for 437, CharacterSet of the m1 and m2 profiles.
    const std::string rec437 = H("1B 74 00 1B 52 00");
    // A changed value sends its item, and a dirty mark sends it even unchanged. The line end goes
    // only when dirty, so "nothing dirty, nothing sent yet" sends everything but the line end.
    // Condensed needs a condensed font, and head type 3 adds 1D 45 after quality. 857 and 254
    // share FE, and 1251 has no command.
    const std::vector<RestoreRow> rows = {
        {"everything", "m1", R, nullptr, H("1B 21 00 1B 33 1E 1B 55 00 1D 62 00") + rec437 + LE},
        {"nothing changed", "m1", R, clean(R), ""},
        {"spacing changed", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].spacing = 0x28; }), H("1B 33 28")},
        {"font changed", "m1", R, clean(R, [](PrintModeState& s) { s.station[kReceipt].font = 1; }),
         H("1B 21 01")},
        {"quality changed", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].letterQuality = true; }),
         H("1B 55 01 1D 62 01")},
        {"code page changed", "m1", R, clean(R, [](PrintModeState& s) { s.characterSet = 850; }),
         H("1B 74 02 1B 52 00")},
        {"font dirty", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyFont; }),
         H("1B 21 00")},
        {"spacing dirty", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtySpacing; }),
         H("1B 33 1E")},
        {"quality dirty", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyQuality; }),
         H("1B 55 00 1D 62 00")},
        {"code page dirty", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyCodePage; }), rec437},
        {"line end dirty", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyLineEnd; }), LE},
        {"condensed dirty, no condensed font", "m1", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyCondensed; }), ""},
        {"nothing dirty, nothing sent yet", "m1", R,
         [](PrintModeState& s) { s.station[kReceipt].dirty = 0; },
         H("1B 21 00 1B 33 1E 1B 55 00 1D 62 00") + rec437},
        {"code page 857", "m1", R,
         [](PrintModeState& s) {
             s.characterSet = 857;
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyCodePage;
         },
         H("1B 74 FE 1B 52 00")},
        {"code page 254", "m1", R,
         [](PrintModeState& s) {
             s.characterSet = 254;
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyCodePage;
         },
         H("1B 74 FE 1B 52 00")},
        {"code page without a command", "m1", R,
         [](PrintModeState& s) {
             // No command exists for this code page, yet the loop still expects sentCodePage to
             // equal it afterwards.
             s.characterSet = 1251;
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyCodePage;
         },
         ""},
        {"margin reset option", "m1 margin", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyLineEnd; }),
         H("1B 61 00 1D 4C 00 00")},
        {"head type 3, letter quality", "m1 head3", R,
         clean(R,
               [](PrintModeState& s) {
                   s.station[kReceipt].letterQuality = true;
                   s.station[kReceipt].dirty = kDirtyQuality;
               }),
         H("1B 55 01 1D 62 01 1D 45 14")},
        {"head type 3, draft", "m1 head3", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyQuality; }),
         H("1B 55 00 1D 62 00 1D 45 00")},
        {"condensed on", "m1 condensed", R,
         clean(R,
               [](PrintModeState& s) {
                   s.station[kReceipt].condensed = true;
                   s.station[kReceipt].dirty = kDirtyCondensed;
               }),
         H("1D 4D 01")},
        {"condensed off", "m1 condensed", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].dirty = kDirtyCondensed; }),
         H("1D 4D 00")},
        {"condensed changed", "m1 condensed", R,
         clean(R, [](PrintModeState& s) { s.station[kReceipt].condensed = true; }), H("1D 4D 01")},
        {"everything, condensed font", "m1 condensed", R, nullptr,
         H("1B 21 00 1B 33 1E 1D 4D 00 1B 55 00 1D 62 00") + rec437 + LE},
        {"OCR-B, everything", "m1 ocrb", R, Typeface(1),
         H("1B 4D 61 1B 33 1E 1B 55 01 1D 62 01 1D 45 14") + rec437 + LE, false},
        {"other typeface: own font command", "m4 fonts", R,
         [](PrintModeState& s) {
             // Typeface 2 is a list typeface, yet a dirty font item sends the own-font command;
             // only OCR-B's font item has its own form.
             s.typeface = 2;
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyFont;
         },
         H("1B 21 00")},
        {"receipt of three stations", "m2", R,
         [](PrintModeState& s) { s.station[kReceipt].spacing = 0x17; },
         H("1B 21 00 1B 63 31 02 1B 33 17 1B 55 00 1D 62 00") + rec437 + LE2},
        {"journal spacing", "m2", kJournal,
         clean(kJournal, [](PrintModeState& s) { s.station[kJournal].dirty = kDirtySpacing; }),
         H("1B 63 31 01 1B 33 1E")},
        {"slip spacing", "m2", kSlip,
         clean(kSlip, [](PrintModeState& s) { s.station[kSlip].dirty = kDirtySpacing; }),
         H("1B 63 31 04 1B 33 1E")},
        {"validation slip spacing", "m3", kSlip,
         clean(kSlip, [](PrintModeState& s) { s.station[kSlip].dirty = kDirtySpacing; }),
         H("1B 63 31 08 1B 33 1E")},
        {"double-byte everything", "m4", R, nullptr,
         H("1B 21 00 1B 33 1E 1B 55 00 1D 62 00 1B 74 01 1C 43 01 1B 52 08") + LE},
        {"double-byte model, code page 437", "m4", R,
         [](PrintModeState& s) {
             // On the double-byte model, a single-byte code page adds 1C 43 00 1C 2E to its
             // command, while 936 sends 1C 26 instead.
             s.characterSet = 437;
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyCodePage;
         },
         H("1B 74 00 1B 52 00 1C 43 00 1C 2E")},
        {"double-byte model, code page 936", "m4", R,
         [](PrintModeState& s) {
             s.characterSet = 936;
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyCodePage;
         },
         H("1B 74 00 1B 52 00 1C 26")},
        {"kana model, code page 932", "m4 kana", R,
         [](PrintModeState& s) {
             Clean(s, kReceipt);
             s.station[kReceipt].dirty = kDirtyCodePage;
         },
         H("1B 74 01 1B 52 08")},
    };
    for (const RestoreRow& r : rows) {
        SCOPED_TRACE(std::string(r.model) + ": " + r.what);
        const Profile& p = P(r.model);
        PrintModeState state;
        state.characterSet = p.model.characterSet;
        // Spacing 1E on every station gives the spacing item a known value in every row.
        for (StationMode& m : state.station) m.spacing = 0x1E;
        if (r.init) r.init(state);
        // sent starts all dirty, and RestoreString overwrites it with the mode that now stands
        // sent.
        StationMode sent;
        sent.dirty = kDirtyAll;
        EXPECT_EQ(Hex(RestoreString(p.tm, r.station, state, &sent)), Hex(r.out));
        // What went out is what the station now holds, and nothing is left to send.
        const StationMode& m = state.station[r.station];
        EXPECT_EQ(sent.dirty, 0u);
        EXPECT_EQ(sent.font, m.font);
        EXPECT_EQ(sent.spacing, m.spacing);
        EXPECT_EQ(sent.letterQuality, m.letterQuality);
        EXPECT_EQ(sent.condensed, m.condensed);
        // OCR-B rows skip these two checks, because its font and quality items record forms of
        // their own.
        if (r.plain) {
            EXPECT_EQ(sent.sentFont, m.font);
            EXPECT_EQ(sent.sentQuality, m.letterQuality ? 1 : 0);
        }
        EXPECT_EQ(sent.sentSpacing, m.spacing);
        EXPECT_EQ(sent.sentCodePage, state.characterSet);
        // The condensed value is only recorded for a station with a condensed font.
        if (p.model.table[r.station].condenseHeight != 0) {
            EXPECT_EQ(sent.sentCondensed, m.condensed ? 1 : 0);
        }
        // Storing sent as the station must leave nothing for a second restore.
        state.station[r.station] = sent;
        EXPECT_EQ(Hex(RestoreString(p.tm, r.station, state, &sent)), "")
            << "once sent, nothing is left";
    }
}

// The OCR-B typeface has its own font command and always prints in letter quality: its
// items go out again when the typeface is chosen or left, not only when marked dirty.
TEST(RestoreString, OcrBTypeface) {
    const Profile& p = P("m1 ocrb");
    const std::string ocrFont = H("1B 4D 61"), ocrQuality = H("1B 55 01 1D 62 01 1D 45 14");
    PrintModeState state;
    state.characterSet = 437;
    state.station[kReceipt].spacing = 0x1E;
    // The first restore sends everything for the own font in draft quality, and its result becomes
    // the station.
    StationMode sent;
    // Sent once without a typeface, in draft quality.
    RestoreString(p.tm, kReceipt, state, &sent);
    state.station[kReceipt] = sent;
    // Sends what is left, stores sent as the station and returns the bytes in hex, so each step
    // builds on the previous one.
    auto restore = [&] {
        const std::string out = RestoreString(p.tm, kReceipt, state, &sent);
        state.station[kReceipt] = sent;
        return Hex(out);
    };
    // In "m1 ocrb", typeface 1 is OCR-B; the switch alone, with no dirty mark, sends both items.
    state.typeface = 1;
    EXPECT_EQ(restore(), Hex(ocrFont + ocrQuality)) << "choosing OCR-B changes font and quality";
    // Nothing changed since the last restore, so nothing goes out.
    EXPECT_EQ(restore(), "");
    state.station[kReceipt].dirty = kDirtyFont;
    EXPECT_EQ(restore(), Hex(ocrFont));
    state.station[kReceipt].dirty = kDirtyQuality;
    EXPECT_EQ(restore(), Hex(ocrQuality));
    // OCR-B's quality item is the same whether letterQuality is true or false.
    state.station[kReceipt].letterQuality = true;
    state.station[kReceipt].dirty = kDirtyQuality;
    EXPECT_EQ(restore(), Hex(ocrQuality));
    state.station[kReceipt].letterQuality = false;
    // Leaving OCR-B for the own font sends font and draft quality without any dirty mark.
    state.typeface = 0;
    EXPECT_EQ(restore(), Hex(H("1B 21 00 1B 55 00 1D 62 00")))
        << "leaving OCR-B changes font and quality";
    EXPECT_EQ(restore(), "");
}

// --- Code page commands ---------------------------------------------------------------

TEST(CharacterSetCommand, Table) {
    // The second argument is the model's CapCharacterSet value. With 11, the double-byte case, db
    // is added; with 10 or 998 it is not.
    const std::string db = H("1C 43 00 1C 2E");  // appended on double-byte models
    struct Case {
        LONG charset;
        std::string bytes;  // on a single-byte model; double-byte models add `db`
    } single[] = {
        {437, H("1B 74 00 1B 52 00")}, {998, H("1B 74 00 1B 52 00")},
        {254, H("1B 74 FE 1B 52 00")}, {857, H("1B 74 FE 1B 52 00")},
        {255, H("1B 74 FF 1B 52 00")}, {850, H("1B 74 02 1B 52 00")},
        {852, H("1B 74 12 1B 52 00")}, {858, H("1B 74 13 1B 52 00")},
        {860, H("1B 74 03 1B 52 00")}, {863, H("1B 74 04 1B 52 01")},
        {865, H("1B 74 05 1B 52 00")}, {866, H("1B 74 11 1B 52 00")},
        {999, H("1B 74 10 1B 52 00")}, {1252, H("1B 74 10 1B 52 00")},
    };
    // Every single-byte row must give the same bytes for 998 and 10, and add db for 11. Among
    // these rows, charset 998 gives 437's command, 999 gives 1252's, and 863 alone ends in 1B 52
    // 01.
    for (const Case& c : single) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(Hex(CharacterSetCommand(c.charset, 998)), Hex(c.bytes));
        EXPECT_EQ(Hex(CharacterSetCommand(c.charset, 10)), Hex(c.bytes))
            << "kana is not double-byte";
        EXPECT_EQ(Hex(CharacterSetCommand(c.charset, 11)), Hex(c.bytes + db));
    }
    // Code pages handled apart. 932 puts 1C 43 01 inside its command for 11, leaves it out for 10,
    // and sends nothing for 998. 936, 949 and 950 send 437's command plus 1C 26 for both 11 and
    // 998. 1251 and 0 send nothing.
    struct Other {
        LONG charset, cap;
        std::string bytes;
    } others[] = {
        {932, 11, H("1B 74 01 1C 43 01 1B 52 08")},
        {932, 10, H("1B 74 01 1B 52 08")},
        {932, 998, ""},
        {936, 11, H("1B 74 00 1B 52 00 1C 26")},
        {949, 11, H("1B 74 00 1B 52 00 1C 26")},
        {950, 11, H("1B 74 00 1B 52 00 1C 26")},
        {936, 998, H("1B 74 00 1B 52 00 1C 26")},
        {1251, 998, ""},
        {1251, 11, ""},
        {0, 11, ""},
    };
    for (const Other& c : others) {
        SCOPED_TRACE(std::to_string(c.charset) + " on " + std::to_string(c.cap));
        EXPECT_EQ(Hex(CharacterSetCommand(c.charset, c.cap)), Hex(c.bytes));
    }
}

// Of the values tried, only 932, 936, 949 and 950 are double-byte. The pair rows probe range
// edges. In 932, leads 81, 9F, E0 and FC pair, while 80, A0, DF and FD do not. Its trails 40, 7E,
// 80 and FC pair, while 3F, 7F and FD do not. In 936, leads and trails reach FE, and trail 7F
// fails. 437 never pairs.
TEST(CharacterSetCommand, DoubleBytePairs) {
    for (LONG cs : {932, 936, 949, 950}) EXPECT_TRUE(IsDoubleByteCodePage(cs)) << cs;
    for (LONG cs : {0, 437, 998, 1252}) EXPECT_FALSE(IsDoubleByteCodePage(cs)) << cs;
    struct Case {
        LONG charset;
        uint8_t lead, trail;
        bool pair;
    } cases[] = {
        {932, 0x81, 0x40, true},  {932, 0x9F, 0x7E, true},  {932, 0xE0, 0x80, true},
        {932, 0xFC, 0xFC, true},  {932, 0x80, 0x40, false}, {932, 0xA0, 0x40, false},
        {932, 0xDF, 0x40, false}, {932, 0xFD, 0x40, false}, {932, 0x81, 0x3F, false},
        {932, 0x81, 0x7F, false}, {932, 0x81, 0xFD, false}, {932, 0x41, 0x41, false},
        {936, 0x81, 0x40, true},  {936, 0xA1, 0xA1, true},  {936, 0xFE, 0xFE, true},
        {936, 0x80, 0x40, false}, {936, 0xFF, 0x40, false}, {936, 0x81, 0x7F, false},
        {936, 0x81, 0xFF, false}, {949, 0xB0, 0xA1, true},  {950, 0xA4, 0x40, true},
        {950, 0xA4, 0x3F, false}, {437, 0x82, 0xA0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.charset) + ": " + std::to_string(c.lead) + " " +
                     std::to_string(c.trail));
        EXPECT_EQ(IsDoubleBytePair(c.charset, c.lead, c.trail), c.pair);
    }
}

// --- MapMode units --------------------------------------------------------------------

TEST(Units, ToDotsAndBack) {
    // Mode 1 is dots, 2 twips (1440 an inch), 3 thousandths of an inch, 4 hundredths of a
    // millimetre (2540 an inch). Results are truncated: 100 twips at 180 is 12.5, giving 12. A
    // positive value gives at least 1, and density 0 gives 0. The large rows need a wide product:
    // 2000000000 × 180 / 2540 = 141732283.
    struct Case {
        LONG value, mapMode, density, dots;
    } toDots[] = {
        {100, 1, 180, 100},
        {1440, 2, 180, 180},
        {100, 2, 180, 12},  // 12.5
        {1000, 3, 180, 180},
        {12, 3, 180, 2},  // 2.16
        {2540, 4, 180, 180},
        {100, 4, 180, 7},  // 7.08
        {1, 4, 180, 1},    // 0.07: a positive value never converts to nothing
        {1, 2, 72, 1},
        {1, 3, 72, 1},
        {0, 4, 180, 0},
        {2000000000, 2, 180, 250000000},  // the product does not fit 32 bits
        {2000000000, 4, 180, 141732283},
        {2000000000, 3, 203, 406000000},
        {100, 2, 0, 0},  // no density
        {100, 4, 0, 0},
    };
    for (const Case& c : toDots) {
        SCOPED_TRACE(std::to_string(c.value) + " in mode " + std::to_string(c.mapMode) + " at " +
                     std::to_string(c.density));
        EXPECT_EQ(UnitsToDots(c.value, c.mapMode, c.density), c.dots);
    }
    // The reverse conversion also truncates: 7 dots at 180 in mode 4 is 7 × 2540 / 180 = 98.8,
    // giving 98. A result beyond the LONG range is clamped to 2147483647, and density 0 gives 0.
    struct Back {
        LONG dots, mapMode, density, units;
    } toUnits[] = {
        {100, 1, 180, 100},
        {180, 2, 180, 1440},
        {7, 4, 180, 98},  // 98.8
        {1, 3, 180, 5},   // 5.6
        {72, 3, 72, 1000},
        {1000000, 4, 72, 35277777},       // the product does not fit 32 bits
        {2000000000, 4, 72, 2147483647},  // the result does not either: clamped
        {100, 2, 0, 0},
    };
    for (const Back& c : toUnits) {
        SCOPED_TRACE(std::to_string(c.dots) + " dots in mode " + std::to_string(c.mapMode) +
                     " at " + std::to_string(c.density));
        EXPECT_EQ(DotsToUnits(c.dots, c.mapMode, c.density), c.units);
    }
}

// A feed in motion units follows the feed's direction: across the line when sideways.
TEST(Units, FeedMotionUnits) {
    // Horizontal and vertical density and pitch differ, so the feed direction shows in the result.
    StationTable t;
    t.dpiH = 200, t.basePitchH = 200;  // one unit a dot across
    t.dpiV = 180, t.basePitchV = 360;  // two units a dot along
    // Along the paper, 100 dots at 360 units per 180 dots is 200 units; sideways, the horizontal
    // 200 per 200 gives 100. 1440 twips is 180 dots along (360 units) and 200 dots across (200
    // units). One hundredth of a millimetre rounds up to one dot, 2 units.
    EXPECT_EQ(FeedMotionUnits(t, 100, 1, false), 200);
    EXPECT_EQ(FeedMotionUnits(t, 100, 1, true), 100);
    EXPECT_EQ(FeedMotionUnits(t, 1440, 2, false), 360);
    EXPECT_EQ(FeedMotionUnits(t, 1440, 2, true), 200);
    EXPECT_EQ(FeedMotionUnits(t, 1, 4, false), 2) << "at least one dot";
    // Without a vertical density the feed is 0.
    t.dpiV = 0;
    EXPECT_EQ(FeedMotionUnits(t, 100, 1, false), 0) << "no density";
}

// --- Escape recogniser ----------------------------------------------------------------

TEST(RecogniseEscape, Table) {
    // The expected result of one recognition: code, number (-1 when none) and length in bytes,
    // counting the opening 1B 7C. n limits how many bytes the recogniser may see.
    struct Case {
        std::string bytes;
        bool found;
        int code = 0;
        long number = -1;
        size_t length = 0;
        size_t n = std::string::npos;  // bytes available, all by default
    };
    // The codes are N 0, P 100 and B 150, the two-letter sequences 50 to 61 and 200 to 209, and
    // rvC 300. Up to four digits, leading zeros allowed, come before the letters, and P without
    // digits means 100. Bytes after the sequence are not counted. Five digits fail, as do digits
    // before N, tL, C or rvC and B without a number. Lower-case n and p fail, as do a missing 7C
    // and data ending inside.
    const std::vector<Case> cases = {
        {ESC_ "N", true, 0, -1, 3},
        {ESC_ "NN", true, 0, -1, 3},
        {ESC_ "P", true, 100, 100, 3},
        {ESC_ "PP", true, 100, 100, 3},
        {ESC_ "tL", true, 50, -1, 4},
        {ESC_ "bL", true, 51, -1, 4},
        {ESC_ "sL", true, 52, -1, 4},
        {ESC_ "bC", true, 53, -1, 4},
        {ESC_ "iC", true, 54, -1, 4},
        {ESC_ "rC", true, 55, -1, 4},
        {ESC_ "1C", true, 56, -1, 4},
        {ESC_ "2C", true, 57, -1, 4},
        {ESC_ "3C", true, 58, -1, 4},
        {ESC_ "4C", true, 59, -1, 4},
        {ESC_ "cA", true, 60, -1, 4},
        {ESC_ "rA", true, 61, -1, 4},
        {ESC_ "fP", true, 200, -1, 4},
        {ESC_ "sP", true, 201, -1, 4},
        {ESC_ "lF", true, 202, -1, 4},
        {ESC_ "uF", true, 203, -1, 4},
        {ESC_ "rF", true, 204, -1, 4},
        {ESC_ "fT", true, 205, -1, 4},
        {ESC_ "uC", true, 206, -1, 4},
        {ESC_ "sC", true, 207, -1, 4},
        {ESC_ "hC", true, 208, -1, 4},
        {ESC_ "vC", true, 209, -1, 4},
        {ESC_ "rvC", true, 300, -1, 5},
        {ESC_ "0P", true, 100, 0, 4},
        {ESC_ "0000P", true, 100, 0, 7},
        {ESC_ "1P", true, 100, 1, 4},
        {ESC_ "85P", true, 100, 85, 5},
        {ESC_ "1234B", true, 150, 1234, 7},
        {ESC_ "2fT", true, 205, 2, 5},
        {ESC_ "300lF", true, 202, 300, 7},
        {ESC_ "9999vC", true, 209, 9999, 8},
        {ESC_ "0007uC", true, 206, 7, 8},
        {ESC_ "4uCx", true, 206, 4, 5},
        {ESC_ "", false},
        {ESC_ "1", false},
        {ESC_ "12", false},
        {ESC_ "1f", false},
        {ESC_ "12345P", false},
        {ESC_ "12345lF", false},
        {ESC_ "B", false},
        {ESC_ "1N", false},
        {ESC_ "2tL", false},
        {ESC_ "12C", false},
        {ESC_ "3rvC", false},
        {ESC_ "rv", false},
        {ESC_ "r", false},
        {ESC_ "XX", false},
        {ESC_ "n", false},
        {ESC_ "p", false},
        {"\x1b"
         "A",
         false},
        {"|N", false},
        {"\x1b\x1b|N", false},
        {ESC_ "bC", false, 0, -1, 0, 3},  // the data ends inside the sequence
        {ESC_ "85P", false, 0, -1, 0, 4},
        {ESC_ "rvC", false, 0, -1, 0, 4},
        {ESC_ "N", false, 0, -1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes) + (c.n == std::string::npos ? "" : " of " + std::to_string(c.n)));
        EscapeSequence seq;
        // n defaults to the whole string; a smaller n hides the end, as when the data ends inside
        // a sequence.
        const size_t n = c.n == std::string::npos ? c.bytes.size() : c.n;
        const bool found =
            RecogniseEscape(reinterpret_cast<const uint8_t*>(c.bytes.data()), n, &seq);
        EXPECT_EQ(found, c.found);
        // Code, number and length are compared only when a sequence was both expected and found.
        if (found && c.found) {
            EXPECT_EQ(seq.code, c.code);
            EXPECT_EQ(seq.number, c.number);
            EXPECT_EQ(seq.length, c.length);
        }
    }
}

}  // namespace
}  // namespace printer
