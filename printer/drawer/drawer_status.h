// What the printer's input means to a cash drawer object: the drawer's state from bit 2
// of every automatic status frame, whether the status can be trusted, and the power
// notices. It runs on the port driver's reader thread and acts only through its sink
// (flags of the shared drawer state, events, posted messages), so that a table of inputs
// can drive it without a printer or a window.
#pragma once

#include <atomic>

#include "platform/sync/mutex.h"
#include "platform/wintypes.h"
#include "printer/drawer/pulse.h"
#include "printer/shared/device_table.h"
#include "printer/shared/response_splitter.h"

namespace printer {

// What the drawer object does for its status. Called on the thread that feeds the input
// (and on the window's thread for Update from another instance's report).
class DrawerStatusSink {
  public:
    virtual ~DrawerStatusSink() = default;
    // The drawer state shared by every drawer object of the port index.
    virtual LONG Shared(DrawerFlag flag) = 0;
    virtual void SetShared(DrawerFlag flag, LONG value) = 0;
    // Whether any object (of any process) holds this drawer's claim.
    virtual bool ClaimedAnywhere() = 0;
    // Whether status events go out now (the object is open and enabled).
    virtual bool Reporting() = 0;
    virtual void StatusEvent(bool open) = 0;  // queue CASH_SUE_DRAWEROPEN / CLOSED
    virtual void TellOthers(bool open) = 0;   // every other drawer object of the port
    virtual void OpenSeen() = 0;              // the drawer was seen open
    virtual void StatusArrived() = 0;         // a status frame was taken
    virtual void UnregisterWhenIdle() = 0;    // the port is no longer needed
    virtual void ReEnableStatus() = 0;        // the printer was powered on: set it up
};

class DrawerStatus {
  public:
    explicit DrawerStatus(DrawerStatusSink& sink) : sink_(sink) {}

    // OpenService: whether the state is reported at all, and how bit 2 reads. Forgets any
    // partial frame; the object's view starts as `opened`.
    void Configure(bool capStatus, ClosedStatusPhase phase, bool opened);
    bool CapStatus() const { return capStatus_.load(); }
    void SetPhase(ClosedStatusPhase phase) { phase_ = phase; }

    // Printer input, in any pieces (the splitter keeps partial frames).
    void Input(const BYTE* data, LONG length);

    // The drawer was seen open or closed: the object's view, the shared element, the
    // event, the other objects, and the unregister request once nothing needs the port.
    void Update(bool open);

    // The object's view (DrawerOpened). Set directly by another object's report.
    bool Opened() const { return opened_.load(); }
    // Another object's report: true when the view changed.
    bool TakeReport(bool open);

    // The first status frame after a command that needs one resets this.
    void Unsettle() { settled_ = false; }

  private:
    DrawerStatusSink& sink_;
    plat::Mutex inputLock_;  // the splitter: one input at a time
    ResponseSplitter splitter_ GUARDED_BY(inputLock_);
    std::atomic<bool> capStatus_{true};
    std::atomic<ClosedStatusPhase> phase_{ClosedStatusPhase::kHigh};
    std::atomic<bool> opened_{false};
    std::atomic<bool> settled_{true};
};

}  // namespace printer
