// The USB front of the simulated printer: one USB device with a printer pipe (the engine's
// byte protocol) and a display pipe (a customer display, sim/display.h: what is written is
// kept and goes to the display; it sends nothing), each served
// on a local stream socket with the framing of ports/usb/sim_wire.h, and control lines that
// make the device misbehave for tests (see docs/simulator.md, "The USB device").
//
// Thread safety: every method may be called from any thread, except that Stop and the
// destructor must not be called from inside a monitor call. The monitor (sim/front.h)
// also gets the front's own trace ("usb printer: ...").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ports/usb/pipe_device.h"
#include "ports/usb/sim_wire.h"
#include "sim/display.h"
#include "sim/front.h"

namespace sim {

class UsbFront : public Front {
  public:
    // Bytes the printer sent that the client has not taken yet; more are dropped (counted).
    static constexpr size_t kMaxPendingInput = 4 << 20;
    // Frames a client leaves unread beyond this end its connection.
    static constexpr size_t kMaxPendingOutput = 2 << 20;
    static constexpr size_t kMaxWrittenKept = 64 * 1024;  // per pipe, the newest bytes
    static constexpr size_t kMaxTraceKept = 256;          // per pipe
    static constexpr uint16_t kInfoDefault = 0x0001;      // not flow-capable
    static constexpr uint16_t kInfoFlowCapable = 0x0003;

    struct PipeStats {
        bool plugged = false;    // the control line's state
        bool listening = false;  // its socket is served
        bool connected = false;
        bool writePending = false;  // a write is held (stall, busy, accept K)
        int connections = 0;        // clients taken
        int refused = 0;            // clients refused because the pipe was taken
        uint16_t info = 0, status = 0;
        size_t writes = 0, written = 0, timeouts = 0, controls = 0, purges = 0;
        size_t droppedInput = 0;  // bytes the printer sent that no client took
    };

    explicit UsbFront(std::shared_ptr<Printer> printer);
    ~UsbFront() override;

    // Attaches to the printer and serves PATH.qx and PATH.ld. A stale socket file is
    // replaced; a file that is no socket, or a socket another program serves, is an error.
    // Stop removes the socket files.
    bool Start(const std::string& path, std::string* error);

    std::string SocketPath(usb::Pipe pipe) const;

    // The front's lines (usb ...) and the display's (display ...) answer "ok", "error: ..."
    // or the query; every other line is the printer's. A change has taken effect when the
    // answer comes back.
    std::string Control(std::string_view line);

    // The customer display on the display pipe: it has the bytes of a write before the
    // write's answer goes out.
    sim::Display& Display() { return display_; }
    const sim::Display& Display() const { return display_; }

    // Observations for tests.
    PipeStats Stats(usb::Pipe pipe) const;
    std::vector<std::string> PipeTrace(usb::Pipe pipe) const;
    std::string Written(usb::Pipe pipe) const;  // the newest kMaxWrittenKept bytes taken

  private:
    using Clock = std::chrono::steady_clock;

    // Fail switches, one bit per request.
    static constexpr unsigned kFailStatus = 1, kFailInfo = 2, kFailTimeouts = 4, kFailFlow = 8,
                              kFailTransferred = 16, kFailWrite = 32;

    struct PendingWrite {
        bool active = false;
        uint32_t seq = 0;
        std::string data;
        size_t taken = 0;
        Clock::time_point deadline;
        bool flowOff = false;  // the flow state in force when it came
        bool cancelled = false;
    };

    // Bytes for the printer, taken out of a write, and then the write's answer; handed
    // over outside the lock, in this order.
    struct Deferred {
        int pipe = 0;
        uint64_t generation = 0;
        std::string bytes;
        std::string answer;  // a frame, or empty while the write goes on
    };

