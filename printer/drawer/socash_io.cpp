// The cash drawer's commands: automatic status, the pulse, waiting for the drawer to
// close, the health checks, the settings dialog, and the port work of 0x7FF4..0x7FF6.
#include <string>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/beep/beep.h"
#include "platform/clock/clock.h"
#include "platform/sync/mutex.h"
#include "platform/trace/trace.h"
#include "platform/ui/ui.h"
#include "platform/window/window.h"
#include "ports/portdrv.h"
#include "posframe/reginfo.h"
#include "printer/drawer/socash.h"
#include "printer/shared/shared_port.h"

namespace {

// Sent first in every status request and health check; the internal health check sends it alone
// when the drawer has no status capability.
const std::string kSelectPrinter("\x1b\x3d\x01", 3);
// Appended to kSelectPrinter only when status is capable: in EnableStatus, TakeOver and
// InternalCheck.
const std::string kStatusAll("\x1d\x61\xff", 3);

}  // namespace

// The callee fills rcx, and the pair comes back unchanged, so callers can return a failing check
// as their own Outcome.
CSocashCtrl::Outcome CSocashCtrl::Checks() {
    LONG rcx = 0;
    const LONG rc = shared_->CheckPrinter(&rcx, kNoStation);
    return {rc, rcx};
}

// The order sets precedence: an object that is closed and also disabled reports OPOS_E_CLOSED.
// Each failure is stored through SetResult and returned nonzero, which is what callers test with
// `if (LONG rc = StateCheck())`.
LONG CSocashCtrl::StateCheck() {
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (!m_bDeviceEnabled) return SetResult(OPOS_E_DISABLED);
    if (ClaimedElsewhere()) return SetResult(OPOS_E_CLAIMED);
    return OPOS_SUCCESS;
}

// True only for a status-capable drawer, and then either when automatic status was never marked
// active or when the lost flag says its frames cannot be trusted.
bool CSocashCtrl::StatusNeedsEnabling() {
    return status_.CapStatus() &&
           (Shared(DrawerFlag::StatusActive) == 0 || Shared(DrawerFlag::StatusLost) == 1);
}

// Switches the printer's automatic status on and waits for its first frame.
CSocashCtrl::Outcome CSocashCtrl::EnableStatus() {
    // With nothing to switch on, the lost flag is cleared and success is returned, so callers go
    // on without waiting for a frame.
    if (!status_.CapStatus()) {
        SetShared(DrawerFlag::StatusLost, 0);
        return {};
    }
    if (shared_->MicrMode()) return {OPOS_E_FAILURE, KAVRO_E_MICRMODE};
    // A port already in use maps to OPOS_E_FAILURE and any other driver code to OPOS_E_ILLEGAL;
    // the driver code is kept as rcx either way.
    if (const LONG r = port_.Open(); r != PD_OK)
        return {r == PD_E_INUSE ? OPOS_E_FAILURE : OPOS_E_ILLEGAL, r};
    // Reset before sending, so that a frame signalled earlier cannot satisfy the wait below.
    ResetEvent(statusArrived_);
    Outcome sent = SendAndWait(kSelectPrinter + kStatusAll);
    if (!sent.ok()) {
        KAVRO_TRACE_LINE(kDrawer, "%s: the status request failed: %ld/%ld", m_strDevName.c_str(),
                         static_cast<long>(sent.rc), static_cast<long>(sent.rcx));
        // A failing printer check takes precedence over the send's result. If the printer checks
        // out but the write never completed, the timeout is reported as lost power: {ILLEGAL,
        // NOTCOMPLETED} becomes {ILLEGAL, NOPOWER}.
        Outcome checks = Checks();
        if (checks.ok() && sent.rcx == KAVRO_E_NOTCOMPLETED) sent.rcx = KAVRO_E_NOPOWER;
        port_.Close(false);
        return checks.ok() ? sent : checks;
    }
    if (WaitForSingleObjectWPM(statusArrived_, kFirstStatusMs) != WAIT_OBJECT_0) {
        KAVRO_TRACE_LINE(kDrawer, "%s: no status frame after enabling", m_strDevName.c_str());
        port_.Close(false);
        return {OPOS_E_FAILURE, KAVRO_E_NOANSWER};
    }
    // Set only after the first frame arrived, which makes StatusNeedsEnabling false from now on.
    SetShared(DrawerFlag::StatusActive, 1);
    SetShared(DrawerFlag::StatusLost, 0);
    return {};
}

