// The terminal host: prints a box or dialog and reads the operator's answer line by line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/ascii.h"
#include "platform/sync/mutex.h"
#include "platform/ui/ui.h"

namespace plat {

namespace {

// The cap applies to the raw line before trimming, so leading blanks count toward it. ReadLine
// still consumes the cut-off rest up to the newline, so the next read starts on a fresh line.
constexpr size_t kMaxLine = 4096;  // longer input is cut; the rest of the line is dropped

// Only kLine writes the caller's string. The other three leave it as it was.
enum class LineEnd { kLine, kEndOfInput, kEnded, kIdle };

// One line without its end and surrounding blanks. kEndOfInput at end of input, kEnded as
// soon as `endFd` becomes readable (the box was ended from elsewhere), kIdle when
// `deadlineMs` passes first.
LineEnd ReadLine(int fd, int endFd, uint64_t deadlineMs, std::string* out) {
    // The line is built locally and copied to `out` only at the end, so an ended or idle read
    // never leaves a half line in the caller's string.
    std::string line;
    bool any = false;
    for (;;) {
        // The end-of-box signal is checked before the timeout. If both are ready, the box counts
        // as ended rather than idle.
        const WaitResult w = WaitFd(fd, POLLIN, endFd, deadlineMs);
        if (w == WaitResult::kCancelled) return LineEnd::kEnded;
        if (w == WaitResult::kTimedOut) return LineEnd::kIdle;
        char c;
        // Reads one byte at a time, so nothing past the newline is taken from `fd`. No buffer
        // survives between calls, so any extra bytes read here would be lost to the next prompt.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error stops the line. If some bytes already came, they are still
        // returned as a line.
        if (n <= 0) break;
        any = true;
        // The newline itself sets `any`, so a bare Enter yields kLine with an empty string, unlike
        // kEndOfInput.
        if (c == '\n') break;
        if (line.size() < kMaxLine) line += c;
    }
    // Only when not a single byte arrived, not even a newline.
    if (!any) return LineEnd::kEndOfInput;
    // Trimming also drops a trailing carriage return. For example, "  2 \r" becomes "2".
    size_t b = 0, e = line.size();
    while (b < e && std::isspace(static_cast<unsigned char>(line[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1]))) --e;
    *out = line.substr(b, e - b);
    return LineEnd::kLine;
}

// Index of the button an answer names, or -1.
int ParseAnswer(const std::string& answer, const std::vector<DialogButton>& buttons) {
    // A bare Enter picks the first button.
    if (answer.empty()) return 0;
    // Up to three digits is a 1-based button number, so "2" with buttons OK and Cancel gives 1.
    // "0", or "3" with two buttons, gives -1. Four or more digits fall through to label matching.
    if (answer.size() <= 3 && std::all_of(answer.begin(), answer.end(),
                                          [](unsigned char c) { return std::isdigit(c); })) {
        int n = std::stoi(answer);
        return n >= 1 && n <= static_cast<int>(buttons.size()) ? n - 1 : -1;
    }
    // Next comes a whole label, case-insensitive, with its & markers removed.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (plat::EqualsNoCase(answer, PlainLabel(buttons[i].label))) return static_cast<int>(i);
    // Last comes one letter matched against each button's mnemonic, first match winning. A single
    // digit never gets here, because it was taken as a number above.
    if (answer.size() == 1) {
        const char want = plat::AsciiLower(answer[0]);
        for (size_t i = 0; i < buttons.size(); ++i) {
            char mnemonic;
            PlainLabel(buttons[i].label, &mnemonic);
            if (mnemonic == want) return static_cast<int>(i);
        }
    }
    return -1;
}

// Only the icon bits of `type` are looked at. Any icon value not listed adds nothing to the title.
const char* IconTag(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP:
            return " [Stop]";
        case MB_ICONQUESTION:
            return " [Question]";
        case MB_ICONEXCLAMATION:
            return " [Warning]";
        case MB_ICONINFORMATION:
            return " [Information]";
        default:
            return "";
    }
}

// Closes the terminal opened for one box.
struct TtyFd {
    // -1 means nothing was opened. The destructor closes the terminal on every return path of the
    // function that owns it.
    int fd = -1;
    ~TtyFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Strips & markers and reports the first marked character as the mnemonic. "Save &As" gives "Save
// As" with 'a', and "R&&D" gives "R&D" with 'r', because "&&" is a literal & and marks nothing. A
// lone trailing & is kept as text.
std::string PlainLabel(const std::string& label, char* mnemonic) {
    std::string out;
    char mark = 0;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size()) {
            ++i;
            if (label[i] != '&' && mark == 0) mark = label[i];
        }
        out += label[i];
    }
    // With no marker, the first character of the plain text is the mnemonic. An empty label gives
    // 0.
    if (mark == 0 && !out.empty()) mark = out[0];
    // `mnemonic` may be null when only the text is wanted.
    if (mnemonic) *mnemonic = plat::AsciiLower(mark);
    return out;
}

