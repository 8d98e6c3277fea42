// Control lines: how tests, posctl and people change the simulated printer's state.
#include <algorithm>

#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/hex.h"
#include "sim/printer.h"

namespace sim {

namespace {

using control::Lower;
using control::OnOff;
using control::Switch;
using control::Usage;
using control::Words;

// Returned for the help verb; each control line form, separated by semicolons.
constexpr const char* kHelp =
    "cover open|close; paper receipt|journal|slip ok|near-end|empty; "
    "error mechanical|autocutter|unrecoverable|recoverable [on|off]; error none; "
    "power off|on; mute on|off; notice on|off; online auto|on|off; feed on|off; "
    "drawer [high|low|open|close|open-level high|low|delay MS|jam on|off|pulses [clear]]; "
    "slip a|b S0S1S2S3 (0/1 each); slip mode on|off; slip turn on|off; slip insert|remove; slip "
    "hold on|off; "
    "slip station; check insert e13b|cmc7 LINE; check fail insertion|path|read|none; "
    "check unreadable N; micr [frame underscore|seven]; "
    "id rom|type|mode HEX; id codepage [NAME]; config [compatible on|off|width MM|"
    "customised 0|1]; switch N [CHARS] (N 1..8, 8 of 0/1); second 0|1|2|5 on|off; "
    "answer now|none|slow MS; counter N [VALUE]; slipmode N; inject HEX; receive HEX; received; "
    "clear; status; "
    "layout [journal|receipt|slip COLUMNS|on|off]; printed [clear]; render FILE; picture FOLDER; "
    "help";

// The words after the first, for hex arguments written with spaces.
std::string Joined(const std::vector<std::string>& words) {
    // Example: "receive 1B 40" gives "1B40", so hex may be split across several words.
    std::string out;
    for (size_t i = 1; i < words.size(); ++i) out += words[i];
    return out;
}

const char* YesNo(bool v) {
    return v ? "yes" : "no";
}

// One character per sensor, in order s0 to s3; with only s1 to s3 set it gives "0111".
std::string Bits(const SlipSensors& s) {
    std::string out;
    for (bool b : {s.s0, s.s1, s.s2, s.s3}) out += b ? '1' : '0';
    return out;
}

}  // namespace

// Most verbs run in ControlLocked under lock_, followed by SendFrameIfChanged and
// SendSecondIfChanged while the lock is still held; Deliver runs after it is released. The verbs
// receive, picture and render are handled first, without the lock.
std::string Printer::Control(std::string_view line) {
    std::vector<std::string> words = Words(line);
    if (words.empty()) return "error: empty control line";
    words[0] = Lower(words[0]);
    if (words[0] == "receive") {  // bytes as if the host sent them
        std::string bytes, error;
        if (words.size() < 2) return Usage("receive HEX");
        if (!ParseHex(Joined(words), &bytes, &error)) return "error: " + error;
        Receive(bytes);
        return "ok";
    }
    if (words[0] == "picture") {  // the pictures are drawn and written outside the lock
        if (words.size() != 2) return Usage("picture FOLDER");
        std::string error;
        return WritePictures(words[1], &error) ? "ok" : "error: " + error;
    }
    if (words[0] == "render") {  // the file is written outside the lock
        // The path comes from the raw line rather than from words, so spaces inside it survive:
        // "render my file.png" gives start 7 and the path "my file.png".
        const size_t verb = line.find_first_not_of(" \t");
        const size_t start = line.find_first_not_of(" \t", verb + words[0].size());
        if (start == std::string_view::npos) return Usage("render FILE");
        const std::string path(line.substr(start, line.find_last_not_of(" \t\r\n") + 1 - start));
        std::string error;
        return WriteRendering(path, &error) ? "ok" : "error: " + error;
    }
    // Lines classed as queries are not traced; every other line is traced as "control: ..." before
    // it runs.
    const bool query = words[0] == "status" || words[0] == "help" || words[0] == "received" ||
                       (words.size() == 1 &&
                        (words[0] == "layout" || words[0] == "printed" || words[0] == "config")) ||
                       (words.size() == 2 && (words[0] == "switch" || words[0] == "id")) ||
                       (words.size() == 2 && words[0] == "slip" && Lower(words[1]) == "station") ||
                       (words.size() == 1 && words[0] == "micr") ||
                       (words[0] == "drawer" &&
                        (words.size() == 1 || (words.size() == 2 && Lower(words[1]) == "pulses")));
    std::string answer;
    {
        plat::MutexLock g(lock_);
        if (!query) {
            TraceLocked("control: " + std::string(line));
        }
        answer = ControlLocked(words, line);
        SendFrameIfChanged();
        SendSecondIfChanged();
    }
    Deliver();
    return answer;
}

// Dispatches on the lowercased verb w[0]; Control calls it with lock_ held and w non-empty.
// CheckControl is the only handler here that also gets the raw line.
std::string Printer::ControlLocked(const std::vector<std::string>& w, std::string_view line) {
    const std::string& verb = w[0];
    bool on = false;
    if (verb == "help") return kHelp;
    if (verb == "status") return StatusLine();
    if (verb == "received") {
        // The tail is at most 64 bytes: with 100 received it starts at offset 36, and with none
        // only "0 bytes" is returned.
        std::string last =
            received_.substr(received_.size() - std::min<size_t>(64, received_.size()));
        return std::to_string(received_.size()) + " bytes" +
               (last.empty() ? "" : ", last: " + ToHex(last));
    }
    if (verb == "clear") {
        received_.clear();
        return "ok";
    }
    if (verb == "cover") {
        // "cover closed" is taken as close before Switch is tried.
        if (w.size() == 2 && Lower(w[1]) == "closed") {
            on = false;
        } else if (!Switch(w, 1, "open", "close", &on)) {
            return Usage("cover open|close");
        }
        state_.coverOpen = on;
        return "ok";
    }
    if (verb == "paper") {
        if (w.size() != 3) return Usage("paper receipt|journal|slip ok|near-end|empty");
        const std::string station = Lower(w[1]), level = Lower(w[2]);
        Paper paper;
        if (level == "ok") {
            paper = Paper::kOk;
        } else if (level == "near-end") {
            paper = Paper::kNearEnd;
        } else if (level == "empty") {
            paper = Paper::kEmpty;
        } else {
            return "error: paper level must be ok, near-end or empty";
        }
        if (station == "receipt") {
            state_.receipt = paper;
        } else if (station == "journal") {
            state_.journal = paper;
        } else if (station == "slip") {
            // The base slip sensor reading of each level, in both sensor sets.
            SlipSensors s;
            // For empty, s keeps SlipSensors' default value, and both sensor sets A and B get the
            // same reading.
            if (paper == Paper::kOk) s = SlipSensors{false, true, true, true};
            if (paper == Paper::kNearEnd) s = SlipSensors{true, false, true, true};
            state_.slipA = state_.slipB = s;
            // A form in place is one in print position, no form is none: the slip station
            // goes on from there (its sensors stay as set until its next change).
            const SlipStation before = slip_;
            // ok loads a form and keeps only the hold flag, empty clears the form and near-end
            // leaves slip_ as it is; SlipChanged gets the state from before.
            if (paper == Paper::kOk) slip_ = SlipStation{SlipForm::kLoaded, false, slip_.hold};
            if (paper == Paper::kEmpty) slip_.form = SlipForm::kNone;
            SlipChanged(before, "paper slip " + level, false);
        } else {
            return "error: station must be receipt, journal or slip";
        }
        return "ok";
    }
    if (verb == "error") {
        if (w.size() == 2 && Lower(w[1]) == "none") {
            state_.mechanicalError = state_.autocutterError = false;
            state_.unrecoverableError = state_.autoRecoverableError = false;
            return "ok";
        }
        if (w.size() < 2 || w.size() > 3) {
            return Usage("error mechanical|autocutter|unrecoverable|recoverable [on|off]");
        }
        // on defaults to true, so "error mechanical" alone sets the flag.
        on = true;
        if (w.size() == 3 && !Switch(w, 2, "on", "off", &on)) return Usage("error KIND [on|off]");
        const std::string kind = Lower(w[1]);
        // "auto-recoverable" is accepted as well as "recoverable"; an unknown kind returns an
        // error before any flag changes.
        bool* flag = kind == "mechanical"      ? &state_.mechanicalError
                     : kind == "autocutter"    ? &state_.autocutterError
                     : kind == "unrecoverable" ? &state_.unrecoverableError
                     : kind == "recoverable" || kind == "auto-recoverable"
                         ? &state_.autoRecoverableError
                         : nullptr;
        if (!flag) return "error: unknown error kind " + w[1];
        *flag = on;
        return "ok";
    }
    if (verb == "power") {
        if (!Switch(w, 1, "on", "off", &on)) return Usage("power off|on");
        on ? PowerOn() : PowerOff();
        return "ok";
    }
    if (verb == "counter") {  // counter N [VALUE]: a maintenance counter's value
        int n = 0, value = 0;
        // N must be 0..65535 and VALUE 0..999999999; with N alone the stored value is returned
        // instead.
        if (w.size() < 2 || w.size() > 3 || !control::Number(w[1], 0, 65535, &n) ||
            (w.size() == 3 && !control::Number(w[2], 0, 999999999, &value, 9)))
            return Usage("counter N [VALUE]");
        if (w.size() == 2) return std::to_string(counters_[n]);
        counters_[n] = static_cast<uint32_t>(value);
        return "ok";
    }
    if (verb == "slipmode") {  // the byte answered to the slip mode request
        int v = 0;
        if (w.size() != 2 || !control::Number(w[1], 0, 255, &v)) return Usage("slipmode 0..255");
        slipModeAnswer_ = static_cast<uint8_t>(v);
        return "ok";
    }
    if (verb == "mute") {
        if (!Switch(w, 1, "on", "off", &muted_)) return Usage("mute on|off");
        return "ok";
    }
    if (verb == "notice") {
        if (!Switch(w, 1, "on", "off", &notices_)) return Usage("notice on|off");
        return "ok";
    }
    if (verb == "online") {
        const std::string v = w.size() == 2 ? Lower(w[1]) : "";
        if (v == "auto") {
            state_.online = OnlineMode::kAuto;
        } else if (v == "on") {
            state_.online = OnlineMode::kOn;
        } else if (v == "off") {
            state_.online = OnlineMode::kOff;
        } else {
            return Usage("online auto|on|off");
        }
        return "ok";
    }
    if (verb == "feed") {
        if (!Switch(w, 1, "on", "off", &state_.feeding)) return Usage("feed on|off");
        return "ok";
    }
    if (verb == "drawer") return DrawerControl(w);
    if (verb == "slip") return SlipControl(w);
    if (verb == "check") return CheckControl(w, line);
    if (verb == "micr") return MicrControl(w);
    if (verb == "layout") return LayoutControl(w);
    if (verb == "printed") return PrintedControl(w);
    // A non-empty answer from AnswerControl ends dispatch, and an empty one lets the remaining
    // verbs be tried.
    if (std::string answer = AnswerControl(w); !answer.empty()) return answer;
    if (verb == "inject") {  // bytes as if the printer sent them, muted or not
        std::string bytes, error;
        if (w.size() < 2) return Usage("inject HEX");
        if (!ParseHex(Joined(w), &bytes, &error)) return "error: " + error;
        // Injected bytes go straight to outbox_ with no mute check, but only while the printer is
        // powered.
        if (!powered_) return "error: the printer is off";
        outbox_.push_back(Out{Out::kData, std::move(bytes)});
        return "ok";
    }
    return "error: unknown control '" + verb + "' (try help)";
}

// One line of key=value pairs. Errors are comma-joined: mechanical and recoverable give
// "errors=mechanical,recoverable", and no flag gives "none". AnswerStatus's text is appended at
// the end.
std::string Printer::StatusLine() const {
    std::string errors;
    const auto add = [&errors](bool on, const char* name) {
        if (!on) return;
        if (!errors.empty()) errors += ',';
        errors += name;
    };
    add(state_.mechanicalError, "mechanical");
    add(state_.autocutterError, "autocutter");
    add(state_.unrecoverableError, "unrecoverable");
    add(state_.autoRecoverableError, "recoverable");
    if (errors.empty()) errors = "none";
    const char* mode = state_.online == OnlineMode::kAuto ? "auto"
                       : state_.online == OnlineMode::kOn ? "on"
                                                          : "off";
    std::string s;
    s += "power=" + std::string(OnOff(powered_));
    // online is derived from state_.Offline(), while online-mode shows the auto, on or off
    // setting.
    s += " online=" + std::string(YesNo(!state_.Offline())) + " online-mode=" + mode;
    s += " cover=" + std::string(state_.coverOpen ? "open" : "closed");
    s += " receipt=" + std::string(PaperName(state_.receipt));
    s += " journal=" + std::string(PaperName(state_.journal));
    s += " slip-a=" + Bits(state_.slipA) + " slip-b=" + Bits(state_.slipB);
    s += " slip-mode=" + std::string(OnOff(state_.slipMode));
    s += " errors=" + errors;
    s += " feed=" + std::string(OnOff(state_.feeding));
    s += " drawer=" + std::string(state_.drawerHigh ? "high" : "low");
    s += " drawer-open=" + std::string(YesNo(DrawerOpenLocked()));
    s += " pulses=" + std::to_string(pulseCount_);
    s += " auto-status=" + std::string(OnOff(autoStatus_));
    s += " selected=" + std::string(YesNo(selected_));
    s += " mute=" + std::string(OnOff(muted_));
    s += " notice=" + std::string(OnOff(notices_));
    // The automatic status frame built from the current state, written as hex.
    s += " frame=" + ToHex(AutoStatusFrame(state_));
    s += " received=" + std::to_string(received_.size());
    s += " dropped=" + std::to_string(dropped_);
    return s + AnswerStatus();
}

}  // namespace sim
