// The service's fixed commands: the initialisation of each model profile, completion
// requests and job numbers, transmission budgets and the two-feed models' stripping.
#include "printer/translate/commands.h"

#include <gtest/gtest.h>

#include "posframe/reginfo.h"
#include "printer/model/model_load.h"
#include "printer/translate/bytes.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/model_profile.h"
#include "tests/support/testenv.h"

namespace printer {
namespace {

using testhex::H;

// Imports the named profile into the test registry under device P, reads the POSPrinter device
// information and loads it into a ModelData. A failed read or load is reported as a test failure,
// but a ModelData is still returned.
ModelData Profile(testenv::Registry& reg, const char* file) {
    reg.Import(testenv::ModelProfile(file, "P"));
    CRegistryInfo info("P", 0, FALSE);
    EXPECT_TRUE(info.GetDeviceInfo("P", CRegistryInfo::ConvKey("POSPrinter")));
    RegistryModelSource source(info);
    ModelData m;
    EXPECT_EQ(LoadModelData(source, &m), 0) << file;
    return m;
}

TEST(Commands, InitialisationOfEachProfile) {
    // Each case pairs a profile and InitCommand arguments with the exact expected bytes, written
    // as hex text that H turns into a string. The recovering case only drops 1B 40, and the
    // parallel case inserts 1B 63 33 0C after 1B 63 34 FC. Settings 8 ends the slip profile with
    // 1B 46 01, and settings 0 ends it with 1B 46 00.
    struct Case {
        const char* file;
        DWORD settings;
        bool recovering, parallel;
        const char* bytes;
    } cases[] = {
        {"m0-empty.reg", 0, false, false,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1B 61 00 1B 21 00"},
        {"m1-receipt.reg", 0, false, false,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 21 00"},
        {"m1-receipt.reg", 0, true, false,
         "00 00 1B 3D 01 10 05 03 1B 63 34 FC 1D 61 FF 1B 61 00 1B 21 00"},
        {"m1-receipt.reg", 0, false, true,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1B 63 33 0C 1D 61 FF 1B 61 00 1B 21 00"},
        {"m2-journal-receipt-slip.reg", 8, false, false,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 66 00 0A 1B 21 00 1B 46 "
         "01"},
        {"m2-journal-receipt-slip.reg", 0, false, false,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 66 00 0A 1B 21 00 1B 46 "
         "00"},
        {"m3-receipt-validation.reg", 0, false, false,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1B 61 00 1B 66 00 0A 1B 21 00"},
        {"m4-double-byte-label.reg", 0, false, false,
         "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 61 FF 1D 6A 03 1B 61 00 1B 21 00 1C 21 00"},
    };
    for (const Case& c : cases) {
        // Several cases share a file, so the trace adds the recovering and parallel flags to tell
        // failures apart.
        SCOPED_TRACE(std::string(c.file) + (c.recovering ? " recovering" : "") +
                     (c.parallel ? " parallel" : ""));
        // Each case gets a fresh registry, so one profile's imported values cannot reach the next
        // case.
        testenv::Registry reg;
        const ModelData m = Profile(reg, c.file);
        EXPECT_EQ(InitCommand(m, c.settings, c.recovering, c.parallel), H(c.bytes));
    }
    // Custom status and the margin reset.
    ModelData m;
    // With only custom status and the margin-reset option on a default ModelData, the test shows
    // where each part falls. Custom status comes right after 1B 63 34 FC, and the margin reset
    // right after 1B 61 00.
    m.asbCustomize = true;
    m.capPtrElse = kElseMarginReset;
    EXPECT_EQ(InitCommand(m, 0, false, false),
              H("00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1D 28 42 03 00 61 46 37 1B 61 00 1D 4C "
                "00 00 1B 21 00"));
}

// With option bit 20 each announciator record adds its buzzer and LED settings; a silent
// buzzer sends pattern 30, no repetitions and the shortest time.
TEST(Commands, InitialisationCarriesTheAnnounciatorSettings) {
    ModelData m;
    m.capPtrElse = kElseAnnouncer;
    // Each record gives a name, two code bytes, three buzzer bytes and four LED bytes. The second
    // record's buzzer pattern 34 is sent as 30 00 01, so it is the silent pattern.
    m.announciators = ParseAnnounciators(
        {std::string("Cover,0102,310205,31300304"), std::string("Paper,0a0b,340908,30310101")});
    ASSERT_EQ(m.announciators.size(), 2u);
    const std::string base = "00 00 1B 3D 01 10 05 03 1B 40 1B 63 34 FC 1B 61 00 1B 21 00";
    EXPECT_EQ(InitCommand(m, 0, false, false),
              H((base + " 1B 28 41 06 00 31 01 02 31 02 05 1B 28 43 07 00 31 01 02 31 30 03 04"
                        " 1B 28 41 06 00 31 0A 0B 30 00 01 1B 28 43 07 00 31 0A 0B 30 31 01 01")
                    .c_str()));
    // Clearing the option bits leaves the records in place but drops their commands from the
    // output.
    m.capPtrElse = 0;
    EXPECT_EQ(InitCommand(m, 0, false, false), H(base.c_str())) << "without the option: none";
}

TEST(Commands, CompletionRequestsAndJobNumbers) {
    EXPECT_EQ(CompletionRequest(0, "0001"), "");
    EXPECT_EQ(CompletionRequest(1, "0001"), H("1D 72 01"));
    EXPECT_EQ(CompletionRequest(2, "0001"), H("1B 76"));
    // For type 3 the id goes out as text after the fixed 1D 28 48 06 00 30 30: 00AF becomes 30 30
    // 41 46.
    EXPECT_EQ(CompletionRequest(3, "00AF"), H("1D 28 48 06 00 30 30 30 30 41 46"));
    // SYNC is sent like a job number even though ParseJobNumber refuses it.
    EXPECT_EQ(CompletionRequest(3, kSyncJobId), H("1D 28 48 06 00 30 30") + "SYNC");

    EXPECT_EQ(JobNumberText(1), "0001");
    EXPECT_EQ(JobNumberText(0xFFFF), "FFFF");
    EXPECT_EQ(NextJobNumber(0xFFFE), 0xFFFFu);
    EXPECT_EQ(NextJobNumber(0xFFFF), 1u) << "0000 is never used";
    struct Parse {
        const char* text;
        bool ok;
        unsigned n;
    } parses[] = {{"0005", true, 5},  {"FFFF", true, 0xFFFF}, {"00af", true, 0xAF},
                  {"0000", false, 0}, {"SYNC", false, 0},     {"00G5", false, 0},
                  {"005", false, 0},  {"00005", false, 0}};
    for (const Parse& p : parses) {
        unsigned n = 0;
        EXPECT_EQ(ParseJobNumber(p.text, &n), p.ok) << p.text;
        // The value is checked only on success, because a refused text leaves n unchanged.
        if (p.ok) {
            EXPECT_EQ(n, p.n) << p.text;
        }
    }
}

TEST(Commands, TransmissionBudgets) {
    // A zero-length block still gets the fixed 15000 ms.
    EXPECT_EQ(TransmissionBudgetMs(0, 1024, 115200), 15000u);
    EXPECT_EQ(TransmissionBudgetMs(3840, 1024, 115200), 3840u * 24000 / 38400 + 15000)
        << "speed capped";
    // 64-bit arithmetic keeps the product from overflowing: 1000000*24000/150+15000 = 160015000
    // ms.
    EXPECT_EQ(TransmissionBudgetMs(1000000, 1024, 150), 1000000ull * 24000 / 150 + 15000)
        << "no overflow";
    // An OutputBuf of exactly 64 is not above 64, so the per-byte rule applies: 100*50+5000 =
    // 10000.
    EXPECT_EQ(TransmissionBudgetMs(100, 64, 9600), 100u * 50 + 5000)
        << "small blocks by their count";
    EXPECT_EQ(TransmissionBudgetMs(100, 1024, 0), 100u * 24000 + 15000)
        << "a speed of 0 counts as 1";
}

// Hex fields of the printer's answers: anything but hex digits is no number.
TEST(Commands, HexFieldsOfAnswers) {
    const struct {
        const char* text;
        bool ok;
        unsigned long value;
    } cases[] = {{"00000850", true, 0x850},
                 {"fF", true, 0xFF},
                 {"", false, 0},
                 {"zz", false, 0},
                 {"1z", false, 0},
                 {"-1", false, 0},
                 {" 1", false, 0},
                 {"1FFFFFFFFFFFFFFFF", false, 0}};
    for (const auto& c : cases) {
        unsigned long v = 0;
        EXPECT_EQ(printer::HexNumber(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Commands, TwoFeedModelsLoseTheCommandsTheyDoNotTake) {
    struct Case {
        const char* in;
        // 1B 63 30 02 stays because the 1B 63 form needs a third byte of 31. 1B 21 is not listed.
        // Commands cut short by the end of the data are copied unchanged.
        const char* out;
    } cases[] = {
        {"1C 21 08 41", "41"},
        {"1C 2D 01 1B 63 31 02 1B 33 1E 1B 55 01 1D 62 01", ""},
        {"1D 50 00 64 1B 4A E7 1B 6F", "1B 6F"},
        {"1B 63 30 02 1B 21 08", "1B 63 30 02 1B 21 08"},  // kept: not in the list
        {"1B 33", "1B 33"},                                // cut off: kept as it is
        {"1D 50 00", "1D 50 00"},
    };
    for (const Case& c : cases) EXPECT_EQ(StripForTwoFeedModel(H(c.in)), H(c.out)) << c.in;
}

}  // namespace
}  // namespace printer
