/*
 * Assembles the printer's settings sheet from the model's "CapPtrElse" bits, its "SyncType" and
 * the device entry, and can run it modally. When bit 14 is set or "SyncType" is 3, a claim is
 * taken and dropped first, so the settings page is built from the word and compatible answer that
 * claim's set-up refreshed. The Settings page is always added; Firmware, Announciator, Options and
 * Bitmap follow, in that order, when their conditions hold. Each claim is a local scoped to its
 * block.
 */
#include "printer/setup/settings_sheet.h"

#include "include/opos.h"
#include "platform/ui/ui.h"
#include "printer/setup/pages.h"

namespace printer::setup {

namespace {

constexpr LONG kClaimTimeoutMs = 1000;

// Reads one bit of "CapPtrElse", e.g. bit 14 of 0x4000 gives true.
bool Bit(const SheetModel& m, int bit) {
    return (m.capPtrElse >> bit) & 1u;
}

}  // namespace

std::unique_ptr<plat::PropertySheet> BuildSettingsSheet(DeviceEntry& entry, PrinterOps& ops,
                                                        Spawner& spawner, const SheetModel& model) {
    auto sheet = std::make_unique<plat::PropertySheet>(kSheetTitle);
    const bool syncType3 = model.syncType == 3;
    if (Bit(model, 14) || syncType3) {
        // The claim's set-up asks the compatible mode and checks synchronous output; a
        // claim that fails leaves the settings as they are.
        ClaimScope claim(ops, kClaimTimeoutMs);
    }

    // These reads come after the first claim's block has ended, so they see what its set-up
    // refreshed.
    SettingsPage::Inputs in;
    in.settings = ops.SettingsWord();
    in.compatible = Bit(model, 14);
    in.reverseFeed = Bit(model, 18);
    in.ledBlink = Bit(model, 4);
    in.compatibleAnswer = ops.CompatibleAnswer();
    in.syncType3 = syncType3;
    sheet->AddPage(std::make_unique<SettingsPage>(entry, ops, in));

    // The firmware page needs both bits and a claim that succeeds; a failed claim just leaves the
    // page out.
    if (Bit(model, 10) && Bit(model, 16)) {
        ClaimScope claim(ops, kClaimTimeoutMs);
        if (claim.Result() == OPOS_SUCCESS) sheet->AddPage(std::make_unique<FirmwarePage>(ops));
    }
    if (Bit(model, 20)) {
        auto page = std::make_unique<AnnounciatorPage>(entry);
        if (page->Load() == OPOS_SUCCESS) sheet->AddPage(std::move(page));
    }
    // Depends only on the entry's "Options", not on the model bits.
    if (auto page = std::make_unique<OptionsPage>(entry); page->Load())
        sheet->AddPage(std::move(page));
    // An empty program name in the model falls back to FlashLogoProgram().
    if (Bit(model, 7)) {
        const std::string program =
            model.flashLogoProgram.empty() ? FlashLogoProgram() : model.flashLogoProgram;
        sheet->AddPage(std::make_unique<BitmapPage>(entry, spawner, program));
    }
    return sheet;
}

int RunSettingsSheet(DeviceEntry& entry, PrinterOps& ops, Spawner& spawner,
                     const SheetModel& model) {
    auto sheet = BuildSettingsSheet(entry, ops, spawner, model);
    return plat::RunPropertySheet(*sheet);
}

}  // namespace printer::setup
