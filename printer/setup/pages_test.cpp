// Each page of the settings sheet: what it shows from the entry and the printer, its
// control rules, and what it writes on OK (and that Cancel writes nothing).
#include "printer/setup/pages.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/ui/ui.h"
#include "printer/setup/fake_setup.h"

namespace printer::setup {
namespace {

// A sheet of one page, with message boxes captured.
class PageTest : public ::testing::Test {
  protected:
    // Installs the scripted UI as the operator UI, so every message box a page raises is recorded
    // in ui_ and read back through shown() and count().
    void SetUp() override { plat::SetOperatorUi(&ui_); }
    // Unhooks the scripted UI before ui_ is destroyed with the fixture, so no later test reaches
    // it.
    void TearDown() override { plat::SetOperatorUi(nullptr); }

    // Replaces any earlier sheet with a fresh one holding only this page, so a loop of cases can
    // build one sheet per case; the page becomes page 0, which Get reads.
    plat::PropertySheet& Sheet(std::unique_ptr<plat::PropertyPage> page) {
        sheet_ = std::make_unique<plat::PropertySheet>("Device Specific Settings");
        sheet_->AddPage(std::move(page));
        return *sheet_;
    }
    // Asks page 0 for a fresh Controls() list on each call, so it sees the state after the latest
    // click, select or edit.
    plat::Control Get(int id) {
        for (const plat::Control& c : sheet_->Page(0).Controls())
            if (c.id == id) return c;
        // An unknown id fails the test but still returns a default control, so the caller's checks
        // go on running.
        ADD_FAILURE() << "no control " << id;
        return {};
    }
    // "E+" enabled and checked, "d-" disabled and unchecked, ...
    std::string State(int id) {
        const plat::Control c = Get(id);
        return std::string(c.enabled ? "E" : "d") + (c.checked ? "+" : "-");
    }