// Queues `bytes` and waits until the driver wrote them.
CSocashCtrl::Outcome CSocashCtrl::SendAndWait(const std::string& bytes) {
    if (shared_->MicrMode()) return {OPOS_E_FAILURE, KAVRO_E_MICRMODE};
    if (Outcome o = Checks(); !o.ok()) return o;

    // The one tag is both errorTag and completionTag, so Look(tag) sees either this request's
    // completion or its failure.
    const BlockTag block(blocks_);
    const LONG tag = block.tag();
    CPortDriver* driver = shared_->PortDriver();
    const OutputRequest request{
        .errorTag = tag, .owner = this, .flowMode = 2, .completionTag = tag, .awaitReply = true};
    LONG r = driver->PortOutputData(bytes, request);
    // A refused write is retried exactly once after kRefusedRetryMs; a second refusal returns the
    // driver code as rcx.
    if (r != PD_OK) {
        KAVRO_TRACE_LINE(kDrawer, "%s: the port refused a command (%ld), once more",
                         m_strDevName.c_str(), static_cast<long>(r));
        Sleep(kRefusedRetryMs);
        r = driver->PortOutputData(bytes, request);
        if (r != PD_OK) return {OPOS_E_ILLEGAL, r};
    }
    // Unsigned DWORD subtraction keeps the elapsed time right even when the tick count wraps.
    const DWORD start = GetTickCount();
    for (;;) {
        // Done is tested before the deadline, so a completion that lands at the deadline still
        // counts. A missed deadline is noticed at most one kWriteStepMs late.
        const BlockTags::State state = blocks_.Look(tag);
        if (state == BlockTags::State::kDone) return {};
        if (state == BlockTags::State::kFailed) return {OPOS_E_ILLEGAL, KAVRO_E_NOPOWER};
        if (GetTickCount() - start >= kWriteMs) return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
        WaitForSingleObjectWPM(blocks_.Event(), kWriteStepMs);
        // With trustworthy status, a printer error is why the command does not go out.
        if (Shared(DrawerFlag::StatusLost) == 0) {
            LONG rcx = 0;
            if (LONG rc = shared_->CheckPrinterErrors(&rcx)) return {rc, rcx};
        }
    }
}

// Unregisters when nobody needs the port: no claim, the drawer closed.
void CSocashCtrl::UnregisterIfIdle() {
    // All three conditions must hold. While the drawer is still open, the registration stays so
    // that its closing is seen.
    if (port_.Registered() && !ClaimedAnywhere() && Shared(DrawerFlag::Opened) == 0)
        port_.Close(true);
}

// Before a method: an unregister request of the status path is carried out now, so the
// method never meets it in the middle of its work.
void CSocashCtrl::PendingClose() {
    // An unregister request can arrive three ways: a posted message, the atomic flag, or the
    // deferred bit under deferLock_. Each is consumed here, so one request acts only once.
    const int queued = RemovePendingMessages(WM_DRAWER_UNREGISTER, m_hWnd);
    bool due = unregisterDue_.exchange(false) || queued > 0;
    {
        plat::MutexLock g(deferLock_);
        if (deferred_ & kDeferUnregister) due = true;
        deferred_ &= ~kDeferUnregister;
    }
    if (!due) return;
    // Once the object is closed there is nothing of its own left to unregister.
    if (m_bOpen) UnregisterIfIdle();
}

// 0x7FF5: another object closed while the drawer was open; this one keeps the automatic
// status running, so that the drawer's closing is seen.
void CSocashCtrl::TakeOver(WPARAM tries) {
    // The first try runs at once; only retries pause first.
    if (tries > 0) SleepWPM(kTakeOverPauseMs);
    // Nothing to watch if this object is closed or the drawer is already seen closed.
    if (!m_bOpen || Shared(DrawerFlag::Opened) == 0) return;
    if (port_.Open() != PD_OK) {
        // Held elsewhere (another process's printer): try again later, a bounded number
        // of times.
        if (tries + 1 < kTakeOverTries) PostMessage(m_hWnd, WM_DRAWER_TAKEOVER, tries + 1, 0);
        return;
    }
    // Only queued; unlike SendAndWait, nothing waits for the write. If queueing fails, the port is
    // let go again.
    if (shared_->PortDriver()->PortOutputData(kSelectPrinter + kStatusAll, {.errorTag = 1}) !=
        PD_OK)
        port_.Close(false);
}

