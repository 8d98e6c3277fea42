// The model: packed fields, capability bits, the shipped profiles read from a registry of
// the test's own, values that are refused, lists, thresholds and derived choices.
#include <gtest/gtest.h>

#include <map>

#include "include/kavro_codes.h"
#include "posframe/reginfo.h"
#include "printer/model/model_load.h"
#include "tests/support/model_profile.h"
#include "tests/support/testenv.h"

namespace printer {
namespace {

// Values straight from a map: numbers, strings, or a name marked as of another type.
class MapSource : public ModelSource {
  public:
    // Names stored as numbers; a name here makes String() report kBad, as a number stored where a
    // string belongs.
    std::map<std::string, DWORD> numbers;
    // Names stored as strings; a name here makes Dword() report kBad, so a test marks a value as
    // the wrong type just by putting it in this map.
    std::map<std::string, std::string> strings;

    // The wrong-type check comes before the lookup, so a name in both maps reads as kBad for both
    // kinds of read.
    Read Dword(const std::string& name, DWORD* out) override {
        if (strings.count(name)) return Read::kBad;
        auto it = numbers.find(name);
        if (it == numbers.end()) return Read::kMissing;
        *out = it->second;
        return Read::kOk;
    }
    // Mirror of Dword(): a name in `numbers` is kBad even when `strings` also holds it.
    Read String(const std::string& name, std::string* out) override {
        if (numbers.count(name)) return Read::kBad;
        auto it = strings.find(name);
        if (it == strings.end()) return Read::kMissing;
        *out = it->second;
        return Read::kOk;
    }
};

// EXPECT rather than ASSERT, so a refused load prints the loader's problem text and the caller
// still gets `m` back to run its own checks on.
ModelData Load(MapSource& src) {
    ModelData m;
    std::string problem;
    EXPECT_EQ(LoadModelData(src, &m, &problem), 0) << problem;
    return m;
}

// Field3 cuts the decimal value into thousands groups from the top, with A taking everything above
// the last six digits: 42040000 gives 42, 40, 0. Field2 splits at the last three digits: 42040 and
// 0. With 0xFFFFFFFF (4294967295), A is 4294, which is larger than three digits.
TEST(ModelDecoders, PackedFields) {
    struct Case {
        DWORD v;
        LONG a3, b3, c3, a2, b2;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {42040000, 42, 40, 0, 42040, 0},  // LineChars: journal 42, receipt 40, slip 0
        {1030024, 1, 30, 24, 1030, 24},
        {180180, 0, 180, 180, 180, 180},
        {0xFFFFFFFF, 4294, 967, 295, 4294967, 295},
    };
    // SCOPED_TRACE prints the packed value with each failing expectation, so a failure shows which
    // row it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(Field3(c.v, 0), c.a3);
        EXPECT_EQ(Field3(c.v, 1), c.b3);
        EXPECT_EQ(Field3(c.v, 2), c.c3);
        EXPECT_EQ(Field2(c.v, 0), c.a2);
        EXPECT_EQ(Field2(c.v, 1), c.b2);
    }
    // ByteOf counts bytes from the least significant end: byte 0 of 0x11223344 is 0x44.
    EXPECT_EQ(ByteOf(0x11223344, 0), 0x44);
    EXPECT_EQ(ByteOf(0x11223344, 3), 0x11);
    StationTable t;
    t.bmpDensity = 0x11223344;
    // BmpDensityByte counts the other way round, from the most significant byte, so index 0 and
    // index 3 swap compared with ByteOf on the same word.
    EXPECT_EQ(t.BmpDensityByte(0), 0x11) << "the first byte is bits 24..31";
    EXPECT_EQ(t.BmpDensityByte(3), 0x44);
}

// Each of the 18 bits alone in each station word gives exactly its named capability.
TEST(ModelDecoders, EachCapabilityBitGivesItsCapabilityOnly) {
    // One row per bit of one capability word; `pidx` is the capability that bit alone must turn
    // on.
    struct Named {
        const char* word;
        int bit;
        LONG pidx;  // 0: the bit means nothing in this word
    };
    // 18 rows for each of the three words, bits 0 to 17 in order, so a missing or repeated bit is
    // easy to see.
    const Named named[] = {
        {"CapJournal", 0, PIDXPtr_CapJrn2Color},
        {"CapJournal", 1, 0},
        {"CapJournal", 2, 0},
        {"CapJournal", 3, PIDXPtr_CapJrnBold},
        {"CapJournal", 4, PIDXPtr_CapJrnDhigh},
        {"CapJournal", 5, PIDXPtr_CapJrnDwide},
        {"CapJournal", 6, PIDXPtr_CapJrnDwideDhigh},
        {"CapJournal", 7, PIDXPtr_CapJrnEmptySensor},
        {"CapJournal", 8, 0},
        {"CapJournal", 9, PIDXPtr_CapJrnItalic},
        {"CapJournal", 10, 0},
        {"CapJournal", 11, PIDXPtr_CapJrnNearEndSensor},
        {"CapJournal", 12, 0},
        {"CapJournal", 13, PIDXPtr_CapJrnPresent},
        {"CapJournal", 14, 0},
        {"CapJournal", 15, 0},
        {"CapJournal", 16, 0},
        {"CapJournal", 17, PIDXPtr_CapJrnUnderline},
        {"CapReceipt", 0, PIDXPtr_CapRec2Color},
        {"CapReceipt", 1, PIDXPtr_CapRecBarCode},
        {"CapReceipt", 2, PIDXPtr_CapRecBitmap},
        {"CapReceipt", 3, PIDXPtr_CapRecBold},
        {"CapReceipt", 4, PIDXPtr_CapRecDhigh},
        {"CapReceipt", 5, PIDXPtr_CapRecDwide},
        {"CapReceipt", 6, PIDXPtr_CapRecDwideDhigh},
        {"CapReceipt", 7, PIDXPtr_CapRecEmptySensor},
        {"CapReceipt", 8, 0},
        {"CapReceipt", 9, PIDXPtr_CapRecItalic},
        {"CapReceipt", 10, PIDXPtr_CapRecLeft90},
        {"CapReceipt", 11, PIDXPtr_CapRecNearEndSensor},
        {"CapReceipt", 12, PIDXPtr_CapRecPapercut},
        {"CapReceipt", 13, PIDXPtr_CapRecPresent},
        {"CapReceipt", 14, PIDXPtr_CapRecRight90},
        {"CapReceipt", 15, PIDXPtr_CapRecRotate180},
        {"CapReceipt", 16, PIDXPtr_CapRecStamp},
        {"CapReceipt", 17, PIDXPtr_CapRecUnderline},
        {"CapSlip", 0, PIDXPtr_CapSlp2Color},
        {"CapSlip", 1, PIDXPtr_CapSlpBarCode},
        {"CapSlip", 2, PIDXPtr_CapSlpBitmap},
        {"CapSlip", 3, PIDXPtr_CapSlpBold},
        {"CapSlip", 4, PIDXPtr_CapSlpDhigh},
        {"CapSlip", 5, PIDXPtr_CapSlpDwide},
        {"CapSlip", 6, PIDXPtr_CapSlpDwideDhigh},
        {"CapSlip", 7, PIDXPtr_CapSlpEmptySensor},
        {"CapSlip", 8, PIDXPtr_CapSlpFullslip},
        {"CapSlip", 9, PIDXPtr_CapSlpItalic},
        {"CapSlip", 10, PIDXPtr_CapSlpLeft90},
        {"CapSlip", 11, PIDXPtr_CapSlpNearEndSensor},
        {"CapSlip", 12, 0},
        {"CapSlip", 13, PIDXPtr_CapSlpPresent},
        {"CapSlip", 14, PIDXPtr_CapSlpRight90},
        {"CapSlip", 15, PIDXPtr_CapSlpRotate180},
        {"CapSlip", 16, 0},
        {"CapSlip", 17, PIDXPtr_CapSlpUnderline},
    };
    // Each row loads a fresh model holding only that one word, so a capability can come only from
    // that bit.
    for (const Named& n : named) {
        SCOPED_TRACE(std::string(n.word) + " bit " + std::to_string(n.bit));
        MapSource src;
        // Only the bit under test is set. When it is the present bit (13), the station becomes
        // present and then needs the dot densities set below.
        src.numbers[n.word] = 1u << n.bit;
        // A present station needs its dot density.
        for (const char* dpi : {"JrnDpi", "RecDpi", "SlpDpi"}) src.numbers[dpi] = 180180;
        // 180180 splits as 0, 180, 180, giving a nonzero density in both directions. The densities
        // of stations that stay absent are not read, so setting all three does no harm.
        const ModelData m = Load(src);
        // Every capability index in the range is checked, not only the named one, so a bit that
        // also sets a neighbouring capability fails too. Rows with pidx 0 require all capabilities
        // to read 0.
        for (LONG pidx = PIDXPtr_FirstCap; pidx <= PIDXPtr_LastCap; ++pidx)
            EXPECT_EQ(m.Cap(pidx), pidx == n.pidx ? 1 : 0) << "PIDX " << pidx;
    }
}

// ParseNumberList keeps only entries that read as whole numbers after trimming spaces. Empty
// entries, "abc", "4x", "-3" and 1234567890 are all dropped.
TEST(ModelDecoders, Lists) {
    EXPECT_EQ(ParseNumberList("437, 850,,abc,858", 16), (std::vector<LONG>{437, 850, 858}));
    EXPECT_EQ(ParseNumberList(" 12 ,-3,4x,1234567890,5", 16), (std::vector<LONG>{12, 5}));
    EXPECT_TRUE(ParseNumberList("", 16).empty());
    // Builds "1,2,...,17", one entry more than the limit of 16 passed below.
    std::string seventeen;
    for (int i = 1; i <= 17; ++i) seventeen += (i > 1 ? "," : "") + std::to_string(i);
    // The list is cut at the limit and keeps the first entries, so 16 is the last one.
    EXPECT_EQ(ParseNumberList(seventeen, 16).size(), 16u);
    EXPECT_EQ(ParseNumberList(seventeen, 16).back(), 16);
    // The same cut with a limit of 8 on a nine-entry list.
    EXPECT_EQ(ParseNumberList("1,2,3,4,5,6,7,8,9", 8).back(), 8);
    // ListText joins with bare commas and no spaces.
    EXPECT_EQ(ModelData::ListText({437, 932}), "437,932");
    // ListHasWord trims each entry and compares whole entries: " R90 " matches, "R900" does not.
    EXPECT_TRUE(ListHasWord("0, R90 ,L90", "R90"));
    EXPECT_FALSE(ListHasWord("0,R900", "R90")) << "whole entries, not substrings";
    EXPECT_FALSE(ListHasWord("", "R90"));
    // ListEntries trims each entry but keeps a trailing empty one; an empty string gives no
    // entries at all.
    EXPECT_EQ(ListEntries("ANK, OCR-B ,"), (std::vector<std::string>{"ANK", "OCR-B", ""}));
    EXPECT_TRUE(ListEntries("").empty());
}

// FeatureOn takes the firmware version as a callable, so it can decide without asking when the
// threshold byte already settles the answer.
TEST(ModelDecoders, ThresholdsAskTheFirmwareOnlyBetweenOffAndOn) {
    ModelData m;
    // With this word, kRasterBitmap reads off and kPaperWidthConfig reads on, whatever the
    // firmware reports.
    m.romIdBorder[0] = 0x0000FF00;  // byte 0 off, byte 1 on
    // kSlipBarCode is on from version 0x21 upwards: 0x20 gives off and 0x21 gives on, so the bound
    // is inclusive.
    m.romIdBorder[3] = 0x00002100;  // byte 1: from firmware 0x21
    int asked = 0;
    // Returns a callable that counts its calls and reports `version`. The count shows whether
    // FeatureOn actually asked the firmware.
    auto firmware = [&](uint8_t version) {
        return [&asked, version] {
            ++asked;
            return version;
        };
    };
    EXPECT_FALSE(m.FeatureOn(Threshold::kRasterBitmap, firmware(0xFF)));
    EXPECT_TRUE(m.FeatureOn(Threshold::kPaperWidthConfig, firmware(0)));
    // Both of the first two calls were settled by the threshold byte alone.
    EXPECT_EQ(asked, 0) << "0 and 255 never ask";
    EXPECT_FALSE(m.FeatureOn(Threshold::kSlipBarCode, firmware(0x20)));
    EXPECT_TRUE(m.FeatureOn(Threshold::kSlipBarCode, firmware(0x21)));
    // Only the two kSlipBarCode calls, whose byte lies between off and on, asked for the version.
    EXPECT_EQ(asked, 2);
}

// Slip sensor mode: a present slip alone gives 2, adding full-slip gives 1, and full-slip with
// kElseSensorMode3 gives 3. Compatible lists need both kElseCompatible in CapPtrElse and
// kSetCompatibleMode in Settings; either one alone gives false.
TEST(ModelDecoders, DerivedChoices) {
    struct Case {
        DWORD capSlip, capPtrElse, settings;
        LONG sensorMode;
        bool compatible;
    } cases[] = {
        {1u << kCapPresent, 0, 0, 2, false},
        {(1u << kCapPresent) | (1u << kCapFullslip), 0, 0, 1, false},
        {(1u << kCapPresent) | (1u << kCapFullslip), kElseSensorMode3, 0, 3, false},
        {1u << kCapPresent, kElseCompatible, 0, 2, false},
        {1u << kCapPresent, 0, kSetCompatibleMode, 2, false},
        {1u << kCapPresent, kElseCompatible, kSetCompatibleMode, 2, true},
    };
    for (const Case& c : cases) {
        MapSource src;
        // A present slip needs its density; 80072 splits as 80 horizontally and 72 vertically, the
        // same values the m2 profile reads back.
        src.numbers = {{"CapSlip", c.capSlip},
                       {"CapPtrElse", c.capPtrElse},
                       {"Settings", c.settings},
                       {"SlpDpi", 80072}};
        // Both slip lists are set in every case.
        src.strings = {{"SlpLineCharsList", "60"}, {"SlpLineCharsList2", "40"}};
        const ModelData m = Load(src);
        EXPECT_EQ(m.SlipSensorMode(), c.sensorMode);
        EXPECT_EQ(m.CompatibleLists(), c.compatible);
        // The normal and the compatible list are both loaded whatever CompatibleLists() says.
        EXPECT_EQ(m.lineCharsList[kSlip], std::vector<LONG>{60});
        EXPECT_EQ(m.compatLineCharsList[kSlip], std::vector<LONG>{40});
    }
}

// Values that cannot be used make the whole model unusable, naming the value.
// Announciator records: the stored form both ways, the first missing value ends the list,
// and one record that does not parse leaves them all out (the entry still opens).
TEST(ModelDecoders, AnnounciatorRecords) {
    // The stored form is a name, then three comma-separated hex groups of 4, 6 and 8 digits.
    const auto r = ParseAnnounciator("Cover open,0102,31ff05,31300304");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Cover open");
    // "0102" gives code bytes 0x01 and 0x02.
    EXPECT_EQ(r->code[1], 0x02);
    // The middle byte of "31ff05" is the buzzer repeat count.
    EXPECT_EQ(r->buzzerRepeats, 0xFF);
    // The last byte of "31300304" is the LED time.
    EXPECT_EQ(r->ledTime, 0x04);
    // Formatting writes lowercase hex and gives back the exact stored text.
    EXPECT_EQ(FormatAnnounciator(*r), "Cover open,0102,31ff05,31300304");
    // These are refused: no comma, an 8-digit group one digit short or one digit long, a semicolon
    // in place of a comma, a non-hex digit, and nothing after the name.
    for (const char* bad : {"no comma", "x,0102,31ff05,3130030", "x,0102,31ff05,313003045",
                            "x,0102;31ff05,31300304", "x,01g2,31ff05,31300304", "x,"})
        EXPECT_FALSE(ParseAnnounciator(bad)) << bad;

    MapSource src;
    src.strings["Announciator0"] = "A,0001,310101,30300101";
    src.strings["Announciator1"] = "B,0002,310101,30300101";
    src.strings["Announciator3"] = "D,0004,310101,30300101";  // after a gap: not read
    // Announciator2 is missing, so reading stops after 0 and 1.
    EXPECT_EQ(Load(src).announciators.size(), 2u);
    // One garbled record empties the whole list. Load still expects the load to succeed, so this
    // never refuses the model.
    src.strings["Announciator1"] = "B,garbled";
    EXPECT_TRUE(Load(src).announciators.empty());
}

// Each case names the value the problem text must quote. A value stored as the wrong type, a
// number out of range, or a required value missing from a present station all fail the whole load.
TEST(ModelLoad, UnusableValuesAreRefused) {
    struct Case {
        const char* name;
        std::map<std::string, DWORD> numbers;
        std::map<std::string, std::string> strings;
    } cases[] = {
        {"CapReceipt", {}, {{"CapReceipt", "8192"}}},
        {"CharacterSetList", {{"CharacterSetList", 437}}, {}},
        {"LineChars", {{"LineChars", 1000000000}}, {}},
        {"SyncType", {{"SyncType", 4}}, {}},
        {"DeviceID", {{"DeviceID", 256}}, {}},
        {"RecLineWidth", {{"RecLineWidth", 100000000}}, {}},
        {"CharacterSet", {{"CharacterSet", 0x80000000}}, {}},
        {"RecDpi", {{"CapReceipt", 1u << kCapPresent}, {"RecDpi", 180000}}, {}},
        {"RecDpi", {{"CapReceipt", 1u << kCapPresent}}, {}},
        {"RecBmpMagnification",
         {{"CapReceipt", 1u << kCapPresent},
          {"RecDpi", 180180},
          {"RecBmpMagnification", 100000000}},
         {}},
        {"RevSlpDpi",
         {{"CapSlip", 1u << kCapPresent}, {"SlpDpi", 80072}, {"CapRevSlip", 1u << kCapPresent}},
         {}},
        {"KindOfCutter",
         {{"CapReceipt", (1u << kCapPresent) | (1u << kCapPapercut)}, {"RecDpi", 180180}},
         {}},
        {"RecQRCode",
         {{"CapReceipt", 1u << kCapPresent}, {"RecDpi", 180180}, {"RecQRCode", 5}},
         {}},
        {"KindOfCutter",
         {{"CapReceipt", (1u << kCapPresent) | (1u << kCapPapercut)},
          {"RecDpi", 180180},
          {"KindOfCutter", 0x1C04}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapSource src;
        src.numbers = c.numbers;
        src.strings = c.strings;
        ModelData m;
        // A value no case sets; if it survives, the refused load wrote nothing into `m`.
        m.characterSet = 12345;
        std::string problem;
        EXPECT_EQ(LoadModelData(src, &m, &problem), KAVRO_E_REGVALUE);
        // The loader quotes the value's name in double quotes; the check looks for that quoted
        // form.
        EXPECT_NE(problem.find(std::string("\"") + c.name + "\""), std::string::npos) << problem;
        EXPECT_EQ(m.characterSet, 12345) << "the model is left as it was";
    }
    // The station tables of an absent station are not read: nothing there is refused.
    MapSource absent;
    // For a present slip, a zero density would be refused; here the slip is absent, so neither
    // value is read and Load must succeed.
    absent.numbers = {{"SlpDpi", 0}, {"SlpLF", 0xFFFFFFFF}};
    Load(absent);
}

// Loads each shipped profile through the real registry reader, not through MapSource.
class ModelProfiles : public ::testing::Test {
  protected:
    ModelData LoadProfile(const char* file) {
        // Imports the profile under device name "P" into this test's own registry.
        reg.Import(testenv::ModelProfile(file, "P"));
        CRegistryInfo info("P", 0, FALSE);
        // GetDeviceInfo must find the imported entry before values can be read from it.
        EXPECT_TRUE(info.GetDeviceInfo("P", CRegistryInfo::ConvKey("POSPrinter")));
        RegistryModelSource source(info);
        ModelData m;
        std::string problem;
        EXPECT_EQ(LoadModelData(source, &m, &problem), 0) << file << ": " << problem;
        return m;
    }
    // One registry for the fixture; every LoadProfile call imports into it under the same name
    // "P".
    testenv::Registry reg;
};

// What each shipped profile is, read back field by field from the registry.
TEST_F(ModelProfiles, EachProfileReadsAsItsModel) {
    // The empty profile gives no stations, no else-capabilities and no lists.
    const ModelData m0 = LoadProfile("m0-empty.reg");
    EXPECT_EQ(m0.PresentCount(), 0);
    EXPECT_EQ(m0.capPtrElse, 0u);
    EXPECT_TRUE(m0.characterSetList.empty());

    // A receipt-only model whose second paper width (58) has its own line characters, line width
    // and list.
    const ModelData m1 = LoadProfile("m1-receipt.reg");
    EXPECT_EQ(m1.PresentCount(), 1);
    EXPECT_TRUE(m1.Present(kReceipt));
    EXPECT_EQ(m1.Cap(PIDXPtr_CapRecPapercut), 1);
    EXPECT_EQ(m1.Cap(PIDXPtr_CapRecStamp), 0);
    // The character-set capability reads back as 998.
    EXPECT_EQ(m1.Cap(PIDXPtr_CapCharacterSet), 998);
    EXPECT_EQ(m1.characterSetList, (std::vector<LONG>{437, 850, 852}));
    EXPECT_EQ(m1.paperWidth[0], 80);
    EXPECT_EQ(m1.paperWidth[1], 58);
    EXPECT_EQ(m1.lineChars[0][kReceipt], 42);
    EXPECT_EQ(m1.lineChars[1][kReceipt], 32);
    EXPECT_EQ(m1.recLineCharsLists[1], (std::vector<LONG>{32, 42}));
    EXPECT_EQ(m1.lineWidth[kReceipt], 512);
    EXPECT_EQ(m1.recLineWidth[1], 384);
    const StationTable& r1 = m1.table[kReceipt];
    EXPECT_EQ(r1.lfDivisor, 180);
    EXPECT_EQ(r1.lfDefault, 30);
    EXPECT_EQ(r1.lfMinimum, 24);
    EXPECT_EQ(r1.charWidth[0], 120);
    EXPECT_EQ(r1.charWidth[1], 90);
    EXPECT_EQ(r1.charHeight[1], 17);
    EXPECT_EQ(r1.whTimesW, 8);
    EXPECT_TRUE(r1.reverseVideo);
    EXPECT_FALSE(r1.reverseFeed);
    // 0xFF: raster bitmap does not depend on firmware for this model.
    EXPECT_EQ(m1.ThresholdByte(Threshold::kRasterBitmap), 0xFF);

    // All three stations, with the slip in full-slip mode.
    const ModelData m2 = LoadProfile("m2-journal-receipt-slip.reg");
    EXPECT_EQ(m2.PresentCount(), 3);
    EXPECT_TRUE(m2.SlipFullslip());
    EXPECT_EQ(m2.Cap(PIDXPtr_CapConcurrentJrnRec), 1);
    EXPECT_EQ(m2.Cap(PIDXPtr_CapRecStamp), 1);
    EXPECT_EQ(m2.syncType, 2u);
    EXPECT_EQ(m2.maxLines, 66);
    EXPECT_EQ(m2.lineChars[0][kJournal], 40);
    EXPECT_EQ(m2.lineChars[0][kSlip], 60);
    const StationTable& s2 = m2.table[kSlip];
    EXPECT_EQ(s2.basePitchH, 160);
    EXPECT_EQ(s2.basePitchV, 144);
    EXPECT_EQ(s2.dpiH, 80);
    EXPECT_EQ(s2.dpiV, 72);
    // 999 is the largest value a three-digit packed field can hold.
    EXPECT_EQ(s2.lfMinimum, 999);
    EXPECT_EQ(s2.charWidth[1], 45);
    EXPECT_TRUE(s2.reverseFeed);
    EXPECT_EQ(s2.head, 1);
    EXPECT_EQ(m2.table[kJournal].head, 1);
    EXPECT_EQ(m2.table[kRevSlip].dpiV, 72) << "the reverse side is read with the slip";
    EXPECT_EQ(m2.lineCharsList[kSlip], (std::vector<LONG>{60, 80}));
    EXPECT_EQ(m2.ThresholdByte(Threshold::kSlipRotation), 0x21);
    EXPECT_EQ(m2.ThresholdByte(Threshold::kSlipBarCode), 0x21);

    // A present slip without full-slip, so the sensor mode is 2, as in DerivedChoices.
    const ModelData m3 = LoadProfile("m3-receipt-validation.reg");
    EXPECT_TRUE(m3.Present(kSlip));
    EXPECT_FALSE(m3.SlipFullslip());
    EXPECT_EQ(m3.SlipSensorMode(), 2);
    EXPECT_EQ(m3.ConfigType(), 1);
    EXPECT_EQ(m3.lineWidth[kSlip], 200);
    EXPECT_EQ(m3.table[kSlip].charWidth[0], 100);
    EXPECT_EQ(m3.lineChars[0][kSlip], 20);
    EXPECT_EQ(m3.ThresholdByte(Threshold::kPaperWidthConfig), 0xFF);

    // A double-byte label model with code page 932 and the highest sync type allowed (3).
    const ModelData m4 = LoadProfile("m4-double-byte-label.reg");
    EXPECT_TRUE(m4.DoubleByte());
    EXPECT_EQ(m4.characterSet, 932);
    EXPECT_EQ(m4.syncType, 3u);
    EXPECT_TRUE(m4.label);
    EXPECT_EQ(m4.table[kReceipt].twoByteCharWidth, 240);
    EXPECT_EQ(m4.labelRecLineCharsList, (std::vector<LONG>{32, 42}));
    EXPECT_EQ(m4.fontTypefaceList, "MINCHO,GOTHIC");
    EXPECT_EQ(m4.ThresholdByte(Threshold::kProcessIdSync), 5);
    EXPECT_EQ(m4.ThresholdByte(Threshold::kCompatibleDetection), 0xFF);
    EXPECT_EQ(m4.ThresholdByte(Threshold::kFontTypefaces), 0);
}

}  // namespace
}  // namespace printer
