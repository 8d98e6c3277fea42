// SharedPort: the real-time status requests and the pre-output checks.
#include <algorithm>
#include <string>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "platform/clock/clock.h"
#include "platform/sync/mutex.h"
#include "ports/portdrv.h"
#include "printer/shared/shared_port.h"

namespace {

// Bit 0 is the least significant; for 0x0C, bits 2 and 3 are set.
bool Bit(BYTE b, int n) {
    return ((b >> n) & 1) != 0;
}

// Writes the extended code only when the caller passed a pointer, then returns the result code, so
// each check can end in one return.
LONG Result(LONG* extended, LONG rc, LONG ext) {
    if (extended) *extended = ext;
    return rc;
}

// The stations that print on the slip, alone or with another station; Judge wants slip mode and a
// form for them.
bool IncludesSlip(LONG station) {
    switch (station) {
        case PTR_S_SLIP:
        case PTR_S_JOURNAL_SLIP:
        case PTR_S_RECEIPT_SLIP:
        case PTR_TWO_SLIP_JOURNAL:
        case PTR_TWO_SLIP_RECEIPT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The mask keeps bits 0, 1, 4 and 7; a reply needs bits 1 and 4 set and bits 0 and 7 clear, so
// 0x16 passes and 0x14 (masked 0x10) is dropped.
void SharedPort::PostStatusReply(BYTE reply) {
    if ((reply & 0x93) != 0x12) return;
    lastReply_ = reply;
    plat::UniqueLock lk(plat::g_waitHub);
    const uint64_t now = GetTickCount64();
    if (replySeen_) {
        // A reply held as the possible late answer of the request before gives way to
        // the next one; otherwise replies come in order and the first not yet taken answers.
        if (replyTentative_) {
            replyTentative_ = false;
            replyByte_ = reply;
            replyAt_ = now;
            plat::NotifyHubWaiters();
        }
        return;
    }
    // The first reply after Exchange cleared replySeen_ answers; it is held as tentative when it
    // arrives no later than lateUntil_, the window a timed-out request left.
    replySeen_ = true;
    replyByte_ = reply;
    replyAt_ = now;
    replyTentative_ = lateUntil_ != 0 && now <= lateUntil_;
    plat::NotifyHubWaiters();
}

// Outside MICR mode, n 3 sends 1B 3D 01 10 04 03; the call succeeds only when the reply it takes
// arrived by the deadline.
bool SharedPort::Exchange(BYTE n, DWORD waitMs, BYTE* reply) {
    if (!driver_) return false;
    std::string request;
    if (!micrMode_) request = "\x1B\x3D\x01";
    request += "\x10\x04";
    request += static_cast<char>(n);

    uint64_t deadline;
    {
        plat::UniqueLock lk(plat::g_waitHub);
        // What came before this request answers nothing.
        replySeen_ = false;
        replyTentative_ = false;
        // The deadline is fixed before sending, so time spent in PortOutputData counts against
        // waitMs.
        deadline = GetTickCount64() + waitMs;
    }
    // Error tag -1, anonymous, priority, no flow control, no completion, await the reply.
    if (driver_->PortOutputData(request,
                                {.aheadOfQueue = true, .flowMode = 0, .awaitReply = true}) != PD_OK)
        return false;

    plat::UniqueLock lk(plat::g_waitHub);
    plat::WaitHubUntil(lk, deadline, [this]() REQUIRES(plat::g_waitHub) { return replySeen_; });
    // The second wait ends at the earlier of the late window's end and this request's deadline;
    // either way, the byte then held is taken.
    if (replySeen_ && replyTentative_) {
        // The first reply came within the late window of a request that timed out and
        // may be that one's answer: a second reply within the window is this request's;
        // without one, the first is.
        plat::WaitHubUntil(lk, std::min(lateUntil_, deadline),
                           [this]() REQUIRES(plat::g_waitHub) { return !replyTentative_; });
        // With the flag cleared, PostStatusReply ignores any further reply during this exchange.
        replyTentative_ = false;
    }
    // A reply stamped after the deadline is refused even though the wait saw it.
    if (replySeen_ && replyAt_ <= deadline) {
        *reply = replyByte_;
        // A success closes the late window, so later replies are not held as tentative.
        lateUntil_ = 0;
        return true;
    }
    if (replySeen_) {
        // It came after the deadline: it was this request's late answer; nothing is owed.
        replySeen_ = false;
    } else {
        // No reply at all: the next request holds a first reply that comes within 50 ms after this
        // deadline as tentative.
        lateUntil_ = deadline + kLateReplyMs;
    }
    return false;
}

// The n 3 reply gives bit 2 mechanical, 3 cutter, 5 unrecoverable and 6 recoverable; reply 0x72
// sets unrecoverable and recoverable only.
int SharedPort::QueryErrorStatus() {
    plat::MutexLock q(queryLock_);
    BYTE r = 0;
    if (!Exchange(3, kErrorStatusWaitMs, &r)) return -1;
    plat::MutexLock g(statusLock_);
    status_.mechanicalError = Bit(r, 2);
    status_.cutterError = Bit(r, 3);
    status_.unrecoverableError = Bit(r, 5);
    status_.recoverableError = Bit(r, 6);
    return 0;
}

int SharedPort::QueryFullStatus() {
    plat::MutexLock q(queryLock_);
    // Caps are read through statusLock_, which comes after queryLock_ in the lock order.
    const SharedPortCaps caps = Caps();
    BYTE r = 0;

    if (!Exchange(1, kFullStatusWaitMs, &r)) return -1;
    {
        plat::MutexLock g(statusLock_);
        // Bit 3 of the n 1 reply set means offline.
        status_.online = !Bit(r, 3);
    }
    if (!Exchange(2, kFullStatusWaitMs, &r)) return -1;
    {
        plat::MutexLock g(statusLock_);
        status_.feeding = Bit(r, 3);
        status_.coverOpen = Bit(r, 2);
    }
    // Without a roll station the paper request is skipped, and the four paper flags keep their
    // values.
    if (caps.jrn || caps.rec) {
        if (!Exchange(4, kFullStatusWaitMs, &r)) return -1;
        plat::MutexLock g(statusLock_);
        status_.journalNearEnd = Bit(r, 2);
        status_.receiptNearEnd = Bit(r, 3);
        status_.journalEmpty = Bit(r, 5);
        status_.receiptEmpty = Bit(r, 6);
    }
    // statusValid is set only when every step succeeded; a failure part-way keeps the fields
    // already stored.
    if (caps.slp && !QuerySlipLocked(caps)) return -1;
    plat::MutexLock g(statusLock_);
    status_.statusValid = true;
    return 0;
}

bool SharedPort::QuerySlipLocked(const SharedPortCaps& caps) {
    BYTE r = 0;
    // Full-slip printers are asked with n 5, others with n 6.
    if (!Exchange(caps.slpFullslip ? 5 : 6, kFullStatusWaitMs, &r)) return false;
    const BYTE inv = static_cast<BYTE>(~r);  // the slip reply is active-low
    plat::MutexLock g(statusLock_);
    status_.slipSensor5 = Bit(inv, 5);
    status_.slipSensor6 = Bit(inv, 6);
    status_.slipMode = Bit(inv, 2);
    // Without a journal or receipt the form follows inverted bit 5; otherwise it needs both
    // inverted bits 2 and 3.
    if (!caps.jrn && !caps.rec)
        status_.slipFormPresent = Bit(inv, 5);
    else
        status_.slipFormPresent = Bit(inv, 2) && Bit(inv, 3);
    return true;
}

LONG SharedPort::CheckPrinterErrors(LONG* extended) {
    plat::MutexLock c(checkLock_);
    // Without automatic status, or while the printer is not claimed, nothing is checked.
    if (!Caps().autoStatus || !printerClaimed_) return Result(extended, OPOS_SUCCESS, 0);
    // Only when no automatic status has arrived does the check ask with n 3; a failed query is
    // reported as no answer.
    if (!StatusBackSignalled() && QueryErrorStatus() != 0)
        return Result(extended, OPOS_E_ILLEGAL, KAVRO_E_NOANSWER);

    const SharedPortStatus s = Status();
    // The order ranks the errors: unrecoverable, mechanical, cutter, then overheat, and overheat
    // only while the cover is closed.
    if (s.unrecoverableError) return Result(extended, OPOS_E_FAILURE, KAVRO_E_UNRECOVERABLE);
    if (s.mechanicalError) return Result(extended, OPOS_E_FAILURE, KAVRO_E_MECHANICAL);
    if (s.cutterError) return Result(extended, OPOS_E_FAILURE, KAVRO_E_CUTTER);
    if (s.recoverableError && !s.coverOpen)
        return Result(extended, OPOS_E_FAILURE, KAVRO_E_OVERHEAT);
    return Result(extended, OPOS_SUCCESS, 0);
}

LONG SharedPort::CheckPrinter(LONG* extended, LONG station) {
    // Each check takes checkLock_ by itself, so the status can change between the two.
    const LONG rc = CheckPrinterErrors(extended);
    return rc == OPOS_SUCCESS ? CheckStation(extended, station) : rc;
}

LONG SharedPort::CheckStation(LONG* extended, LONG station) {
    plat::MutexLock c(checkLock_);
    const SharedPortCaps caps = Caps();
    if (!caps.autoStatus || !printerClaimed_) return Result(extended, OPOS_SUCCESS, 0);
    // Read once, so the decision to re-ask the slip status rests on the same value that chose
    // whether to query.
    const bool statusBack = StatusBackSignalled();
    if (!statusBack && QueryFullStatus() != 0)
        return Result(extended, OPOS_E_ILLEGAL, KAVRO_E_NOANSWER);
    LONG ext = 0;
    const LONG rc = Judge(Take(), station, &ext);
    if (statusBack && caps.slp && (ext == KAVRO_E_WRONGMODE || ext == OPOS_EPTR_SLP_EMPTY)) {
        // Automatic status frames do not carry the slip mode and the form, so the cache
        // may be stale: a refusal for them is made only on the printer's current answer.
        // Without an answer the last known state holds.
        bool asked;
        {
            // The query lock is taken inside the check lock, as the lock order wants.
            plat::MutexLock q(queryLock_);
            asked = QuerySlipLocked(caps);
        }
        if (asked) {
            LONG now = 0;
            // The fresh answer decides the result, whether it now passes or still refuses.
            const LONG rcNow = Judge(Take(), station, &now);
            return Result(extended, rcNow, now);
        }
    }
    return Result(extended, rc, ext);
}

LONG SharedPort::Judge(const Snapshot& snap, LONG station, LONG* extended) const {
    const SharedPortCaps& caps = snap.caps;
    const SharedPortStatus& s = snap.status;
    // MICR mode is read live rather than from the snapshot.
    const bool micr = micrMode_;

    // The drawer, MICR and display services only need the printer online; when it is offline, the
    // reason is the cover, then journal, then receipt, else 0.
    if (station == kNoStation) {
        if (s.online) return Result(extended, OPOS_SUCCESS, 0);
        LONG ext = 0;
        if (s.coverOpen)
            ext = OPOS_EPTR_COVER_OPEN;
        else if (s.journalEmpty && caps.jrn)
            ext = OPOS_EPTR_JRN_EMPTY;
        else if (s.receiptEmpty && caps.rec)
            ext = OPOS_EPTR_REC_EMPTY;
        return Result(extended, OPOS_E_OFFLINE, ext);
    }

    // Cover and empty paper come before offline, so a printer that is offline because of an open
    // cover reports the cover.
    if (s.coverOpen) return Result(extended, OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN);
    if (s.journalEmpty && caps.jrn) return Result(extended, OPOS_E_EXTENDED, OPOS_EPTR_JRN_EMPTY);
    if (s.receiptEmpty && caps.rec) return Result(extended, OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY);
    if (!s.online) return Result(extended, OPOS_E_OFFLINE, 0);
    if (s.feeding) return Result(extended, OPOS_E_FAILURE, 0);

    // A slip station needs slip mode, a form when there is a sensor for it, and MICR mode off.
    if (IncludesSlip(station)) {
        if (!s.slipMode) return Result(extended, OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
        if (!s.slipFormPresent && caps.slpEmptySensor)
            return Result(extended, OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY);
        if (micr) return Result(extended, OPOS_E_FAILURE, KAVRO_E_MICRMODE);
    } else if (station == kMicrPath) {
        if (micr) return Result(extended, OPOS_E_FAILURE, KAVRO_E_MICRMODE);
    } else if (station != 0) {
        if (s.slipMode) return Result(extended, OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE);
        if (micr) return Result(extended, OPOS_E_FAILURE, KAVRO_E_MICRMODE);
    }
    return Result(extended, OPOS_SUCCESS, 0);
}
