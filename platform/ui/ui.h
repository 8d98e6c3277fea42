// The operator UI: message boxes and simple modal dialogs, in Windows' shape.
//
// Everything the package shows an operator goes through one host (IOperatorUi): scripted
// in tests, the terminal when one is attached, or a null host for headless processes that
// answers as a process without an operator should (Cancel, No, or OK for an OK-only box)
// and logs the text to stderr. Texts are passed through verbatim.
#pragma once

#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/sync/mutex.h"
#include "platform/ui/sheet.h"
#include "platform/wintypes.h"

// Message box types: buttons in the low four bits, icon in the next four.
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_OKCANCEL = 0x01;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_TYPEMASK = 0x0F;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal message box through the current operator UI host and returns the button
// chosen. `owner` is accepted for shape; boxes are always modal to the process here.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

namespace plat {

struct DialogButton {
    std::string label;  // may carry a '&' before its mnemonic letter ("&Start")
    int id;             // returned when pressed
};

// A simple modal dialog: a title, lines of static text, an optional single text field and
// a row of buttons. ShowDialog returns the id of the button pressed, or `cancelId` when
// the dialog is dismissed without one (no operator, end of input).
struct DialogSpec {
    std::string title;
    std::vector<std::string> lines;
    std::vector<DialogButton> buttons;
    std::string fieldLabel;        // shown before the field
    std::string* field = nullptr;  // null: no field; else in: initial text, out: the entry
    bool fieldReadOnly = false;    // the field only shows its text
    int cancelId = IDCANCEL;
};

class IOperatorUi {
  public:
    virtual ~IOperatorUi() = default;
    virtual int ShowMessage(const std::string& text, const std::string& caption, UINT type) = 0;
    virtual int ShowDialog(const DialogSpec& spec) = 0;
    // Runs a property sheet modally until it ends; returns its result (IDOK, IDCANCEL).
    // A host that cannot show one cancels it.
    virtual int RunSheet(PropertySheet& sheet) {
        sheet.Cancel();
        return sheet.Result();
    }
};

// Runs a property sheet through the current operator UI host.
int RunPropertySheet(PropertySheet& sheet);

// Selects the process's host; nullptr selects the default: the host KAVRO_OPERATOR_UI
// names ("tty", "web" or "none"), else the product key's string value "OperatorUi"
// (same words), else TerminalUi when stdin is a terminal and NullUi when not. A web host
// that cannot listen falls back to NullUi. The host must outlive every call made through it.
void SetOperatorUi(IOperatorUi* ui);
IOperatorUi& OperatorUi();

// Ends the box or dialog shown last that is still up (in any host, from any thread): its
// ShowMessage or ShowDialog returns `result`. False when none is up (the null host's
// boxes are never up). A second end of the same box keeps the first result.
bool EndCurrentDialog(int result);
// Ends it as if it were closed without an answer (a box: DismissResult of its type; a
// dialog: its cancelId), as destroying its window would. False when none is up.
bool DismissCurrent();

// For hosts: a box or dialog that is up. While it lives it is the current one (the latest
// made); EndCurrentDialog and DismissCurrent end it, and a host waiting for the operator
// also waits on WaitFd() to learn it.
class ModalScope {
  public:
    explicit ModalScope(int dismissResult);
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

    // Readable once the box was ended from elsewhere.
    int WaitFd() const { return wake_.Fd(); }
    // The result it was ended with; nullopt while not ended.
    std::optional<int> Ended() const;
    // Waits up to `timeout` for an end; the result, or nullopt.
    std::optional<int> WaitEnded(std::chrono::milliseconds timeout) const;

  private:
    friend bool EndCurrentDialog(int result);
    friend bool DismissCurrent();
    static bool EndCurrent(bool dismiss, int result);
    const int dismissResult_;
    WakeFd wake_;
    std::optional<int> ended_;  // guarded by the process's modal list lock
};

// The buttons of a message box type (unknown button types show OK and Cancel), and the
// answer when it is dismissed without an operator: IDOK for an OK-only box, IDNO for a
// yes/no box, IDCANCEL otherwise.
std::vector<DialogButton> MessageButtons(UINT type);
int DismissResult(UINT type);

// "&Start" -> "Start" ("&&" -> "&"); `mnemonic`, when given, gets the marked letter in
// lower case, else the first.
std::string PlainLabel(const std::string& label, char* mnemonic = nullptr);

// For hosts: one operator conversation at a time per host. A thread takes the turn for a
// box or a sheet; a box that a page raises on the sheet's own thread takes it again
// (nested) instead of waiting for itself; other threads wait until the turn is free.
class HostTurn {
  public:
    // Takes the turn; returns the nesting depth (1: outermost).
    int Take();
    void Give();

  private:
    plat::Mutex mutex_;
    plat::CondVar free_;
    std::thread::id owner_ GUARDED_BY(mutex_);
    int depth_ GUARDED_BY(mutex_) = 0;
};

class HostTurnScope {
  public:
    explicit HostTurnScope(HostTurn& turn) : turn_(turn), depth_(turn.Take()) {}
    ~HostTurnScope() { turn_.Give(); }
    HostTurnScope(const HostTurnScope&) = delete;
    HostTurnScope& operator=(const HostTurnScope&) = delete;
    bool Outermost() const { return depth_ == 1; }