// 0x7FF6: the printer came back from a power loss; its automatic status is set up again.
void CSocashCtrl::ReEnable(WPARAM tries) {
    // Every try, the first included, waits kReEnableDelayMs first.
    SleepWPM(kReEnableDelayMs);
    if (!m_bOpen || !status_.CapStatus()) return;
    // EnableStatus has already set StatusActive and cleared StatusLost; only ReEnable is left to
    // clear.
    if (EnableStatus().ok()) {
        SetShared(DrawerFlag::ReEnable, 0);
        return;
    }
    // Status lost and re-enable stay set after the last try: the next method enables the
    // status again rather than trusting a stale state.
    if (tries + 1 < kReEnableTries) PostMessage(m_hWnd, WM_DRAWER_REENABLE, tries + 1, 0);
}

// ---- OpenDrawer ----

LONG CSocashCtrl::OpenDrawer() {
    Method m(*this);
    PendingClose();
    if (LONG rc = StateCheck()) return rc;
    return Result(OpenDrawerNow());
}

CSocashCtrl::Outcome CSocashCtrl::OpenDrawerNow() {
    // Status is switched on before the pulse, so the frame reporting the drawer open can be
    // caught.
    if (StatusNeedsEnabling()) {
        status_.Unsettle();
        if (Outcome o = EnableStatus(); !o.ok()) return o;
    }
    // A running status keeps the port registered; otherwise it is registered just for this pulse.
    if (!port_.Registered()) {
        status_.Unsettle();
        if (const LONG r = port_.Open(); r != PD_OK) return {OPOS_E_FAILURE, r};
    }
    const std::optional<std::string> command = printer::OpenDrawerCommand(pulse_);
    // No command means the pulse settings yield none, and nothing is sent.
    if (!command) return {OPOS_E_ILLEGAL, KAVRO_E_CONFIG};
    // Reset before the pulse, so that only an opening reported after it ends the wait.
    ResetEvent(drawerOpened_);
    if (Outcome o = SendAndWait(*command); !o.ok()) return o;
    // Without status the opening cannot be confirmed, so a completed write counts as success. The
    // port is freed unless a claim somewhere still needs it.
    if (!status_.CapStatus()) {
        if (!ClaimedAnywhere()) port_.Close(false);
        return {};
    }
    if (WaitForSingleObjectWPM(drawerOpened_, kOpenReportMs) != WAIT_OBJECT_0) {
        if (!ClaimedAnywhere()) port_.Close(false);
        return {OPOS_E_ILLEGAL, KAVRO_E_NOTCOMPLETED};
    }
    // The registration stays until the drawer is seen closed.
    return {};
}

// ---- WaitForDrawerClose ----

LONG CSocashCtrl::WaitForDrawerClose(LONG beepTimeout, LONG beepFrequency, LONG beepDuration,
                                     LONG beepDelay) {
    Method m(*this);
    PendingClose();
    if (LONG rc = StateCheck()) return rc;
    // Arguments are checked in order, and the first bad one gives ARG1..ARG4 before anything is
    // sent. The frequency bounds are inclusive.
    if (beepTimeout < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
    if (beepFrequency < static_cast<LONG>(plat::kMinBeepFrequency) ||
        beepFrequency > static_cast<LONG>(plat::kMaxBeepFrequency))
        return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    if (beepDuration < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG3);
    if (beepDelay < 0) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG4);
    // Without status the drawer's state is unknown, so the call returns at once.
    if (!status_.CapStatus()) return SetResult(OPOS_SUCCESS);

    LONG rcx = 0;
    if (LONG rc = shared_->CheckPrinterErrors(&rcx)) return SetResult(rc, rcx);
    // Status is enabled again when lost, when a re-enable is pending, or when it was never active,
    // so that the Opened flag is current.
    if (Shared(DrawerFlag::StatusLost) != 0 || Shared(DrawerFlag::ReEnable) != 0 ||
        Shared(DrawerFlag::StatusActive) == 0) {
        if (Outcome o = EnableStatus(); !o.ok()) return Result(o);
    }
    const auto closed = [&] { return Shared(DrawerFlag::Opened) == 0; };
    // Quiet at first, then a beep after every delay until the drawer is closed.
    DWORD start = GetTickCount();
    // A quiet phase polls every kPollMs for beepTimeout ms; 0 skips straight to beeping. With
    // (200, 880, 50, 300): quiet 200 ms, a 50 ms beep, 300 ms of polling, another beep, and so on.
    while (GetTickCount() - start < static_cast<DWORD>(beepTimeout)) {
        if (closed()) return SetResult(OPOS_SUCCESS);
        SleepWPM(kPollMs);
    }
    while (!closed()) {
        // Checked before each beep: once status is lost, the Opened flag cannot be trusted, so the
        // wait ends instead of beeping forever.
        if (Shared(DrawerFlag::StatusLost) != 0 || Shared(DrawerFlag::ReEnable) != 0)
            return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOPOWER);
        plat::Beeper().Beep(static_cast<DWORD>(beepFrequency), static_cast<DWORD>(beepDuration));
        // Restarted after Beep returns, so the delay counts from the end of the beep.
        start = GetTickCount();
        while (GetTickCount() - start < static_cast<DWORD>(beepDelay)) {
            if (closed()) return SetResult(OPOS_SUCCESS);
            SleepWPM(kPollMs);
        }
    }
    // Reached when the drawer closes just as a delay runs out and the outer test sees it.
    return SetResult(OPOS_SUCCESS);
}

