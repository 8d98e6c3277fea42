// Host selection, MessageBox, and the scripted and null hosts.
#include "platform/ui/ui.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/registry/registry.h"
#include "platform/sync/mutex.h"
#include "platform/ui/web.h"

namespace plat {

namespace {

// Set by SetOperatorUi. Null means the default host is used.
std::atomic<IOperatorUi*> g_ui{nullptr};

// The boxes and dialogs up in this process, oldest first; each scope's end result is
// guarded by this lock too.
plat::Mutex g_modalMu;
// The back of the vector is the current box, the only one EndCurrent acts on.
std::vector<ModalScope*> g_modals GUARDED_BY(g_modalMu);

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

void SetOperatorUi(IOperatorUi* ui) {
    // The release store pairs with the acquire load in OperatorUi. Storing null returns to the
    // default host.
    g_ui.store(ui, std::memory_order_release);
}

int RunPropertySheet(PropertySheet& sheet) {
    return OperatorUi().RunSheet(sheet);
}

namespace {

// The host named by KAVRO_OPERATOR_UI, else by the product key's "OperatorUi" value.
std::string ChosenHost() {
    // The environment wins whenever the variable is set, even to an empty value. An empty value
    // leads to the automatic choice in DefaultHost.
    if (const char* env = std::getenv("KAVRO_OPERATOR_UI")) return env;
    std::string value;
    reg::GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT",
                   "OperatorUi", &value);
    return value;
}

IOperatorUi& DefaultHost() {
    // Never destroyed: boxes may be shown from static destructors and late threads.
    static IOperatorUi* host = []() -> IOperatorUi* {
        const std::string choice = ChosenHost();
        // Names match case-insensitively.
        if (EqualsNoCase(choice, "none")) return new NullUi;
        if (EqualsNoCase(choice, "tty")) return new TerminalUi;
        if (EqualsNoCase(choice, "web")) {
            auto* web = new WebUi;
            // A web host that cannot listen is replaced by a NullUi, with a note on standard
            // error.
            if (web->Listening()) return web;
            WriteAll(2, "operator UI: cannot listen on 127.0.0.1; no operator UI\n");
            return new NullUi;
        }
        // An unknown name is reported, and then the automatic choice below applies.
        if (!choice.empty())
            WriteAll(2, "operator UI: unknown host \"" + choice + "\" (tty, web, none)\n");
        // A terminal host only when standard input is a terminal, otherwise boxes are just logged.
        if (::isatty(STDIN_FILENO)) return new TerminalUi;
        return new NullUi;
    }();
    return *host;
}

}  // namespace

IOperatorUi& OperatorUi() {
    if (IOperatorUi* ui = g_ui.load(std::memory_order_acquire)) return *ui;
    return DefaultHost();
}

// --- Boxes ended from elsewhere ----------------------------------------------------

ModalScope::ModalScope(int dismissResult) : dismissResult_(dismissResult) {
    plat::MutexLock lock(g_modalMu);
    // The newest scope goes to the back and becomes the one EndCurrent ends.
    g_modals.push_back(this);
}

ModalScope::~ModalScope() {
    plat::MutexLock lock(g_modalMu);
    // Removed by pointer, not popped, because scopes on different threads can close out of order.
    g_modals.erase(std::remove(g_modals.begin(), g_modals.end(), this), g_modals.end());
}

std::optional<int> ModalScope::Ended() const {
    plat::MutexLock lock(g_modalMu);
    // Read under the lock because EndCurrent writes `ended_` from other threads.
    return ended_;
}

std::optional<int> ModalScope::WaitEnded(std::chrono::milliseconds timeout) const {
    // Waits until the scope is signalled or the timeout passes, with no other descriptor (-1) to
    // cut the wait short. After a timeout, the result may still be empty.
    plat::WaitFd(wake_.Fd(), POLLIN, -1, SteadyNowMs() + static_cast<uint64_t>(timeout.count()));
    return Ended();
}

bool ModalScope::EndCurrent(bool dismiss, int result) {
    plat::MutexLock lock(g_modalMu);
    if (g_modals.empty()) return false;
    ModalScope* current = g_modals.back();
    // The first ending wins. Later calls keep the stored result but still signal the wake
    // descriptor.
    if (!current->ended_) current->ended_ = dismiss ? current->dismissResult_ : result;
    current->wake_.Signal();
    return true;
}

bool EndCurrentDialog(int result) {
    return ModalScope::EndCurrent(false, result);
}

bool DismissCurrent() {
    return ModalScope::EndCurrent(true, 0);
}

// Only MB_OK and MB_YESNO are told apart. Every other button type gets OK and Cancel.
std::vector<DialogButton> MessageButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return {{"OK", IDOK}};
        case MB_YESNO:
            return {{"Yes", IDYES}, {"No", IDNO}};
        default:
            return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    }
}

