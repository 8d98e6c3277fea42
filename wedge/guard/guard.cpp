#include "wedge/guard/guard.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>
#include <thread>

#include "platform/section/section.h"
#include "platform/sync/sync.h"
#include "platform/ui/ui.h"
#include "wedge/hook/backend.h"

namespace wedge::guard {

namespace {

// Posted by the key callback to the main window: the key reached position 1.
constexpr UINT kMsgKeyReached = WM_APP + 1;
// How often an end of a box that was not up yet is tried again.
constexpr DWORD kEndRetryMs = 20;

constexpr UINT kErrorBox = MB_OK | MB_ICONSTOP;

std::string RunningText(const std::string& title) {
    return title + ".EXE has been running!\nSo exit.";
}
constexpr const char* kNoDeviceText =
    "No device assigned to both MSR and Keylock.\nSet up WedgeGuard.EXE with PosConfig.";
constexpr const char* kMsrOpenText = "Can't open Hook driver to hook MSR data.";
constexpr const char* kLockOpenText = "Can't open Hook driver to hook Keylock data.";
constexpr const char* kHeldText =
    "There is an open OCX for the MSR or Keylock.\nThis application will close. Please close "
    "any other OCXs first.";
constexpr const char* kBothFailedText =
    "It failed to the start of Hook of MSR or Keylock.\nThis application will close.\n";
constexpr const char* kMsrFailedText =
    "It failed to the start of Hook of MSR.\nThis application will close.\n";
constexpr const char* kLockFailedText =
    "It failed to the start of Hook of Keylock.\nThis application will close.\n";
constexpr const char* kNotMovedText = "The key position has not changed.\nPlease continue.";
constexpr const char* kQuestionText =
    "There is an open OCX for the MSR or Keylock.\nPlease close any other OCXs first.\nContinue "
    "executing WedgeGuard.EXE ?";

// The copy lock: "<private IPC folder>/WedgeGuard.lock", flock'd for the program's life.
// Invalid when another copy holds it (or the folder is unusable: then the window title is
// the only mark, as before).
plat::UniqueFd TakeCopyLock(bool* heldByOther) {
    *heldByOther = false;
    std::string folder, error;
    if (!plat::EnsureIpcFolder(&folder, &error)) return {};
    const std::string path = folder + "/" + kWindowTitle + ".lock";
    plat::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return {};
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *heldByOther = errno == EWOULDBLOCK;
        return {};
    }
    return fd;
}

}  // namespace

Guard::Guard(GuardOptions options) : options_(std::move(options)) {}

Guard::~Guard() {
    if (!destroyed_ && window_.load() != 0) DestroyMainWindow();
}

Outcome Guard::Run() {
    // 1. The settings, read once.
    settings_ = ReadSettings();

    // 2. One copy only. The window's title alone would let two copies started in the
    // same instant both pass; the copy lock decides between them.
    bool lockedElsewhere = false;
    copyLock_ = TakeCopyLock(&lockedElsewhere);
    if (lockedElsewhere || FindWindow(kWindowTitle) != 0) {
        if (settings_.errDialog != 0) {
            MessageBox(0, RunningText(options_.programTitle), kWindowTitle, kErrorBox);
        }
        return Outcome::kAlreadyRunning;
    }

    // 3. Something to guard.
    if (settings_.devMsr.empty() && settings_.devLock.empty()) {
        if (settings_.errDialog != 0) MessageBox(0, kNoDeviceText, kWindowTitle, kErrorBox);
        return Outcome::kNoDevice;
    }

    // 4. The key prompt: asked for by the command line, a keylock configured, not turned off.
    promptFlag_ = !SuppressesPrompt(options_.commandLine) && !settings_.devLock.empty() &&
                  settings_.openDialog == 0;

    // 5. The main window, and the hooks while it is made.
    stopMessage_ = RegisterWindowMessage(kStopMessage);
    const HWND hwnd = CreateHiddenWindow(
        [this](HWND h, UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(h, msg, wp, lp); },
        kWindowTitle);
    if (hwnd == 0) return Outcome::kStartFailed;
    window_.store(hwnd);
    if (closePending_.exchange(false)) PostMessage(hwnd, WM_CLOSE, 0, 0);
    CreateClient();

    // 6. A start-up failure: its box whatever ErrDialog says, then the window goes. It
    // goes at once, without the closing question: the box has said the program closes.
    const bool msrSet = !settings_.devMsr.empty(), lockSet = !settings_.devLock.empty();
    const char* failure = nullptr;
    if (heldElsewhere_) {
        failure = kHeldText;
    } else if (msrSet && lockSet && !msrOpen_ && !lockOpen_) {
        failure = kBothFailedText;
    } else if (msrSet && !msrOpen_) {
        failure = kMsrFailedText;
    } else if (lockSet && !lockOpen_) {
        failure = kLockFailedText;
    }
    if (failure != nullptr) {
        InformationBox(failure, kErrorBox);
        DestroyMainWindow();
        phase_.store(Phase::kEnded);
        return Outcome::kStartFailed;
    }

    // 7. The window would now be shown minimized without Restore and Maximize in its
    // system menu; it is hidden and has no menu here. Then the key check, unless a close
    // was asked for meanwhile.
    if (!closeRequested_ && promptFlag_ && lockOpen_) KeyCheck();
    if (closeRequested_) PostMessage(hwnd, WM_CLOSE, 0, 0);

    phase_.store(Phase::kRunning);
    RunMessageLoop();
    phase_.store(Phase::kEnded);
    return Outcome::kClosed;
}

