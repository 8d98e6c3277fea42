// The simulated printer's protocol engine, apart from any transport: it is fed the bytes
// the printer receives, answers through its sink, and keeps the state that tests change
// with control lines (see docs/simulator.md).
//
// Thread safety: every method may be called from any thread. Answers are queued under
// the engine's lock and handed to the sink after it is released, in the order they were
// made, by one thread at a time; a sink may call back into the engine (Receive, Control)
// from inside its calls. Answers made late (`answer slow MS`) are handed over by a timer
// thread of the engine, started at the first one; the printer must not be destroyed from
// inside a sink call.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sync/mutex.h"
#include "sim/answers.h"
#include "sim/commands.h"
#include "sim/micr.h"
#include "sim/png.h"
#include "sim/printout.h"
#include "sim/slip.h"
#include "sim/status.h"

namespace sim {

// A pulse on the drawer kick-out connector, as the printer gave it: pin 2 or 5, the
// pulse and the pause after it in milliseconds.
struct DrawerPulse {
    int pin = 2;
    int onMs = 0;
    int offMs = 0;
    bool operator==(const DrawerPulse&) const = default;
};

// Where the printer's output goes (a transport, or a test).
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void Send(const uint8_t* data, size_t length) = 0;  // bytes the printer sends
    virtual void PowerChanged(bool on) = 0;
    virtual void Trace(const std::string& line) {}    // what the engine did, for people
    virtual void Pulsed(const DrawerPulse& pulse) {}  // the drawer connector got a pulse
};

class Printer : private CommandParser::Handler {
  public:
    // Bytes of received data kept for Received(); older ones are dropped beyond this.
    static constexpr size_t kMaxReceivedKept = 4 << 20;
    static constexpr size_t kMaxTraceKept = 1000;
    static constexpr size_t kMaxPulsesKept = 1000;
    // The time unit of 1B 70 m t1 t2 and of the real-time pulse 10 14 01 m t, in ms.
    static constexpr int kPulseUnitMs = 2;
    static constexpr int kRealTimePulseUnitMs = 100;
    static constexpr int kMaxDrawerDelayMs = 60000;

