// The engine's check reader: the read command and MICR mode, the steps after a read, the
// mode reports and real-time reply, and the control lines for checks.
#include "platform/sync/mutex.h"
#include "sim/control_util.h"
#include "sim/hex.h"
#include "sim/printer.h"

namespace sim {

namespace {

using control::Lower;
using control::OnOff;
using control::Usage;

constexpr const char* kCheckUsage =
    "check insert e13b|cmc7 LINE | check fail insertion|path|read|none | check unreadable N";

std::string Byte(uint8_t b) {
    return std::string(1, static_cast<char>(b));
}

}  // namespace

std::string Printer::MicrSummary() const {
    std::string s = std::string("mode=") + OnOff(micrMode_) +
                    " frame=" + MicrFrameName(micrFrame_) + " reporting=" + OnOff(micrReporting_) +
                    " failure=" + MicrFailureName(micrFailure_) +
                    " unreadable=" + std::to_string(micrUnreadable_) +
                    " reads=" + std::to_string(micrReads_) + " check=";
    // The line may hold spaces: it comes last.
    return check_ ? s + MicrFontName(check_->font) + ":" + check_->line : s + "none";
}

void Printer::SetMicrMode(bool on, const std::string& why) {
    if (micrMode_ == on) return;
    micrMode_ = on;
    TraceLocked(std::string("MICR mode ") + OnOff(on) + ", " + why);
    if (!micrReporting_) return;
    const std::string frame = MicrModeFrame(on);
    TraceLocked("MICR mode report " + ToHex(frame) + (muted_ ? " (muted)" : ""));
    Emit(frame);
}

void Printer::MicrModeRequest(const Command& c) {
    const uint8_t reply = MicrModeReply(micrMode_, slip_.waiting);
    TraceLocked("real-time MICR mode " + ToHex(c.bytes) + " -> " + ToHex(Byte(reply)));
    Emit(Byte(reply));
}

// 1C 61 30 n reads (n the font's read command byte, any value; 00 only right after the
// 1B 64 00 of the read command); 1C 61 30 00 alone leaves the check, 1C 61 31 moves it to
// the print position, 1C 61 32 ejects it.
void Printer::MicrCommand(const Command& c, bool afterFeedZero) {
    const uint8_t fn = static_cast<uint8_t>(c.bytes[2]);
    const std::string hex = ToHex(c.bytes);
    if (fn == 0x30) {
        if (c.bytes[3] != '\0' || afterFeedZero) return MicrRead(c);
        return MicrAfterRead(0, "MICR leave check " + hex);
    }
    if (fn == 0x31) return MicrAfterRead(2, "MICR check to print position " + hex);
    if (fn == 0x32) return MicrAfterRead(1, "MICR eject check " + hex);
    TraceLocked("MICR " + hex + ": ignored");
}

// The reader takes the form at the entrance (or in print position) and answers with its
// code line. The printer stops waiting for a slip form: it reads instead.
void Printer::MicrRead(const Command& c) {
    ++micrReads_;
    std::string what = "MICR read " + ToHex(c.bytes);
    SetMicrMode(true, "check read");
    if (slip_.waiting) {
        const SlipStation before = slip_;
        slip_.waiting = false;
        SlipChanged(before, "check read");
    }
    MicrFailure failure = MicrFailure::kNone;
    std::string characters;
    if (slip_.form == SlipForm::kNone) {
        failure = MicrFailure::kInsertion;
        what += ": no check";
    } else if (!check_) {
        failure = MicrFailure::kRead;  // a form without a code line
        what += ": a form without a code line";
    } else {
        failure = micrFailure_;
        // A read problem without a count of unreadable characters reads none of them.
        const size_t unreadable =
            failure == MicrFailure::kRead && micrUnreadable_ == 0 ? kMaxCodeLine : micrUnreadable_;
        if (failure == MicrFailure::kNone || failure == MicrFailure::kRead) {
            characters = WithUnreadable(check_->line, unreadable);
        }
        printout_.NoteCheckRead(CheckRead{check_->font, check_->line, characters, failure});
        what += std::string(": ") + MicrFontName(check_->font) + " check" +
                (failure == MicrFailure::kNone
                     ? ""
                     : std::string(", ") + MicrFailureName(failure) + " problem");
        micrFailure_ = MicrFailure::kNone;
        micrUnreadable_ = 0;
    }
    Reply(what, MicrReply(micrFrame_, failure, characters));
}

void Printer::MicrAfterRead(int k, const std::string& what) {
    TraceLocked(what);
    if (k == 2 && !micrMode_ && slip_.form != SlipForm::kNone) return SlipTurn();
    SetMicrMode(false, what);
    const SlipStation before = slip_;
    if (k == 1) {
        // Out, or left at the entrance in the operator's hand.
        if (slip_.form == SlipForm::kLoaded) return SlipEject("check ejected");
        if (slip_.form == SlipForm::kEntrance && !slip_.hold) slip_.form = SlipForm::kNone;
        SlipChanged(before, "check ejected");
    } else if (k == 2) {
        if (slip_.form == SlipForm::kNone) return;  // nothing to move; the printer does not wait
        // As a slip select: a held check stays at the entrance until let go.
        state_.slipMode = true;
        if (slip_.form == SlipForm::kEntrance) {
            if (slip_.hold) {
                slip_.waiting = true;
            } else {
                slip_.form = SlipForm::kLoaded;
            }
        }
        SlipChanged(before, "check to the print position");
    }
}

// Outside a check read, the form in the slip station is turned over: it goes out (a frame
// with the slip empty) and comes back in print position (a frame with it present), unless
// "slip turn off" keeps it out.
void Printer::SlipTurn() {
    const SlipStation before = slip_;
    slip_.form = SlipForm::kNone;
    SlipChanged(before, "form out to be turned");
    if (!slipTurnBack_) return;
    const SlipStation out = slip_;
    slip_.form = SlipForm::kLoaded;
    state_.slipMode = true;
    SlipChanged(out, "form back, turned over");
}

// check insert e13b|cmc7 LINE | check fail insertion|path|read|none | check unreadable N
std::string Printer::CheckControl(const std::vector<std::string>& w, std::string_view line) {
    const std::string what = w.size() >= 2 ? Lower(w[1]) : "";
    if (what == "insert") {
        MicrFont font;
        if (w.size() < 4 || !MicrFontFromName(Lower(w[2]), &font)) {
            return Usage("check insert e13b|cmc7 LINE");
        }
        std::string code(control::AfterWords(line, 3));
        if (!UsableCodeLine(code)) {
            return "error: the code line must be 1.." + std::to_string(kMaxCodeLine) +
                   " printable characters without '?'";
        }
        return InsertForm(Check{font, std::move(code)}, "check inserted");
    }
    if (what == "fail") {
        MicrFailure failure;
        if (w.size() != 3 || !MicrFailureFromName(Lower(w[2]), &failure)) {
            return Usage("check fail insertion|path|read|none");
        }
        micrFailure_ = failure;
        return "ok";
    }
    if (what == "unreadable") {
        int n = 0;
        if (w.size() != 3 || !control::Number(w[2], 0, static_cast<int>(kMaxCodeLine), &n)) {
            return Usage("check unreadable N (0..128)");
        }
        micrUnreadable_ = static_cast<size_t>(n);
        return "ok";
    }
    return Usage(kCheckUsage);
}

// micr | micr frame underscore|seven
std::string Printer::MicrControl(const std::vector<std::string>& w) {
    if (w.size() == 1) return MicrSummary();
    MicrFrame frame;
    if (w.size() != 3 || Lower(w[1]) != "frame" || !MicrFrameFromName(Lower(w[2]), &frame)) {
        return Usage("micr [frame underscore|seven]");
    }
    micrFrame_ = frame;
    return "ok";
}

}  // namespace sim