void Guard::RequestClose() {
    closePending_.store(true);
    const HWND hwnd = window_.load();
    if (hwnd != 0 && closePending_.exchange(false)) PostMessage(hwnd, WM_CLOSE, 0, 0);
}

void Guard::CreateClient() {
    for (auto* hook : {&msrHook_, &lockHook_}) {
        *hook = options_.makeHook ? options_.makeHook() : std::make_unique<CHookDrv>();
        if (*hook == nullptr) *hook = std::make_unique<CHookDrv>(nullptr);  // fails every call
    }
    // Hooks of the driver held by anyone else: the guard opens none and ends below.
    if (msrHook_->GetHookCnt() > 0) {
        heldElsewhere_ = true;
        return;
    }

    const int msrRow = MsrRow(settings_.devMsr);
    if (msrRow != kUnknownRow) {
        msrOpen_ = OpenHook(msrHook_.get(), DEV_CLASS_MSR, "MSR", settings_.msr, true);
    }
    if (!settings_.devMsr.empty() && !msrOpen_) {
        ErrorBox(kMsrOpenText);
        return;
    }

    lockRow_ = KeylockRow(settings_.devLock);
    if (lockRow_ != kUnknownRow) {
        lockOpen_ =
            OpenHook(lockHook_.get(), DEV_CLASS_KEYLOCK, "Keylock", settings_.keylock, false);
    }
    if (!settings_.devLock.empty() && !lockOpen_) {
        (void)lockHook_->GetErr();  // asked for, as the driver's contract has it; not used
        ErrorBox(kLockOpenText);
        return;
    }

    // A hook opened elsewhere between the count above and these opens ends the start as
    // if it had been there before (ours are closed with the window).
    if (HeldElsewhere()) {
        heldElsewhere_ = true;
        return;
    }

    const bool msrReady = msrRow == kUnknownRow || msrOpen_;
    if (msrReady && lockOpen_ && promptFlag_) KeyPrompt();
}

bool Guard::OpenHook(CHookDrv* hook, int32_t devClass, const char* deviceClass,
                     const std::string& name, bool withDevInfo) {
    DeviceEntry entry;
    if (!ReadDeviceEntry(deviceClass, name, &entry)) return false;
    return hook->Open(devClass, &entry.devInf, entry.timeInf, withDevInfo ? entry.devInfo : 0,
                      &Guard::OnKey, this, &Guard::OnNothing, nullptr) != 0;
}

void Guard::KeyPrompt() {
    lockHook_->Start();
    promptActive_.store(true);
    promptUp_ = true;
    plat::DialogSpec spec;
    spec.title = kWindowTitle;
    spec.lines = {"Please change the key position to [" + FirstPositionName(lockRow_) + "]."};
    spec.buttons = {{"Cancel", IDCANCEL}};
    spec.cancelId = IDCANCEL;
    Modal([&] { return plat::OperatorUi().ShowDialog(spec); }, IDCANCEL);
    promptUp_ = false;
    promptActive_.store(false);
    lockHook_->Stop();
}

void Guard::KeyCheck() {
    const int32_t position = lockHook_->GetKeyPosition();
    if (position == -1) {
        InformationBox(kNotMovedText, MB_OK | MB_ICONINFORMATION);
    } else if (position != 1) {
        InformationBox(
            "The key was not turned to [" + FirstPositionName(lockRow_) + "] .\nPlease continue.",
            MB_OK | MB_ICONEXCLAMATION);
    }
}

