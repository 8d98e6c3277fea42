// The sheet's assembly: which pages appear for a model and an entry, the claims the
// set-up takes and gives back, and that Cancel commits nothing.
#include "printer/setup/settings_sheet.h"

#include <gtest/gtest.h>

#include "platform/ui/ui.h"
#include "printer/setup/fake_setup.h"
#include "printer/setup/pages.h"

namespace printer::setup {
namespace {

// A mask of one bit, e.g. B(14) = 0x4000, to spell out the model's "CapPtrElse" bits.
constexpr DWORD B(int bit) {
    return 1u << bit;
}

// The page titles in sheet order, compared with each case's expected pages.
std::vector<std::string> Titles(plat::PropertySheet& sheet) {
    std::vector<std::string> out;
    for (size_t i = 0; i < sheet.PageCount(); ++i) out.push_back(sheet.Page(i).Title());
    return out;
}

// Each case gives the expected pages and the exact claim calls: a failed claim leaves no Release,
// an application's claim means no calls while the firmware page still appears, and bit 14 plus the
// firmware bits give two separate claim-release pairs.
TEST(SettingsSheet, PagesAndClaimsByModel) {
    const std::vector<std::string> release = {"Claim 1000", "Release"};
    const std::vector<std::string> failed = {"Claim 1000"};
    struct Case {
        const char* what;
        DWORD capPtrElse, syncType;
        bool record, appClaimed;
        DWORD options;
        LONG claimResult;
        std::vector<std::string> titles;
        std::vector<std::string> calls;
    } cases[] = {
        {"plain", 0, 0, true, false, 0, 0, {"Settings"}, {}},
        {"compatible mode", B(14), 0, false, false, 0, 0, {"Settings"}, release},
        {"SyncType 3", 0, 3, false, false, 0, 0, {"Settings"}, release},
        {"failed claim ignored", B(14), 3, false, false, 0, 111, {"Settings"}, failed},
        {"firmware",
         B(10) | B(16),
         0,
         false,
         false,
         0,
         0,
         {"Settings", "Firmware Settings"},
         release},
        {"firmware needs bit 16", B(10), 0, false, false, 0, 0, {"Settings"}, {}},
        {"firmware needs a claim", B(10) | B(16), 0, false, false, 0, 111, {"Settings"}, failed},
        {"application holds the claim",
         B(14) | B(10) | B(16),
         3,
         false,
         true,
         0,
         0,
         {"Settings", "Firmware Settings"},
         {}},
        {"announciator", B(20), 0, true, false, 0, 0, {"Settings", "Announciator"}, {}},
        {"announciator without records", B(20), 0, false, false, 0, 0, {"Settings"}, {}},
        {"options", 0, 0, false, false, 3, 0, {"Settings", "Options"}, {}},
        {"bitmap", B(7), 0, false, false, 0, 0, {"Settings", "Bitmap"}, {}},
        {"everything",
         B(4) | B(7) | B(10) | B(14) | B(16) | B(18) | B(20),
         0,
         true,
         false,
         1,
         0,
         {"Settings", "Firmware Settings", "Announciator", "Options", "Bitmap"},
         {"Claim 1000", "Release", "Claim 1000", "Release"}},
    };
    for (const Case& c : cases) {
        MemoryDeviceEntry entry;
        // A record that loads, so bit 20 alone decides the announciator page.
        if (c.record) entry.strings["Announciator0"] = "A,0001,310101,30300101";
        if (c.options) entry.dwords["Options"] = c.options;
        FakePrinterOps ops;
        ops.appClaimed = c.appClaimed;
        ops.claimResult = c.claimResult;
        FakeSpawner spawner;
        // "x" is a non-empty program name, so FlashLogoProgram() is not consulted.
        auto sheet = BuildSettingsSheet(entry, ops, spawner, {c.capPtrElse, c.syncType, "x"});
        EXPECT_EQ(sheet->Title(), "Device Specific Settings");
        EXPECT_EQ(Titles(*sheet), c.titles) << c.what;
        EXPECT_EQ(ops.calls, c.calls) << c.what;
        // After assembly the sheet holds no claim of its own.
        EXPECT_FALSE(ops.sheetClaimed) << c.what;
        EXPECT_EQ(ops.appClaimed, c.appClaimed) << c.what;
        // Assembly reads the entry but writes nothing to it.
        EXPECT_TRUE(entry.writes.empty()) << c.what;
    }
}

// The set-up's claim refreshes the compatible mode and "Settings" before the settings
// page reads them.
TEST(SettingsSheet, SettingsPageShowsWhatTheClaimFound) {
    // Claim sets the compatible answer to on and the settings word to 1 before the usual fake
    // claim, as the claim's set-up would.
    struct ClaimingOps : FakePrinterOps {
        LONG Claim(LONG timeoutMs) override {
            compatibleAnswer = 1;
            settings = 1;
            return FakePrinterOps::Claim(timeoutMs);
        }
    } ops;
    MemoryDeviceEntry entry;
    FakeSpawner spawner;
    auto sheet = BuildSettingsSheet(entry, ops, spawner, {B(14), 0, "x"});
    bool found = false;
    for (const plat::Control& c : sheet->Page(0).Controls())
        if (c.id == SettingsPage::kCompatible) {
            found = true;
            // Answered on: the box is checked and fixed.
            EXPECT_TRUE(c.checked);
            EXPECT_FALSE(c.enabled);
        }
    EXPECT_TRUE(found);
    sheet->Ok();
    // 1 from the refreshed word plus 4 for compatible mode gives 5.
    EXPECT_EQ(entry.writes, std::vector<std::string>{"Settings=5"});
}

TEST(SettingsSheet, CancelCommitsNothing) {
    plat::ScriptedUi ui;
    plat::SetOperatorUi(&ui);
    MemoryDeviceEntry entry;
    entry.strings["Announciator0"] = "A,0001,310101,30300101";
    entry.dwords = {{"Options", 1}, {"CapReceipt", 0x800}};
    FakePrinterOps ops;
    ops.paperWidth = 58;
    FakeSpawner spawner;
    auto sheet = BuildSettingsSheet(entry, ops, spawner,
                                    {B(4) | B(10) | B(16) | B(18) | B(20) | B(14), 0, "FlashLogo"});
    // Bit 7 is absent, so the four pages are Settings, Firmware Settings, Announciator and
    // Options, each changed below.
    ASSERT_EQ(sheet->PageCount(), 4u);
    EXPECT_TRUE(sheet->Click(SettingsPage::kAssumeComplete));
    ASSERT_TRUE(sheet->SetActivePage(1));
    EXPECT_TRUE(sheet->Click(FirmwarePage::kWidth58));
    ASSERT_TRUE(sheet->SetActivePage(2));
    EXPECT_TRUE(sheet->Select(AnnounciatorPage::kPattern, 3));
    EXPECT_TRUE(sheet->Edit(AnnounciatorPage::kRepetitions, "7"));
    ASSERT_TRUE(sheet->SetActivePage(3));
    EXPECT_TRUE(sheet->Click(OptionsPage::kInstalled));
    // Drops the set-up's claim calls, so only what Cancel sends is checked.
    ops.calls.clear();
    sheet->Cancel();
    EXPECT_EQ(sheet->Result(), IDCANCEL);
    EXPECT_TRUE(entry.writes.empty());
    EXPECT_TRUE(ops.calls.empty());
    EXPECT_EQ(ui.count(), 0u);

    // A host that cannot show a sheet cancels it.
    entry.writes.clear();
    EXPECT_EQ(RunSettingsSheet(entry, ops, spawner, {B(20), 0, "FlashLogo"}), IDCANCEL);
    EXPECT_TRUE(entry.writes.empty());
    // Unhooks the local UI before it goes out of scope.
    plat::SetOperatorUi(nullptr);
}

}  // namespace
}  // namespace printer::setup
