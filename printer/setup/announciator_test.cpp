// The announciator records: loading from an entry, the initialisation commands, the
// direct buzzer and LED commands and the rules of the number fields.
#include "printer/setup/announciator.h"

#include <gtest/gtest.h>

#include "include/opos.h"
#include "printer/setup/fake_setup.h"
#include "tests/support/hex_bytes.h"

namespace printer::setup {
namespace {

using testhex::H;
using testhex::Hex;

// One stored record yields two commands, appended after whatever *out already held (the leading
// "x" survives). Both carry the record's group 0102. The first ends with the three buzzer bytes 30
// 0a 05. The second ends with the four LED bytes 31 30 03 03.
TEST(Announciator, RecordGivesItsTwoInitialisationCommands) {
    MemoryDeviceEntry entry;
    entry.strings["Announciator0"] = "Paper end,0102,300a05,31300303";
    const auto records = LoadAnnounciatorRecords(entry);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Paper end");
    std::string out = "x";
    ASSERT_EQ(AppendAnnounciatorCommands(records, &out), OPOS_SUCCESS);
    EXPECT_EQ(Hex(out), Hex("x" + H("1B 28 41 06 00 31 01 02 30 0A 05") +
                            H("1B 28 43 07 00 31 01 02 31 30 03 03")));

    // "No Sound" sends pattern 30, no repetitions, one unit, whatever is stored.
    entry.strings["Announciator0"] = "Paper end,0102,340a05,31300303";
    // Stored pattern 0x34 is index 4 of the page's pattern list, "No Sound"; only the first
    // command's 11 bytes are checked here.
    out.clear();
    ASSERT_EQ(AppendAnnounciatorCommands(LoadAnnounciatorRecords(entry), &out), OPOS_SUCCESS);
    EXPECT_EQ(Hex(out.substr(0, 11)), "1B 28 41 06 00 31 01 02 30 00 01");
}

// A gap stops loading: with Announciator1 missing, Announciator2 is never read and one record
// results. A malformed value anywhere voids the records already read. An empty result makes
// AppendAnnounciatorCommands refuse without appending.
TEST(Announciator, LoadStopsAtTheFirstGapAndABadRecordVoidsAll) {
    struct Case {
        std::map<std::string, std::string> values;
        size_t records;
    } cases[] = {
        {{}, 0},
        {{{"Announciator0", "A,0001,310101,30300101"}, {"Announciator2", "C,0003,310101,30300101"}},
         1},
        {{{"Announciator0", "A,0001,310101,30300101"},
          {"Announciator1", "B,0002,310101,30300101"},
          {"Announciator2", "C 0003 310101 30300101"}},  // no comma
         0},
        {{{"Announciator0", "A,0001,310101,30300101"},
          {"Announciator1", "B,0002,3101,30300101"}},  // a group too short
         0},
        {{{"Announciator0", "A,0001,310101,30300101"},
          {"Announciator1", "B,0002,310101,30300101"},
          {"Announciator2", "C,0003,310101,30300101"},
          {"Announciator3", "D,0004,310101,30300101"}},
         4},
    };
    for (const Case& c : cases) {
        MemoryDeviceEntry entry;
        entry.strings = c.values;
        const auto records = LoadAnnounciatorRecords(entry);
        EXPECT_EQ(records.size(), c.records) << c.values.size();
        std::string out;
        EXPECT_EQ(AppendAnnounciatorCommands(records, &out),
                  c.records ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
        EXPECT_EQ(out.empty(), c.records == 0);
    }
}

// Exactly two hex digits a byte: what a lax scan would take is refused.
TEST(Announciator, StoredFormIsStrictAndWritesBackInLowerCase) {
    // Refused in turn: three digits in the first number group, five in the second, trailing text,
    // a sign, a space inside a byte, a 0x prefix, and a name with no groups at all.
    for (const char* bad :
         {"A,102,300a05,31300303", "A,0102,300a5,31300303", "A,0102,300a05,31300303x",
          "A,0102,+1300a05,31300303", "A,01 2,300a05,31300303", "A,0x02,300a05,31300303", "A"})
        EXPECT_FALSE(ParseAnnounciator(bad)) << bad;
    // Upper-case digits are accepted and written back in lower case; the name keeps its space.
    const auto r = ParseAnnounciator("Cover open,0A0B,30FF05,31300303");
    ASSERT_TRUE(r);
    EXPECT_EQ(FormatAnnounciator(*r), "Cover open,0a0b,30ff05,31300303");
}

// Tracing "3;250" for buzzer record 0: three repetitions give 03, and 250 ms truncates to 200, two
// units, 02; the record index appears as 0x30 plus the index. For LED commands "2;199" gives 02
// and one unit, and an empty text with index 2 or 3 gives 01 01.
TEST(Announciator, DirectCommands) {
    struct Case {
        LONG command, index;
        const char* text;
        LONG result, extended;
        const char* bytes;
    } cases[] = {
        {400, 0, "3;250", OPOS_SUCCESS, 0, "1B 28 41 04 00 30 30 03 02"},
        {400, 3, "63;25500", OPOS_SUCCESS, 0, "1B 28 41 04 00 30 33 3F FF"},
        {400, 2, "1;100", OPOS_SUCCESS, 0, "1B 28 41 04 00 30 32 01 01"},
        {402, 1, "2;199", OPOS_SUCCESS, 0, "1B 28 43 05 00 30 31 31 02 01"},
        {401, 2, "", OPOS_SUCCESS, 0, "1B 28 43 05 00 30 30 32 01 01"},
        {402, 3, "", OPOS_SUCCESS, 0, "1B 28 43 05 00 30 31 33 01 01"},
        {400, 0, "3;99", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "64;100", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "0;100", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "1;25600", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "-1;100", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "abc", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "3", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "99999999999;1", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "1;99999999999999999999", OPOS_E_ILLEGAL, 300003, ""},
        {400, 0, "1;-99999999999999999999", OPOS_E_ILLEGAL, 300003, ""},
        {401, 2, "1;100", OPOS_E_ILLEGAL, 300003, ""},
        {401, 3, "x", OPOS_E_ILLEGAL, 300003, ""},
        {401, 0, "", OPOS_E_ILLEGAL, 300003, ""},
        {400, 4, "3;250", OPOS_E_ILLEGAL, 300002, ""},
        {401, -1, "", OPOS_E_ILLEGAL, 300002, ""},
        {403, 0, "3;250", OPOS_E_ILLEGAL, 300001, ""},
        {403, 9, "abc", OPOS_E_ILLEGAL, 300001, ""},
    };
    for (const Case& c : cases) {
        // Both outputs start stale, so every case shows them overwritten: out emptied on failure,
        // extended 0 on success. A bad command is reported before anything else, as 403 with index
        // 9 and "abc" gives 300001.
        std::string out = "stale";
        LONG extended = -1;
        EXPECT_EQ(BuildAnnounciatorCommand(c.command, c.index, c.text, &out, &extended), c.result)
            << c.command << " " << c.index << " '" << c.text << "'";
        EXPECT_EQ(extended, c.extended) << c.text;
        EXPECT_EQ(Hex(out), c.bytes) << c.text;
    }
}

// Each text goes through all three rules. "150" truncates to 100 ms, one unit; "25599" to 25500,
// 255 units; "30000" clamps to 255. Empty or non-digit text counts as no number: an endless
// buzzer, the minimum time and one LED repetition. Leading zeros do not saturate, so the long
// zero-padded text is 7.
TEST(Announciator, NumberFieldRules) {
    struct Case {
        const char* text;
        uint8_t repetitions, timeUnits, ledRepetitions;
    } cases[] = {
        {"10", 10, 1, 10},
        {"63", 63, 1, 63},
        {"64", 255, 1, 63},
        {"0", 1, 1, 1},
        {"", 255, 1, 1},
        {"INFINITE", 255, 1, 1},
        {"99", 255, 1, 63},
        {"150", 255, 1, 63},
        {"500", 255, 5, 63},
        {"25599", 255, 255, 63},
        {"30000", 255, 255, 63},
        {"99999999999999999999", 255, 255, 63},
        {"00000000000000000000000000000007", 7, 1, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepetitionsFromText(c.text), c.repetitions) << c.text;
        EXPECT_EQ(TimeUnitsFromText(c.text), c.timeUnits) << c.text;
        EXPECT_EQ(LedRepetitionsFromText(c.text), c.ledRepetitions) << c.text;
    }
    EXPECT_EQ(RepetitionsText(255), "INFINITE");
    EXPECT_EQ(RepetitionsText(12), "12");
}

}  // namespace
}  // namespace printer::setup
