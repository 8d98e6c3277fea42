// The hard totals service's dialogs, through the operator UI: the interactive health
// check and the drive-select sheet.
#include <map>
#include <string>

#include "include/opos.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "totals/common/check_dialog.h"
#include "totals/fileso/drives.h"
#include "totals/fileso/sohtctrl.h"

namespace totals::fileso {
namespace {

// Drive letters as ints (67..90) cannot clash with 1 or 2.
constexpr int kOk = 1, kCancel = 2;  // drive buttons answer their letter ('C'..'Z')

const char kSheetTitle[] = "Device Specific Settings";

}  // namespace

void CSohtCtrl::InteractiveCheck() {
    // The dialog's callback writes the operator's text, then returns either what was read back or
    // the error text.
    const bool tested = totals::RunCheckDialog([this](const std::string& text) {
        std::string read;
        CheckFile(text, &read);
        return read;
    });
    m_strCheckHealthText = tested ? "Interactive HCheck: Complete" : "Interactive HCheck: Canceled";
}

void CSohtCtrl::DriveSheet() {
    std::map<char, std::string> table;
    // Only absolute folders are taken from the table, as DriveFolder does.
    for (char c = 'C'; c <= 'Z'; ++c) {
        std::string folder;
        if (plat::reg::GetString(kDriveTableKey, std::string(1, c) + ":", &folder) ==
                ERROR_SUCCESS &&
            !folder.empty() && folder[0] == '/') {
            table[c] = folder;
        }
    }
    // Copied before the current letter is added, so its default folder does not count as
    // registered.
    const std::map<char, std::string> registered = table;
    // emplace does not replace a folder the table already holds.
    table.emplace(letter_, DriveFolder(letter_));
    const std::vector<DriveChoice> drives = DriveChoices(SystemMounts(), MountRemovable, table);

    char chosen = letter_;
    // Each drive button moves the mark and draws the dialog again. OK keeps the choice and Cancel
    // leaves everything as it was.
    for (;;) {
        plat::DialogSpec d;
        d.title = kSheetTitle;
        d.lines = {"Drive Select", "Select CompactFlash Drive."};
        for (const DriveChoice& c : drives) {
            d.lines.push_back(std::string(c.letter == chosen ? "(*) " : "( ) ") + c.display + "  " +
                              c.folder + (c.removable ? " (removable)" : ""));
            d.buttons.push_back({c.display, c.letter});
        }
        d.buttons.push_back({"OK", kOk});
        d.buttons.push_back({"Cancel", kCancel});
        d.cancelId = kCancel;
        const int r = plat::OperatorUi().ShowDialog(d);
        if (r == kCancel) return;
        if (r == kOk) break;
        for (const DriveChoice& c : drives) {
            if (c.letter == r) chosen = c.letter;
        }
    }
    // An unchanged choice writes nothing.
    if (chosen == letter_) return;
    const std::string drive = std::string(1, chosen) + ":";
    // A mount offered under a free letter gets that letter in the table, so the entry
    // names the same folder at the next open.
    for (const DriveChoice& c : drives) {
        // Table values that already exist are never overwritten; a new mapping is written only for
        // an unregistered letter.
        if (c.letter == chosen && registered.count(chosen) == 0) {
            plat::reg::SetString(kDriveTableKey, drive, c.folder);
        }
    }
    // Only the device entry changes, so this open keeps its root and the new drive is used from
    // the next open.
    CRegistryInfo reg(m_strDevName, 0, TRUE);
    reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    reg.SetString("DeviceDrive", drive);
}

}  // namespace totals::fileso
