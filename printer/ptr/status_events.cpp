/*
 * Turns the printer's automatic status record into a SharedPortStatus, derives event codes from
 * sensor changes and from the second status stream, and decides whether the condition behind the
 * last error has cleared. The decoding and event functions are pure. StatusMonitor holds the few
 * atomics that carry state from one record to the next, so a reader thread can feed records while
 * another thread reads the stored state. Change events depend on FirstRecord having marked the
 * baseline: SecondStreamRecord returns nothing until a status record has been seen and its own
 * first record has stored a byte.
 */
#include "printer/ptr/status_events.h"

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"

namespace printer {
namespace {

// Bit n of b, counted from bit 0, the least significant.
bool Bit(BYTE b, int n) {
    return (b >> n) & 1;
}

}  // namespace

// Reads only rec[0] to rec[2], so the caller must pass at least three bytes. Online is the inverse
// of bit 3 of the first byte, so 0x08 reads as offline and 0x00 as online. Every other field is
// its bit taken directly: rec[2] = 0x0A sets receiptNearEnd (bit 1) and receiptEmpty (bit 3).
SharedPortStatus DecodeStatusRecord(const BYTE* rec) {
    SharedPortStatus now;
    now.drawerPin = Bit(rec[0], 2);
    now.online = !Bit(rec[0], 3);
    now.coverOpen = Bit(rec[0], 5);
    now.feeding = Bit(rec[0], 6);
    now.mechanicalError = Bit(rec[1], 2);
    now.cutterError = Bit(rec[1], 3);
    now.unrecoverableError = Bit(rec[1], 5);
    now.recoverableError = Bit(rec[1], 6);
    now.journalNearEnd = Bit(rec[2], 0);
    now.receiptNearEnd = Bit(rec[2], 1);
    now.journalEmpty = Bit(rec[2], 2);
    now.receiptEmpty = Bit(rec[2], 3);
    return now;
}

std::vector<LONG> SensorChangeEvents(const SensorCaps& caps, const SensorView& before,
                                     const SensorView& now) {
    std::vector<LONG> events;
    if (caps.cover && now.coverOpen != before.coverOpen)
        events.push_back(now.coverOpen ? PTR_SUE_COVER_OPEN : PTR_SUE_COVER_OK);
    // Indexed [station][level]. Stations are 0 journal, 1 receipt and 2 slip. Levels are 0 ok, 1
    // near end and 2 empty, the values that level returns below.
    static constexpr LONG kCodes[3][3] = {
        {PTR_SUE_JRN_PAPEROK, PTR_SUE_JRN_NEAREMPTY, PTR_SUE_JRN_EMPTY},
        {PTR_SUE_REC_PAPEROK, PTR_SUE_REC_NEAREMPTY, PTR_SUE_REC_EMPTY},
        {PTR_SUE_SLP_PAPEROK, PTR_SUE_SLP_NEAREMPTY, PTR_SUE_SLP_EMPTY},
    };
    for (int s = 0; s < 3; ++s) {
        const auto level = [&](const SensorView& v) {
            // Empty outranks near end. A sensor without its capability reads as ok: with nearEnd
            // set but caps.nearEnd false, the level is 0.
            return caps.empty[s] && v.empty[s] ? 2 : caps.nearEnd[s] && v.nearEnd[s] ? 1 : 0;
        };
        const int was = level(before), is = level(now);
        // Gives one event per station per call, for the level it moved to. Going straight from
        // empty (2) to ok (0) gives only PAPEROK, with no NEAREMPTY in between.
        if (is != was) events.push_back(kCodes[s][is]);
    }
    return events;
}

// Each listed code is matched to the one sensor behind it, so another active condition does not
// hold it. The slip's state and micrMode come from the caller, not from now.
bool ErrorConditionGone(LONG extended, const SharedPortStatus& now, bool slipEmpty, bool micrMode) {
    switch (extended) {
        case OPOS_EPTR_COVER_OPEN:
            return !now.coverOpen;
        case OPOS_EPTR_JRN_EMPTY:
            return !now.journalEmpty;
        case OPOS_EPTR_REC_EMPTY:
            return !now.receiptEmpty;
        case OPOS_EPTR_SLP_EMPTY:
            return !slipEmpty;
        case KAVRO_E_MECHANICAL:
            return !now.mechanicalError;
        case KAVRO_E_CUTTER:
            return !now.cutterError;
        case KAVRO_E_UNRECOVERABLE:
            return !now.unrecoverableError;
        case KAVRO_E_OVERHEAT:
            return !now.recoverableError;
        // Extended 0 stands for offline, so it is gone once the printer is online.
        case 0:
            return now.online;
        case KAVRO_E_MICRMODE:
            return !micrMode;
        // Any other code is reported as not gone.
        default:
            return false;
    }
}

// Near-end bits and feeding are left out. Slip paper is not part of this check.
bool PrinterInError(const SharedPortStatus& now) {
    return !now.online || now.coverOpen || now.mechanicalError || now.cutterError ||
           now.unrecoverableError || now.recoverableError || now.journalEmpty || now.receiptEmpty;
}

namespace {

// Bit 1 outranks bit 0: 0x03 and 0x02 both give 2007, 0x01 gives 2008, and neither bit gives 2009.
LONG SecondLevel(BYTE b) {
    return (b & 0x02) ? 2007 : (b & 0x01) ? 2008 : 2009;
}

}  // namespace

// The order is the level's code, then bit 2's, then bit 5's. A byte that changes only in other
// bits yields nothing. Before 0x02 and now 0x24 gives 2009 (the level dropped), 2010 (bit 2 set)
// and 2012 (bit 5 set).
std::vector<LONG> SecondStreamEvents(BYTE before, BYTE now) {
    std::vector<LONG> events;
    if (SecondLevel(now) != SecondLevel(before)) events.push_back(SecondLevel(now));
    if ((now ^ before) & 0x04) events.push_back((now & 0x04) ? 2010 : 2011);
    if ((now ^ before) & 0x20) events.push_back((now & 0x20) ? 2012 : 2013);
    return events;
}

// Unlike SecondStreamEvents, always returns three codes, one for each part of the state.
std::vector<LONG> SecondStreamReport(BYTE now) {
    return {SecondLevel(now), (now & 0x04) ? 2010 : 2011, (now & 0x20) ? 2012 : 2013};
}

// Both handles are created here and closed in the destructor. Copying is deleted, so no handle is
// closed twice.
StatusMonitor::StatusMonitor()
    : firstStatus_(CreateEvent(TRUE, FALSE)), secondStatus_(CreateEvent(TRUE, FALSE)) {}

StatusMonitor::~StatusMonitor() {
    CloseHandle(firstStatus_);
    CloseHandle(secondStatus_);
}

// A false input clears the stored flag, so the next true input counts as a new rising edge.
// Because of exchange, two true calls in a row report the edge only once.
bool StatusMonitor::UnrecoverableRising(bool now) {
    if (!now) {
        unrecoverable_ = false;
        return false;
    }
    return !unrecoverable_.exchange(true);
}

// Masks the byte to kSecondStreamBits, so changes in other bits never produce events. The byte is
// stored even when no events are returned, which makes it the baseline. Because || short-circuits,
// secondSeen_ is set only once firstSeen_ is true. A record that arrives before any status record
// therefore leaves the next one still counted as the first.
std::vector<LONG> StatusMonitor::SecondStreamRecord(BYTE second) {
    const BYTE now = second & kSecondStreamBits;
    const BYTE before = second_.exchange(now);
    if (!firstSeen_ || !secondSeen_.exchange(true)) return {};
    return SecondStreamEvents(before, now);
}

// Returns false, and leaves *now untouched, until a second-stream record has been counted since
// PortOpened.
bool StatusMonitor::SecondStream(BYTE* now) const {
    if (!secondSeen_) return false;
    *now = second_;
    return true;
}

}  // namespace printer
