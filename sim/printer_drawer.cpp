// The drawer on the kick-out connector: the pulses the printer gives (1B 70 m t1 t2 and the
// real-time 10 14 01 m t), a drawer that springs open a set time after a pulse or stays
// jammed, and the control lines that open and close it by hand. The drawer is seen only
// through the connector's pin 3 level, which the status frames and replies carry.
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

constexpr size_t kPulsesShown = 16;

std::string PulseText(const DrawerPulse& p) {
    return "pin " + std::to_string(p.pin) + " on " + std::to_string(p.onMs) + " off " +
           std::to_string(p.offMs);
}

}  // namespace

std::vector<DrawerPulse> Printer::Pulses() const {
    plat::MutexLock g(lock_);
    return {pulses_.begin(), pulses_.end()};
}

bool Printer::DrawerOpen() const {
    plat::MutexLock g(lock_);
    return DrawerOpenLocked();
}

// --- under lock_ ---

void Printer::PulseCommand(const Command& c) {
    const auto at = [&c](size_t i) { return static_cast<uint8_t>(c.bytes[i]); };
    DrawerPulse pulse;
    if (c.id() == Cmd::kDrawerPulse) {  // 1B 70 m t1 t2, m 0/1 or '0'/'1'
        const uint8_t m = at(2);
        if (m != 0x00 && m != 0x01 && m != 0x30 && m != 0x31) {
            TraceLocked("drawer pulse " + ToHex(c.bytes) + ": no such pin, ignored");
            return;
        }
        pulse = DrawerPulse{(m & 0x01) ? 5 : 2, at(3) * kPulseUnitMs, at(4) * kPulseUnitMs};
    } else {  // 10 14 01 m t: m 0/1, t 1..8
        const uint8_t m = at(3), t = at(4);
        if (m > 1 || t < 1 || t > 8) {
            TraceLocked("real-time pulse " + ToHex(c.bytes) + ": out of range, ignored");
            return;
        }
        pulse = DrawerPulse{m ? 5 : 2, t * kRealTimePulseUnitMs, t * kRealTimePulseUnitMs};
    }
    pulses_.push_back(pulse);
    ++pulseCount_;
    if (pulses_.size() > kMaxPulsesKept) pulses_.pop_front();
    printout_.DrawerPulse(pulse.pin, pulse.onMs, pulse.offMs);
    if (sink_) outbox_.push_back(Out{Out::kPulse, {}, false, pulse});

    std::string what = "drawer pulse " + ToHex(c.bytes) + ": " + PulseText(pulse);
    if (drawerJammed_) {
        what += ", the drawer is jammed";
    } else if (DrawerOpenLocked()) {
        what += ", the drawer is open already";
    } else if (drawerDelayMs_ == 0) {
        SetDrawerOpen(true);
        what += ", the drawer opens";
    } else if (!drawerDue_) {
        drawerDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(drawerDelayMs_);
        StartTimerLocked();
        what += ", the drawer opens in " + std::to_string(drawerDelayMs_) + " ms";
    }
    TraceLocked(what);
    // The frame goes now, before what follows the pulse, however the input was cut.
    SendFrameIfChanged();
}

void Printer::SetDrawerOpen(bool open) {
    state_.drawerHigh = open == drawerOpenHigh_;
    if (!open) drawerDue_.reset();  // held shut: a pending opening does not happen
}

// The timer thread: a pulse's opening falls due.
void Printer::DrawerTimerLocked(std::chrono::steady_clock::time_point now) {
    if (!drawerDue_ || *drawerDue_ > now) return;
    drawerDue_.reset();
    if (drawerJammed_ || DrawerOpenLocked()) return;
    SetDrawerOpen(true);
    TraceLocked("drawer opens");
    SendFrameIfChanged();
}

// drawer high|low | open|close | open-level high|low | delay MS | jam on|off | pulses [clear]
std::string Printer::DrawerControl(const std::vector<std::string>& w) {
    constexpr const char* kUsage =
        "drawer [high|low|open|close|open-level high|low|delay MS|jam on|off|pulses [clear]]";
    if (w.size() == 1) return DrawerSummary();
    const std::string what = Lower(w[1]);
    if (w.size() == 2 && (what == "high" || what == "low")) {
        state_.drawerHigh = what == "high";
        if (!DrawerOpenLocked()) drawerDue_.reset();
        return "ok";
    }
    if (w.size() == 2 && (what == "open" || what == "close")) {
        SetDrawerOpen(what == "open");
        return "ok";
    }
    if (what == "open-level") {
        const bool open = DrawerOpenLocked();
        if (!Switch(w, 2, "high", "low", &drawerOpenHigh_))
            return Usage("drawer open-level high|low");
        SetDrawerOpen(open);  // the drawer stays as it is; its level follows the wiring
        return "ok";
    }
    if (what == "delay") {
        if (w.size() != 3 || !control::Number(w[2], 0, kMaxDrawerDelayMs, &drawerDelayMs_)) {
            return Usage("drawer delay MS (0..60000)");
        }
        return "ok";
    }
    if (what == "jam") {
        if (!Switch(w, 2, "on", "off", &drawerJammed_)) return Usage("drawer jam on|off");
        if (drawerJammed_) drawerDue_.reset();
        return "ok";
    }
    if (what == "pulses") {
        if (w.size() == 3 && Lower(w[2]) == "clear") {
            pulses_.clear();
            pulseCount_ = 0;
            return "ok";
        }
        if (w.size() != 2) return Usage("drawer pulses [clear]");
        std::string out = std::to_string(pulseCount_) + " pulses";
        const size_t first = pulses_.size() - std::min(kPulsesShown, pulses_.size());
        for (size_t i = first; i < pulses_.size(); ++i) {
            out += (i == first ? ", last: " : "; ") + PulseText(pulses_[i]);
        }
        return out;
    }
    return Usage(kUsage);
}

std::string Printer::DrawerSummary() const {
    return std::string("level=") + (state_.drawerHigh ? "high" : "low") +
           " open=" + (DrawerOpenLocked() ? "yes" : "no") +
           " open-level=" + (drawerOpenHigh_ ? "high" : "low") +
           " delay=" + std::to_string(drawerDelayMs_) + " jam=" + OnOff(drawerJammed_) +
           " opening=" + (drawerDue_ ? "yes" : "no") + " pulses=" + std::to_string(pulseCount_);
}

}  // namespace sim
