// The engine's slip station: how received commands and the operator's control lines
// move a form through it, and the raw slip sensor lines.
#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/printer.h"

namespace sim {

namespace {

using control::Lower;
using control::OnOff;
using control::Switch;
using control::Usage;

constexpr const char* kSlipUsage =
    "slip insert|remove|station | slip hold on|off | slip mode on|off | slip turn on|off | "
    "slip a|b S0S1S2S3";

}  // namespace

SlipStation Printer::Slip() const {
    plat::MutexLock g(lock_);
    return slip_;
}

bool Printer::SlipOnly() const {
    const Layout& l = printout_.layout();
    return l[Station::kSlip].present && !l[Station::kJournal].present &&
           !l[Station::kReceipt].present;
}

std::string Printer::SlipSummary() const {
    return std::string("form=") + SlipFormName(slip_.form) + " waiting=" + OnOff(slip_.waiting) +
           " hold=" + OnOff(slip_.hold);
}

void Printer::SlipChanged(const SlipStation& before, const std::string& why, bool sensors) {
    if (slip_.form == SlipForm::kNone) check_.reset();  // a check leaves with its form
    const bool wasLoaded = before.form == SlipForm::kLoaded;
    const bool loaded = slip_.form == SlipForm::kLoaded;
    if (wasLoaded && !loaded) printout_.SlipFormOut();
    if (!wasLoaded && loaded) printout_.SlipFormIn();
    if (before.Sensors() == slip_.Sensors()) return;
    TraceLocked("slip station, " + why + ": " + SlipSummary());
    if (!sensors) return;
    state_.slipA = state_.slipB = slip_.Sensors();
    SendFrameIfChanged();  // each step in its own frame, before what follows it
}

std::string Printer::InsertForm(std::optional<Check> check, const char* why) {
    if (slip_.form != SlipForm::kNone) {
        return std::string("error: a form is already in the slip station (") +
               SlipFormName(slip_.form) + ")";
    }
    const SlipStation before = slip_;
    const bool pull = slip_.waiting && !slip_.hold;
    slip_.form = pull ? SlipForm::kLoaded : SlipForm::kEntrance;
    if (pull) slip_.waiting = false;
    check_ = std::move(check);
    SlipChanged(before, why);
    return "ok";
}

// The printer waits for a form unless one is in print position; a form at the entrance
// that the operator does not hold is pulled in at once.
void Printer::SlipSelect() {
    const SlipStation before = slip_;
    state_.slipMode = true;
    if (slip_.form != SlipForm::kLoaded) slip_.waiting = true;
    if (slip_.waiting && slip_.form == SlipForm::kEntrance && !slip_.hold) {
        slip_.form = SlipForm::kLoaded;
        slip_.waiting = false;
    }
    SlipChanged(before, "slip selected");
}

// A held form stays at the entrance in the operator's hand; otherwise it is out.
void Printer::SlipEject(const char* why) {
    if (slip_.form != SlipForm::kLoaded) return;
    const SlipStation before = slip_;
    slip_.form = slip_.hold ? SlipForm::kEntrance : SlipForm::kNone;
    state_.slipMode = false;
    SlipChanged(before, why);
}

void Printer::SlipEndWaiting() {
    const SlipStation before = slip_;
    slip_.waiting = false;
    if (slip_.form != SlipForm::kLoaded) state_.slipMode = false;
    SlipChanged(before, "end of slip waiting");
}

// slip station | slip insert | slip remove | slip hold on|off | slip mode on|off |
// slip a|b S0S1S2S3
std::string Printer::SlipControl(const std::vector<std::string>& w) {
    const std::string what = w.size() >= 2 ? Lower(w[1]) : "";
    const SlipStation before = slip_;
    if (w.size() == 2 && what == "station") return SlipSummary();
    if (w.size() == 2 && what == "insert") return InsertForm(std::nullopt, "form inserted");
    if (w.size() == 2 && what == "remove") {
        if (slip_.form == SlipForm::kNone) return "error: there is no form in the slip station";
        slip_.form = SlipForm::kNone;
        SlipChanged(before, "form removed");
        return "ok";
    }
    if (what == "hold") {
        if (!Switch(w, 2, "on", "off", &slip_.hold)) return Usage("slip hold on|off");
        // Let go while the printer waits: the form at the entrance is pulled in.
        if (slip_.waiting && slip_.form == SlipForm::kEntrance && !slip_.hold) {
            slip_.form = SlipForm::kLoaded;
            slip_.waiting = false;
        }
        SlipChanged(before, "form let go");
        return "ok";
    }
    if (w.size() != 3) return Usage(kSlipUsage);
    if (what == "mode") {
        if (!Switch(w, 2, "on", "off", &state_.slipMode)) return Usage("slip mode on|off");
        return "ok";
    }
    if (what == "turn") {
        if (!Switch(w, 2, "on", "off", &slipTurnBack_)) return Usage("slip turn on|off");
        return "ok";
    }
    if (what != "a" && what != "b") return "error: the sensor set must be a or b";
    const std::string& bits = w[2];
    if (bits.size() != 4 || bits.find_first_not_of("01") != std::string::npos) {
        return "error: give four sensor values s0 s1 s2 s3 as 0 or 1, e.g. 0111";
    }
    SlipSensors& s = what == "a" ? state_.slipA : state_.slipB;
    s = SlipSensors{bits[0] == '1', bits[1] == '1', bits[2] == '1', bits[3] == '1'};
    return "ok";
}

}  // namespace sim
