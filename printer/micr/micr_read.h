// The check reader's read, as pure functions of what the printer answered and what the
// service knows: a reply taken out of its frame, one read judged into events and the
// follow-up the service sends, and one pass of EndInsertion's wait for the read's end.
// Nothing here touches the port, the clock or the event queue; the service object acts
// on the results.
//
// Readings taken where the behaviour could be read two ways:
// - Status bits are tested as bits: bit 5 (0x20) clear is a completed read, bit 5 set with
//   bit 4 (0x10) clear a read to be retracted, both set a failed read. Status 0x30 is
//   therefore a failed read and 0x40 a good one.
// - A failed read's detail d is (second status byte & 0x3F) when the status has at least
//   three bytes; a shorter status counts as d = 4, 5 and 8 at once. The failed-read rules
//   form one if / else-if chain in this order, the first match winning:
//   with insertionErrors: d = 4; d = 5; no characters;
//   then characters and d != 8; characters and d = 8; no characters.
// - A completed E-13B read with checkDigits set and a "?" in the line is not stored, so
//   it queues its 111 / 70002 ErrorEvent alone: a DataEvent without a stored read would
//   deliver nothing, or deliver the previous check's data.
// - The failed read with insertionErrors and no characters, on a check still in the
//   path, queues its 106 / 70006 at locus OPOS_EL_INPUT like every other 70006.
// - In the wait, a read failure ends with 106 / 70006 and an insertion failure with
//   106 / 70005 whether or not insertionErrors is set; with it, those two tests come
//   first in their items (see WaitStep). The end-of-waiting command 10 05 03 goes out
//   once per wait.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "printer/ptr/outcome.h"

