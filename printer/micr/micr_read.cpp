/*
 * Turns check-reader replies into service actions. ReplyFromFrame splits a framed reply into
 * status bytes and characters. ProcessRead classifies the first status byte and fills a ReadResult
 * with events, the post-read command, the read-ended signal and the stored count, calling the
 * ReadStore for each stored read. WaitStep maps one snapshot of EndInsertion's wait to one action.
 * PostReadQueue keeps refused post-read commands as bits and resends them in ascending order.
 */
#include "printer/micr/micr_read.h"

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_micr.h"

namespace micr {

namespace {

constexpr char kUnderscoreOpen = 0x5F;
constexpr char kFrame7Open = 0x37;
constexpr char kFrame7Reply = 0x2A;  // '*': the '7' frame of a read reply
constexpr char kStatusEnd = 0x1F;    // ends the status of a '7' reply

// Status bits of the first byte.
constexpr unsigned char kBitNotDone = 0x20;  // bit 5: the read did not complete
constexpr unsigned char kBitFailed = 0x10;   // bit 4: with bit 5, the read failed

// Failed-read details (second status byte & 0x3F).
constexpr int kDetailInsertion = 4;
constexpr int kDetailPath = 5;
constexpr int kDetailRead = 8;

QueuedEvent Error(LONG rc, LONG rcx, LONG locus) {
    QueuedEvent e;
    e.kind = QueuedEvent::kError;
    e.rc = rc;
    e.rcx = rcx;
    e.locus = locus;
    return e;
}

QueuedEvent Data(LONG status) {
    QueuedEvent e;
    e.kind = QueuedEvent::kData;
    e.status = status;
    return e;
}

// A read that completed (status bit 5 clear).
void ReadDone(const Reply& reply, const ReadSettings& settings, ReadStore& store, ReadResult* r) {
    r->afterRead = 2;
    // A '?' anywhere marks the read unreadable; its ErrorEvent is pushed before any DataEvent.
    const bool unreadable = reply.characters.find('?') != std::string::npos;
    if (unreadable)
        r->events.push_back(Error(OPOS_E_FAILURE, KAVRO_EMICR_BADCHARS, OPOS_EL_INPUT_DATA));
    // Example: E-13B, checkDigits set, characters "12?4": no branch stores, so only the BADCHARS
    // error is queued and stored stays 0.
    if (settings.cmc7) {
        store.Add(reply.characters, false, false);
        r->stored = 1;
    } else if (!settings.checkDigits) {
        store.Add(reply.characters, true, false);
        r->stored = 1;
    } else if (!unreadable) {
        // Counted as stored before the test, so a failed check-digit test still queues a DataEvent
        // after its CHECKDIGIT error.
        r->stored = 1;
        if (!store.Add(reply.characters, true, true))
            r->events.push_back(Error(OPOS_E_ILLEGAL, KAVRO_EMICR_CHECKDIGIT, OPOS_EL_INPUT_DATA));
    }
    // A read that was not stored has no data to deliver: its ErrorEvent stands alone.
    if (r->stored) r->events.push_back(Data(unreadable ? 1 : 0));
}

// A read that failed (status bits 5 and 4 set).
void ReadFailed(const Reply& reply, const ReadSettings& settings, const PathSensors& sensors,
                ReadStore& store, ReadResult* r) {
    const bool full = reply.status.size() >= 3;
    // Example: status 30 1F (two bytes) gives d = 0 with d4, d5 and d8 all true, so with
    // insertionErrors the first branch wins.
    const int d = full ? static_cast<unsigned char>(reply.status[1]) & 0x3F : 0;
    const bool d4 = !full || d == kDetailInsertion;
    const bool d5 = !full || d == kDetailPath;
    const bool d8 = !full || d == kDetailRead;
    const bool none = reply.characters.empty();
    // The sensors say no check is present and the slip path is empty.
    const bool checkGone = !sensors.present && sensors.slipEmpty;

    if (settings.insertionErrors && d4) {
        r->afterRead = 2;
        r->events.push_back(Error(OPOS_E_ILLEGAL, KAVRO_EMICR_INSERTION, OPOS_EL_INPUT));
        r->signal = ReadEnd::kInsertionFailed;
    } else if (settings.insertionErrors && d5) {
        r->afterRead = 2;
        r->events.push_back(Error(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED, OPOS_EL_INPUT));
        r->signal = ReadEnd::kReadFailed;
    } else if (settings.insertionErrors && none) {
        // A check already gone with nothing read ends silently: no error and afterRead stays -1.
        if (checkGone) {
            r->signal = ReadEnd::kNothingRead;
        } else {
            r->afterRead = 2;
            r->events.push_back(Error(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED, OPOS_EL_INPUT));
            r->signal = ReadEnd::kReadFailed;
        }
    } else if (!none && !d8) {
        const bool blank = reply.characters.find_first_not_of(" ?") == std::string::npos;
        if (blank) {
            if (settings.insertionErrors)
                r->events.push_back(Error(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED, OPOS_EL_INPUT));
            r->afterRead = settings.autoRemoval ? 1 : 2;
            r->signal = ReadEnd::kReadFailed;
        } else {
            r->events.push_back(Error(OPOS_E_FAILURE, KAVRO_EMICR_BADCHARS, OPOS_EL_INPUT_DATA));
            // Partial characters are stored as non-E-13B, without a check-digit test.
            store.Add(reply.characters, false, false);
            r->stored = 1;
            r->events.push_back(Data(1));
            r->signal = ReadEnd::kDataRead;
            r->afterRead = 2;
        }
    } else if (!none) {
        // Characters with d = 8 queue an error at OPOS_EL_INPUT but store nothing and queue no
        // DataEvent.
        r->afterRead = 2;
        r->events.push_back(Error(OPOS_E_FAILURE, KAVRO_EMICR_BADCHARS, OPOS_EL_INPUT));
        r->signal = ReadEnd::kDataRead;
    } else {
        // With the check gone, no post-read command is sent; otherwise command 2 only under
        // special handling without autoRemoval.
        if (!checkGone) r->afterRead = (!settings.autoRemoval && settings.specialHandling) ? 2 : 1;
        r->signal = ReadEnd::kNothingRead;
    }
}

}  // namespace

bool ReplyFromFrame(char kind, std::string_view frame, Reply* out) {
    size_t open;
    if (kind == '_') {
        if (frame.empty() || frame[0] != kUnderscoreOpen) return false;
        open = 1;
    } else if (kind == '7') {
        if (frame.size() < 2 || frame[0] != kFrame7Open || frame[1] != kFrame7Reply) return false;
        open = 2;
    } else {
        return false;
    }
    // A whole frame: at least one status byte, then its only 00 at the end.
    if (frame.size() < open + 2 || frame.back() != '\0') return false;
    // Example: '_' frame 5F 41 31 32 00 gives body 41 31 32, status "A" and characters "12".
    const std::string_view body = frame.substr(open, frame.size() - open - 1);
    if (body.find('\0') != std::string_view::npos) return false;

    size_t statusLength = 1;
    if (kind == '7') {
        // The characters after 1F may be empty; out is written only after every test passes, so a
        // rejected frame leaves it untouched.
        const size_t end = body.find(kStatusEnd);
        if (end == std::string_view::npos) return false;
        statusLength = end + 1;
    }
    out->status.assign(body.substr(0, statusLength));
    out->characters.assign(body.substr(statusLength));
    return true;
}

ReadResult ProcessRead(const Reply& reply, const ReadSettings& settings, const PathSensors& sensors,
                       ReadStore& store) {
    ReadResult r;
    // An empty status returns the default result: no events, afterRead -1, signal kNone.
    if (reply.status.empty()) return r;
    const auto s = static_cast<unsigned char>(reply.status[0]);
    if (!(s & kBitNotDone))
        ReadDone(reply, settings, store, &r);
    else if (!(s & kBitFailed))
        r.afterRead = 0;
    else
        ReadFailed(reply, settings, sensors, store, &r);
    return r;
}

WaitDecision WaitStep(const WaitState& w) {
    WaitDecision out;
    auto end = [&out](LONG rc, LONG rcx) {
        out.action = WaitDecision::kEnd;
        out.result = {rc, rcx};
        return out;
    };
    const bool checkGone = !w.present && w.slipEmpty;

    // Setup loss and offline are tested before the sensors, so they override any read outcome.
    if (w.setupNeeded) {
        out.action = WaitDecision::kSetupLost;
        out.result = {OPOS_E_ILLEGAL, KAVRO_E_NOPOWER};
        return out;
    }
    if (w.offlineOrStatusError) {
        out.action = WaitDecision::kOffline;
        out.result = {OPOS_E_OFFLINE, 0};
        return out;
    }
    // A check still at the print position ends the wait, after settling, whatever the settings.
    if (!w.slipEmpty) {
        out.settle = true;
        if (w.insertionFailed) return end(OPOS_E_ILLEGAL, KAVRO_EMICR_INSERTION);
        if (w.readFailed || w.nothingRead) return end(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED);
        return end(OPOS_SUCCESS, 0);
    }
    if (w.readFailed) {
        if (w.insertionErrors) return end(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED);
        if (!w.specialHandling) return end(OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK);
        if (w.autoRemoval) return end(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED);
        // A read failure that matches none of these falls through to the DataWaitTime test.
        if (checkGone) return end(OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK);
    } else if (w.insertionFailed) {
        if (w.insertionErrors) return end(OPOS_E_ILLEGAL, KAVRO_EMICR_INSERTION);
    } else {
        if (w.nothingRead) {
            if (!w.specialHandling || checkGone) return end(OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK);
            if (!w.insertionErrors && w.autoRemoval)
                return end(OPOS_E_ILLEGAL, KAVRO_EMICR_READFAILED);
        }
        // endWaitingSent keeps the end-of-waiting command to one per wait.
        if (!w.dataRead && checkGone && !w.endWaitingSent) {
            out.action = WaitDecision::kEndWaiting;
            return out;
        }
    }
    if (w.dataWaitPassed) {
        out.action = WaitDecision::kRefresh;
        out.result = {OPOS_E_EXTENDED, OPOS_EMICR_NOCHECK};
        return out;
    }
    // Default action kContinue with an empty result.
    return out;
}

void PostReadQueue::Resend(const Sender& send) {
    for (int k = 0; k < 3; ++k) {
        if (!(pending_ & (1u << k))) continue;
        // Stopping at a refusal leaves that bit and later ones set; example: pending 101, send(0)
        // accepted, send(2) refused, pending 100.
        if (!send(k)) return;
        pending_ &= ~(1u << k);
    }
}

}  // namespace micr
