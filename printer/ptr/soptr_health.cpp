// CheckHealth: the internal check (nothing printed), the external test text, and the
// interactive dialog in which the operator picks a station and prints the test text, with
// the slip's insertion and removal.
#include <cstdio>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/ui/ui.h"
#include "posframe/reginfo.h"
#include "printer/ptr/slip_procedure.h"
#include "printer/ptr/soptr.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/bytes.h"
#include "printer/translate/commands.h"

namespace {

constexpr char kInternalComplete[] = "Internal HCheck: Complete";
constexpr char kExternalComplete[] = "External HCheck: Complete";
constexpr char kInteractiveComplete[] = "Interactive HCheck: Complete";
constexpr char kInteractiveCanceled[] = "Interactive HCheck: Canceled";
constexpr char kDialogTitle[] = "POS Printer   Check Health Interactive";
constexpr char kInsertSlip[] = "Please insert a slip.";
constexpr char kRemoveSlip[] = "Please remove the slip.";

// The dialog's controls.
constexpr int kStart = 1001;
constexpr int kClose = 1002;
constexpr int kReceiptButton = 1029;
constexpr int kJournalButton = 1030;
constexpr int kSlipButton = 1031;

}  // namespace

LONG CSoptrCtrl::CheckHealth(LONG level) {
    plat::CSingleLock lock(m_csObject);
    if (LONG rc = CommonCheck()) return rc;
    if (m_lState == OPOS_S_BUSY) return SetResult(OPOS_E_BUSY);
    Outcome o;
    switch (level) {
        case OPOS_CH_INTERNAL:
            m_strCheckHealthText = kInternalComplete;
            o = SetUpWhenDue();
            if (o.ok()) o = PrintChecks(kMicrPath);
            if (o.ok() && m_lPowerState == OPOS_PS_OFF_OFFLINE)
                o = {OPOS_E_ILLEGAL, KAVRO_E_NOPOWER};
            break;
        case OPOS_CH_EXTERNAL:
            m_strCheckHealthText = kExternalComplete;
            o = HealthExternal();
            break;
        case OPOS_CH_INTERACTIVE:
            o = HealthInteractive();
            break;
        default:
            o = {OPOS_E_ILLEGAL, KAVRO_E_ARG1};
    }
    return SetResult(o.rc, o.rcx);
}

// "<title> !! \n<product>\nServiceObjectVersion = n\nDeviceName = <name>\n\n".
std::string CSoptrCtrl::TestText(const std::string& title, const std::string& product) const {
    char version[48];
    std::snprintf(version, sizeof version, "ServiceObjectVersion = %ld",
                  static_cast<long>(m_lServiceObjectVersion));
    return title + " !! \n" + product + "\n" + version + "\n" + DeviceNameLine() + "\n";
}

std::string CSoptrCtrl::DeviceNameLine() const {
    return "DeviceName = " + m_strDeviceName + "\n";
}

// The slip on a printer without automatic status that prints validation forms only takes
// the device name line alone.
bool CSoptrCtrl::ShortTestText(int code) const {
    return code == PTR_S_SLIP && !model_.AutoStatus() && !model_.SlipFullslip();
}

CSoptrCtrl::Outcome CSoptrCtrl::HealthExternal() {
    const bool slipOnly = !model_.Present(printer::kJournal) && !model_.Present(printer::kReceipt);
    const int code = slipOnly ? PTR_S_SLIP : CurrentStation();
    std::string text;
    if (ShortTestText(code)) {
        const bool b3x = m_strDevName.find("PX-B30") != std::string::npos ||
                         m_strDevName.find("PX-B31") != std::string::npos;
        text = (b3x ? std::string("\x1b\x7a\0", 3) : std::string()) + DeviceNameLine();
    } else {
        text = TestText("External HCheck", "KAVRO OPOS KIT");
    }
    return HealthJob(code, text);
}

// The test text as a job for station `code` with the prefix (select printer, restore),
// after a feed that ends a line left open; success leaves the line empty.
CSoptrCtrl::Outcome CSoptrCtrl::HealthJob(int code, const std::string& text) {
    bool feed = false;
    {
        plat::MutexLock g(printLock_);
        feed = lineHasContent_;
    }
    if (Outcome o = SetUpWhenDue(); !o.ok()) return o;
    if (Outcome o = PrintChecks(code); !o.ok()) return o;
    const Outcome o = Submit(StationJob(
        (feed ? std::string(printer::kFeedOneLine) : std::string()) + text, code, true, true));
    if (o.ok()) {
        plat::MutexLock g(printLock_);
        lineHasContent_ = false;
    }
    return o;
}