namespace micr {

// One read reply: the status bytes and the recognised characters.
struct Reply {
    std::string status;
    std::string characters;
};

// Takes the reply out of one frame of the response splitter.
// kind '_': 5F <status byte> <characters...> 00.
// kind '7': 37 2A <status bytes up to and including the first 1F> <characters...> 00.
// The frame must be whole: its opening byte(s), at least one status byte, and a 00 as
// its last byte and nowhere else. Anything else (a frame too short for a status, a '7'
// frame without 1F or whose second byte is not 2A, another kind) gives false and leaves
// `out` untouched.
bool ReplyFromFrame(char kind, std::string_view frame, Reply* out);

// The MICR entry's "Settings" bits and the special handling flag as a read needs them.
struct ReadSettings {
    bool autoRemoval = false;      // mask 1: eject an unreadable check
    bool insertionErrors = false;  // mask 2: ErrorEvents for insertion problems
    bool checkDigits = false;      // mask 4: check-digit test of E-13B reads
    bool cmc7 = false;             // mask 16: CMC7 font instead of E-13B
    bool specialHandling = false;  // "SpecificSetting" bit 0 (after the ROM check)
};

// The slip sensor's answers when the reply arrives.
struct PathSensors {
    bool present = false;    // Present
    bool slipEmpty = false;  // SlipEmpty
};

// Where a read's characters are stored (the service's line parser).
class ReadStore {
  public:
    virtual ~ReadStore() = default;
    // Stores one read; returns the check-digit result when checkDigits is set, else true.
    virtual bool Add(std::string characters, bool e13b, bool checkDigits) = 0;
};

// An event for the service's queue.
struct QueuedEvent {
    enum Kind { kData, kError };
    Kind kind = kData;
    LONG status = 0;  // data events: 0, or 1 for a read with unreadable characters
    LONG rc = 0;      // error events: ResultCode, ResultCodeExtended and locus
    LONG rcx = 0;
    LONG locus = 0;
};

// Which of the four read-ended events the service signals.
enum class ReadEnd { kNone, kDataRead, kReadFailed, kNothingRead, kInsertionFailed };

struct ReadResult {
    std::vector<QueuedEvent> events;  // to queue in this order
    int afterRead = -1;               // post-read command to send: -1 none, else 0, 1 or 2
    ReadEnd signal = ReadEnd::kNone;
    int stored = 0;  // reads stored through the store: DataCount grows by this
};

// Judges one read reply (status non-empty; an empty status does nothing). Calls
// store.Add for each stored read. Per data event the service adds one to DataCount and
// applies AutoDisable.
ReadResult ProcessRead(const Reply& reply, const ReadSettings& settings, const PathSensors& sensors,
                       ReadStore& store);

// What one pass of EndInsertion's wait loop sees.
struct WaitState {
    bool setupNeeded = false;           // the printer must be set up again
    bool offlineOrStatusError = false;  // from the last automatic status frame
    bool slipEmpty = false;             // SlipEmpty
    bool present = false;               // Present
    bool dataRead = false;              // the four read-ended events
    bool readFailed = false;
    bool nothingRead = false;
    bool insertionFailed = false;
    bool specialHandling = false;
    bool insertionErrors = false;  // "Settings" mask 2
    bool autoRemoval = false;      // "Settings" mask 1
    bool endWaitingSent = false;   // 10 05 03 already sent in this wait
    bool dataWaitPassed = false;   // DataWaitTime has passed since the read command
};

// What the service does after one pass. kEnd, kSetupLost, kRefresh and kOffline all leave
// MICR mode off (kRefresh and kOffline once their command went out; a refused 10 05 03
// restores the mode remembered before the read instead).
struct WaitDecision {
    enum Action {
        kContinue,    // wait 20 ms and look again
        kSetupLost,   // MICR mode off; return `result` (106 / 10019)
        kOffline,     // wait 500 ms, send 10 05 03; sent: MICR mode off, AfterRead (2)
                      // unless synchronous type 3, return `result` (108 / 0); refused:
                      // return the send's failure
        kEnd,         // wait 500 ms first when `settle`; MICR mode off; return `result`
        kEndWaiting,  // send 10 05 03 (refused: return its failure), wait 500 ms, continue
        kRefresh,     // refresh the mode; success: MICR mode off and `result` (114 / 201),
                      // failure: return it
    };
    Action action = kContinue;
    printer::Outcome result;
    bool settle = false;
};

// One pass of the wait, its tests in this order:
// 1. setupNeeded → kSetupLost 106 / 10019.
// 2. offlineOrStatusError → kOffline 108 / 0.
// 3. the check at the print position (not slipEmpty) → kEnd with settle: insertion failed
//    106 / 70005, read failed or nothing read 106 / 70006, else 0 / 0.
// 4. read failed: with insertionErrors 106 / 70006; without special handling 114 / 201;
//    with autoRemoval (insertionErrors clear) 106 / 70006; the check gone (not present
//    and slipEmpty) 114 / 201; otherwise on to 6.
// 5. otherwise: insertion failed with insertionErrors 106 / 70005; with insertion failed
//    not signalled, nothing read: without special handling 114 / 201, the check gone
//    114 / 201, with autoRemoval (insertionErrors clear) 106 / 70006; no data read and
//    the check gone: kEndWaiting unless endWaitingSent.
// 6. dataWaitPassed → kRefresh 114 / 201.
// Otherwise kContinue.
WaitDecision WaitStep(const WaitState& w);

// The post-read commands (0, 1, 2) that the port refused, sent again in that order. A
// command never overtakes an earlier refused one: a new command joins the pending ones
// and goes out behind them, and sending stops at the first refusal, so the printer never
// ejects a check before the move that was meant to come first.
class PostReadQueue {
  public:
    // `send` queues command k with the port and returns false when the port refused it.
    using Sender = std::function<bool(int k)>;

    // Adds command k (0, 1 or 2) and sends what is pending.
    void Add(int k, const Sender& send) {
        pending_ |= 1u << k;
        Resend(send);
    }
    // Sends the pending commands in the order 0, 1, 2 until one is refused.
    void Resend(const Sender& send);
    unsigned Pending() const { return pending_; }  // bit k: command k waits
    void Clear() { pending_ = 0; }

  private:
    unsigned pending_ = 0;
};

}  // namespace micr
