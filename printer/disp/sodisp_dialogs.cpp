// The display's settings dialog ("Setting LineDisplay") through the operator UI: the
// character mode choice and the connection type, which is shown but not changed.
#include "include/opos.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "printer/disp/sodisp.h"

namespace {

constexpr int kOk = 100, kCancel = 101;

const struct {
    int mode;
    const char* label;
} kModes[] = {
    {97, "4, 32 (Multi-Byte Char supported (MBCS))"},
    {98, "8, 42 (Single-Byte Char only (ASCII))"},
    {99, "3, 32 (Multi-Byte Char supported (MBCS))"},
    {100, "2, 32 (Multi-Byte Char supported (MBCS))"},
    {101, "2, 20 (Single-Byte Char only (ASCII))"},
};

}  // namespace

// One dialog: a button per character mode (when the model lets it be chosen), OK and
// Cancel; a mode button marks the choice and shows the dialog again. OK writes the chosen
// mode to the entry; it takes effect at the next OpenService.
CSodispCtrl::Outcome CSodispCtrl::SettingsDialog() {
    CRegistryInfo reg(m_strDevName, 0, TRUE);
    reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    DWORD pathThrough = 0;
    reg.GetDWORD("PathThrough", &pathThrough);
    int chosen = static_cast<int>(model_.characterMode);
    for (;;) {
        plat::DialogSpec d;
        d.title = "Setting LineDisplay";
        d.lines.push_back("Character mode (rows, columns):");
        for (const auto& m : kModes) {
            d.lines.push_back(std::string(m.mode == chosen ? "(*) " : "( ) ") + m.label +
                              (model_.characterModeChoice ? "" : " (not available)"));
            if (model_.characterModeChoice) d.buttons.push_back({m.label, m.mode});
        }
        d.lines.push_back(std::string("Connection: ") +
                          (pathThrough ? "Pass Through / Stand Alone" : "Y-type"));
        d.buttons.push_back({"OK", kOk});
        d.buttons.push_back({"Cancel", kCancel});
        d.cancelId = kCancel;
        const int r = plat::OperatorUi().ShowDialog(d);
        if (r == kCancel) return {};
        if (r == kOk) break;
        chosen = r;
    }
    if (model_.characterModeChoice) reg.SetDWORD("CharacterMode", static_cast<DWORD>(chosen));
    return {};
}
