// The track parser from tables: each swipe checked under card and track error reporting,
// the layouts, the merge of tracks 1 and 2, the status packing, read errors and the
// record's field mapping.
#include "wedge/msr/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "include/opos.h"
#include "include/opos_msr.h"

namespace wedge::msr {
namespace {

// Checks the card track parsing calls through their public functions. A table of swipes, each
// built from three track strings, is run through ProcessSwipe under both error reporting types.
// Each run is compared with the expected event kind, result codes, card fields and track texts.
// Smaller tables then call Classify, PackStatus, ReadError, Overflow, TracksOfRecord and
// SplitSwipeText directly. kAccount, kTrack1 and kTrack2 form one standard card that many rows
// reuse, so changing them shifts the lengths asserted in StandardCardEventAndSentinels.
const std::string kAccount = "4111111111111111";
// As the standard row's expected fields show, this is a %B start, the account, ^, then a name. The
// name splits at / into surname and first name, and at . into middle initial and title. Then come
// ^, date 2512, service code 101 and the ? end sentinel, 46 bytes in all.
const std::string kTrack1 = "%B" + kAccount + "^SMITH JR/JOHN Q.MR^2512101?";
// The matching track 2 is 26 bytes: ; start, the same account, =, the same date and service code,
// and ? end. Because it agrees with track 1, the standard row merges without error.
const std::string kTrack2 = ";" + kAccount + "=2512101?";

// Builds the expected CardFields from the positional arguments in order and leaves unnamed
// trailing fields empty. suffix is never set, and the swipe test checks separately that it stays
// empty.
CardFields Fields(std::string account, std::string date, std::string service, std::string surname,
                  std::string first = "", std::string middle = "", std::string title = "",
                  std::string disc1 = "", std::string disc2 = "") {
    CardFields f;
    f.accountNumber = account;
    f.expirationDate = date;
    f.serviceCode = service;
    f.surname = surname;
    f.firstName = first;
    f.middleInitial = middle;
    f.title = title;
    f.track1Discretionary = disc1;
    f.track2Discretionary = disc2;
    return f;
}

// Expected result code and extended code of one event. A nonzero rc means an error event is
// expected, and the card fields are then not compared.
struct Codes {
    int32_t rc = 0, rcx = 0;  // rc 0: a DataEvent
};

// One swipe case holds three raw track strings, expected codes for each error reporting type, and
// the fields expected when a data event is wanted.
struct Row {
    const char* what;
    std::string t1, t2, t3;
    Codes card, track;  // ErrorReportingType 0 and 1
    // Rows that expect a data event with no parsed fields leave this empty, such as differing
    // accounts or a lone track 1 of another format.
    CardFields fields = {};
    // Bit i selects track i+1, as the trackData check below reads it, so 7 reads all three tracks.
    int32_t tracksToRead = 7;
    // Copied into Options::parseDecodeData; false expects a data event with empty fields.
    bool parse = true;
};

// For example, 111 * kByte2 is 28416, which is code 111 in track 2's byte, and 202 * kByte1 is 202
// in track 1's byte.
constexpr int32_t kByte1 = 1, kByte2 = 256;  // a code in track 1's or track 2's byte

// clang-format off
const Row kRows[] = {
    {"the standard card", kTrack1, kTrack2, "", {}, {},
     Fields(kAccount, "2512", "101", "SMITH JR", "JOHN", "Q", "MR")},
    {"track 1 alone", kTrack1, "", "", {}, {},
     Fields(kAccount, "2512", "101", "SMITH JR", "JOHN", "Q", "MR")},
    {"track 2 alone with discretionary data", "", ";" + kAccount + "=2512101987?", "", {}, {},
     Fields(kAccount, "2512", "101", "", "", "", "", "", "987")},
    {"track 2 with only an account", "", ";123456?", "", {}, {}, Fields("123456", "", "", "")},
    {"track 2 not in the ISO layout keeps all after = as discretionary", "", ";123456=ABCD?", "",
     {}, {}, Fields("123456", "", "", "", "", "", "", "", "ABCD")},
    {"format A: the name from position 2, after a space all is the title",
     "%ASMITH/JOHN Q.MR.X^FREE?", "", "", {}, {},
     Fields("", "", "", "SMITH", "JOHN", "", "Q.MR.X", "FREE")},
    {"ISO with date only, ^ at 15", "%B4111111111111^DOE/JANE^2512?", "", "", {}, {},
     Fields("4111111111111", "2512", "", "DOE", "JANE")},
    {"date only with ^ at 16 is not ISO: the date stays discretionary",
     "%B41111111111111^DOE/JANE^2512?", "", "", {}, {},
     Fields("41111111111111", "", "", "DOE", "JANE", "", "", "2512")},
    {"date only with ^ at 16 and a . in the name is ISO",
     "%B41111111111111^DOE/JANE M.DR^2512?", "", "", {}, {},
     Fields("41111111111111", "2512", "", "DOE", "JANE", "M", "DR")},
    {"long discretionary data after the service code",
     "%B" + kAccount + "^DOE/JANE^2512101ABCDE?", "", "", {}, {},
     Fields(kAccount, "2512", "101", "DOE", "JANE", "", "", "ABCDE")},
    {"country code skipped on both tracks", "%B5912345678901234^276SMITH/JOHN^2512101?",
     ";5912345678901234=2762512101?", "", {}, {},
     Fields("5912345678901234", "2512", "101", "SMITH", "JOHN")},
    {"no country code without 59", "%B4912345678901234^276SMITH/JOHN^2512101?", "", "", {}, {},
     Fields("4912345678901234", "2512", "101", "276SMITH", "JOHN")},
    {"a 19-digit account", "%B" + std::string(19, '4') + "^DOE/JANE^2512101?", "", "", {}, {},
     Fields(std::string(19, '4'), "2512", "101", "DOE", "JANE")},
    {"a 26-byte name", "%B" + kAccount + "^" + std::string(21, 'S') + "/JOHN^2512101?", "", "",
     {}, {}, Fields(kAccount, "2512", "101", std::string(21, 'S'), "JOHN")},
    {"a track 1 of 78 bytes", "%B" + kAccount + "^DOE/JANE^2512101" + std::string(42, '0') + "?",
     "", "", {}, {}, Fields(kAccount, "2512", "101", "DOE", "JANE", "", "", std::string(42, '0'))},
    {"track 1 of another format and no track 2: nothing to parse", "%C12345?", "", "", {}, {}},
    {"track 1 of another format: track 2 is parsed", "%C12345?", kTrack2, "", {}, {},
     Fields(kAccount, "2512", "101", "")},
    {"track 2's end sentinel at byte 40", "",
     ";" + kAccount + "=2512101" + std::string(14, '0') + "?", "", {}, {},
     Fields(kAccount, "2512", "101", "", "", "", "", "", std::string(14, '0'))},

    // Parse errors.
    {"a 20-digit account on track 1", "%B" + std::string(20, '4') + "^DOE/JANE^2512101?", "", "",
     {OPOS_E_EXTENDED, 80011}, {OPOS_E_EXTENDED, 111 * kByte1}},
    {"a 20-digit account on track 2", "", ";" + std::string(20, '4') + "=2512101?", "",
     {OPOS_E_EXTENDED, 80011}, {OPOS_E_EXTENDED, 111 * kByte2}},
    {"track 1's account ended by the end sentinel", "%B4111?^DOE/JANE?", "", "",
     {OPOS_E_EXTENDED, 80011}, {OPOS_E_EXTENDED, 111 * kByte1}},
    {"a 27-byte name", "%B" + kAccount + "^" + std::string(22, 'S') + "/JOHN^2512101?", "", "",
     {OPOS_E_EXTENDED, 80013}, {OPOS_E_EXTENDED, 111 * kByte1}},
    {"two . in the name", "%B" + kAccount + "^SMITH/JOHN Q.MR.X^2512101?", kTrack2, "",
     {OPOS_E_EXTENDED, 80012}, {OPOS_E_EXTENDED, 111 * kByte1}},
    {"track 1 without its end sentinel", "%B" + kAccount + "^SMITH/JOHN^2512101", kTrack2, "",
     {OPOS_E_EXTENDED, 202}, {OPOS_E_EXTENDED, 202 * kByte1}},
    {"a track 1 of 79 bytes", "%B" + kAccount + "^DOE/JANE^2512101" + std::string(43, '0') + "?",
     "", "", {OPOS_E_FAILURE, 0}, {OPOS_E_FAILURE, 0}},
    {"track 2's end sentinel beyond byte 40", "",
     ";" + kAccount + "=2512101" + std::string(15, '0') + "?", "",
     {OPOS_E_EXTENDED, 202}, {OPOS_E_EXTENDED, 202 * kByte2}},
    {"track 2 without its end sentinel", kTrack1, ";" + kAccount + "=2512101", "",
     {OPOS_E_EXTENDED, 202}, {OPOS_E_EXTENDED, 202 * kByte2}},

    // Merging tracks 1 and 2.
    {"accounts differ: no parsed fields", kTrack1, ";4000000000000002=2512101?", "", {}, {}},
    {"dates differ", kTrack1, ";" + kAccount + "=2612101?", "",
     {OPOS_E_EXTENDED, 80014}, {OPOS_E_EXTENDED, 111 * kByte2}},
    {"service codes differ", kTrack1, ";" + kAccount + "=2512201?", "",
     {OPOS_E_EXTENDED, 80015}, {OPOS_E_EXTENDED, 111 * kByte2}},
    {"a date on one track only", "%B" + kAccount + "^DOE/JANE^2512101?", ";" + kAccount + "=ABC?",
     "", {}, {}, Fields(kAccount, "2512", "101", "DOE", "JANE", "", "", "", "ABC")},

    // Settings.
    {"track 2 not read: its different date does not count", kTrack1,
     ";" + kAccount + "=2612101?", "", {}, {},
     Fields(kAccount, "2512", "101", "SMITH JR", "JOHN", "Q", "MR"), MSR_TR_1_3},
    {"track 1 not read: its parse error does not count", "%B" + kAccount + "^A/B C.D.E^2512?",
     kTrack2, "", {}, {}, Fields(kAccount, "2512", "101", ""), MSR_TR_2},
    {"track 3 alone is not parsed", kTrack1, kTrack2, ";0123456789?", {}, {}, {}, MSR_TR_3},
    {"ParseDecodeData FALSE", kTrack1, kTrack2, "", {}, {}, {}, 7, false},
};
// clang-format on

TEST(MsrParse, SwipesUnderBothErrorReportingTypes) {
    // Every row runs twice, so each row needs codes for both card and track reporting; empty Codes
    // mean a data event in that mode.
    for (const Row& row : kRows) {
        for (int32_t ert : {0, 1}) {
            SCOPED_TRACE(std::string(row.what) + (ert ? ", track reporting" : ", card reporting"));
            const Codes& want = ert ? row.track : row.card;
            Options options;
            options.tracksToRead = row.tracksToRead;
            options.parseDecodeData = row.parse;
            options.errorReportingType = ert;
            // Each row supplies all three tracks. Whether a track counts is left to
            // options.tracksToRead, not to which strings are empty.
            const Report r = ProcessSwipe({Track(row.t1), Track(row.t2), Track(row.t3)}, options);
            if (want.rc == 0) {
                // A failed ASSERT returns from the whole test, so the remaining rows are skipped.
                // On a data event only the fields are compared, not the result codes.
                ASSERT_EQ(r.kind, Report::Data);
                EXPECT_EQ(r.fields, row.fields);
                EXPECT_EQ(r.fields.suffix, "");
            } else {
                ASSERT_EQ(r.kind, Report::Error);
                EXPECT_EQ(r.resultCode, want.rc);
                EXPECT_EQ(r.resultCodeExtended, want.rcx);
            }
            // Both events show the tracks that were read, without their sentinels.
            const std::string* t[] = {&row.t1, &row.t2, &row.t3};
            // Track data is checked for error events too. A selected track shows its text with
            // sentinels stripped by TrackText. An unselected track must be empty even when the row
            // gives it bytes, as in the track 3 alone row.
            for (int i = 0; i < 3; ++i) {
                const bool read = (row.tracksToRead & (1 << i)) != 0;
                EXPECT_EQ(r.trackData[i], read ? TrackText(*t[i], false) : "") << "track " << i + 1;
            }
        }
    }
}

// Traced from the constants, track 1 is 46 bytes and track 2 is 26. So without sentinels the
// status is 44 + 256 * 24, and with them it is 46 + 256 * 26.
TEST(MsrParse, StandardCardEventAndSentinels) {
    Options options;
    Report r = ProcessSwipe({Track(kTrack1), Track(kTrack2), Track("")}, options);
    ASSERT_EQ(r.kind, Report::Data);
    EXPECT_EQ(r.trackData[0], "B" + kAccount + "^SMITH JR/JOHN Q.MR^2512101");
    EXPECT_EQ(r.trackData[1], kAccount + "=2512101");
    EXPECT_EQ(r.status, 44 + 256 * 24);
    // The same options are reused, so addSentinels is the only difference from the first swipe.
    options.addSentinels = true;
    r = ProcessSwipe({Track(kTrack1), Track(kTrack2), Track("")}, options);
    EXPECT_EQ(r.trackData[0], kTrack1);
    EXPECT_EQ(r.status, 46 + 256 * 26);
}

TEST(MsrParse, NothingToReport) {
    // No track selected has data; failed tracks in a data record count as empty.
    EXPECT_EQ(ProcessSwipe({}, Options{}).kind, Report::None);
    Options track1;
    track1.tracksToRead = MSR_TR_1;
    // Tracks 2 and 3 hold data, but only track 1 is selected, and it is empty.
    EXPECT_EQ(ProcessSwipe({Track(""), Track(kTrack2), Track(";1?")}, track1).kind, Report::None);
    // The negative length marks a failed read of track 1; with tracks 2 and 3 empty, nothing is
    // reported.
    EXPECT_EQ(ProcessSwipe({RawTrack{-54, ""}, Track(""), Track("")}, Options{}).kind,
              Report::None);
}

// Classify picks the layout from the track 1 and track 2 text. For track 1 ISO, the cases require
// a month from 01 to 12. If more than the date follows the second ^, they also require a
// three-digit service code. A date alone is ISO or not depending on where the first ^ falls.
TEST(MsrParse, Layouts) {
    const std::string a16 = "%B" + kAccount;
    // Positions in the trailing comments count from 0, so with a16 the first ^ is at 18 and on
    // track 2 the = after kAccount is at 17.
    struct Case {
        std::string t1, t2;
        Layout want;
    } cases[] = {
        {a16 + "^DOE/JANE^2512101?", "", Layout::Track1Iso},          // j = 7
        {a16 + "^DOE/JANE^251210?", "", Layout::Track1Name},          // j = 6
        {a16 + "^DOE/JANE^25121?", "", Layout::Track1Name},           // j = 5
        {a16 + "^DOE/JANE^2512X01?", "", Layout::Track1Name},         // no service code
        {a16 + "^DOE/JANE^2513101?", "", Layout::Track1Name},         // month 13
        {a16 + "^DOE/JANE^2500101?", "", Layout::Track1Name},         // month 00
        {a16 + "^DOE/JANE^2512101ABCDEFGH?", "", Layout::Track1Iso},  // j = 15
        {a16 + "^DOE/JANE^2512?", "", Layout::Track1Iso},             // j = 4, ^ at 18
        {"%B" + std::string(15, '4') + "^DOE/JANE^2512?", "", Layout::Track1Name},  // ^ at 17
        {"%A" + kAccount + "^DOE/JANE^2512101?", "", Layout::Track1Name},
        {"%B" + kAccount + "DOE", "", Layout::Nothing},         // no ^
        {"", ";" + kAccount + "=2512?", Layout::Track2Iso},     // j = 4, = at 17
        {"", ";4111111111111=2512?", Layout::Track2Iso},        // = at 14
        {"", ";41111111111111=2512?", Layout::Track2Other},     // = at 15
        {"", ";" + kAccount + "=25121?", Layout::Track2Other},  // j = 5
        {"", ";" + kAccount + "=2512101?", Layout::Track2Iso},
        {"", ";" + kAccount + "=2512A01?", Layout::Track2Other},
        {"", ";5912345678901=2762512?", Layout::Track2Iso},  // country code, = at 14
        {"", ";" + kAccount + "?", Layout::Track2Other},
        {std::string(79, 'B'), kTrack2, Layout::Invalid},
    };
    // Both track strings are printed on failure because the cases carry no labels.
    for (const Case& c : cases) EXPECT_EQ(Classify(c.t1, c.t2), c.want) << c.t1 << " " << c.t2;
}

// PackStatus puts each track's length in its own byte, track 1 lowest, and clamps each to 255
// without carrying into the next byte. Without sentinels, a track of two or more bytes counts two
// less.
TEST(MsrParse, StatusPacking) {
    // 40 bytes with sentinels, 38 without.
    const std::string t40 = "%" + std::string(38, 'A') + "?";
    // 20 bytes with sentinels, 18 without; as track 3 it lands in the third byte, giving 65536 *
    // 18.
    const std::string t20 = ";" + std::string(18, '1') + "?";
    struct Case {
        std::string t1, t2, t3;
        bool addSentinels;
        int32_t want;
    } cases[] = {
        {t40, t20, "", false, 38 + 256 * 18},
        {t40, t20, "", true, 40 + 256 * 20},
        {"", "", t20, false, 65536 * 18},
        {"%", "", "", false, 1},  // a 1-byte track keeps its byte
        {"%?", "", "", false, 0},
        {"", std::string(300, '1'), "", false, 255 * 256},  // clamped, not carried over
        {std::string(300, '1'), std::string(257, '2'), std::string(256, '3'), true,
         255 + 256 * 255 + 65536 * 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackStatus({c.t1, c.t2, c.t3}, c.addSentinels), c.want)
            << c.t1.size() << "/" << c.t2.size() << "/" << c.t3.size();
    // TrackText follows the same rule: a lone byte is kept, and a two-byte track strips to
    // nothing.
    EXPECT_EQ(TrackText("%", false), "%");
    EXPECT_EQ(TrackText("%?", false), "");
}

TEST(MsrParse, ReadErrors) {
    // Both lengths are negative, which marks a failed read, and their low bytes differ, 202
    // against 3.
    const int32_t end = static_cast<int32_t>(0xFFFFFF00u | 202), parity = -253;  // low byte 3
    struct Case {
        RawTracks tracks;
        int32_t track;  // extended code with track reporting
        std::array<std::string, 3> texts;
    } cases[] = {
        {{RawTrack{end, ""}, Track(kTrack2), Track("")}, 202, {"", kAccount + "=2512101", ""}},
        {{Track(kTrack1), RawTrack{parity, ""}, RawTrack{-256, ""}},
         111 * 256 + 111 * 65536,
         {"B" + kAccount + "^SMITH JR/JOHN Q.MR^2512101", "", ""}},
    };
    // With card reporting the extended code is 202 in both cases. With track reporting, the first
    // case keeps 202 in track 1's byte. The second puts 111 in the bytes of tracks 2 and 3, whose
    // lengths have low bytes 3 and 0.
    for (const Case& c : cases) {
        for (int32_t ert : {0, 1}) {
            Options options;
            options.errorReportingType = ert;
            const Report r = ReadError(c.tracks, options);
            EXPECT_EQ(r.kind, Report::Error);
            EXPECT_EQ(r.resultCode, OPOS_E_EXTENDED);
            EXPECT_EQ(r.resultCodeExtended, ert ? c.track : 202);
            // Failed tracks show as empty text, while good tracks keep their text without
            // sentinels.
            EXPECT_EQ(r.trackData, c.texts);
        }
    }
    // Overflow takes no tracks and returns a failure with extended code 0 and all three texts
    // empty.
    const Report overflow = Overflow();
    EXPECT_EQ(overflow.resultCode, OPOS_E_FAILURE);
    EXPECT_EQ(overflow.resultCodeExtended, 0);
    EXPECT_EQ(overflow.trackData, (std::array<std::string, 3>{}));
}

// TracksOfRecord picks three tracks out of eight record fields. Byte k of the position string
// names the track, 1 to 3, that field k+1 holds, and an empty string maps fields 1 to 3 in order.
TEST(MsrParse, RecordFieldsAndDataPosition) {
    const uint8_t a[] = {'%', 'A', '?'}, b[] = {';', 'B', '?'}, c[] = {';', 'C', '?'};
    // Field 4 is a failed read, with a negative length and no data; fields 5 to 8 are empty.
    const int32_t lengths[8] = {3, 3, 3, -202, 0, 0, 0, 0};
    const uint8_t* data[8] = {a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr};
    struct Case {
        std::string position;
        std::array<std::string, 3> want;
        std::array<int32_t, 3> lengths;
    } cases[] = {
        {"", {"%A?", ";B?", ";C?"}, {3, 3, 3}},
        {"\x02\x01\x03", {";B?", "%A?", ";C?"}, {3, 3, 3}},
        {std::string("\x00\x09\x01", 3), {";C?", "", ""}, {3, 0, 0}},  // others ignored
        {"\x03\x03\x01\x02", {";C?", "", "%A?"}, {3, -202, 3}},        // first field wins
    };
    // In the last case, field 1 names track 3, and field 2 also names track 3 and is dropped.
    // Field 3 names track 1, and field 4 names track 2, so track 2 gets length -202 and empty
    // bytes. A track that no field names, or that only 0 or 9 would name, comes back empty with
    // length 0.
    for (const Case& k : cases) {
        const RawTracks t = TracksOfRecord(lengths, data, k.position);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t[i].bytes, k.want[i]) << i;
            EXPECT_EQ(t[i].length, k.lengths[i]) << i;
        }
    }
}

// SplitSwipeText splits at each |, keeps empty pieces, and returns at most eight pieces.
TEST(MsrParse, SwipeText) {
    EXPECT_EQ(SplitSwipeText(kTrack1 + "|" + kTrack2),
              (std::vector<std::string>{kTrack1, kTrack2}));
    EXPECT_EQ(SplitSwipeText("a||c"), (std::vector<std::string>{"a", "", "c"}));
    // Ten pieces go in and eight come out. The last one kept is 8, so the rest is dropped rather
    // than joined into the eighth piece.
    EXPECT_EQ(SplitSwipeText("1|2|3|4|5|6|7|8|9|10").size(), 8u);
    EXPECT_EQ(SplitSwipeText("1|2|3|4|5|6|7|8|9|10").back(), "8");
}

}  // namespace
}  // namespace wedge::msr
