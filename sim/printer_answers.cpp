// The printer's answers to completion requests and queries, the settings it keeps
// (identity, memory switches, customised byte), process-ID mode, the second status
// stream, recovery, and answers made late by a timer thread (`answer slow MS`).
#include <cstdio>

#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/hex.h"
#include "sim/printer.h"

namespace sim {

namespace {

// Late answers waiting at most; more are refused (traced, counted), so that a host that
// floods the printer with requests cannot grow the queue without bound.
constexpr size_t kMaxLateAnswers = 4096;
// Upper bound for the delay of `answer slow MS`; AnswerControl accepts 1..60000 ms and refuses
// anything outside that range.
constexpr int kMaxAnswerDelayMs = 60000;
// Shown hex-dumps at most this many leading bytes of a command, so a long command does not flood
// the trace.
constexpr size_t kTraceBytesMax = 24;

// The count-and-char constructor makes a one-byte string even for 00, which a C string literal
// would end on.
std::string Byte(uint8_t b) {
    return std::string(1, static_cast<char>(b));
}

// A text record: its opening bytes, the text, 00.
std::string Record(std::string_view head, std::string_view text) {
    // Appending the char '\0' puts a real zero byte at the end, so Record("\x5F", "1") gives 5F 31
    // 00.
    std::string r(head);
    r += text;
    r += '\0';
    return r;
}

// Uppercase hex, zero-padded to at least `digits`: HexDigits(0x5, 2) is "05" and HexDigits(0x1A3,
// 2) is "1A3". The 9-byte buffer holds the 8 digits of any uint32_t plus the terminator.
std::string HexDigits(uint32_t value, int digits) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(value));
    return buf;
}

// For a 30-byte command this gives the hex of its first 24 bytes followed by " ... (30 bytes)".
std::string Shown(const Command& c) {
    std::string hex = ToHex(std::string_view(c.bytes).substr(0, kTraceBytesMax));
    if (c.length > kTraceBytesMax) hex += " ... (" + std::to_string(c.length) + " bytes)";
    return hex;
}

// The second status stream's record: 35, 40 with the state bits (0, 1, 2, 5), 40, 00.
std::string SecondRecord(uint8_t bits) {
    // The two-argument string keeps the trailing 00 that a plain literal would lose. With bits
    // 0x05 the record is 35 45 40 00.
    return std::string("\x35") + Byte(0x40 | bits) + std::string("\x40\x00", 2);
}

// The length is given explicitly, and RecoveryCommand recovers only on an exact match with all 10
// bytes.
const std::string_view kRecoveryCommand("\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08", 10);

}  // namespace

// Returns a copy taken under lock_, so the caller never reads identity_ while it is being changed.
Identity Printer::GetIdentity() const {
    plat::MutexLock g(lock_);
    return identity_;
}

// Validation runs before the lock is taken; a rejected identity leaves the stored one untouched.
bool Printer::SetIdentity(const Identity& identity, std::string* error) {
    if (!identity.Valid(error)) return false;
    plat::MutexLock g(lock_);
    identity_ = identity;
    return true;
}

// --- commands (under lock_) ---

void Printer::TransmitId(uint8_t n) {
    // Each known n answers either one identity byte or a 5F-headed text record. Any other n is
    // only traced, and the host gets no answer.
    const std::string what = "transmit printer ID " + ToHex(Byte(n));
    switch (n) {
        case 0x02:
            return Reply(what, Byte(identity_.type));
        case 0x03:
            return Reply(what, Byte(identity_.rom));
        case 0x04:
            return Reply(what, Byte(identity_.mode));
        case 0x45:  // code page name
            return Reply(what, Record("\x5F", identity_.codePage));
        case 0x70:  // configuration value
            // ConfigValue is sent as exactly 8 hex digits, for example "00000120", followed by 00.
            return Reply(what, Record("\x5F", HexDigits(identity_.ConfigValue(), 8)));
        case 0x71:  // whether the customised value is configured
            return Reply(what, Record("\x5F", identity_.customised ? "1" : "0"));
        default:
            TraceLocked(what + ": not answered");
    }
}

