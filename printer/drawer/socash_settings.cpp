// The drawer's settings dialog ("Setting CashDrawer"), through the operator UI: one
// field after the other (open level, connector pin, pulse ON and OFF time), with OK,
// Cancel and Help; on OK at the last field the values are taken into the object and
// written to the device entry where it already holds them as numbers.
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "printer/drawer/socash.h"

namespace {

constexpr int kOk = 1, kCancel = 2, kHelp = 3;

const char* const kHelpPieces[] = {
    "Open Level\t[drop down list combo box]\r\n",
    "    This shows the symbol (Low/High) status \r\n    when the drawer is closed.\r\n",
    "    The status (Low.High) can be chosen from the list.\r\n",
    "\t(Default : High)\r\n\r\n",
    "Connector Pin No\t[drop down list combo box]\r\n",
    "    Pin No of drawer kick connector outputting signals.\r\n",
    "    2,5 can be chosen from the list. \r\n\t(Default : 2).\r\n\r\n",
    "Pulse ON Time\t[Edit Box]\r\n",
    "    Pulse ON Time outputting the specified pin in Connector Pin No. \r\n    The unit is "
    "millisecond.\r\n",
    "\t (Default : 100[msec])\r\n\r\n",
    "Pulse OFF Time\t[Edit Box]\r\n",
    "    Pulse OFF Time outputting the specified pin in Connector Pin No. \r\n    The unit is "
    "millisecond.\r\n",
    "\t (Default : 400[msec])\r\n",
};

void ShowHelp() {
    std::string text;
    for (const char* piece : kHelpPieces) text += piece;
    plat::DialogSpec help;
    help.title = "Setting CashDrawer Help";
    help.lines = {text};
    help.buttons = {{"OK", kOk}};
    help.cancelId = kOk;
    plat::OperatorUi().ShowDialog(help);
}

// One field of the dialog: its label, the choices (empty: a number 1..1000) and the
// value. False when the operator cancelled.
bool AskField(const std::string& label, const std::vector<std::string>& choices, bool disabled,
              std::string* value) {
    for (;;) {
        plat::DialogSpec d;
        d.title = "Setting CashDrawer";
        if (!choices.empty()) {
            std::string list = "Choices:";
            for (const std::string& c : choices) list += " " + c;
            d.lines.push_back(list);
        } else {
            d.lines.push_back("1 to 1000");
        }
        d.fieldLabel = label;
        std::string field = *value;
        d.field = &field;
        d.fieldReadOnly = disabled;
        d.buttons = {{"OK", kOk}, {"Cancel", kCancel}, {"&Help", kHelp}};
        d.cancelId = kCancel;
        const int r = plat::OperatorUi().ShowDialog(d);
        if (r == kCancel) return false;
        if (r == kHelp) {
            ShowHelp();
            continue;
        }
        if (disabled) return true;
        if (!choices.empty()) {
            for (const std::string& c : choices)
                if (field == c) {
                    *value = c;
                    return true;
                }
        } else {
            char* end = nullptr;
            const long n = std::strtol(field.c_str(), &end, 10);
            if (!field.empty() && *end == '\0' && n >= 1 && n <= 1000) {
                *value = std::to_string(n);
                return true;
            }
        }
        MessageBox(0, "The value \"" + field + "\" cannot be used.", "Setting CashDrawer",
                   MB_OK | MB_ICONEXCLAMATION);
    }
}

}  // namespace

void CSocashCtrl::SettingsDialog() {
    std::string level = phase_ == printer::ClosedStatusPhase::kLow ? "Low" : "High";
    std::string pin = !dualMode_ && pulse_.pin == 1 ? "5" : "2";
    std::string on = std::to_string(pulse_.onMs), off = std::to_string(pulse_.offMs);
    if (!AskField("&Open Level :", {"High", "Low"}, false, &level) ||
        !AskField("Co&nnector Pin No :", {"2", "5"}, dualMode_, &pin) ||
        !AskField("&Pulse ON Time[msec] :", {}, false, &on) ||
        !AskField("Pu&lse OFF Time[msec] :", {}, false, &off))
        return;

    CRegistryInfo reg(m_strDevName, 0, TRUE);
    reg.GetDeviceInfo(m_strDevName, CRegistryInfo::ConvKey(m_strDevClass));
    // Each value goes where the entry already holds it as a number.
    const auto store = [&](const char* name, DWORD value) {
        DWORD size = 0;
        if (reg.ReadValue(name, &size) != REG_DWORD || size != 4) return false;
        return reg.SetDWORD(name, value) == TRUE;
    };
    const DWORD phase = level == "Low" ? 1 : 0;
    if (store("ClosedStatusPhase", phase)) phase_ = printer::PhaseFromValue(phase);
    if (!dualMode_ && store("ConnectorPinNo", pin == "5" ? 1 : 0)) pulse_.pin = pin == "5" ? 1 : 0;
    if (store("PulseONTime", std::stoul(on))) pulse_.onMs = std::stol(on);
    if (store("PulseOFFTime", std::stoul(off))) pulse_.offMs = std::stol(off);
    status_.SetPhase(phase_);
}