// Matches MessageButtons, so the dismiss result is always one of the buttons shown for that type.
int DismissResult(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

// --- ScriptedUi ---------------------------------------------------------------------

void ScriptedUi::Answer(int result, std::optional<std::string> field) {
    plat::MutexLock lock(mutex_);
    // Answers are queued and used one per box, oldest first, by Record.
    answers_.push_back({result, std::move(field)});
}

std::vector<ScriptedUi::Shown> ScriptedUi::shown() const {
    plat::MutexLock lock(mutex_);
    return shown_;
}

size_t ScriptedUi::count() const {
    plat::MutexLock lock(mutex_);
    return shown_.size();
}

bool ScriptedUi::WaitForShown(size_t n, std::chrono::milliseconds timeout) const {
    plat::UniqueLock lock(mutex_);
    // True once at least `n` boxes have been recorded, or false if the timeout passes first.
    return changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) { return shown_.size() >= n; });
}

void ScriptedUi::Clear() {
    plat::MutexLock lock(mutex_);
    shown_.clear();
    answers_.clear();
    sheetActions_.clear();
}

// Records the box; when its answer is kUntilEnded, `up` gets the box's scope before the
// box counts as shown, so whoever waits for it can end it at once.
std::optional<ScriptedUi::Queued> ScriptedUi::Record(Shown shown, int dismissResult,
                                                     std::optional<ModalScope>* up) {
    std::optional<Queued> answer;
    {
        plat::MutexLock lock(mutex_);
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        // The scope is created under the lock before the box is counted. A test woken by
        // WaitForShown can therefore end it at once through EndCurrentDialog.
        if (answer && answer->result == kUntilEnded) up->emplace(dismissResult);
        shown_.push_back(std::move(shown));
    }
    // Notifies outside the lock so waiters do not wake only to block on the mutex.
    changed_.notify_all();
    return answer;
}

// The result of a recorded box: its answer, or what ended it (the dismiss result when
// nothing did within kEndWait).
int ScriptedUi::Answered(const std::optional<Queued>& answer, const std::optional<ModalScope>& up,
                         int dismissResult, int unanswered) {
    // A kUntilEnded answer waits up to kEndWait for an ending and falls back to the dismiss
    // result.
    if (up) return up->WaitEnded(kEndWait).value_or(dismissResult);
    return answer ? answer->result : unanswered;
}

int ScriptedUi::ShowMessage(const std::string& text, const std::string& caption, UINT type) {
    std::optional<ModalScope> up;
    auto answer =
        Record({false, text, caption, type, MessageButtons(type), {}}, DismissResult(type), &up);
    // With no queued answer, a message box counts as OK.
    return Answered(answer, up, DismissResult(type), IDOK);
}

int ScriptedUi::ShowDialog(const DialogSpec& spec) {
    std::optional<ModalScope> up;
    auto answer = Record({true, JoinLines(spec.lines), spec.title, 0, spec.buttons,
                          spec.field ? *spec.field : std::string()},
                         spec.cancelId, &up);
    // An answer's text reaches the field only for an editable field, and never when the box waited
    // to be ended.
    if (answer && !up && answer->field && spec.field && !spec.fieldReadOnly)
        *spec.field = *answer->field;
    return Answered(answer, up, spec.cancelId, spec.cancelId);
}

void ScriptedUi::SheetActions(std::function<void(PropertySheet&)> actions) {
    plat::MutexLock g(mutex_);
    sheetActions_.push_back(std::move(actions));
}

int ScriptedUi::RunSheet(PropertySheet& sheet) {
    std::vector<std::string> titles;
    for (size_t i = 0; i < sheet.PageCount(); ++i) titles.push_back(sheet.Page(i).Title());
    std::function<void(PropertySheet&)> actions;
    {
        plat::MutexLock g(mutex_);
        // A sheet is recorded with its page titles, one per line, as its text.
        shown_.push_back({true, JoinLines(titles), sheet.Title(), 0, {}, {}});
        if (!sheetActions_.empty()) {
            actions = std::move(sheetActions_.front());
            sheetActions_.pop_front();
        }
        changed_.notify_all();
    }
    // Outside the lock: the pages may raise boxes through this host.
    if (actions) actions(sheet);
    // Whatever the actions left open is cancelled, so the call always ends the sheet.
    if (!sheet.Ended()) sheet.Cancel();
    return sheet.Result();
}

// --- NullUi -------------------------------------------------------------------------

int NullUi::ShowMessage(const std::string& text, const std::string& caption, UINT type) {
    WriteAll(logFd_, "message box: " + caption + ": " + text + "\n");
    // Nothing is shown, and the box returns the same result as a dismissal.
    return DismissResult(type);
}

int NullUi::ShowDialog(const DialogSpec& spec) {
    WriteAll(logFd_, "dialog: " + spec.title + ": " + JoinLines(spec.lines) + "\n");
    return spec.cancelId;
}

int NullUi::RunSheet(PropertySheet& sheet) {
    // An ended sheet keeps its result and is not logged.
    if (sheet.Ended()) return sheet.Result();
    WriteAll(logFd_, "property sheet: " + sheet.Title() + ": cancelled\n");
    sheet.Cancel();
    return sheet.Result();
}

}  // namespace plat

int MessageBox(HWND /*owner*/, const std::string& text, const std::string& caption, UINT type) {
    // The owner window is ignored. The box goes to whichever host OperatorUi picks at that moment.
    return plat::OperatorUi().ShowMessage(text, caption, type);
}