// Byte 2 selects the status. 03 and 50 answer the slip mode as not printed, so that answer is
// never held. 01 counts a completion and answers 00 through PrintedReply, so it waits while the
// printer is offline. Every other value is only traced.
void Printer::TransmitStatus(const Command& c) {
    const std::string what = "transmit status " + ToHex(c.bytes);
    if (c.bytes[2] == 0x03 || c.bytes[2] == 0x50) {
        // The slip's mode, as set with the control "slipmode N".
        return Reply(what, Byte(slipModeAnswer_), false);
    }
    if (c.bytes[2] != 0x01) {
        TraceLocked(what + ": not answered");
        return;
    }
    ++completions_;
    PrintedReply(what, Byte(0x00));
}

// 1D 67 30 00 n 00 resets counter n; 1D 67 32 00 nL nH answers its value as an
// information string "_<decimal>".
void Printer::CounterCommand(const Command& c) {
    // The counter number is little-endian in bytes 4 and 5: nL=05, nH=01 gives 261.
    const int n = static_cast<uint8_t>(c.bytes[4]) | static_cast<uint8_t>(c.bytes[5]) << 8;
    const std::string what = "maintenance counter " + ToHex(c.bytes);
    if (c.bytes[2] == 0x30) {
        counters_[n] = 0;
        return TraceLocked(what + ": reset");
    }
    if (c.bytes[2] != 0x32) return TraceLocked(what + ": ignored");
    // Counter 12 answers "_12" then 00. The zero is built with std::string(1, '\0') because adding
    // a "\0" literal would add nothing.
    Reply(what, "_" + std::to_string(counters_[n]) + std::string(1, '\0'), false);
}

// ClassifyExtended gives both the kind that picks the case below and the name used in every trace
// line. `at` reads a byte as unsigned so comparisons and masks work on values above 7F.
void Printer::ExtendedCommand(const Command& c) {
    const ExtendedForm form = ClassifyExtended(c);
    const std::string what = std::string(form.name) + " " + Shown(c);
    const auto at = [&c](size_t i) { return static_cast<uint8_t>(c.bytes[i]); };
    switch (form.kind) {
        case Extended::kNone:
            TraceLocked(what);
            return;
        case Extended::kJobCompletion: {
            // The completion is counted before the job number is checked, so a request that gets
            // no answer still counts.
            ++completions_;
            // The job number is the four bytes at offsets 7..10.
            const std::string job = c.bytes.substr(7, 4);
            // A 00 or a byte above 7E would end or break the record the host frames.
            if (!PrintableAscii(job)) {
                TraceLocked(what + ": not answered (the job number is not printable text)");
                return;
            }
            // The answer is 37 22, the job number, then 00. It goes through PrintedReply, so it
            // waits while the printer is offline or older answers are held.
            return PrintedReply(what, Record("\x37\x22", job));
        }
        case Extended::kProcessIdMode:
            // Only bit 0 of byte 7 matters: 01 turns the mode on and 00 turns it off.
            processId_ = (at(7) & 0x01) != 0;
            TraceLocked(what + (processId_ ? ": on" : ": off"));
            return;
        case Extended::kProcessIdOption: {
            const uint8_t m = at(5);
            if (m != 1 && m != 2) {
                TraceLocked(what + ": ignored");
                return;
            }
            // Option m=1 maps to bit 01 and m=2 to bit 02. Bit 0 of byte 6 sets the bit, otherwise
            // it is cleared: options 01 with m=2 set become 03.
            const auto bit = static_cast<uint8_t>(1u << (m - 1));
            processIdOptions_ = static_cast<uint8_t>((at(6) & 0x01) ? processIdOptions_ | bit
                                                                    : processIdOptions_ & ~bit);
            TraceLocked(what);
            return;
        }
        case Extended::kSwitchRead: {
            const uint8_t n = at(6);
            // Switch numbers are 1-based; switches is indexed with n - 1.
            if (n < 1 || n > kMemorySwitchCount) {
                TraceLocked(what + ": not answered (no such switch)");
                return;
            }
            return Reply(what, Record("\x37\x21", identity_.switches[n - 1]));
        }
        case Extended::kCustomValueRead: {
            // The value is kSwitchChars '0' characters, with only position 2 replaced by the width
            // code.
            std::string value(kSwitchChars, '0');
            value[2] = identity_.WidthCode();
            return Reply(what, Record("\x37\x21", value));
        }
        case Extended::kCustomByteRead:
            return Reply(what, Record("\x37\x21", HexDigits(identity_.customByte, 2)));
        case Extended::kCustomByteWrite:
            // The new custom byte is taken from byte 10 and is only traced, not answered.
            identity_.customByte = at(10);
            TraceLocked(what);
            return;
        case Extended::kUserSettingEnter:
            // Switch writes and the leave command are accepted only after this entry.
            userSetting_ = true;
            TraceLocked(what);
            return;
        case Extended::kSwitchWrite: {
            const uint8_t n = at(6);
            const std::string chars = c.bytes.substr(7, kSwitchChars);
            if (!userSetting_) {
                TraceLocked(what + ": ignored (not in user setting mode)");
            } else if (n < 1 || n > kMemorySwitchCount || !UsableSwitchWrite(chars)) {
                TraceLocked(what + ": ignored (no such switch, or not 8 characters 0/1/2)");
            } else {
                std::string& stored = identity_.switches[n - 1];
                for (size_t i = 0; i < kSwitchChars; ++i) {
                    // Example: stored "00000000" written with "12201222" becomes "10001000".
                    if (chars[i] != '2') stored[i] = chars[i];  // '2' keeps the position
                }
                // Only accepted writes are counted; AnswerStatus reports the total as
                // switch-writes.
                ++switchWrites_;
                TraceLocked(what);
            }
            return;
        }
        case Extended::kValidationPath:
        case Extended::kMicrHandling:
            TraceLocked(what);
            return;
        case Extended::kValidationLoad:
            MicrAfterRead(2, what);
            return;
        case Extended::kMicrReporting:
            // Bit 0 of byte 6 switches MICR reporting on or off.
            micrReporting_ = (at(6) & 0x01) != 0;
            TraceLocked(what + (micrReporting_ ? ": on" : ": off"));
            return;
        case Extended::kUserSettingLeave:
            if (!userSetting_) {
                TraceLocked(what + ": ignored (not in user setting mode)");
                return;
            }
            TraceLocked(what);
            // Leaving user setting mode is accepted only inside it, and it restarts the printer.
            Restart();
            return;
    }
}