// ---- CheckHealth and DirectIO ----

CSocashCtrl::Outcome CSocashCtrl::InternalCheck() {
    if (StatusNeedsEnabling())
        if (Outcome o = EnableStatus(); !o.ok()) return o;
    PendingClose();
    // The port is registered even without status and is released below unless a claim needs it.
    if (const LONG r = port_.Open(); r != PD_OK) return {OPOS_E_FAILURE, r};
    std::string bytes = kSelectPrinter;
    if (status_.CapStatus()) bytes += kStatusAll;
    bytes.push_back('\0');
    // A zero byte closes every health-check sequence.
    if (Outcome o = SendAndWait(bytes); !o.ok()) return o;
    if (!status_.CapStatus() && !ClaimedAnywhere()) port_.Close(false);
    return {};
}

LONG CSocashCtrl::CheckHealth(LONG level) {
    Method m(*this);
    PendingClose();
    if (LONG rc = StateCheck()) return rc;
    const auto text = [](const char* kind, bool ok) {
        return std::string(kind) + " HCheck: " + (ok ? "Complete" : "Failed");
    };
    switch (level) {
        case OPOS_CH_INTERNAL: {
            const Outcome o = InternalCheck();
            m_strCheckHealthText = text("Internal", o.ok());
            return Result(o);
        }
        case OPOS_CH_EXTERNAL: {
            // The external check fires a real pulse through the same path as OpenDrawer.
            const Outcome o = OpenDrawerNow();
            m_strCheckHealthText = text("External", o.ok());
            return Result(o);
        }
        case OPOS_CH_INTERACTIVE: {
            plat::DialogSpec dialog;
            dialog.title = "Cash Drawer   Check Health Interactive";
            dialog.lines = {"Please Push the [Start] button to start the CheckHealth method."};
            constexpr int kStart = 1, kClose = 2;
            dialog.buttons = {{"&Start", kStart}, {"&Close", kClose}};
            dialog.cancelId = kClose;
            // A default Outcome counts as success, so closing the dialog at once returns success
            // with the text "Canceled".
            Outcome last;
            bool started = false;
            // Each Start press fires another pulse; only the last result is reported.
            while (plat::OperatorUi().ShowDialog(dialog) == kStart) {
                started = true;
                last = OpenDrawerNow();
            }
            m_strCheckHealthText =
                started ? std::string("Interactive HCheck: ") + (last.ok() ? "Complete" : "Failed")
                        : "Interactive HCheck: Canceled";
            return Result(last);
        }
    }
    // Reached for any level other than the three above.
    return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG1);
}

LONG CSocashCtrl::DirectIO(LONG command, LONG* data, std::string*) {
    Method m(*this);
    if (!m_bOpen) return SetResult(OPOS_E_CLOSED);
    if (command != kDrawerDirectIOSettings) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_NOTSUPPORTED);
    if (!data) return SetResult(OPOS_E_ILLEGAL, KAVRO_E_ARG2);
    // 0 asks whether the dialog exists and 1 shows it; any other value is refused with no extended
    // code.
    if (*data == 0) {
        *data = 1;  // the settings dialog is there
        return SetResult(OPOS_SUCCESS);
    }
    if (*data == 1) {
        SettingsDialog();
        return SetResult(OPOS_SUCCESS);
    }
    return SetResult(OPOS_E_ILLEGAL);
}