// A re-entrant turn. Another thread waits until nobody holds it, while the holding thread passes
// at once, so a box raised from inside a sheet on the same thread does not deadlock. Returns the
// new nesting depth.
int HostTurn::Take() {
    const std::thread::id me = std::this_thread::get_id();
    plat::UniqueLock lock(mutex_);
    free_.wait(lock, [&]() REQUIRES(mutex_) { return depth_ == 0 || owner_ == me; });
    owner_ = me;
    return ++depth_;
}

// Each Take must be matched by one Give. Only when the depth drops to zero is the owner cleared
// and a waiting thread able to take the turn.
void HostTurn::Give() {
    {
        plat::MutexLock lock(mutex_);
        if (--depth_ == 0) owner_ = std::thread::id();
    }
    // Notifies after the lock is released so woken waiters can take the mutex at once.
    free_.notify_all();
}

int TerminalUi::ShowMessage(const std::string& text, const std::string& caption, UINT type) {
    DialogSpec spec;
    spec.title = caption + IconTag(type);
    spec.lines = {text};
    spec.buttons = MessageButtons(type);
    spec.cancelId = DismissResult(type);
    std::optional<int> result = Run(spec);
    // Run gives no result only when no terminal could be opened. The box is then handed to a
    // NullUi, which logs it and returns the dismiss result.
    return result ? *result : NullUi().ShowMessage(text, caption, type);
}

int TerminalUi::ShowDialog(const DialogSpec& spec) {
    std::optional<int> result = Run(spec);
    return result ? *result : NullUi().ShowDialog(spec);
}