// The printer restarts as after a power cycle, without the power notices and without a
// power change reported to the front.
void Printer::Restart() {
    // The pending count is read before ResetVolatile so the trace can say how much text was
    // dropped.
    const size_t unprinted = printout_.Pending();
    ResetVolatile();
    TraceLocked("restart" + (unprinted > 0 ? ": " + std::to_string(unprinted) +
                                                 " characters not printed yet are dropped"
                                           : std::string()));
}

void Printer::SecondStatusCommand(uint8_t n) {
    // Any nonzero n turns the stream on, and turning it on sends the current record at once.
    secondOn_ = n != 0;
    TraceLocked("second status stream " + ToHex("\x1D\x6A" + Byte(n)) +
                (secondOn_ ? ": on" : ": off"));
    if (secondOn_) SendSecond();
}

void Printer::SendSecond() {
    // lastSecond_ remembers the record sent, so that SendSecondIfChanged can compare against it.
    lastSecond_ = SecondRecord(secondBits_);
    TraceLocked("second status " + ToHex(lastSecond_) + (muted_ ? " (muted)" : ""));
    Emit(lastSecond_);
}

void Printer::SendSecondIfChanged() {
    // Example: "second 1 on" changes the bits from 00 to 02, so 35 42 40 00 differs from the last
    // record and is sent, but only while the printer is powered and the stream is on.
    if (powered_ && secondOn_ && SecondRecord(secondBits_) != lastSecond_) SendSecond();
}

// 10 05 02 and the recovery command 10 14 08 01 03 14 01 06 02 08 clear the
// auto-recoverable error and drop the text not printed yet; every other function of
// 10 05 and 10 14 is parsed and traced only.
void Printer::RecoveryCommand(const Command& c) {
    // For a real-time request only 10 05 02 recovers; any other command recovers only when it
    // matches kRecoveryCommand byte for byte.
    const bool recover = c.id() == Cmd::kRealTimeRequest
                             ? c.bytes == std::string_view("\x10\x05\x02")
                             : c.bytes == kRecoveryCommand;
    // 10 05 03 is checked before the recover test. It ends slip waiting and leaves MICR mode, and
    // it does not clear the error.
    if (c.bytes == std::string_view("\x10\x05\x03")) {
        TraceLocked("end slip waiting " + ToHex(c.bytes));
        SetMicrMode(false, "end slip waiting");
        SlipEndWaiting();
        return;
    }
    if (!recover) {
        TraceLocked(std::string(c.info->name) + " " + Shown(c));
        return;
    }
    // The count is taken before DropPending so the trace can report how many characters were lost.
    const size_t unprinted = printout_.Pending();
    printout_.DropPending();
    state_.autoRecoverableError = false;
    TraceLocked("recover " + ToHex(c.bytes) + ": error cleared, " + std::to_string(unprinted) +
                " characters not printed yet dropped");
    SendFrameIfChanged();  // before any answer to what follows, however the input was cut
}

