// The printer's "Device Specific Settings" sheet: which pages it has and the claims its
// set-up makes.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/sheet.h"
#include "platform/wintypes.h"
#include "printer/setup/device_entry.h"

namespace printer::setup {

inline constexpr const char* kSheetTitle = "Device Specific Settings";

// What the model says about the sheet.
struct SheetModel {
    DWORD capPtrElse = 0;  // "CapPtrElse" option bits
    DWORD syncType = 0;    // "SyncType"
    // The program the bitmap page starts; empty: FlashLogoProgram().
    std::string flashLogoProgram;
};

// The sheet with its pages in order: Settings; Firmware Settings (bits 10 and 16, and a
// claim that succeeds); Announciator (bit 20 and a record loads); Options ("Options" not
// 0); Bitmap (bit 7). With bit 14 or "SyncType" 3 the service is first claimed and
// released, so that the claim's set-up refreshes the compatible mode and "Settings".
// Every claim the set-up takes is released before it returns; when the service is
// already claimed it neither claims nor releases. The pages refer to `entry`, `ops` and
// `spawner`, which must outlive the sheet.
std::unique_ptr<plat::PropertySheet> BuildSettingsSheet(DeviceEntry& entry, PrinterOps& ops,
                                                        Spawner& spawner, const SheetModel& model);

// Builds the sheet and runs it modally through the operator UI; its result (IDOK or
// IDCANCEL).
int RunSettingsSheet(DeviceEntry& entry, PrinterOps& ops, Spawner& spawner,
                     const SheetModel& model);

}  // namespace printer::setup