std::optional<int> TerminalUi::Run(const DialogSpec& spec) {
    // Held for the whole box, so boxes from different threads are shown one after another rather
    // than interleaved on the terminal.
    HostTurnScope turn(turn_);
    TtyFd tty;
    // Negative descriptors mean the host was given no streams, and the controlling terminal is
    // opened instead.
    int in = inFd_, out = outFd_;
    // A box a sheet's page raises shows on the sheet's terminal and waits no longer than
    // the sheet would.
    const bool inSheet = sheetIn_ >= 0;
    if (inSheet) {
        in = sheetIn_;
        out = sheetOut_;
    } else if (in < 0 || out < 0) {
        // O_NOCTTY keeps the open from making this the process's controlling terminal. O_CLOEXEC
        // keeps it out of child processes.
        tty.fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (tty.fd < 0) return std::nullopt;  // no terminal after all
        in = out = tty.fd;
    }
    // Once the operator has left a box of this sheet unanswered, later boxes of the same sheet are
    // dismissed without being shown, so a deserted sheet does not wait again for each one.
    if (inSheet && operatorGone_) return spec.cancelId;
    // Recomputed for each read, so every prompt gets the full idle time. Outside a sheet, the wait
    // has no limit.
    auto deadline = [&] {
        return inSheet ? SteadyNowMs() + static_cast<uint64_t>(idle_.count()) : UINT64_MAX;
    };

    // Registers the box as the current one, so EndCurrentDialog or DismissCurrent can end it. Its
    // wait descriptor then wakes ReadLine.
    ModalScope up(spec.cancelId);
    std::string screen = "\n== " + spec.title + " ==\n";
    for (const std::string& line : spec.lines) screen += line + "\n";
    if (spec.field && spec.fieldReadOnly) screen += spec.fieldLabel + ": " + *spec.field + "\n";
    WriteAll(out, screen);

    // The result when no answer came: what ended the box from elsewhere, else a dismissal.
    auto unanswered = [&](LineEnd why) {
        // When the box was ended from elsewhere, the recorded result wins.
        if (why == LineEnd::kEnded) return up.Ended().value_or(spec.cancelId);
        // Running out of time or input inside a sheet marks the operator gone. RunSheet checks
        // this after each command and cancels the sheet.
        if (inSheet) operatorGone_ = true;
        return spec.cancelId;
    };
    std::string entry;
    bool hasEntry = false;
    // An editable field is asked for before the buttons.
    if (spec.field && !spec.fieldReadOnly) {
        WriteAll(out, spec.fieldLabel + " [" + *spec.field + "]: ");
        const LineEnd why = ReadLine(in, up.WaitFd(), deadline(), &entry);
        if (why != LineEnd::kLine) return unanswered(why);
        if (entry.empty()) entry = *spec.field;  // Enter keeps the text
        // The entry is held back and written to the field only when a button is chosen. Any way of
        // leaving without a button leaves the field unchanged.
        hasEntry = true;
    }

    std::string prompt;
    for (size_t i = 0; i < spec.buttons.size(); ++i)
        prompt += "[" + std::to_string(i + 1) + "] " + PlainLabel(spec.buttons[i].label) + "  ";
    prompt += "> ";
    for (;;) {
        // With no buttons, any line, even an empty one, closes the box with its cancel result.
        WriteAll(out, spec.buttons.empty() ? std::string("(Enter closes) ") : prompt);
        std::string answer;
        const LineEnd why = ReadLine(in, up.WaitFd(), deadline(), &answer);
        if (why != LineEnd::kLine) return unanswered(why);
        if (spec.buttons.empty()) return spec.cancelId;
        // An answer that names no button prints a hint and asks again. Only a valid answer, an end
        // or a timeout leaves the loop.
        int index = ParseAnswer(answer, spec.buttons);
        if (index >= 0) {
            // The field is written for whichever button was picked, Cancel included.
            if (hasEntry) *spec.field = entry;
            return spec.buttons[static_cast<size_t>(index)].id;
        }
        WriteAll(out, "Please answer with a button's number or name.\n");
    }
}

// --- Property sheets ----------------------------------------------------------------

namespace {

const char kSheetHelp[] =
    "Commands:\n"
    "  N          toggle check box N, choose radio button N, press button N;\n"
    "             on a list: show its items\n"
    "  N I        select item I of list N (also: s N I)\n"
    "  e N TEXT   set edit field N to TEXT\n"
    "  t [N]      next tab, or tab N\n"
    "  a          Apply    o  OK    c  Cancel    ?  this help\n";

// The controls an operator can address, in the order numbered on screen (1 first).
std::vector<Control> Numbered(const std::vector<Control>& controls) {
    // Labels are skipped, so the numbering matches the `++n` numbering RenderSheet prints.
    std::vector<Control> out;
    for (const Control& c : controls)
        if (c.kind != ControlKind::Label) out.push_back(c);
    return out;
}

std::string ItemText(const Control& c) {
    // A selection out of range, such as a negative one, shows as an empty item.
    if (c.selection < 0 || static_cast<size_t>(c.selection) >= c.items.size()) return "";
    return c.items[static_cast<size_t>(c.selection)];
}

std::string RenderSheet(PropertySheet& sheet) {
    std::string s = "\n== " + sheet.Title() + " ==\n";
    for (size_t i = 0; i < sheet.PageCount(); ++i) {
        const std::string tab = std::to_string(i + 1) + " " + PlainLabel(sheet.Page(i).Title());
        // The active tab is shown in brackets. The other tabs are padded to a similar width.
        s += i == sheet.ActivePage() ? "[" + tab + "]  " : " " + tab + "   ";
    }
    s += "\n\n";
    // A sheet with no pages shows only its title.
    if (sheet.PageCount() == 0) return s;
    int n = 0;
    for (const Control& c : sheet.Page(sheet.ActivePage()).Controls()) {
        const std::string caption = PlainLabel(c.caption);
        // Labels take no number, so the next control keeps the count going. For example, check,
        // label, radio are numbered 1, none, 2.
        const std::string num = c.kind == ControlKind::Label ? "" : std::to_string(++n) + " ";
        switch (c.kind) {
            case ControlKind::Check:
                s += std::string(c.checked ? "[x] " : "[ ] ") + num + caption;
                break;
            case ControlKind::Radio:
                s += std::string(c.checked ? "(*) " : "( ) ") + num + caption;
                break;
            case ControlKind::List:
                s += "    " + num + caption + ": " + ItemText(c);
                break;
            case ControlKind::Edit:
                s += "    " + num + caption + ": [" + c.text + "]";
                break;
            case ControlKind::Button:
                s += "    " + num + "<" + caption + ">";
                break;
            case ControlKind::Label:
                s += "    " + caption;
                break;
        }
        if (!c.enabled && c.kind != ControlKind::Label) s += "  (disabled)";
        s += "\n";
    }
    return s;
}

// A whole number of at most four digits, else -1.
int SmallNumber(const std::string& word) {
    // The length limit keeps stoi from overflowing. "0" passes and returns 0, which callers reject
    // as below 1.
    if (word.empty() || word.size() > 4 ||
        !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); }))
        return -1;
    return std::stoi(word);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t b = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > b) words.push_back(line.substr(b, i - b));
    }
    return words;
}