// --- answering ---

void Printer::PrintedReply(const std::string& what, std::string bytes) {
    // The answer goes out at once only when the printer is online and nothing is held, so a new
    // answer never overtakes answers already held. Otherwise it joins held_, up to kMaxLateAnswers
    // entries.
    if (!state_.Offline() && held_.empty()) return Reply(what, std::move(bytes), true);
    if (held_.size() >= kMaxLateAnswers) {
        ++lateDropped_;
        TraceLocked(what + ": not answered (too many answers waiting for the printer)");
        return;
    }
    TraceLocked(what + ": waits until the printer is online");
    held_.emplace_back(what, std::move(bytes));
}

void Printer::ReleaseHeld() {
    // Nothing is released while the printer is off or offline. Held answers leave in the order
    // they arrived, and each still passes through Reply, so answer none or slow still applies to
    // them.
    if (!powered_ || state_.Offline()) return;
    while (!held_.empty()) {
        // The front entry is moved out before pop_front destroys it.
        auto [what, bytes] = std::move(held_.front());
        held_.pop_front();
        Reply(what + " (printed)", std::move(bytes));
    }
}

// With answer none the answer is dropped. With answer now, or while muted, it is emitted at once,
// so muting also skips the slow delay. Otherwise it is queued in late_ with a due time.
void Printer::Reply(const std::string& what, std::string bytes, bool printed) {
    if (answerMode_ == AnswerMode::kNone) {
        TraceLocked(what + ": not answered (answer none)");
        return;
    }
    if (answerMode_ == AnswerMode::kNow || muted_) {
        TraceLocked(what + " -> " + ToHex(bytes) + (muted_ ? " (muted)" : ""));
        Emit(std::move(bytes));
        return;
    }
    if (late_.size() >= kMaxLateAnswers) {
        ++lateDropped_;
        TraceLocked(what + ": not answered (too many late answers waiting)");
        return;
    }
    // Never before an answer made earlier: late answers keep their order.
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerDelayMs_);
    // Example: with a 500 ms delay at t=0 the answer is due at 500. If the mode is then changed to
    // slow 100 at t=100, the next answer would be due at 200 and is raised to 500. This keeps
    // late_ sorted by due time.
    if (!late_.empty() && late_.back().due > due) due = late_.back().due;
    TraceLocked(what + " -> " + ToHex(bytes) + " in " + std::to_string(answerDelayMs_) + " ms");
    // The text is kept only for printed answers, because only those can be moved to held_ and
    // traced again in TimerLoop.
    late_.push_back(LateAnswer{due, std::move(bytes), printed ? what : std::string(), printed});
    StartTimerLocked();
}

void Printer::StartTimerLocked() {
    // The thread is started once. Later calls only wake it, so it can recompute its wait against
    // the newly queued answer.
    if (!timer_.joinable()) timer_ = std::thread([this] { TimerLoop(); });
    timerWake_.notify_all();
}

