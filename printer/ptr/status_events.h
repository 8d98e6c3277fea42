// What the printer's automatic status means to the service, as pure functions: the four-
// byte record decoded, the StatusUpdateEvents a change brings, whether the condition of the
// last error handed over has gone, and the second status stream's events. The status
// monitor keeps what they need between records.
#pragma once

#include <atomic>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"
#include "printer/shared/shared_port.h"

namespace printer {

SharedPortStatus DecodeStatusRecord(const BYTE* rec);

// The paper of the three stations (journal, receipt, slip) and the cover as reported: a
// sensor counts only with its capability.
struct SensorCaps {
    bool cover = false;
    bool nearEnd[3] = {};
    bool empty[3] = {};
};
struct SensorView {
    bool coverOpen = false;
    bool nearEnd[3] = {};
    bool empty[3] = {};
};

// The events of the change from `before` to `now`: the cover, then each station's paper
// as one state (ok, near end, empty), on every change of that state.
std::vector<LONG> SensorChangeEvents(const SensorCaps& caps, const SensorView& before,
                                     const SensorView& now);

// Whether the condition behind `extended` (the last error handed over, 0 offline) has
// gone in `now`.
bool ErrorConditionGone(LONG extended, const SharedPortStatus& now, bool slipEmpty, bool micrMode);

// Whether the printer is in a state that stops printing.
bool PrinterInError(const SharedPortStatus& now);

// The second status stream: bits 0 and 1 are one three-valued state (2009 neither, 2008
// bit 0, 2007 bit 1), bit 2 gives 2010/2011 and bit 5 2012/2013. The byte kept is the
// record's second byte masked to those bits.
constexpr BYTE kSecondStreamBits = 0x27;
std::vector<LONG> SecondStreamEvents(BYTE before, BYTE now);
std::vector<LONG> SecondStreamReport(BYTE now);  // the state as reported at enabling

// What the status path keeps between records, and the events a waiting set-up watches.
// Written on the driver's reader thread, read by the control's thread; the status lock
// orders a record's events against the enable-time report.
class StatusMonitor {
  public:
    StatusMonitor();
    ~StatusMonitor();
    StatusMonitor(const StatusMonitor&) = delete;
    StatusMonitor& operator=(const StatusMonitor&) = delete;

    // The port was (re)opened: the next records are the first ones again.
    void PortOpening() { firstSeen_ = false; }
    void PortOpened() { secondSeen_ = false; }
    // A status record came; true for the first since the port opened (the baseline,
    // which brings no change events).
    bool FirstRecord() { return !firstSeen_.exchange(true); }
    // An unrecoverable error bit: true once per rising edge.
    bool UnrecoverableRising(bool now);
    // A second-stream record: the events of its change (none for the first, or before
    // the first status record).
    std::vector<LONG> SecondStreamRecord(BYTE second);
    // The second stream's state, when a record of it came since the port opened.
    bool SecondStream(BYTE* now) const;

    // Set once a status record / a second-stream record was handled (manual reset: the
    // set-up resets them before it asks).
    HANDLE FirstStatus() const { return firstStatus_; }
    HANDLE SecondStatus() const { return secondStatus_; }
    plat::Mutex& StatusLock() RETURN_CAPABILITY(statusLock_) { return statusLock_; }

  private:
    std::atomic<bool> firstSeen_{false};
    std::atomic<bool> secondSeen_{false};
    std::atomic<BYTE> second_{0};
    std::atomic<bool> unrecoverable_{false};
    HANDLE firstStatus_;
    HANDLE secondStatus_;
    plat::Mutex statusLock_;
};

}  // namespace printer
