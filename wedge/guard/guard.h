// The wedge guard: opens the hooks of the configured keyboard-wedge MSR and keylock and
// keeps them open, without delivery, while it runs, so that the wedge's keystrokes never
// reach ordinary typing. One copy runs per session (its window's title and a lock file in
// the private IPC folder are the marks); at start it can ask the operator to turn the
// keylock to its first position, the only time it takes the keylock's records. Another
// process ends it with the registered message kStopMessage (wparam 0).
//
// Everything runs on the thread that calls Run (the UI thread), except the hooks' key
// callback. A box or the key prompt is shown on a helper thread while the UI thread keeps
// dispatching its window's messages, as a modal box's own loop would: the registered
// message, a close and the key callback's note are handled while a box is up, and end it
// through the operator UI (plat::EndCurrentDialog).
//
// The window stand-ins of a desktop program have nothing to act on here and are left
// out: the window is hidden (never shown minimized, never restored), it has no system
// menu, no Help menu and no About command (the program's --about shows the About box).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/posix.h"
#include "platform/ui/ui.h"
#include "platform/window/window.h"
#include "wedge/guard/config.h"
#include "wedge/hook/hook.h"

namespace wedge::guard {

inline constexpr const char* kWindowTitle = "WedgeGuard";
inline constexpr const char* kStopMessage = "KAVRO.OPOS.WedgeGuard";
inline constexpr const char* kVersionText = "WedgeGuard Version 1.3.1";

// The end code of the key prompt when the key reached position 1.
inline constexpr int kPromptKeyReached = 100;

// How the guard ended.
enum class Outcome {
    kClosed,          // it ran and was closed
    kAlreadyRunning,  // another copy runs
    kNoDevice,        // neither device is configured
    kStartFailed,     // a hook could not be opened, or hooks were held elsewhere at start
};

struct GuardOptions {
    std::string commandLine;   // the arguments as one line (the prompt rule)
    std::string programTitle;  // "%s" of the texts: the file name without extension
    // Makes each hook object; default: CHookDrv on the backend KAVRO_HOOK chooses.
    std::function<std::unique_ptr<CHookDrv>()> makeHook;
};

class Guard {
  public:
    explicit Guard(GuardOptions options);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Starts up, then runs the window's message loop until the window is destroyed.
    Outcome Run();

    // Any thread (a signal's handler thread): a close of the window, as if the operator
    // closed it; taken once the window exists.
    void RequestClose();

    enum class Phase { kStarting, kRunning, kEnded };
    // Any thread: kRunning once start-up is over and the message loop runs.
    Phase CurrentPhase() const { return phase_.load(); }
    // Any thread: a box or the key prompt is up (or just ending).
    bool BoxUp() const { return modalUp_.load(); }
    // Any thread: the main window, 0 before it exists and after it is gone.
    HWND Window() const { return window_.load(); }

  private:
    enum class Box { kNone, kInformation = 200, kQuestion = 300 };

    LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static void OnKey(void* ctx, void* record);
    static void OnNothing(void* ctx, void* record);

    void CreateClient();
    bool OpenHook(CHookDrv* hook, int32_t devClass, const char* deviceClass,
                  const std::string& name, bool withDevInfo);
    void KeyPrompt();
    void KeyCheck();
    bool HeldElsewhere();
    void OnStopMessage();
    void OnClose();
    void DestroyMainWindow();

    // Shows a box (or the prompt) on a helper thread while this thread dispatches its
    // messages; returns the box's answer.
    int Modal(const std::function<int()>& show, int dismissResult);
    // Ends the box or prompt that Modal shows with `result`, retried until it has ended.
    void EndModal(int result);
    int InformationBox(const std::string& text, UINT type);
    void ErrorBox(const std::string& text);  // shown only with ErrDialog

    const GuardOptions options_;
    plat::UniqueFd copyLock_;  // held while this copy runs
    Settings settings_;
    UINT stopMessage_ = 0;
    std::atomic<HWND> window_{0};
    std::atomic<Phase> phase_{Phase::kStarting};
    std::atomic<bool> closePending_{false};
    std::atomic<bool> promptActive_{false};  // read by the key callback
    std::atomic<bool> modalUp_{false};       // set and cleared by the UI thread

    // The UI thread's state.
    std::unique_ptr<CHookDrv> msrHook_, lockHook_;
    bool msrOpen_ = false, lockOpen_ = false;
    int lockRow_ = kUnknownRow;
    bool promptFlag_ = false;
    bool heldElsewhere_ = false;
    bool promptUp_ = false;
    Box box_ = Box::kNone;
    int modalDismiss_ = IDCANCEL;    // the answer of the box up when it is closed unanswered
    std::optional<int> pendingEnd_;  // an end of the box up, not yet taken
    bool closeRequested_ = false;
    bool destroyed_ = false;
};

// The registered message's number and a sender for another process: posts it with
// `wParam` to the running guard's window. False when no guard runs.
bool SendToGuard(WPARAM wParam);

}  // namespace wedge::guard