// Moves late answers to the outbox when due and delivers them, and opens the drawer when
// a pulse's delay has passed. A power cycle or restart empties late_ under the lock, so
// nothing made before it is sent after it.
void Printer::TimerLoop() {
    using TimePoint = std::chrono::steady_clock::time_point;
    // The loop holds lock_ throughout, except while Deliver runs.
    plat::UniqueLock lk(lock_);
    while (!timerStop_) {
        const auto now = std::chrono::steady_clock::now();
        const bool lateDue = !late_.empty() && late_.front().due <= now;
        const bool drawerDue = drawerDue_ && *drawerDue_ <= now;
        if (!lateDue && !drawerDue) {
            // With nothing due, the loop waits until the earlier of the first late answer and the
            // drawer time. With neither pending, it waits until notified; since late_ is kept
            // sorted, its front is the earliest answer.
            TimePoint next = TimePoint::max();
            if (!late_.empty()) next = late_.front().due;
            if (drawerDue_ && *drawerDue_ < next) next = *drawerDue_;
            if (next == TimePoint::max()) {
                timerWake_.wait(lk);
            } else {
                timerWake_.wait_until(lk, next);
            }
            continue;
        }
        DrawerTimerLocked(now);
        while (!late_.empty() && late_.front().due <= now) {
            LateAnswer& a = late_.front();
            // A printed answer that falls due while the printer is offline, or while answers are
            // already held, joins held_ behind them instead of overtaking them.
            if (a.printed && (state_.Offline() || !held_.empty())) {
                // Still printing when the printer went offline: it finishes once online.
                TraceLocked(a.what + ": waits until the printer is online");
                held_.emplace_back(std::move(a.what), std::move(a.bytes));
            } else {
                TraceLocked("late answer " + ToHex(a.bytes) + (muted_ ? " (muted)" : ""));
                Emit(std::move(a.bytes));
            }
            late_.pop_front();
        }
        // If the printer is online, held answers, including any just moved there, are emitted in
        // order now.
        ReleaseHeld();
        // Deliver runs with lock_ released; the lock is taken back before the loop checks
        // timerStop_ again.
        lk.unlock();
        Deliver();
        lk.lock();
    }
}

// --- control lines and status (under lock_) ---

std::string Printer::AnswerStatus() const {
    // Spaces in the code page name become underscores, so "PC 850" shows as PC_850 and the status
    // line stays a list of space-separated words.
    std::string codePage = identity_.codePage;
    for (char& ch : codePage) {
        if (ch == ' ') ch = '_';
    }
    std::string switches;
    // The switches are joined with commas, in switch order.
    for (const std::string& sw : identity_.switches) switches += (switches.empty() ? "" : ",") + sw;
    const char* mode = answerMode_ == AnswerMode::kNow    ? "now"
                       : answerMode_ == AnswerMode::kNone ? "none"
                                                          : "slow";
    std::string s;
    s += " id-rom=" + HexDigits(identity_.rom, 2) + " id-type=" + HexDigits(identity_.type, 2);
    s += " id-mode=" + HexDigits(identity_.mode, 2) + " codepage=" + codePage;
    s += " config=" + HexDigits(identity_.ConfigValue(), 8);
    s += " customised=" + std::string(identity_.customised ? "1" : "0");
    s += " custom-byte=" + HexDigits(identity_.customByte, 2);
    s += " switches=" + switches;
    s += " user-setting=" + std::string(control::OnOff(userSetting_));
    s += " switch-writes=" + std::to_string(switchWrites_);
    s += " second=" + std::string(control::OnOff(secondOn_));
    s += " second-bits=" + HexDigits(secondBits_, 2);
    s += " process-id=" + std::string(control::OnOff(processId_));
    s += " process-id-options=" + HexDigits(processIdOptions_, 2);
    s += " completions=" + std::to_string(completions_);
    s += " answer=" + std::string(mode);
    // Slow mode adds its delay to the status, for example "answer=slow:250".
    if (answerMode_ == AnswerMode::kSlow) s += ":" + std::to_string(answerDelayMs_);
    s += " late=" + std::to_string(late_.size());
    s += " late-refused=" + std::to_string(lateDropped_);
    return s;
}