bool Guard::HeldElsewhere() {
    if (msrOpen_ && lockOpen_) return msrHook_->GetHookCnt() > 2;
    if (msrOpen_) return msrHook_->GetHookCnt() > 1;
    if (lockOpen_) return lockHook_->GetHookCnt() > 1;
    return false;
}

LRESULT Guard::WindowProc(HWND /*hwnd*/, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
    if (msg == stopMessage_ && stopMessage_ != 0) {
        if (wParam == 0) OnStopMessage();
    } else if (msg == WM_CLOSE) {
        OnClose();
    } else if (msg == kMsgKeyReached) {
        if (promptUp_) EndModal(kPromptKeyReached);
    }
    return 0;
}

void Guard::OnStopMessage() {
    if (promptUp_) {
        EndModal(IDCANCEL);
        closeRequested_ = true;
        return;
    }
    switch (box_) {
        case Box::kInformation:
            EndModal(IDOK);
            closeRequested_ = true;
            break;
        case Box::kQuestion:
            // While hooks are still held elsewhere the request is ignored: the operator
            // answers the question.
            if (!HeldElsewhere()) EndModal(IDNO);  // the question goes, and the window
            break;
        case Box::kNone:
            PostMessage(window_.load(), WM_CLOSE, 0, 0);
            break;
    }
}

void Guard::OnClose() {
    if (modalUp_.load()) {
        // A close (a signal) while a box or the prompt is up: the box goes as if closed
        // unanswered, and the close follows.
        closeRequested_ = true;
        EndModal(modalDismiss_);
        return;
    }
    if (HeldElsewhere()) {
        box_ = Box::kQuestion;
        closeRequested_ = false;
        const int answer = Modal(
            [] { return MessageBox(0, kQuestionText, kWindowTitle, MB_YESNO | MB_ICONQUESTION); },
            IDNO);
        box_ = Box::kNone;
        // Yes keeps the program, unless another close came while the question was up.
        if (answer == IDYES && !closeRequested_) return;
    }
    DestroyMainWindow();
    PostQuitMessage(0);
}

void Guard::DestroyMainWindow() {
    for (auto* hook : {&msrHook_, &lockHook_}) {
        if (*hook != nullptr) (*hook)->Close();
        hook->reset();
    }
    msrOpen_ = lockOpen_ = false;
    if (const HWND hwnd = window_.exchange(0); hwnd != 0) DestroyWindow(hwnd);
    destroyed_ = true;
}

int Guard::Modal(const std::function<int()>& show, int dismissResult) {
    modalUp_.store(true);
    modalDismiss_ = dismissResult;
    pendingEnd_.reset();
    const HANDLE done = CreateEvent(TRUE, FALSE);
    int result = dismissResult;
    std::thread shower([&] {
        result = show();
        SetEvent(done);
    });
    while (WaitForSingleObjectWPM(done, kEndRetryMs) != WAIT_OBJECT_0) {
        if (pendingEnd_) plat::EndCurrentDialog(*pendingEnd_);
    }
    shower.join();
    CloseHandle(done);
    pendingEnd_.reset();
    modalUp_.store(false);
    return result;
}

void Guard::EndModal(int result) {
    if (!modalUp_.load()) return;
    if (!pendingEnd_) pendingEnd_ = result;
    plat::EndCurrentDialog(*pendingEnd_);  // tried again by Modal while the box is not up yet
}

int Guard::InformationBox(const std::string& text, UINT type) {
    box_ = Box::kInformation;
    const int answer =
        Modal([&] { return MessageBox(window_.load(), text, kWindowTitle, type); }, IDOK);
    box_ = Box::kNone;
    return answer;
}

void Guard::ErrorBox(const std::string& text) {
    if (settings_.errDialog != 0) InformationBox(text, kErrorBox);
}

void Guard::OnKey(void* ctx, void* record) {
    auto* guard = static_cast<Guard*>(ctx);
    if (!guard->promptActive_.load() || record == nullptr) return;
    int32_t position;
    std::memcpy(&position, record, sizeof position);
    if (position == 1) PostMessage(guard->window_.load(), kMsgKeyReached, 0, 0);
}

void Guard::OnNothing(void* /*ctx*/, void* /*record*/) {}

bool SendToGuard(WPARAM wParam) {
    const HWND hwnd = FindWindow(kWindowTitle);
    const UINT msg = RegisterWindowMessage(kStopMessage);
    return hwnd != 0 && msg != 0 && PostMessage(hwnd, msg, wParam, 0) != FALSE;
}

}  // namespace wedge::guard