  private:
    HostTurn& turn_;
    const int depth_;
};

// How long a host waits for the operator while a sheet is up before it cancels: the sheet
// runs under the device's object lock, so an operator who walked away must not keep it.
constexpr std::chrono::milliseconds kOperatorIdle = std::chrono::minutes(5);

// For tests: records every box and dialog in order and answers from a queue (when the
// queue is empty: IDOK for a message box, the dismiss result for a dialog, whose buttons
// need not include IDOK). The answer kUntilEnded keeps the box up until it is ended from
// elsewhere (EndCurrentDialog, DismissCurrent), at most kEndWait; it is the current box
// from the moment it is recorded as shown. Thread-safe.
class ScriptedUi : public IOperatorUi {
  public:
    static constexpr int kUntilEnded = INT_MIN;
    static constexpr std::chrono::seconds kEndWait{30};

    struct Shown {
        bool dialog;          // false: message box
        std::string text;     // message text, or the dialog's lines joined with '\n'
        std::string caption;  // caption or dialog title
        UINT type;            // message box type (0 for a dialog)
        std::vector<DialogButton> buttons;
        std::string field;  // the dialog field's text when shown
    };

    // Queues the next answer; `field` (dialogs only) is stored into the dialog's field.
    void Answer(int result, std::optional<std::string> field = std::nullopt);
    std::vector<Shown> shown() const;
    size_t count() const;
    // Waits until at least `n` boxes or dialogs were shown; false on time-out.
    bool WaitForShown(size_t n, std::chrono::milliseconds timeout) const;
    void Clear();  // forgets what was shown and queued

    // Queues what the operator does with the next sheet: `actions` runs on it (page
    // changes, clicks, edits, OK, Apply, Cancel); a sheet still open after them, or one
    // with nothing queued, is cancelled. A sheet is recorded as a dialog whose text is its
    // page titles joined with '\n'.
    void SheetActions(std::function<void(PropertySheet&)> actions);

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    int ShowDialog(const DialogSpec& spec) override;
    int RunSheet(PropertySheet& sheet) override;

  private:
    struct Queued {
        int result;
        std::optional<std::string> field;
    };
    std::deque<std::function<void(PropertySheet&)>> sheetActions_ GUARDED_BY(mutex_);
    std::optional<Queued> Record(Shown shown, int dismissResult, std::optional<ModalScope>* up);
    static int Answered(const std::optional<Queued>& answer, const std::optional<ModalScope>& up,
                        int dismissResult, int unanswered);

    mutable plat::Mutex mutex_;
    mutable plat::CondVar changed_;
    std::vector<Shown> shown_ GUARDED_BY(mutex_);
    std::deque<Queued> answers_ GUARDED_BY(mutex_);
};

// Prints to the terminal and reads the answer: a button's number, its label or mnemonic
// letter (any case), or an empty line for the first button. End of input dismisses; a box
// ended from elsewhere returns its result at once. One box or sheet at a time per host;
// a box raised by a sheet's page shows on the sheet's terminal.
//
// A sheet shows its tabs and the active page as numbered lines and takes commands (`?`
// lists them). End of input, `idle` without a command, or the end of input or idle time
// in a box its page raised cancels the sheet.
class TerminalUi : public IOperatorUi {
  public:
    explicit TerminalUi(std::chrono::milliseconds idle = kOperatorIdle)  // opens /dev/tty
        : idle_(idle) {}
    TerminalUi(int inFd, int outFd, std::chrono::milliseconds idle = kOperatorIdle)  // not owned
        : inFd_(inFd), outFd_(outFd), idle_(idle) {}

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    int ShowDialog(const DialogSpec& spec) override;
    int RunSheet(PropertySheet& sheet) override;

  private:
    std::optional<int> Run(const DialogSpec& spec);  // nullopt: no terminal
    HostTurn turn_;
    const int inFd_ = -1;
    const int outFd_ = -1;
    const std::chrono::milliseconds idle_;
    // The sheet on show: its terminal, and whether the operator left (end of input or idle
    // time in a box its page raised). Used only by the thread holding the turn.
    int sheetIn_ = -1;
    int sheetOut_ = -1;
    bool operatorGone_ = false;
};

// No operator: answers at once with DismissResult (dialogs: their cancelId) and logs
// "message box: <caption>: <text>" (dialogs: "dialog: <title>: <lines>") to `logFd`.
class NullUi : public IOperatorUi {
  public:
    explicit NullUi(int logFd = 2) : logFd_(logFd) {}
    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    int ShowDialog(const DialogSpec& spec) override;
    // Cancels it and logs "property sheet: <title>: cancelled".
    int RunSheet(PropertySheet& sheet) override;

  private:
    int logFd_;
};

}  // namespace plat