// What a command shows before the page: an error (the page follows) or information (it
// does not).
struct Reply {
    // The default, empty text with `page` true, simply redraws the page.
    std::string text;
    bool page = true;
};

Reply Info(std::string text) {
    // The text is shown alone, and the page comes back only after the next command.
    return {std::move(text), false};
}

// Carries out one sheet command.
Reply Command(PropertySheet& sheet, const std::string& line) {
    const std::vector<std::string> words = Words(line);
    // An empty line redraws the page.
    if (words.empty()) return {};  // Enter shows the page again
    const std::string& verb = words[0];
    if (verb == "?" || verb == "h") return Info(kSheetHelp);
    // o, a and c count only when alone on the line. "o 3" falls through and is reported as
    // unknown, because "o" is not a number.
    if (words.size() == 1 && (verb == "o" || verb == "a" || verb == "c")) {
        if (verb == "o") sheet.Ok();
        if (verb == "a") sheet.Apply();
        if (verb == "c") sheet.Cancel();
        return {};
    }
    if (verb == "t" && words.size() <= 2) {
        if (sheet.PageCount() == 0) return Reply{"There are no tabs.\n"};
        // Without a number, `t` moves to the next tab and wraps from the last to the first. For
        // example, active tab 1 of 2 (index 1) moves to index 0.
        size_t next = (sheet.ActivePage() + 1) % sheet.PageCount();
        if (words.size() == 2) {
            const int n = SmallNumber(words[1]);
            // Covers both a non-number (-1) and 0.
            if (n < 1) return Reply{"No such tab.\n"};
            next = static_cast<size_t>(n - 1);
        }
        // A number past the last tab is refused here, for example "t 9" with two pages.
        if (!sheet.SetActivePage(next)) return Reply{"No such tab.\n"};
        return {};
    }
    if (sheet.PageCount() == 0) return Reply{"Unknown command; ? lists them.\n"};
    // A copy of the active page's controls. Pointers returned by `control` point into this vector
    // and stay valid only for this call.
    const std::vector<Control> controls = Numbered(sheet.Page(sheet.ActivePage()).Controls());
    // The control a number names, or null.
    auto control = [&](const std::string& word) -> const Control* {
        const int n = SmallNumber(word);
        if (n < 1 || static_cast<size_t>(n) > controls.size()) return nullptr;
        return &controls[static_cast<size_t>(n - 1)];
    };
    if (verb == "e" && words.size() >= 2) {
        const Control* c = control(words[1]);
        if (!c || c->kind != ControlKind::Edit) return Reply{"No such edit field.\n"};
        // The text is the rest of the line after the number, inner blanks kept.
        size_t at = line.find(words[1], 1) + words[1].size();
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        if (!sheet.Edit(c->id, line.substr(at)))
            return Reply{c->enabled ? "Not accepted.\n" : "That field is disabled.\n"};
        return {};
    }
    size_t first = 0;
    // "s N I" is "N I" shifted one word to the right. Any other word count after s leaves "s" as
    // the number to look up, which fails.
    if (verb == "s" && words.size() == 3) first = 1;
    const Control* c = control(words[first]);
    if (!c) return Reply{"Unknown command; ? lists them.\n"};
    if (words.size() == first + 2) {
        // A non-number becomes -1 here, and the 1-based item turns into a 0-based index for
        // Select.
        const int item = SmallNumber(words[first + 1]);
        if (c->kind != ControlKind::List) return Reply{"That is not a list.\n"};
        if (!sheet.Select(c->id, item - 1))
            return Reply{c->enabled ? "No such item.\n" : "That list is disabled.\n"};
        return {};
    }
    if (words.size() != first + 1) return Reply{"Unknown command; ? lists them.\n"};
    // A list named alone shows its items with the current one marked, in place of the page.
    if (c->kind == ControlKind::List) {
        std::string s = PlainLabel(c->caption) + ":\n";
        for (size_t i = 0; i < c->items.size(); ++i)
            s += std::string(static_cast<int>(i) == c->selection ? "  (*) " : "  ( ) ") +
                 std::to_string(i + 1) + " " + c->items[i] + "\n";
        return Info(s + "Select with: " + words[first] + " ITEM\n");
    }
    if (c->kind == ControlKind::Edit) return Info("Edit with: e " + words[first] + " TEXT\n");
    // Check boxes, radio buttons and buttons are all pressed through Click. A refused click is
    // reported as disabled.
    if (!sheet.Click(c->id)) return Reply{"That control is disabled.\n"};
    return {};
}

}  // namespace

