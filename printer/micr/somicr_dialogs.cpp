// The MICR service's dialogs, through the operator UI: the interactive health check (a
// check read into a read-only field) and the settings ("DeviceSpecificSettings").
#include <algorithm>
#include <cctype>
#include <string>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_micr.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "printer/micr/somicr.h"

namespace {

constexpr int kRead = 1, kClose = 2;
constexpr int kOn = 1, kOff = 2, kOk = 3, kCancel = 4;

const char kHealthTitle[] = "MICR   Check Health Interactive";
const char kSettingsTitle[] = "DeviceSpecificSettings";

// What the field shows of a read: lower case, "d" as "-", or a note that nothing came.
std::string Shown(std::string chars) {
    if (chars.empty()) return "   NoData.";
    for (char& c : chars) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == 'd') c = '-';
    }
    return chars;
}

}  // namespace

CSoMICRCtrl::Outcome CSoMICRCtrl::InteractiveCheck() {
    m_strCheckHealthText = "Interactive HCheck: Canceled";
    Outcome result;
    std::string field;
    for (;;) {
        plat::DialogSpec d;
        d.title = kHealthTitle;
        d.lines = {"Please insert a check."};
        d.fieldLabel = "RawData";
        d.field = &field;
        d.fieldReadOnly = true;
        d.buttons = {{"&Read", kRead}, {"&Close", kClose}};
        d.cancelId = kClose;
        if (plat::OperatorUi().ShowDialog(d) != kRead) return result;
        m_strCheckHealthText = "Interactive HCheck: Complete";
        if (Offline()) {
            result = {OPOS_E_OFFLINE, 0};
            continue;
        }
        {
            plat::MutexLock g(healthLock_);
            healthChars_.clear();
        }
        checkHealthRead_ = true;
        result = InteractiveRead();
        checkHealthRead_ = false;
        plat::MutexLock g(healthLock_);
        field = Shown(healthChars_);
    }
}

// One read for the health check: a check inserted (the operator is asked while none
// comes), read, and removed.
CSoMICRCtrl::Outcome CSoMICRCtrl::InteractiveRead() {
    const auto setupProblem = [&](LONG rc) {
        MessageBox(0, "Check the current printer setup.", kHealthTitle, MB_OK | MB_ICONSTOP);
        return Outcome{rc, m_lResultCodeExtended};
    };
    for (;;) {
        const LONG rc = BeginInsertion(500);
        if (rc == OPOS_SUCCESS) break;
        if (rc == OPOS_E_TIMEOUT) {
            if (MessageBox(0, "Please insert a check.", kHealthTitle, MB_OKCANCEL) == IDCANCEL)
                return {};
            continue;
        }
        if (rc == OPOS_E_ILLEGAL && m_lResultCodeExtended == KAVRO_E_WRONGMODE) {
            BeginRemoval(5000);
            continue;
        }
        return setupProblem(rc);
    }
    const LONG rc = EndInsertion();
    if (rc == OPOS_E_EXTENDED && m_lResultCodeExtended == OPOS_EMICR_NOCHECK) {
        EndInsertion();
        BeginRemoval(5000);
        return {};
    }
    if (rc != OPOS_SUCCESS) return setupProblem(rc);
    BeginRemoval(5000);
    return {};
}

// The settings, one choice after the other; OK on the last writes them to the entry.
void CSoMICRCtrl::SettingsDialog() {
    bool removal = (settings_ & 1) != 0, insertion = (settings_ & 2) != 0;
    bool parity = (settings_ & 4) != 0, cmc7 = (settings_ & 16) != 0;
    // Each choice: false when the operator cancelled.
    const auto ask = [](const std::string& caption, bool enabled, bool* value) {
        plat::DialogSpec d;
        d.title = kSettingsTitle;
        d.lines = {caption, std::string("Now: ") + (*value ? "checked" : "not checked") +
                                (enabled ? "" : " (not available)")};
        d.buttons = {{"Check", kOn}, {"Clear", kOff}, {"OK", kOk}, {"Cancel", kCancel}};
        d.cancelId = kCancel;
        const int r = plat::OperatorUi().ShowDialog(d);
        if (r == kCancel) return false;
        if (enabled && r == kOn) *value = true;
        if (enabled && r == kOff) *value = false;
        return true;
    };
    // The two insertion options need the special handling, and exclude each other.
    if (!ask("Automatic check removal on read error.", specialHandling_ && !insertion, &removal))
        return;
    if (!ask("Fire ErrorEvent on check insertion error.", specialHandling_ && !removal, &insertion))
        return;
    {
        plat::DialogSpec d;
        d.title = kSettingsTitle;
        d.lines = {"Check Font", std::string("Now: ") + (cmc7 ? "CMC7" : "E-13B")};
        d.buttons = {{"E-13B", kOff}, {"CMC7", kOn}, {"Cancel", kCancel}};
        d.cancelId = kCancel;
        const int r = plat::OperatorUi().ShowDialog(d);
        if (r == kCancel) return;
        cmc7 = r == kOn;
    }
    if (cmc7) parity = false;  // CMC7 has no check digit test
    if (!ask("Fire ErrorEvent on check digit parity error.", !cmc7, &parity)) return;

    DWORD v = settings_ & ~DWORD{0x1F};
    v |= (removal ? 1 : 0) | (insertion ? 2 : 0) | (parity ? 4 : 0) | (cmc7 ? 16 : 8);
    CRegistryInfo reg(m_strDevName, 0, TRUE);
    reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    if (reg.SetDWORD("Settings", v)) settings_ = v;
}
