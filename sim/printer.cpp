/*
 * Implements the simulated printer's engine. Received bytes are kept, logged and fed to the
 * command parser. The parser's callbacks (OnCommand, OnText, OnControl) update the print state,
 * the printout and the trace, and queue answers into outbox_, all under lock_. Once the lock is
 * released, Deliver hands the queue to the attached sink one item at a time. It drops the lock
 * around each sink call so the sink can call back in, and Detach waits on callDone_ until such a
 * call ends. Power off, power on and reset also live here, and the destructor stops the timer
 * thread before it closes the log.
 */
#include "sim/printer.h"

#include <chrono>

#include "platform/sync/mutex.h"
#include "sim/hex.h"

namespace sim {

namespace {

// A sink call that does not end within this is taken as hung; Detach gives up on it.
constexpr auto kDetachWait = std::chrono::seconds(10);
// Printable text gathered in text_ goes to the trace once it reaches this size, so a long run
// without a line end still shows.
constexpr size_t kTextLineMax = 256;
constexpr size_t kTraceBytesMax = 24;

// Shows the hex of at most the first 24 bytes. length is the command's full length, so a 100-byte
// command shows 24 bytes of hex and then " ... (100 bytes)".
std::string Shown(const std::string& bytes, size_t length) {
    std::string hex = ToHex(std::string_view(bytes).substr(0, kTraceBytesMax));
    if (length > kTraceBytesMax) hex += " ... (" + std::to_string(length) + " bytes)";
    return hex;
}

}  // namespace

Printer::Printer() = default;

// The stop flag is set under the lock so TimerLoop sees it when woken. The thread is joined before
// the log closes, so nothing writes to a closed file.
Printer::~Printer() {
    {
        plat::MutexLock g(lock_);
        timerStop_ = true;
    }
    timerWake_.notify_all();
    if (timer_.joinable()) timer_.join();
    if (log_) std::fclose(log_);
}

void Printer::Receive(const uint8_t* data, size_t length) {
    // Null or empty input is ignored, and nothing is delivered.
    if (!data || length == 0) return;
    {
        plat::MutexLock g(lock_);
        // While off, bytes are only counted; they are not kept, logged or parsed.
        if (!powered_) {
            dropped_ += length;
        } else {
            received_.append(reinterpret_cast<const char*>(data), length);
            // Only the newest kMaxReceivedKept bytes (4 MiB) are kept; the oldest are erased from
            // the front.
            if (received_.size() > kMaxReceivedKept) {
                received_.erase(0, received_.size() - kMaxReceivedKept);
            }
            if (log_) {
                std::fwrite(data, 1, length, log_);
                // Each write is flushed, so the log holds every byte even if the process is
                // killed.
                std::fflush(log_);
            }
            // The parser calls back into the On* handlers while the lock is held. Afterwards the
            // automatic status and the second stream are compared with what was last sent, and the
            // changed ones are queued.
            parser_.Feed(data, length, *this);
            SendFrameIfChanged();
            SendSecondIfChanged();
        }
    }
    // Called outside the lock scope because Deliver takes lock_ itself and releases it around sink
    // calls.
    Deliver();
}

bool Printer::Attach(Sink* sink) {
    if (!sink) return false;
    plat::MutexLock g(lock_);
    // Only one sink at a time; a second Attach is refused and the first sink stays.
    if (sink_) return false;
    sink_ = sink;
    return true;
}

void Printer::Detach(Sink* sink) {
    plat::UniqueLock lk(lock_);
    // Detaching a sink that is not the attached one does nothing.
    if (!sink || sink_ != sink) return;
    sink_ = nullptr;
    // Inside a sink call on the delivering thread, waiting would deadlock, because that call
    // cannot end until Detach returns.
    if (delivering_ && deliverer_ == std::this_thread::get_id()) return;
    // Waits up to 10 s for inCall_ to clear. On a timeout only trace_ records it, since sink_ is
    // already null.
    if (!callDone_.wait_for(lk, kDetachWait, [this]() REQUIRES(lock_) { return !inCall_; })) {
        trace_.push_back("detach: a call into the sink did not end");
    }
}

bool Printer::Attached() const {
    plat::MutexLock g(lock_);
    return sink_ != nullptr;
}

bool Printer::Powered() const {
    plat::MutexLock g(lock_);
    return powered_;
}

PrinterState Printer::State() const {
    plat::MutexLock g(lock_);
    return state_;
}

bool Printer::AutoStatusEnabled() const {
    plat::MutexLock g(lock_);
    return autoStatus_;
}

std::string Printer::Received() const {
    plat::MutexLock g(lock_);
    return received_;
}

void Printer::ClearReceived() {
    plat::MutexLock g(lock_);
    received_.clear();
}

std::vector<std::string> Printer::TraceLines() const {
    plat::MutexLock g(lock_);
    return {trace_.begin(), trace_.end()};
}

// The file is opened before the lock is taken, in append mode. An empty path leaves f null, so the
// current log is closed and logging stops.
bool Printer::OpenLog(const std::string& path, std::string* error) {
    std::FILE* f = nullptr;
    if (!path.empty()) {
        f = std::fopen(path.c_str(), "ab");
        if (!f) {
            if (error) *error = "cannot open " + path;
            return false;
        }
    }
    plat::MutexLock g(lock_);
    if (log_) std::fclose(log_);
    log_ = f;
    return true;
}

// --- commands ---

void Printer::OnCommand(const Command& c) {
    if (!selected_ && !(c.info && c.info->realTime)) return;  // meant for another device
    // The previous value is captured before the update, so MicrCommand still sees whether the
    // command before this one was 1B 64 00.
    const bool afterFeedZero = afterFeedZero_;
    if (!(c.info && c.info->realTime)) {  // real-time commands stand apart from the print data
        // Set only by a feed-lines command whose third byte is 0. Any other non-real-time command
        // clears it, and real-time commands leave it unchanged.
        afterFeedZero_ = c.id() == Cmd::kFeedLines && c.bytes.size() >= 3 && c.bytes[2] == '\0';
    }
    // Pending text is traced before the command, so the trace keeps the order of the input.
    FlushText();
    // A slip-only model has no select command: print and feed selects the slip, and the
    // form is pulled in before the line prints on it.
    if (c.id() == Cmd::kFeedLines && SlipOnly()) SlipSelect();
    // Counted before Execute, so an initialise can report how many characters it dropped.
    const size_t unprinted = printout_.Pending();
    printout_.Execute(c);
    const auto byteAt = [&c](size_t i) { return static_cast<uint8_t>(c.bytes[i]); };
    switch (c.id()) {
        case Cmd::kUnknown:
            TraceLocked("unknown command " + ToHex(c.bytes));
            return;
        case Cmd::kInitialize:
            state_.slipMode = false;
            secondOn_ = false;
            micrReporting_ = false;
            if (unprinted > 0) {
                TraceLocked("initialise: " + std::to_string(unprinted) +
                            " characters not printed yet are dropped");
            }
            // A break leads to the common trace line at the end; cases that return trace for
            // themselves or not at all.
            break;
        case Cmd::kSelectDevice:
            selected_ = (byteAt(2) & 0x01) != 0;
            break;
        case Cmd::kSelectStation:
            if (byteAt(2) == 0x30) {
                // Only the 1B 63 30 form changes the station. Slip mode is on when bit 2 or 3 of n
                // is set, e.g. n = 0x04 selects the slip and n = 0x02 turns slip mode off.
                state_.slipMode = (byteAt(3) & 0x0C) != 0;
                if (state_.slipMode) SlipSelect();
            }
            break;
        case Cmd::kReleaseSlip:
            SlipEject("release slip");
            break;
        case Cmd::kAutoStatus:
            autoStatus_ = byteAt(2) != 0;
            TraceLocked(std::string(c.info->name) + " " + ToHex(c.bytes) +
                        (autoStatus_ ? ": on" : ": off"));
            // Turning automatic status on sends the current frame at once; turning it off sends
            // nothing.
            if (autoStatus_) SendFrame();
            return;
        case Cmd::kTransmitId:
            TransmitId(byteAt(2));
            return;
        case Cmd::kTransmitStatus:
            TransmitStatus(c);
            return;
        case Cmd::kCounter:
            CounterCommand(c);
            return;
        case Cmd::kPaperStatus:
            // A paper status request counts as a completion, and its 0x80 answer waits until what
            // came before it has printed.
            ++completions_;
            PrintedReply("transmit paper status " + ToHex(c.bytes), std::string(1, '\x80'));
            return;
        case Cmd::kSecondStatus:
            SecondStatusCommand(byteAt(2));
            return;
        case Cmd::kExtendedGs:
        case Cmd::kExtendedFs:
            ExtendedCommand(c);
            return;
        case Cmd::kMicr:
            MicrCommand(c, afterFeedZero);
            return;
        case Cmd::kRealTimeStatus:
            RealTimeStatusRequest(c);
            return;
        case Cmd::kDrawerPulse:
            PulseCommand(c);
            return;
        case Cmd::kRealTimeCommand:
            // Function 1 of the real-time command is the drawer pulse; every other function goes
            // to recovery.
            if (byteAt(2) == 0x01) {
                PulseCommand(c);
                return;
            }
            RecoveryCommand(c);
            return;
        case Cmd::kRealTimeRequest:
            RecoveryCommand(c);
            return;
        case Cmd::kOther:
        // What is printed: the printout took these.
        case Cmd::kPrintMode:
        case Cmd::kUnderline:
        case Cmd::kDefaultLineSpacing:
        case Cmd::kLineSpacing:
        case Cmd::kEmphasis:
        case Cmd::kFeedDots:
        case Cmd::kFont:
        case Cmd::kJustify:
        case Cmd::kFeedLines:
        case Cmd::kReverseFeedLines:
        case Cmd::kFullCut:
        case Cmd::kPartialCut:
        case Cmd::kStamp:
        case Cmd::kColour:
        case Cmd::kCodePage:
        case Cmd::kParallel:
        case Cmd::kKanjiPrintMode:
        case Cmd::kKanjiOn:
        case Cmd::kKanjiUnderline:
        case Cmd::kKanjiOff:
        case Cmd::kKanjiCodeSystem:
        case Cmd::kCharacterSize:
        case Cmd::kReversePrinting:
        case Cmd::kCut:
        case Cmd::kBarcodeTextPosition:
        case Cmd::kBarcodeHeight:
        case Cmd::kBarcode:
        case Cmd::kBarcodeWidth:
        case Cmd::kPageMode:
        case Cmd::kStandardMode:
        case Cmd::kPageDirection:
        case Cmd::kPageArea:
        case Cmd::kBitImage:
        case Cmd::kDefineDownload:
        case Cmd::kPrintDownload:
        case Cmd::kRasterImage:
        case Cmd::kVariableImage:
        case Cmd::kExtendedGs8:
            break;
    }
    // Commands that reached here are traced with their name and at most 24 bytes of hex.
    TraceLocked(std::string(c.info->name) + " " + Shown(c.bytes, c.length));
}

void Printer::OnText(std::string_view text) {
    // Text while deselected is ignored, and it is not printed.
    if (!selected_) return;
    afterFeedZero_ = false;
    printout_.Text(text);
    text_.append(text);
    if (text_.size() >= kTextLineMax) FlushText();
}

void Printer::OnControl(uint8_t b) {
    if (!selected_) return;
    afterFeedZero_ = false;
    printout_.Control(b);
    // Ejecting after printout_ took the form feed keeps the line on the form.
    if (b == 0x0C && state_.slipMode) SlipEject("form feed");  // after the line printed on it
    // LF, CR and FF end the traced line quietly. Any other control byte except NUL also ends it
    // and is traced as hex; NUL is ignored here.
    if (b == 0x0A || b == 0x0D || b == 0x0C) {
        FlushText();
    } else if (b != 0x00) {
        FlushText();
        TraceLocked("control " + ToHex(std::string(1, static_cast<char>(b))));
    }
}

void Printer::FlushText() {
    if (text_.empty()) return;
    TraceLocked("text \"" + text_ + "\"");
    text_.clear();
}

void Printer::RealTimeStatusRequest(const Command& c) {
    const int n = static_cast<uint8_t>(c.bytes[2]);
    // Exactly 10 04 08 01, four bytes, is the MICR mode request rather than a plain status
    // request.
    if (n == 8 && c.bytes.size() == 4 && c.bytes[3] == '\x01') return MicrModeRequest(c);
    uint8_t reply = 0;
    // A status number RealTimeStatus does not answer gets no reply, only a trace line.
    if (!RealTimeStatus(state_, n, &reply)) {
        TraceLocked("real-time status " + ToHex(c.bytes) + ": not answered");
        return;
    }
    TraceLocked("real-time status " + ToHex(c.bytes) + " -> " +
                ToHex(std::string(1, static_cast<char>(reply))));
    Emit(std::string(1, static_cast<char>(reply)));
}

// --- output ---

void Printer::Emit(std::string bytes) {
    // Answers made while off or muted are dropped, not queued; their trace lines still record
    // them.
    if (!powered_ || muted_) return;
    outbox_.push_back(Out{Out::kData, std::move(bytes)});
}

void Printer::TraceLocked(std::string line) {
    // trace_ keeps the newest kMaxTraceKept lines. A line goes to the sink only while one is
    // attached, so earlier lines are only in TraceLines.
    trace_.push_back(line);
    if (trace_.size() > kMaxTraceKept) trace_.pop_front();
    if (sink_) outbox_.push_back(Out{Out::kTrace, std::move(line)});
}

void Printer::SendFrame() {
    // lastFrame_ is updated even while muted, so a frame dropped by muting is not sent again later
    // unless the state changes.
    lastFrame_ = AutoStatusFrame(state_);
    TraceLocked("automatic status " + ToHex(lastFrame_) + (muted_ ? " (muted)" : ""));
    Emit(lastFrame_);
}

void Printer::SendFrameIfChanged() {
    // ReleaseHeld runs on every call, whatever the automatic status, so held completions go out
    // once the printer is online.
    if (powered_ && autoStatus_ && AutoStatusFrame(state_) != lastFrame_) SendFrame();
    ReleaseHeld();
}

void Printer::PowerOff() {
    if (!powered_) return;
    FlushText();
    // Emitted before powered_ is cleared, because Emit drops everything while the printer is off.
    if (notices_) Emit(std::string(";0\0", 3));
    TraceLocked("power off");
    powered_ = false;
    // A partly received command is discarded, so it does not continue after power on.
    parser_.Reset();
    afterFeedZero_ = false;
    micrMode_ = false;
    const SlipStation slip = slip_;
    slip_.waiting = false;  // the form stays where it is
    SlipChanged(slip, "power off");
    late_.clear();  // a switched-off printer answers nothing, late or not
    held_.clear();
    // Queued directly rather than through Emit, so the power change still reaches the sink
    // although powered_ is now false.
    outbox_.push_back(Out{Out::kPower, {}, false});
}

// A power cycle and a restart reset the printer: automatic status and the second status
// stream off, the printer selected, the roll stations in use, the print state and
// process-ID mode back to their defaults, no slip form awaited. The identity (switches,
// configuration) and a slip form where it is stay.
void Printer::ResetVolatile() {
    autoStatus_ = false;
    secondOn_ = false;
    selected_ = true;
    state_.slipMode = false;
    printout_.PowerCycle();
    lastFrame_.clear();
    lastSecond_.clear();
    userSetting_ = false;
    processId_ = false;
    processIdOptions_ = 0;
    micrReporting_ = false;
    micrMode_ = false;
    afterFeedZero_ = false;
    late_.clear();
    held_.clear();
    // The old slip state is copied first so SlipChanged can compare it with the new one.
    const SlipStation slip = slip_;
    slip_.waiting = false;  // the form stays where it is
    SlipChanged(slip, "reset");
}

void Printer::PowerOn() {
    if (powered_) return;
    // powered_ is set before the reset and the notice, so Emit does not drop the ";1" notice.
    powered_ = true;
    ResetVolatile();
    TraceLocked("power on");
    outbox_.push_back(Out{Out::kPower, {}, true});
    // The notice follows the kPower item, so the sink learns of the power change before it sees
    // the notice.
    if (notices_) Emit(std::string(";1\0", 3));
}

void Printer::Deliver() {
    plat::UniqueLock lk(lock_);
    // A nested call from a sink, or a call from another thread while delivery runs, returns at
    // once; the running loop picks up what it queued.
    if (delivering_) return;  // the delivering thread takes what was queued meanwhile
    delivering_ = true;
    // The thread id is recorded so Detach can tell that it is being called from inside a sink
    // call.
    deliverer_ = std::this_thread::get_id();
    while (!outbox_.empty()) {
        Out out = std::move(outbox_.front());
        outbox_.pop_front();
        // sink_ is read again for each item, so items left after a Detach are dropped.
        Sink* sink = sink_;
        if (!sink) continue;
        inCall_ = true;
        // The lock is released during the call so the sink can call Receive or Control. Those
        // calls queue their output and return, since delivering_ is set.
        lk.unlock();
        switch (out.kind) {
            case Out::kData:
                sink->Send(reinterpret_cast<const uint8_t*>(out.text.data()), out.text.size());
                break;
            case Out::kPower:
                sink->PowerChanged(out.on);
                break;
            case Out::kTrace:
                sink->Trace(out.text);
                break;
            case Out::kPulse:
                sink->Pulsed(out.pulse);
                break;
        }
        lk.lock();
        inCall_ = false;
        // Wakes a Detach that is waiting for this call to end.
        callDone_.notify_all();
    }
    delivering_ = false;
    deliverer_ = std::thread::id();
}

}  // namespace sim