// The operator's dialog: pick a present station, Start prints the test text there (the
// dialog stays), Close or Cancel ejects a form left in the slip and ends it.
CSoptrCtrl::Outcome CSoptrCtrl::HealthInteractive() {
    Outcome result;
    m_strCheckHealthText = kInteractiveCanceled;
    const bool present[3] = {model_.Present(printer::kJournal), model_.Present(printer::kReceipt),
                             model_.Present(printer::kSlip)};
    int station = present[1] ? PTR_S_RECEIPT : present[0] ? PTR_S_JOURNAL : PTR_S_SLIP;
    for (;;) {
        const char* name = station == PTR_S_RECEIPT   ? "Receipt"
                           : station == PTR_S_JOURNAL ? "Journal"
                                                      : "Slip";
        plat::DialogSpec spec;
        spec.title = kDialogTitle;
        spec.lines = {"Please Push the [Start] button to start the CheckHealth method.",
                      std::string("Station: ") + name};
        if (present[0]) spec.buttons.push_back({"&Journal", kJournalButton});
        if (present[1]) spec.buttons.push_back({"&Receipt", kReceiptButton});
        if (present[2]) spec.buttons.push_back({"S&lip", kSlipButton});
        spec.buttons.push_back({"&Start", kStart});
        spec.buttons.push_back({"&Close", kClose});
        spec.buttons.push_back({"Cancel", IDCANCEL});
        const int pressed = plat::OperatorUi().ShowDialog(spec);
        switch (pressed) {
            case kJournalButton:
                station = PTR_S_JOURNAL;
                continue;
            case kReceiptButton:
                station = PTR_S_RECEIPT;
                continue;
            case kSlipButton:
                station = PTR_S_SLIP;
                continue;
            case kStart: {
                bool cancelled = false;
                result = InteractivePrint(station, &cancelled);
                // A slip print the operator cancelled printed nothing: still cancelled.
                if (!cancelled) m_strCheckHealthText = kInteractiveComplete;
                continue;
            }
        }
        break;
    }
    bool ejected = false;
    const Outcome eject = EjectAtClose(&ejected);
    return ejected ? eject : result;
}

CSoptrCtrl::Outcome CSoptrCtrl::InteractivePrint(int code, bool* cancelled) {
    *cancelled = false;
    if (LONG rc = CommonCheck()) return {rc, m_lResultCodeExtended};
    const printer::SlipModel sm = SlipModelNow();
    const auto box = [](const char* text, UINT type) {
        return MessageBox(0, text, kDialogTitle, type);
    };
    if (code == PTR_S_SLIP && !sm.autoStatus) {
        // Nothing tells whether a form is in: the operator does.
        if (box(kInsertSlip, MB_OKCANCEL) == IDCANCEL) {
            *cancelled = true;
            return {};
        }
    } else if (code == PTR_S_SLIP) {
        for (;;) {
            printer::BeginInsertion(*this, sm, 0);
            // The insertion is ended whatever the begin answered, and its answer decides.
            const Outcome o = printer::EndInsertion(*this, sm);
            if (o.ok()) break;
            if (o.rc == OPOS_E_EXTENDED && o.rcx == OPOS_EPTR_SLP_EMPTY) {
                if (box(kInsertSlip, MB_OKCANCEL) == IDCANCEL) {
                    *cancelled = true;
                    return o;
                }
                continue;
            }
            if (o.rc == OPOS_E_ILLEGAL && o.rcx == KAVRO_E_WRONGMODE && !slip_->SlipEmpty()) break;
            return o;
        }
    } else {
        Outcome o = PrintChecks(code);
        if (!o.ok()) {
            if (o.rcx != KAVRO_E_WRONGMODE) return o;
            // The printer is in slip mode.
            if (slip_->SlipEmpty()) {
                o = printer::EndInsertion(*this, sm);
                if (o.rc == OPOS_E_ILLEGAL && o.rcx == KAVRO_E_WRONGMODE) {
                    box(kRemoveSlip, MB_OK);
                    return o;
                }
                if (!o.ok() && !(o.rc == OPOS_E_EXTENDED && o.rcx == OPOS_EPTR_SLP_EMPTY)) return o;
            } else {
                Submit(StationJob("\x0c", CurrentStation(), false, true));
                box(kRemoveSlip, MB_OK);
            }
        }
    }
    const int s = printer::StationIndex(code);
    std::string text =
        ShortTestText(code) ? DeviceNameLine() : TestText("Interactive HCheck", ProductTitle());
    text = stationSelect_[s][0] + text;
    return HealthJob(code, text);
}

// A form still in the slip station goes out when the dialog closes; `ejected` tells
// whether there was one.
CSoptrCtrl::Outcome CSoptrCtrl::EjectAtClose(bool* ejected) {
    *ejected = false;
    if (!Cap(PIDXPtr_CapSlpPresent)) return {};
    if (slip_->Empty()) printer::EndInsertion(*this, SlipModelNow());
    if (slip_->SlipEmpty()) return {};
    *ejected = true;
    Outcome o = PrintChecks(PTR_S_RECEIPT);
    if (!o.ok() && o.rcx != KAVRO_E_WRONGMODE) return o;
    return Submit(StationJob(printer::Bytes({0x1B, 0x3D, 0x01, 0x0C, 0x1B, 0x71}), CurrentStation(),
                             false, true));
}

// The product's title: "Title" of its configuration key, the one "PrimaryConfig" names.
std::string CSoptrCtrl::ProductTitle() const {
    CRegistryInfo reg(m_strDevName, 0, FALSE);
    std::string title;
    if (reg.Open(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig()) &&
        reg.GetString(CRegistryInfo::kOpenedKey, "Title", &title))
        return title;
    return {};
}