    struct PipeState {
        usb::Pipe pipe = usb::kPrinterPipe;
        std::string socketPath;
        // The socket (only the front's thread opens and closes them while it runs).
        plat::UniqueFd listenFd;
        dev_t device = 0;
        ino_t inode = 0;
        std::string listenError;
        plat::UniqueFd connFd;
        uint64_t generation = 0;  // raised whenever connFd changes
        usb::wire::FrameReader reader;
        std::string out;     // frames the client has not taken yet
        std::string input;   // bytes the printer sent, not framed yet
        size_t unacked = 0;  // input framed and not acknowledged by the client
        bool inRequest = false;
        uint32_t cancelSeq = 0;
        PendingWrite write;
        // What the opener set.
        uint32_t readMs = usb::wire::kDefaultReadMs, writeMs = usb::wire::kDefaultWriteMs;
        uint32_t lastTransferred = 0;
        // The device.
        bool flowOff = false;  // in force
        bool flowChanging = false, flowTarget = false;
        Clock::time_point flowDue;
        // Switches.
        bool plugged = true, flowCapable = false, busyLine = false, stall = false;
        bool notReady = false;
        size_t accept = SIZE_MAX;
        int flowDelayMs = 0;
        unsigned fail = 0;
        // Records.
        PipeStats counts;
        std::string written;
        std::deque<std::string> trace;
    };

    void OnSend(const uint8_t* data, size_t length) override;
    void OnPowerChanged(bool on) override;
    bool Open(const std::string& path, std::string* error);
    bool ListenLocked(PipeState& p, std::string* error) REQUIRES(lock_);
    void CloseListenerLocked(PipeState& p) REQUIRES(lock_);
    void CloseConnectionLocked(PipeState& p, const std::string& why) REQUIRES(lock_);
    void CloseAllLocked() REQUIRES(lock_) override;
    void Run() override;
    void ApplyLocked() REQUIRES(lock_) override;
    void AcceptLocked(PipeState& p) REQUIRES(lock_);
    void ReadConnection(int index, int fd, uint64_t generation, std::vector<uint8_t>& buffer,
                        std::vector<Deferred>* work);
    bool HandleFrameLocked(PipeState& p, const usb::wire::Frame& f, std::vector<Deferred>* work)
        REQUIRES(lock_);
    void StartWriteLocked(PipeState& p, uint32_t seq, std::string_view data,
                          std::vector<Deferred>* work) REQUIRES(lock_);
    void EvaluateWriteLocked(PipeState& p, Clock::time_point now, std::vector<Deferred>* work)
        REQUIRES(lock_);
    void FinishWriteLocked(PipeState& p, uint8_t result, std::string bytes,
                           std::vector<Deferred>* work) REQUIRES(lock_);
    std::string ControlRequestLocked(PipeState& p, uint32_t code, std::string_view in)
        REQUIRES(lock_);
    void StepLocked(PipeState& p, Clock::time_point now, std::vector<Deferred>* work)
        REQUIRES(lock_);
    void PumpLocked(PipeState& p) REQUIRES(lock_);
    int NextWakeMsLocked(Clock::time_point now) const REQUIRES(lock_);
    void Finish(std::vector<Deferred>* work);
    void EmitMonitor();
    bool BusyLocked(const PipeState& p) const REQUIRES(lock_);
    uint16_t StatusLocked(const PipeState& p) const REQUIRES(lock_);
    uint16_t InfoLocked(const PipeState& p) const REQUIRES(lock_);
    void TraceLocked(PipeState& p, std::string line) REQUIRES(lock_);
    void RecordWrittenLocked(PipeState& p, std::string_view bytes) REQUIRES(lock_);
    std::string UsbLine(const std::vector<std::string>& words);
    std::string PipeLine(const PipeState& p) const REQUIRES(lock_);
    std::string TraceLine(const PipeState& p) const REQUIRES(lock_);

    // The front's thread polls and reads descriptors it copied out of pipes_ under the
    // lock; they stay open meanwhile because while it runs only that thread closes them
    // (ApplyLocked runs on it, Start and Stop close them while it does not run), and
    // ReadConnection drops what it read once the connection's generation changed.
    PipeState pipes_[2] GUARDED_BY(lock_);
    std::string path_;
    std::vector<std::string> monitorLines_;  // trace lines not shown to the monitor yet
    sim::Display display_;                   // locks itself; fed outside lock_
};

}  // namespace sim
