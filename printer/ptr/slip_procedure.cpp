/*
 * Runs the four slip-station procedures against a SlipHost. The public entries refuse a model
 * without a slip station, and, where a timeout is taken, a negative one other than OPOS_FOREVER.
 * They answer success at once without automatic status, and all but EndRemoval answer busy while
 * output is queued. BeginInsertion and EndInsertion then split into a current or a legacy
 * procedure by model.legacy. The waits poll the host's sensor object and pause through PauseIn, so
 * a session ended during a pause stops the procedure with the host's Interrupted answer.
 */
#include "printer/ptr/slip_procedure.h"

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"
#include "printer/translate/bytes.h"

namespace printer {
namespace {

const Outcome kOk{};
const Outcome kNoSlip{OPOS_E_ILLEGAL, KAVRO_E_NOSTATION};
const Outcome kBadTimeout{OPOS_E_ILLEGAL, KAVRO_E_ARG1};
const Outcome kBusy{OPOS_E_BUSY, 0};
const Outcome kWrongMode{OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
const Outcome kTimedOut{OPOS_E_TIMEOUT, 0};
const Outcome kNoForm{OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY};
const Outcome kFormLeft{OPOS_E_EXTENDED, OPOS_EPTR_SLP_FORM};

// The end-of-waiting command, sent as a kInternal job when the form the printer waits for is not
// there.
const std::string kEndWaiting = Bytes({0x10, 0x05, 0x03});

// Zero is accepted: Elapsed then holds at the first check, so a wait gets at most the looks made
// before it.
bool BadTimeout(LONG timeout) {
    return timeout < 0 && timeout != OPOS_FOREVER;
}

// The cast relies on BadTimeout having refused other negatives. For example, start 1000 and
// timeout 500 elapse from NowMs 1500 on.
bool Elapsed(SlipHost& host, uint64_t start, LONG timeout) {
    return timeout != OPOS_FOREVER && host.NowMs() - start >= static_cast<uint64_t>(timeout);
}

// A pause, after which the session the procedure began in must still hold.
Outcome PauseIn(SlipHost& host, uint64_t session, DWORD ms) {
    host.Pause(ms);
    return host.Interrupted(session);
}

// The printer's errors, then a station.
Outcome Checks(SlipHost& host, LONG station) {
    if (Outcome o = host.PrinterErrors(); !o.ok()) return o;
    return host.StationCheck(station);
}

// A look at the printer while a procedure waits: its errors, and its cover, since no
// form goes in or out while the cover is open (a wait without end would never see it
// close otherwise).
Outcome WaitCheck(SlipHost& host) {
    if (Outcome o = host.PrinterErrors(); !o.ok()) return o;
    if (host.CoverOpen()) return {OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN};
    return kOk;
}

// The same, where an empty slip station does not stop the procedure.
Outcome ChecksAllowingEmpty(SlipHost& host) {
    Outcome o = Checks(host, PTR_S_SLIP);
    // Only rcx is compared, so any outcome whose extended code is OPOS_EPTR_SLP_EMPTY becomes
    // success, whatever its rc.
    return o.rcx == OPOS_EPTR_SLP_EMPTY ? kOk : o;
}

// After a power loss EndInsertion goes on with an empty station, unless the mode check
// found the printer in another mode, so that the waiting is ended.
Outcome EndInsertionSetUp(SlipHost& host) {
    if (!host.PowerRecoveryDue()) return kOk;
    const Outcome o = host.SetUpIfDue();
    // A failed set-up is overlooked only when the mode check state is 0 or 2 and the sensors read
    // empty. State 1, or a form present, returns the failure.
    if (!o.ok() && host.ModeCheckState() != 1 && host.SlipSensors().Empty()) return kOk;
    return o;
}

Outcome BeginInsertionCurrent(SlipHost& host, const SlipModel& m, LONG timeout) {
    const uint64_t session = host.Session();
    const SlipSensorState& sensors = host.SlipSensors();
    // Without Test9 the procedure answers kWrongMode before sending anything.
    if (!sensors.Test9()) return kWrongMode;
    // The release and the LED blinking go out only where the model has them, each as a job on the
    // current station; a send failure ends the procedure.
    if (m.slipRelease)
        if (Outcome o = host.SendSlipJob(SlipJob::kCurrent, Bytes({0x1B, 0x71})); !o.ok()) return o;
    if (m.ledBlink)
        if (Outcome o = host.SendSlipJob(SlipJob::kCurrent, Bytes({0x1D, 0x73, 0x00, 0x00, 0x02}));
            !o.ok())
            return o;
    // For example, timeout 50: pause to 20 ms and look, pause to 40 ms and look, pause to 60 ms
    // and look, then kTimedOut. That makes three looks in all.
    const uint64_t start = host.NowMs();
    if (Outcome o = PauseIn(host, session, SlipTiming::kInsertPollMs); !o.ok()) return o;
    while (!sensors.Inserted()) {
        if (Outcome o = WaitCheck(host); !o.ok()) return o;
        if (Elapsed(host, start, timeout)) return kTimedOut;
        if (Outcome o = PauseIn(host, session, SlipTiming::kInsertPollMs); !o.ok()) return o;
    }
    return kOk;
}

Outcome BeginInsertionLegacy(SlipHost& host, const SlipModel& m, LONG timeout) {
    const uint64_t session = host.Session();
    const SlipSensorState& sensors = host.SlipSensors();
    const bool type11 = m.slipType == 11;
    // An empty station or a Test11 reading refuses the start with kWrongMode.
    if (sensors.Empty() || sensors.Test11()) return kWrongMode;
    // A model with rolls sends its select string only when the printer has not reported slip mode.
    // A slip-only model always sends the fixed select.
    if (!m.rolls || !host.SlipModeSet()) {
        const std::string select = m.rolls ? m.slipSelect : Bytes({0x1B, 0x64, 0x00});
        if (Outcome o = host.SendSlipJob(SlipJob::kSlipSelect, select); !o.ok()) return o;
        host.SlipSelected();
    }
    const uint64_t start = host.NowMs();
    for (;;) {
        // On a timeout it still pauses to settle and checks the session before answering
        // kTimedOut.
        if (Elapsed(host, start, timeout)) {
            if (Outcome o = PauseIn(host, session, SlipTiming::kLegacyTimeoutSettleMs); !o.ok())
                return o;
            return kTimedOut;
        }
        // Unlike the current procedure, the timeout is checked before the pause, and every look
        // follows a pause.
        if (Outcome o = PauseIn(host, session, SlipTiming::kLegacyPollMs); !o.ok()) return o;
        if (Outcome o = WaitCheck(host); !o.ok()) return o;
        // Type 11 has no form-loaded test of its own: sensor 3 tells.
        if (type11 ? sensors.Sensor3() : sensors.Test11()) return kOk;
    }
}

Outcome EndInsertionCurrent(SlipHost& host, const SlipModel& m) {
    const uint64_t session = host.Session();
    const SlipSensorState& sensors = host.SlipSensors();
    if (Outcome o = EndInsertionSetUp(host); !o.ok()) return o;
    if (Outcome o = Checks(host, kMicrPath); !o.ok()) return o;
    // With no form at all the waiting is ended, and kNoForm is answered after the settle pause.
    if (sensors.Empty()) {
        if (Outcome o = host.SendSlipJob(SlipJob::kInternal, kEndWaiting); !o.ok()) return o;
        if (Outcome o = PauseIn(host, session, SlipTiming::kEndWaitingSettleMs); !o.ok()) return o;
        return kNoForm;
    }
    if (sensors.Test11()) return kWrongMode;
    if (!sensors.Inserted()) {
        if (!m.ledBlink) return kNoForm;
        // The LED stops blinking; a slip-only printer waiting for a form keeps it lit.
        std::string led;
        // Sensor0 clear gets the sequence ending 00. With Sensor0 set, only a slip-only model gets
        // the one ending 01, and a model with rolls sends nothing. Each path answers kNoForm.
        if (!sensors.Sensor0())
            led = Bytes({0x1B, 0x3D, 0x01, 0x1D, 0x73, 0x00, 0x00, 0x00});
        else if (!m.rolls)
            led = Bytes({0x1B, 0x3D, 0x01, 0x1D, 0x73, 0x00, 0x00, 0x01});
        if (!led.empty())
            if (Outcome o = host.SendSlipJob(SlipJob::kCurrentPlain, led); !o.ok()) return o;
        return kNoForm;
    }

    std::string select = m.slipSelect;
    // A slip-only model sends the fixed select only when its minimum spacing is zero, otherwise an
    // empty job.
    if (!m.rolls) select = m.minSpacingZero ? Bytes({0x1B, 0x64, 0x00}) : std::string();
    if (Outcome o = host.SendSlipJob(SlipJob::kSlipSelect, select); !o.ok()) return o;
    host.SlipSelected();
    host.LineEmptied();
    // The printer pulls the form in; one that went away meanwhile leaves it waiting, and
    // the waiting is ended.
    const uint64_t start = host.NowMs();
    // Keeps the end-of-waiting command to one send per call.
    bool endedWaiting = false;
    for (;;) {
        if (Outcome o = PauseIn(host, session, SlipTiming::kInsertPollMs); !o.ok()) return o;
        if (Outcome o = WaitCheck(host); !o.ok()) return o;
        // Once SlipEmpty clears, the form is in. A pending data recovery must pass the slip
        // station check before the procedure goes on.
        if (!sensors.SlipEmpty()) {
            if (host.RecoveryPending())
                if (Outcome o = host.StationCheck(PTR_S_SLIP); !o.ok()) return o;
            break;
        }
        // Only a model with rolls ends the waiting, and only when the station reads empty. A
        // slip-only model never sets endedWaiting, so it runs until the bound below.
        if (!endedWaiting && m.rolls && sensors.Empty()) {
            if (Outcome o = PauseIn(host, session, SlipTiming::kEndWaitingSettleMs); !o.ok())
                return o;
            if (Outcome o = host.SendSlipJob(SlipJob::kInternal, kEndWaiting); !o.ok()) return o;
            endedWaiting = true;
        }
        // After the waiting ended, Sensor0 clear means the form went away.
        if (endedWaiting && !sensors.Sensor0()) return kNoForm;
        // The bound counts from just after the select, and reaching it answers kWrongMode rather
        // than a timeout.
        if (host.NowMs() - start >= SlipTiming::kPullInBoundMs) return kWrongMode;
    }
    if (Outcome o = PauseIn(host, session, SlipTiming::kPulledInSettleMs); !o.ok()) return o;
    return kOk;
}

Outcome EndInsertionLegacy(SlipHost& host) {
    const uint64_t session = host.Session();
    const SlipSensorState& sensors = host.SlipSensors();
    if (Outcome o = EndInsertionSetUp(host); !o.ok()) return o;
    if (Outcome o = ChecksAllowingEmpty(host); !o.ok()) return o;
    // A form in the station means the legacy procedure has nothing more to do.
    if (!sensors.SlipEmpty()) return kOk;
    // Otherwise the fixed prefix and the end-of-waiting command go out as one internal job, then
    // kNoForm after the settle pause.
    if (Outcome o = host.SendSlipJob(SlipJob::kInternal, Bytes({0x1B, 0x3D, 0x01}) + kEndWaiting);
        !o.ok())
        return o;
    if (Outcome o = PauseIn(host, session, SlipTiming::kEndWaitingSettleMs); !o.ok()) return o;
    return kNoForm;
}

}  // namespace

Outcome BeginInsertion(SlipHost& host, const SlipModel& m, LONG timeout) {
    if (!m.slipPresent) return kNoSlip;
    if (BadTimeout(timeout)) return kBadTimeout;
    if (!m.autoStatus) return kOk;
    if (host.Busy()) return kBusy;
    // The set-up and the checks come before the split, so both procedures start from a set-up
    // printer whose errors and path check passed.
    if (Outcome o = host.SetUpIfDue(); !o.ok()) return o;
    if (Outcome o = Checks(host, kMicrPath); !o.ok()) return o;
    return m.legacy ? BeginInsertionLegacy(host, m, timeout)
                    : BeginInsertionCurrent(host, m, timeout);
}

Outcome EndInsertion(SlipHost& host, const SlipModel& m) {
    if (!m.slipPresent) return kNoSlip;
    if (!m.autoStatus) return kOk;
    if (host.Busy()) return kBusy;
    // EndInsertion takes no timeout and runs its power-recovery set-up inside each procedure.
    return m.legacy ? EndInsertionLegacy(host) : EndInsertionCurrent(host, m);
}

Outcome BeginRemoval(SlipHost& host, const SlipModel& m, LONG timeout) {
    // The session is read before the early returns; only the pauses below compare against it.
    const uint64_t session = host.Session();
    if (!m.slipPresent) return kNoSlip;
    if (BadTimeout(timeout)) return kBadTimeout;
    if (!m.autoStatus) return kOk;
    if (host.Busy()) return kBusy;
    if (Outcome o = host.SetUpIfDue(); !o.ok()) return o;
    if (Outcome o = ChecksAllowingEmpty(host); !o.ok()) return o;
    const SlipSensorState& sensors = host.SlipSensors();
    // Only a model with an empty sensor refuses an absent form up front; the others send the eject
    // regardless.
    if (m.emptySensor && sensors.Empty()) return kNoForm;
    // A form feed ejects the form; a slip-only printer is told to release it as well.
    std::string eject = "\x0C";
    if (!m.rolls) eject += Bytes({0x1B, 0x71});
    if (Outcome o = host.SendSlipJob(SlipJob::kSlipEject, eject); !o.ok()) return o;
    host.LineEmptied();
    const uint64_t start = host.NowMs();
    // The first pause comes before any look. With timeout 0 there is one look, 10 ms after the
    // eject, before kTimedOut.
    if (Outcome o = PauseIn(host, session, SlipTiming::kRemovePollMs); !o.ok()) return o;
    for (;;) {
        if (Outcome o = WaitCheck(host); !o.ok()) return o;
        if (sensors.Removed()) return kOk;
        if (Elapsed(host, start, timeout)) return kTimedOut;
        if (Outcome o = PauseIn(host, session, SlipTiming::kRemovePollMs); !o.ok()) return o;
    }
}

Outcome EndRemoval(SlipHost& host, const SlipModel& m) {
    if (!m.slipPresent) return kNoSlip;
    if (!m.autoStatus) return kOk;
    if (Outcome o = host.SetUpIfDue(); !o.ok()) return o;
    // Only a printer that does not answer stops the answer; the sensors tell the rest.
    const Outcome o = Checks(host, PTR_S_SLIP);
    if (o.rc == OPOS_E_ILLEGAL && o.rcx == KAVRO_E_NOANSWER) return o;
    const SlipSensorState& sensors = host.SlipSensors();
    // A form still present answers kFormLeft, a removal answers 0, and a reading of neither
    // answers kWrongMode.
    if (sensors.Present()) return kFormLeft;
    if (sensors.Removed()) return kOk;
    return kWrongMode;
}

}  // namespace printer