    plat::ScriptedUi ui_;
    MemoryDeviceEntry entry_;
    FakePrinterOps ops_;
    FakeSpawner spawner_;
    // Declared last so it is destroyed first: the pages refer to entry_, ops_ and spawner_, which
    // must outlive the sheet.
    std::unique_ptr<plat::PropertySheet> sheet_;
};

using SettingsPageTest = PageTest;

// The written values show the flags as 1 assume complete, 2 error independent and 4 compatible,
// with 8 and 16 belonging to reverse feed and LED blink; e.g. 0x1F with no options keeps only 1
// and 2, so 3 is written.
TEST_F(SettingsPageTest, ShowsTheFlagsByModelAndWritesTheCheckedOnes) {
    using In = SettingsPage::Inputs;
    struct Case {
        const char* what;
        In in;
        const char* shown;  // assume, independent, compatible, reverse feed, LED blink
        DWORD written;
    } cases[] = {
        {"no options: only the first two flags survive",
         {0x1F, false, false, false, 0, false},
         "E+ E+ d- d- d-",
         3},
        {"SyncType 3 fixes flag 2", {0, false, false, false, 0, true}, "E- d+ d- d- d-", 2},
        {"compatible mode asked, on", {0, true, false, false, 1, false}, "E- E- d+ d- d-", 4},
        {"compatible mode asked, off", {4, true, false, false, 2, false}, "E- E- d- d- d-", 0},
        {"compatible mode not asked", {5, true, false, false, 0, false}, "E+ E- E+ d- d-", 5},
        {"eject direction and LED blink",
         {8 | 16, false, true, true, 0, false},
         "E- E- d- E+ E+",
         24},
        {"their flags clear", {0, false, true, true, 0, false}, "E- E- d- E- E-", 0},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty entry and fresh ops, so its single expected write is not
        // mixed with the previous case's.
        entry_ = {};
        ops_ = {};
        Sheet(std::make_unique<SettingsPage>(entry_, ops_, c.in));
        std::string shown;
        for (int id :
             {SettingsPage::kAssumeComplete, SettingsPage::kErrorIndependent,
              SettingsPage::kCompatible, SettingsPage::kReverseFeed, SettingsPage::kLedBlink})
            shown += (shown.empty() ? "" : " ") + State(id);
        EXPECT_EQ(shown, c.shown) << c.what;
        // OK writes the checked flags to both the entry's "Settings" and the service, including
        // ones shown disabled but checked, as the SyncType 3 case writes 2.
        sheet_->Ok();
        EXPECT_EQ(entry_.writes, std::vector<std::string>{"Settings=" + std::to_string(c.written)})
            << c.what;
        EXPECT_EQ(ops_.settings, c.written) << c.what;
    }
}

// Settings 1, compatible mode detectable and answered on, SyncType 3: only assume complete is
// enabled, so its click clears flag 1, while the fixed, checked flags 2 and 4 leave 6 to write.
TEST_F(SettingsPageTest, ClicksToggleEnabledBoxesOnly) {
    auto& sheet = Sheet(std::make_unique<SettingsPage>(
        entry_, ops_, SettingsPage::Inputs{1, true, false, false, 1, true}));
    EXPECT_TRUE(sheet.Click(SettingsPage::kAssumeComplete));
    EXPECT_FALSE(sheet.Click(SettingsPage::kErrorIndependent));
    EXPECT_FALSE(sheet.Click(SettingsPage::kCompatible));
    sheet.Ok();
    EXPECT_EQ(entry_.writes, std::vector<std::string>{"Settings=6"});
}

using FirmwarePageTest = PageTest;

// Width 58 shows as an enabled, checked box; a commit compares the box with the width last written
// and sends nothing when they match.
TEST_F(FirmwarePageTest, ShowsTheWidthAndWritesOnlyAChange) {
    ops_.paperWidth = 58;
    auto& sheet = Sheet(std::make_unique<FirmwarePage>(ops_));
    EXPECT_EQ(State(FirmwarePage::kWidth58), "E+");
    // The query claims around itself when nobody holds the service.
    EXPECT_EQ(ops_.calls, (std::vector<std::string>{"Claim 1000", "PaperWidth", "Release"}));
    // Drops the initial query's calls so the checks below see only what Apply sends.
    ops_.calls.clear();
    sheet.Apply();
    EXPECT_TRUE(ops_.calls.empty());
    // Two clicks return the box to its read state, so the next Apply still has nothing to write.
    ASSERT_TRUE(sheet.Click(FirmwarePage::kWidth58));
    ASSERT_TRUE(sheet.Click(FirmwarePage::kWidth58));
    sheet.Apply();
    EXPECT_TRUE(ops_.calls.empty());

    // Unchecking asks for 80 mm; Apply writes it inside its own claim and release.
    ASSERT_TRUE(sheet.Click(FirmwarePage::kWidth58));
    sheet.Apply();
    EXPECT_EQ(ops_.calls, (std::vector<std::string>{"Claim 1000", "Write 80", "Release"}));
    ops_.calls.clear();
    sheet.Ok();  // already written
    EXPECT_TRUE(ops_.calls.empty());
    EXPECT_EQ(ui_.count(), 0u);
}

// With an application holding the service, the query and the write go straight through without
// claim or release, and the application's claim stays in place.
TEST_F(FirmwarePageTest, ApplicationClaimIsLeftAlone) {
    ops_.appClaimed = true;
    ops_.paperWidth = 80;
    auto& sheet = Sheet(std::make_unique<FirmwarePage>(ops_));
    // 80 mm shows as an enabled, unchecked box.
    EXPECT_EQ(State(FirmwarePage::kWidth58), "E-");
    ASSERT_TRUE(sheet.Click(FirmwarePage::kWidth58));
    sheet.Ok();
    EXPECT_EQ(ops_.calls, (std::vector<std::string>{"PaperWidth", "Write 58"}));
    EXPECT_TRUE(ops_.appClaimed);
}

// Runs once with a failing write and once with a failing claim before it; both give the same
// communication error in one OK box.
TEST_F(FirmwarePageTest, FailedWriteShowsTheMessage) {
    for (bool claimFails : {false, true}) {
        ui_.Clear();
        ops_ = {};
        ops_.paperWidth = 58;
        auto& sheet = Sheet(std::make_unique<FirmwarePage>(ops_));
        // The failures are set only after the page is built, so the initial width query succeeds
        // and the box stays enabled.
        ops_.writeResult = 111;
        if (claimFails) ops_.claimResult = 106;
        ASSERT_TRUE(sheet.Click(FirmwarePage::kWidth58));
        sheet.Ok();
        const auto shown = ui_.shown();
        ASSERT_EQ(shown.size(), 1u) << claimFails;
        EXPECT_EQ(shown[0].text,
                  "Communication Error.\nCheck printer status and port settings and try again.");
        EXPECT_EQ(shown[0].type, MB_OK);
        // A failed write shows its box but does not stop OK from closing the sheet.
        EXPECT_EQ(sheet.Result(), IDOK);
    }
}

using AnnounciatorPageTest = PageTest;

// The first record must come back unchanged after OK; the second takes every edit below.
TEST_F(AnnounciatorPageTest, ShowsARecordAndItsRules) {
    entry_.strings["Announciator0"] = "Paper end,0102,300a05,31300303";
    entry_.strings["Announciator1"] = "Cover open,0203,34ff01,30320101";
    auto page = std::make_unique<AnnounciatorPage>(entry_);
    // The page is added to the sheet only after Load succeeds.
    ASSERT_EQ(page->Load(), 0);
    auto& sheet = Sheet(std::move(page));
    using P = AnnounciatorPage;
    EXPECT_EQ(Get(P::kErrorType).items, (std::vector<std::string>{"Paper end", "Cover open"}));
    EXPECT_EQ(Get(P::kPattern).items,
              (std::vector<std::string>{"Ping-Pong", "Beep (800Hz)", "Beep (1200Hz)", "Buu-Buu",
                                        "No Sound"}));
    EXPECT_EQ(Get(P::kLed).items,
              (std::vector<std::string>{"Blink (slow)", "Blink (fast)", "On", "Off"}));
    EXPECT_EQ(Get(P::kErrorType).selection, 0);
    EXPECT_EQ(Get(P::kPattern).selection, 0);
    EXPECT_EQ(Get(P::kRepetitions).text, "10");
    EXPECT_EQ(Get(P::kRepeatTime).text, "500");
    EXPECT_EQ(State(P::kRed), "E+");
    EXPECT_EQ(State(P::kGreen), "E-");
    EXPECT_EQ(Get(P::kLed).selection, 0);
    EXPECT_EQ(Get(P::kLedRepetitions).text, "3");
    EXPECT_EQ(Get(P::kLedTime).text, "300");

    // The second: no sound (buzzer fields off), endless, green, LED on (colour only).
    ASSERT_TRUE(sheet.Select(P::kErrorType, 1));
    EXPECT_EQ(Get(P::kPattern).selection, 4);
    EXPECT_EQ(Get(P::kRepetitions).text, "INFINITE");
    EXPECT_FALSE(Get(P::kRepetitions).enabled);
    EXPECT_FALSE(Get(P::kRepeatTime).enabled);
    EXPECT_EQ(State(P::kGreen), "E+");
    EXPECT_FALSE(Get(P::kLedRepetitions).enabled);
    EXPECT_FALSE(Get(P::kLedTime).enabled);
    // Off also disables the colour boxes while keeping their check state, so green stays checked.
    ASSERT_TRUE(sheet.Select(P::kLed, 3));  // Off: colour too
    EXPECT_EQ(State(P::kRed), "d-");
    EXPECT_EQ(State(P::kGreen), "d+");
    // A sounding pattern re-enables the buzzer fields that No Sound turned off.
    ASSERT_TRUE(sheet.Select(P::kPattern, 1));
    EXPECT_TRUE(Get(P::kRepetitions).enabled);

    // Edits take effect as focus leaves, clamped and shown as stored.
    ASSERT_TRUE(sheet.Edit(P::kRepetitions, "64"));
    // 64 is taken as endless and shows as INFINITE, like the second record's stored value.
    EXPECT_EQ(Get(P::kRepetitions).text, "INFINITE");
    // Below 1 it is raised to 1.
    ASSERT_TRUE(sheet.Edit(P::kRepetitions, "0"));
    EXPECT_EQ(Get(P::kRepetitions).text, "1");
    ASSERT_TRUE(sheet.Edit(P::kRepeatTime, "150"));
    EXPECT_EQ(Get(P::kRepeatTime).text, "100");
    // A non-digit edit is refused: Edit returns false.
    EXPECT_FALSE(sheet.Edit(P::kRepeatTime, "1x"));  // digits only
    // Fast blink enables the LED fields and colour boxes again, so the red click and LED edits
    // below take effect.
    ASSERT_TRUE(sheet.Select(P::kLed, 1));
    ASSERT_TRUE(sheet.Click(P::kRed));
    ASSERT_TRUE(sheet.Edit(P::kLedRepetitions, "99"));
    ASSERT_TRUE(sheet.Edit(P::kLedTime, "30000"));
    // 30000 is held at 25500.
    EXPECT_EQ(Get(P::kLedTime).text, "25500");

    sheet.Ok();
    // The untouched first record is written back exactly as read; only the second carries the
    // edits.
    EXPECT_EQ(entry_.writes,
              (std::vector<std::string>{"Announciator0=Paper end,0102,300a05,31300303",
                                        "Announciator1=Cover open,0203,310101,31313fff"}));
}

// A stored pattern outside the lists shows its nearest item; the stored byte stays as it
// is (and is what the initialisation sends) until one is chosen. A colour other than
// green shows, and is written, as red.
TEST_F(AnnounciatorPageTest, OutOfRangeBytesAreKept) {
    entry_.strings["Announciator0"] = "Odd,0102,2f0a05,32390303";
    auto page = std::make_unique<AnnounciatorPage>(entry_);
    ASSERT_EQ(page->Load(), 0);
    auto& sheet = Sheet(std::move(page));
    // The pattern shows the first list item and the LED the last, Off, which disables the colour
    // boxes; the odd colour shows as red.
    EXPECT_EQ(Get(AnnounciatorPage::kPattern).selection, 0);
    EXPECT_EQ(Get(AnnounciatorPage::kLed).selection, 3);
    EXPECT_EQ(State(AnnounciatorPage::kRed), "d+");
    sheet.Ok();
    // Compared with the stored record, only the colour field changes; the odd pattern field is
    // written back as read.
    EXPECT_EQ(entry_.writes, std::vector<std::string>{"Announciator0=Odd,0102,2f0a05,31390303"});
}

// Load fails with no records and, per the second check, also when a later record is malformed even
// though the first one parses.
TEST_F(AnnounciatorPageTest, LoadFailsWithoutRecords) {
    AnnounciatorPage page(entry_);
    EXPECT_NE(page.Load(), 0);
    entry_.strings["Announciator0"] = "A,0001,310101,30300101";
    entry_.strings["Announciator1"] = "B";
    EXPECT_NE(page.Load(), 0);
}

using OptionsPageTest = PageTest;

// Options 1 maps to "CapReceipt" bit 11 (0x800) and 2 to bit 16 (0x10000); a click flips that bit,
// e.g. 0x2000 plus bit 11 gives 0x2800 = 10240, and 0xFFFFFFFF without it gives 4294965247.
TEST_F(OptionsPageTest, OneBitOfCapReceipt) {
    struct Case {
        DWORD options, capReceipt;
        const char* caption;
        bool checked;
        std::vector<std::string> afterClick;
    } cases[] = {
        {1, 0xFFFFFFFF, "&Receipt Near End Sensor", true, {"CapReceipt=4294965247"}},
        {1, 0x2000, "&Receipt Near End Sensor", false, {"CapReceipt=10240"}},
        {2, 0x12000, "&Stamp", true, {"CapReceipt=8192"}},
        {2, 0x800, "&Stamp", false, {"CapReceipt=67584"}},
        {3, 0xFFFFFFFF, "", false, {}},
    };
    for (const Case& c : cases) {
        entry_ = {};
        entry_.dwords = {{"Options", c.options}, {"CapReceipt", c.capReceipt}};
        auto page = std::make_unique<OptionsPage>(entry_);
        // Load needs only a non-zero "Options", so 3 passes too.
        ASSERT_TRUE(page->Load());
        auto& sheet = Sheet(std::move(page));
        EXPECT_EQ(Get(OptionsPage::kText).caption,
                  "Please check the check box, if the option is installed.");
        EXPECT_EQ(Get(OptionsPage::kInstalled).caption, c.caption);
        EXPECT_EQ(Get(OptionsPage::kInstalled).checked, c.checked) << c.options;
        // With Options 3 there is no bit: the click is accepted, but OK writes nothing.
        ASSERT_TRUE(sheet.Click(OptionsPage::kInstalled));
        sheet.Ok();
        EXPECT_EQ(entry_.writes, c.afterClick) << c.options << " " << c.capReceipt;
    }
    // A missing "Options" and an explicit 0 both keep the page off the sheet.
    entry_ = {};
    EXPECT_FALSE(OptionsPage(entry_).Load());
    entry_.dwords["Options"] = 0;
    EXPECT_FALSE(OptionsPage(entry_).Load());
}

using BitmapPageTest = PageTest;

// DeviceID 0xFFFFFFFF is passed as "-1", so the number is formatted as signed.
TEST_F(BitmapPageTest, StartsTheProgramWithTheEntrysValues) {
    entry_.strings = {{"DeviceName", "TM Receipt 2"}, {"Port", "LAN 127.0.0.23"}};
    entry_.dwords = {{"BmpFMemSize", 65536}, {"DeviceID", 0xFFFFFFFF}};
    auto& sheet = Sheet(std::make_unique<BitmapPage>(entry_, spawner_, "/opt/logo/FlashLogo"));
    EXPECT_EQ(Get(BitmapPage::kText).caption, "Would you like to save bitmap on the flash memory?");
    EXPECT_EQ(Get(BitmapPage::kYes).caption, "&Yes");
    // Yes starts the program at once through the spawner; a successful start shows no box.
    ASSERT_TRUE(sheet.Click(BitmapPage::kYes));
    ASSERT_EQ(spawner_.started.size(), 1u);
    EXPECT_EQ(spawner_.started[0], (std::vector<std::string>{"/opt/logo/FlashLogo", "65536", "-1",
                                                             "TM Receipt 2", "LAN 127.0.0.23"}));
    EXPECT_EQ(ui_.count(), 0u);
    sheet.Cancel();  // the program was started at once; nothing else happens
    EXPECT_EQ(spawner_.started.size(), 1u);
    EXPECT_TRUE(entry_.writes.empty());

    MemoryDeviceEntry empty;
    EXPECT_EQ(FlashLogoArguments(empty, "FlashLogo"),
              (std::vector<std::string>{"FlashLogo", "0", "0", "", ""}));
}

// Each start error maps to one box text, several errors share a text, and 0, EPERM and E2BIG raise
// no box.
TEST_F(BitmapPageTest, StartFailuresShowTheirMessage) {
    struct Case {
        int error;
        const char* text;  // nullptr: no box
    } cases[] = {
        {0, nullptr},
        {ENOMEM, "The system is out of memory or resources."},
        {EAGAIN, "The system is out of memory or resources."},
        {ENOENT, "The specified file was not found. "},
        {ENOTDIR, "The specified path was not found."},
        {ENOEXEC, "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
        {EACCES, "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
        {EPERM, nullptr},
        {E2BIG, nullptr},
    };
    for (const Case& c : cases) {
        ui_.Clear();
        // The spawner reports this error for the start; a fresh sheet per case picks it up.
        spawner_.result = c.error;
        auto& sheet = Sheet(std::make_unique<BitmapPage>(entry_, spawner_, "FlashLogo"));
        ASSERT_TRUE(sheet.Click(BitmapPage::kYes));
        const auto shown = ui_.shown();
        if (!c.text) {
            EXPECT_TRUE(shown.empty()) << c.error;
            continue;
        }
        ASSERT_EQ(shown.size(), 1u) << c.error;
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].type, MB_OK);
    }
}

}  // namespace
}  // namespace printer::setup
