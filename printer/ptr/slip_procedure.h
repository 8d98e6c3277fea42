// Moving a form in and out of the slip station: BeginInsertion, EndInsertion,
// BeginRemoval and EndRemoval as procedures over the printer they drive, each returning
// (ResultCode, ResultCodeExtended) so that the health check and DirectIO can run them too.
//
// The procedures wait on the slip sensors, which the driver's thread refreshes from every
// automatic status frame under the sensor object's own lock; the caller may hold its
// object lock while they wait, since that thread never takes it. Every pause goes through
// the host (the process clock, with window messages dispatched), every command is a job
// of the host's.
//
// Readings taken where the behaviour could be read two ways:
// - The end-of-waiting command 10 05 03 goes out once per EndInsertion, and its send
//   failure is returned.
// - After a power loss EndInsertion goes on with an empty station despite a failed
//   set-up when the mode check did not find the printer in another mode: normal mode, or
//   not asked.
// - EndRemoval on a printer without automatic status answers 0 as BeginRemoval does: its
//   sensors are never refreshed, so they are not trusted.
// - While a procedure waits for the form it watches the cover as well as the printer's
//   errors: with the cover open no form moves, and a wait for ever would not end.
// - The earlier insertion procedure on slip type 11 (whose form-loaded test never holds)
//   waits for sensor 3 alone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"
#include "printer/ptr/outcome.h"

class SlipSensorState;

namespace printer {

// How a command of the procedures goes out.
enum class SlipJob {
    kSlipSelect,    // slip station, quick check only, prefix with the restore after it
    kSlipEject,     // slip station, quick check only, prefix in front
    kCurrent,       // the current station, prefix in front (release, LED blinking)
    kCurrentPlain,  // the current station, no prefix (its bytes select the printer)
    kInternal,      // ahead of the queue, no checks (end of slip waiting)
};

// What the procedures need of the printer service.
class SlipHost {
  public:
    virtual ~SlipHost() = default;
    virtual const SlipSensorState& SlipSensors() const = 0;
    // The shared port's checks: the printer's errors; a station (kMicrPath, 2, 4).
    virtual Outcome PrinterErrors() = 0;
    virtual Outcome StationCheck(LONG station) = 0;
    virtual bool CoverOpen() = 0;    // from the last automatic status
    virtual bool SlipModeSet() = 0;  // the printer said its slip station is selected
    virtual bool Busy() = 0;         // State is busy with queued output
    virtual bool PowerRecoveryDue() = 0;
    virtual Outcome SetUpIfDue() = 0;    // the set-up after a power loss, when due
    virtual int ModeCheckState() = 0;    // 0 normal, 1 another mode, 2 not asked
    virtual bool RecoveryPending() = 0;  // the printer dropped data; it is recovered first
    virtual Outcome SendSlipJob(SlipJob kind, const std::string& bytes) = 0;
    virtual void LineEmptied() = 0;    // the printer's current line has no content now
    virtual void SlipSelected() = 0;   // a slip select went out (the form may be awaited)
    virtual void Pause(DWORD ms) = 0;  // with window messages dispatched
    virtual uint64_t NowMs() = 0;
    // A pause dispatches messages, and a handler may close or release the service
    // meanwhile: after every pause the procedure asks whether the session it began in
    // still holds, and ends with the answer (the sensors are not touched again) if not.
    virtual uint64_t Session() = 0;
    virtual Outcome Interrupted(uint64_t session) = 0;
};

// The model's side of the procedures, fixed at OpenService.
struct SlipModel {
    bool slipPresent = false;
    bool autoStatus = false;
    bool slipRelease = false;     // 1B 71 before an insertion
    bool ledBlink = false;        // the LED option and the entry's "blink" setting
    bool rolls = false;           // a journal or a receipt besides the slip
    bool emptySensor = false;     // CapSlpEmptySensor
    bool minSpacingZero = false;  // the slip's minimum line spacing is 0
    LONG slipType = 0;
    bool legacy = false;     // the earlier insertion procedure
    std::string slipSelect;  // the slip's print-select string
};

// Fixed waits of the procedures (process clock, milliseconds).
struct SlipTiming {
    static constexpr DWORD kInsertPollMs = 20;
    static constexpr DWORD kLegacyPollMs = 10;
    static constexpr DWORD kLegacyTimeoutSettleMs = 100;
    static constexpr DWORD kRemovePollMs = 10;
    static constexpr DWORD kEndWaitingSettleMs = 500;
    static constexpr DWORD kPullInBoundMs = 10000;
    static constexpr DWORD kPulledInSettleMs = 50;
};

Outcome BeginInsertion(SlipHost& host, const SlipModel& model, LONG timeout);
Outcome EndInsertion(SlipHost& host, const SlipModel& model);
Outcome BeginRemoval(SlipHost& host, const SlipModel& model, LONG timeout);
Outcome EndRemoval(SlipHost& host, const SlipModel& model);

}  // namespace printer