// w[0] is read unconditionally, so w must not be empty. A recognised verb returns "ok", a value,
// or an error or usage text; any other verb returns "".
std::string Printer::AnswerControl(const std::vector<std::string>& w) {
    using control::Lower;
    using control::Number;
    using control::Usage;
    const std::string& verb = w[0];
    if (verb == "id") {
        if (w.size() >= 2 && Lower(w[1]) == "codepage") {
            // "id codepage" with no name answers the current name.
            if (w.size() == 2) return identity_.codePage;
            std::string name = w[2];
            // The words after "codepage" are rejoined with single spaces, so "id codepage PC 850"
            // stores "PC 850".
            for (size_t i = 3; i < w.size(); ++i) name += " " + w[i];
            if (!UsableCodePageName(name)) {
                return "error: the code page name must be 1..32 printable characters";
            }
            identity_.codePage = name;
            return "ok";
        }
        std::string bytes, error;
        if (w.size() != 3) return Usage("id rom|type|mode HEX | id codepage [NAME]");
        // Exactly one hex byte is accepted; "0102" is refused.
        if (!ParseHex(w[2], &bytes, &error) || bytes.size() != 1) {
            return "error: the ID must be one hex byte";
        }
        const std::string which = Lower(w[1]);
        uint8_t* id = which == "rom"    ? &identity_.rom
                      : which == "type" ? &identity_.type
                      : which == "mode" ? &identity_.mode
                                        : nullptr;
        if (!id) return "error: the ID must be rom, type, mode or codepage";
        const auto b = static_cast<uint8_t>(bytes[0]);
        // The host would take such a byte for the start of a status record.
        if (!UsableIdByte(b)) return "error: an ID byte must have bits 4 and 7 clear";
        *id = b;
        return "ok";
    }
    if (verb == "config") {
        if (w.size() == 1) {
            return std::string("compatible=") + control::OnOff(identity_.compatible) +
                   " width=" + std::to_string(identity_.paperWidth) +
                   " customised=" + (identity_.customised ? "1" : "0") +
                   " value=" + HexDigits(identity_.ConfigValue(), 8);
        }
        // A setting needs exactly three words. With any other count, `what` is empty and the usage
        // text is returned.
        const std::string what = w.size() == 3 ? Lower(w[1]) : "";
        int v = 0;
        if (what == "compatible") {
            if (!control::Switch(w, 2, "on", "off", &identity_.compatible)) {
                return Usage("config compatible on|off");
            }
        } else if (what == "width") {
            if (!Number(w[2], 1, 255, &v)) return "error: the paper width must be 1..255 mm";
            identity_.paperWidth = static_cast<uint8_t>(v);
        } else if (what == "customised") {
            if (!control::Switch(w, 2, "1", "0", &identity_.customised)) {
                return Usage("config customised 0|1");
            }
        } else {
            return Usage("config [compatible on|off | width MM | customised 0|1]");
        }
        return "ok";
    }
    if (verb == "switch") {
        int n = 0;
        if (w.size() < 2 || w.size() > 3) return Usage("switch N [CHARS]");
        // n is checked against 1..kMemorySwitchCount before it is used as a 1-based index.
        if (!Number(w[1], 1, kMemorySwitchCount, &n))
            return "error: the switch number must be 1..8";
        if (w.size() == 2) return identity_.switches[n - 1];
        // Unlike a host switch write, where '2' keeps a position, this control line replaces the
        // whole switch and allows only 0 and 1.
        if (!UsableSwitchChars(w[2])) return "error: a switch is 8 characters 0 or 1";
        identity_.switches[n - 1] = w[2];
        return "ok";
    }
    if (verb == "second") {
        int bit = -1;
        bool on = false;
        // Bits 3 and 4 are refused, which leaves the state bits 0, 1, 2 and 5 that SecondRecord
        // carries. For example, "second 5 on" sets 20.
        if (w.size() != 3 || !Number(w[1], 0, 5, &bit) || bit == 3 || bit == 4) {
            return Usage("second 0|1|2|5 on|off");
        }
        if (!control::Switch(w, 2, "on", "off", &on)) return Usage("second 0|1|2|5 on|off");
        const auto mask = static_cast<uint8_t>(1u << bit);
        // Only secondBits_ changes here; no record is sent from this line.
        secondBits_ = static_cast<uint8_t>(on ? secondBits_ | mask : secondBits_ & ~mask);
        return "ok";
    }
    if (verb == "answer") {
        const std::string mode = w.size() >= 2 ? Lower(w[1]) : "";
        // Each mode must have exactly its own word count: "answer now" and "answer none" take two
        // words, "answer slow MS" takes three.
        if (mode == "now" && w.size() == 2) {
            answerMode_ = AnswerMode::kNow;
        } else if (mode == "none" && w.size() == 2) {
            answerMode_ = AnswerMode::kNone;
        } else if (mode == "slow" && w.size() == 3) {
            int ms = 0;
            if (!Number(w[2], 1, kMaxAnswerDelayMs, &ms)) {
                return "error: the delay must be 1..60000 ms";
            }
            answerMode_ = AnswerMode::kSlow;
            // The new delay applies only to later answers; answers already in late_ keep their due
            // times.
            answerDelayMs_ = ms;
        } else {
            return Usage("answer now|none|slow MS");
        }
        return "ok";
    }
    // An empty reply means the verb is not one this function handles.
    return "";
}

}  // namespace sim