    Printer();
    ~Printer() override;
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Bytes the printer receives, in any pieces.
    void Receive(const uint8_t* data, size_t length);
    void Receive(std::string_view bytes) {
        Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    // One control line ("cover open", ...): "ok", "error: ..." or the answer of a query.
    std::string Control(std::string_view line);

    // Connects the sink; false when another one is connected. Detach returns when no
    // call into the sink is running any more (at once when called from inside one).
    bool Attach(Sink* sink);
    void Detach(Sink* sink);

    bool Attached() const;
    bool Powered() const;
    PrinterState State() const;
    SlipStation Slip() const;
    bool AutoStatusEnabled() const;
    // Everything received while powered (the newest kMaxReceivedKept bytes).
    std::string Received() const;
    void ClearReceived();
    std::vector<std::string> TraceLines() const;
    // The pulses given to the drawer kick-out connector (the newest kMaxPulsesKept),
    // oldest first, and whether the drawer is open (its pin level read with the level an
    // open drawer gives, `drawer open-level`).
    std::vector<DrawerPulse> Pulses() const;
    bool DrawerOpen() const;
    // Appends every received byte to `path` as well (raw); an empty path stops it.
    bool OpenLog(const std::string& path, std::string* error);

    // The model's stations and their columns (default: journal 42, receipt 42, slip 60);
    // false, with the reason, for a layout Printout::SetLayout refuses.
    bool SetLayout(const Layout& layout, std::string* error = nullptr);
    Layout GetLayout() const;
    // What was printed (a copy), its rendering (sim/render.h), and forgetting it.
    Printout Printed() const;
    std::string RenderPrinted() const;
    void ClearPrinted();
    // Writes RenderPrinted() to `path`, replacing the file; false with a reason.
    bool WriteRendering(const std::string& path, std::string* error) const;
    // Writes a picture of the paper of each station that printed (sim/paper_picture.h) into
    // the folder `dir` as STATION.png, and once a station's paper was cut each piece as
    // STATION-1.png, STATION-2.png, ...; false with a reason (fonts missing, a file not
    // written).
    bool WritePictures(const std::string& dir, std::string* error) const;
    // The picture of one station's paper; false with a reason when the fonts are missing.
    bool PaperPicture(Station station, Picture* out, std::string* error) const;

    // What the printer answers about itself (ID bytes, code page, configuration,
    // switches); SetIdentity refuses (false, the reason) an ID byte with bit 4 or 7, an
    // unusable code page name, switch or paper width.
    Identity GetIdentity() const;
    bool SetIdentity(const Identity& identity, std::string* error = nullptr);

  private:
    struct Out {
        enum Kind { kData, kPower, kTrace, kPulse } kind;
        std::string text;        // data or trace line
        bool on = false;         // kPower
        DrawerPulse pulse = {};  // kPulse
    };

    // --- CommandParser::Handler (under lock_) ---
    void OnCommand(const Command& command) REQUIRES(lock_) override;
    void OnText(std::string_view text) REQUIRES(lock_) override;
    void OnControl(uint8_t b) REQUIRES(lock_) override;

    // Under lock_.
    void Emit(std::string bytes) REQUIRES(lock_);  // answer bytes (dropped while off or muted)
    void TraceLocked(std::string line) REQUIRES(lock_);
    void FlushText() REQUIRES(lock_);
    void SendFrameIfChanged() REQUIRES(lock_);
    void SendFrame() REQUIRES(lock_);
    void PowerOff() REQUIRES(lock_);
    void PowerOn() REQUIRES(lock_);
    void RealTimeStatusRequest(const Command& command) REQUIRES(lock_);
    // The drawer (sim/printer_drawer.cpp).
    void PulseCommand(const Command& command) REQUIRES(lock_);  // 1B 70 m t1 t2, 10 14 01 m t
    void SetDrawerOpen(bool open) REQUIRES(lock_);
    bool DrawerOpenLocked() const REQUIRES(lock_) { return state_.drawerHigh == drawerOpenHigh_; }
    void DrawerTimerLocked(std::chrono::steady_clock::time_point now) REQUIRES(lock_);
    std::string DrawerControl(const std::vector<std::string>& words) REQUIRES(lock_);
    std::string DrawerSummary() const REQUIRES(lock_);
    void StartTimerLocked() REQUIRES(lock_);
    // The slip station (sim/printer_slip.cpp).
    bool SlipOnly() const REQUIRES(lock_);            // the model's one station is the slip
    void SlipSelect() REQUIRES(lock_);                // the slip selected for printing
    void SlipEject(const char* why) REQUIRES(lock_);  // a loaded form leaves the print position
    void SlipEndWaiting() REQUIRES(lock_);            // 10 05 03
    // After slip_ changed from `before`: the form's page in the printout opened or
    // closed; with `sensors`, the sensors set from the new state and a frame sent.
    void SlipChanged(const SlipStation& before, const std::string& why, bool sensors = true)
        REQUIRES(lock_);
    std::string SlipControl(const std::vector<std::string>& words) REQUIRES(lock_);
    std::string SlipSummary() const REQUIRES(lock_);
    // A form (a check when `check` is given) placed at the entrance, pulled in at once
    // while the printer waits and the form is not held; "ok" or an error.
    std::string InsertForm(std::optional<Check> check, const char* why) REQUIRES(lock_);
    // The check reader (sim/printer_micr.cpp). `afterFeedZero`: the command came right
    // after 1B 64 00, so 1C 61 30 00 ends the read command instead of leaving a check.
    void MicrCommand(const Command& command, bool afterFeedZero) REQUIRES(lock_);
    void MicrRead(const Command& command) REQUIRES(lock_);
    // The step after a read, k = 0 leave the check, 1 eject it, 2 to the print position;
    // each ends MICR mode.
    void MicrAfterRead(int k, const std::string& what) REQUIRES(lock_);
    void SetMicrMode(bool on, const std::string& why) REQUIRES(lock_);
    void MicrModeRequest(const Command& command) REQUIRES(lock_);  // 10 04 08 01
    std::string CheckControl(const std::vector<std::string>& words, std::string_view line)
        REQUIRES(lock_);
    std::string MicrControl(const std::vector<std::string>& words) REQUIRES(lock_);
    std::string MicrSummary() const REQUIRES(lock_);
    void ResetVolatile() REQUIRES(lock_);  // what a power cycle or a restart resets
    std::string StatusLine() const REQUIRES(lock_);
    std::string ControlLocked(const std::vector<std::string>& words, std::string_view line)
        REQUIRES(lock_);

    // Answers, settings and recovery (sim/printer_answers.cpp).
    enum class AnswerMode { kNow, kNone, kSlow };
    struct LateAnswer {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
        std::string what;      // print completions only: what it answers
        bool printed = false;  // a print completion: waits while the printer is offline
    };
    void TransmitId(uint8_t n) REQUIRES(lock_);
    void TransmitStatus(const Command& command) REQUIRES(lock_);
    void CounterCommand(const Command& command) REQUIRES(lock_);
    void SlipTurn() REQUIRES(lock_);
    void ExtendedCommand(const Command& command) REQUIRES(lock_);
    void SecondStatusCommand(uint8_t n) REQUIRES(lock_);
    void RecoveryCommand(const Command& command) REQUIRES(lock_);
    // Answers a completion request or query: now, late or not at all (the answer mode).
    void Reply(const std::string& what, std::string bytes, bool printed = false) REQUIRES(lock_);
    // Answers a completion request once what came before it printed: while the printer is
    // offline (cover open, paper out, an error) nothing prints and the answer waits.
    void PrintedReply(const std::string& what, std::string bytes) REQUIRES(lock_);
    void ReleaseHeld()
        REQUIRES(lock_);  // the waiting answers, in order, once the printer is online
    void Restart() REQUIRES(lock_);
    void SendSecondIfChanged() REQUIRES(lock_);
    void SendSecond() REQUIRES(lock_);
    void TimerLoop();
    std::string AnswerStatus() const REQUIRES(lock_);
    // Control lines id, config, switch, second, answer; empty for any other verb.
    std::string AnswerControl(const std::vector<std::string>& words) REQUIRES(lock_);
    std::string LayoutControl(const std::vector<std::string>& words) REQUIRES(lock_);
    std::string PrintedControl(const std::vector<std::string>& words) REQUIRES(lock_);

    // Hands queued output to the sink; one thread delivers at a time.
    void Deliver() EXCLUDES(lock_);

    mutable plat::Mutex lock_;
    CommandParser parser_ GUARDED_BY(lock_);
    PrinterState state_ GUARDED_BY(lock_);
    bool powered_ GUARDED_BY(lock_) = true;
    bool autoStatus_ GUARDED_BY(lock_) = false;
    bool selected_ GUARDED_BY(lock_) = true;  // the printer takes commands (1B 3D with bit 0)
    bool muted_ GUARDED_BY(lock_) = false;
    bool notices_ GUARDED_BY(lock_) = true;  // ";0" / ";1" at power off / on
    Identity identity_ GUARDED_BY(lock_);
    std::map<int, uint32_t> counters_ GUARDED_BY(lock_);  // maintenance counters by number
    uint8_t slipModeAnswer_ GUARDED_BY(lock_) = 0;        // the answer to 1D 72 03 and 1D 72 50
    bool slipTurnBack_ GUARDED_BY(lock_) = true;          // a turned form comes back
    size_t completions_ GUARDED_BY(lock_) = 0;            // completion requests taken in
    bool processId_ GUARDED_BY(lock_) = false;            // process-ID mode (1D 28 48 ... 31 30 01)
    uint8_t processIdOptions_ GUARDED_BY(lock_) = 0;      // bit m - 1 for 1D 28 4A 02 00 m 01
    bool userSetting_ GUARDED_BY(lock_) = false;          // memory switches may be written
    size_t switchWrites_ GUARDED_BY(lock_) = 0;
    bool secondOn_ GUARDED_BY(lock_) = false;   // the second status stream
    uint8_t secondBits_ GUARDED_BY(lock_) = 0;  // its state: bits 0, 1, 2, 5
    std::string lastSecond_ GUARDED_BY(lock_);  // the last second-stream record sent
    AnswerMode answerMode_ GUARDED_BY(lock_) = AnswerMode::kNow;
    int answerDelayMs_ GUARDED_BY(lock_) = 0;
    std::deque<LateAnswer> late_ GUARDED_BY(lock_);         // answers not due yet, in order
    std::deque<std::pair<std::string, std::string>> held_;  // completions waiting to print
    size_t lateDropped_ GUARDED_BY(lock_) =
        0;  // late answers refused because too many were waiting
    std::thread timer_;
    bool timerStop_ GUARDED_BY(lock_) = false;
    plat::CondVar timerWake_;
    std::string lastFrame_ GUARDED_BY(lock_);  // the last automatic status frame sent
    // The drawer: the pin level an open drawer gives, the time from a pulse until it
    // opens, whether it is jammed (never opens), when a pulse's opening is due.
    bool drawerOpenHigh_ GUARDED_BY(lock_) = true;
    int drawerDelayMs_ GUARDED_BY(lock_) = 0;
    bool drawerJammed_ GUARDED_BY(lock_) = false;
    std::optional<std::chrono::steady_clock::time_point> drawerDue_ GUARDED_BY(lock_);
    std::deque<DrawerPulse> pulses_ GUARDED_BY(lock_);
    size_t pulseCount_ GUARDED_BY(lock_) = 0;  // pulses given, including those no longer kept
    SlipStation slip_ GUARDED_BY(lock_);
    std::optional<Check> check_ GUARDED_BY(lock_);  // the form in the slip station is a check
    // The check reader: MICR mode, the '9' frames reporting it (1C 28 65 ... 33 01), the
    // reply form, what the next read of a check gives, the reads taken.
    bool micrMode_ GUARDED_BY(lock_) = false;
    bool micrReporting_ GUARDED_BY(lock_) = false;
    MicrFrame micrFrame_ GUARDED_BY(lock_) = MicrFrame::kUnderscore;
    MicrFailure micrFailure_ GUARDED_BY(lock_) = MicrFailure::kNone;
    size_t micrUnreadable_ GUARDED_BY(lock_) = 0;
    size_t micrReads_ GUARDED_BY(lock_) = 0;
    bool afterFeedZero_ GUARDED_BY(lock_) = false;  // the last command taken was 1B 64 00
    std::string text_ GUARDED_BY(lock_);  // printable text of the current line, for the trace
    Printout printout_ GUARDED_BY(lock_);
    std::string received_ GUARDED_BY(lock_);
    size_t dropped_ GUARDED_BY(lock_) = 0;  // bytes received while off
    std::FILE* log_ = nullptr;
    std::deque<std::string> trace_ GUARDED_BY(lock_);

    std::deque<Out> outbox_ GUARDED_BY(lock_);
    Sink* sink_ GUARDED_BY(lock_) = nullptr;
    bool delivering_ GUARDED_BY(lock_) = false;
    bool inCall_ GUARDED_BY(lock_) = false;
    std::thread::id deliverer_;
    plat::CondVar callDone_;
};

}  // namespace sim