int TerminalUi::RunSheet(PropertySheet& sheet) {
    // Held for the whole sheet, so boxes raised by its pages on this thread nest through the turn,
    // while boxes from other threads wait until the sheet closes.
    HostTurnScope turn(turn_);
    // A sheet already ended returns its result without being shown.
    if (sheet.Ended()) return sheet.Result();
    TtyFd tty;
    int in = inFd_, out = outFd_;
    // A sheet raised from inside the sheet on show is cancelled at once.
    if (sheetIn_ >= 0) {
        // A sheet raised by a page of the sheet on show: one sheet at a time.
        sheet.Cancel();
        return sheet.Result();
    }
    if (in < 0 || out < 0) {
        tty.fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        // With no terminal, the NullUi logs the sheet and cancels it.
        if (tty.fd < 0) return NullUi().RunSheet(sheet);
        in = out = tty.fd;
    }
    // Boxes raised by the pages now go to this terminal and inherit the idle limit. This is reset
    // only when the loop below finishes.
    sheetIn_ = in;
    sheetOut_ = out;
    // Clears a mark left over from an earlier sheet.
    operatorGone_ = false;
    // Dismissing the sheet from elsewhere gives IDCANCEL, which the ended branch below turns into
    // Cancel.
    ModalScope up(IDCANCEL);
    std::string screen = RenderSheet(sheet);
    while (!sheet.Ended()) {
        WriteAll(out, screen + "(? for help) > ");
        std::string line;
        const LineEnd why =
            ReadLine(in, up.WaitFd(), SteadyNowMs() + static_cast<uint64_t>(idle_.count()), &line);
        if (why == LineEnd::kEnded) {
            // Ended from elsewhere: IDOK confirms as the OK button would.
            if (up.Ended().value_or(IDCANCEL) == IDOK)
                sheet.Ok();
            else
                sheet.Cancel();
            break;
        }
        // Idle or end of input cancels the sheet.
        if (why != LineEnd::kLine) {
            WriteAll(out, why == LineEnd::kIdle ? "\nNo answer: cancelled.\n" : "\nCancelled.\n");
            sheet.Cancel();
            break;
        }
        const Reply reply = Command(sheet, line);
        // A box raised by this command, for example by a page's button, went unanswered. The whole
        // sheet is cancelled rather than waited on.
        if (operatorGone_) {
            WriteAll(out, "\nNo answer: cancelled.\n");
            sheet.Cancel();
        }
        // When the loop continues, an error is shown above the redrawn page, and information is
        // shown on its own.
        screen = reply.page ? reply.text + RenderSheet(sheet) : reply.text;
    }
    // Later boxes once again use the host's own terminal and wait without a limit.
    sheetIn_ = sheetOut_ = -1;
    return sheet.Result();
}

}  // namespace plat
