#include "ports/usb/pipe_port.h"

#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/trace/trace.h"

namespace usb {

namespace {

constexpr DWORD kPollMs = 10;
constexpr DWORD kTransferredAskMs = 20;  // after a time-out, before asking what went

}  // namespace

PipePort::PipePort(Pipe pipe, std::string portName, const Settings& settings, Hooks hooks)
    : pipe_(pipe),
      portName_(std::move(portName)),
      settings_(settings),
      hooks_(std::move(hooks)),
      readEnabled_(pipe == kPrinterPipe) {}

PipePort::~PipePort() {
    Close();
}

void PipePort::Wake() {
    {
        plat::MutexLock g(wakeLock_);
        woken_ = true;
    }
    wakeCv_.notify_all();
}

std::shared_ptr<PipeDevice> PipePort::Device() const {
    plat::MutexLock g(deviceLock_);
    return device_;
}

bool PipePort::OpenDevice(OpenError* error) {
    if (Device()) {
        open_ = true;
        return true;
    }
    *error = OpenError::kMissing;
    if (portName_.empty()) return false;
    if (hooks_.mayOpen && !hooks_.mayOpen()) return false;  // no slot: as if not there
    std::shared_ptr<PipeDevice> d = Opener().Open(portName_, pipe_, error);
    if (!d) {
        // Looked for every status round while the device is away: only the first time.
        if (opens_ == 0 && raw_ == kPowerUnknown)
            KAVRO_TRACE_LINE(kUsb, "%s pipe %d: cannot open (%d)", portName_.c_str(), pipe_,
                             static_cast<int>(*error));
        return false;
    }
    uint16_t info = 0;
    if (!d->SetTimeouts(settings_.readTimeout, settings_.writeTimeout) || !d->DeviceInfo(&info)) {
        KAVRO_TRACE_LINE(kUsb, "%s pipe %d: the device refused its settings", portName_.c_str(),
                         pipe_);
        *error = OpenError::kFailed;
        return false;
    }
    flowCapable_ = (info & kInfoFlowCapableMask) != 0;
    KAVRO_TRACE_LINE(kUsb, "%s pipe %d: opened%s", portName_.c_str(), pipe_,
                     flowCapable_ ? ", flow control" : "");
    {
        plat::MutexLock g(deviceLock_);
        device_ = std::move(d);
    }
    ++opens_;
    open_ = true;
    return true;
}

bool PipePort::Open(OpenError* error, bool keepLooking) {
    *error = OpenError::kNone;
    bool opened;
    {
        plat::MutexLock g(handleLock_);
        opened = OpenDevice(error);
    }
    if (!opened && (!keepLooking || *error == OpenError::kBusy)) return false;
    if (opened) {
        // The power state is known before the first write; the status thread reports it.
        std::shared_ptr<PipeDevice> d = Device();
        uint16_t word = 0;
        if (d->Status(&word)) StoreStatus((word & kStatusBusy) != 0, true);
    }
    run_ = true;
    return opened;
}

void PipePort::RequestStop() {
    stopping_ = true;
    const bool wasOpen = open_.exchange(false);
    run_ = false;
    Wake();
    std::shared_ptr<PipeDevice> d = Device();
    if (!d) return;
    // The device is left under flow control and empty, once the write in progress (if
    // any) ended its piece; a write stuck longer is ended below.
    if (LockHandleWithin(kStopWaitMs)) {
        if (wasOpen && flowCapable_) FlowControlOn(*d);
        handleLock_.unlock();
    }
    d->Purge();
    d->Cancel();
}

bool PipePort::LockHandleWithin(DWORD ms) {
    for (const uint64_t start = plat::Clock().NowMs();;) {
        if (handleLock_.try_lock()) return true;
        if (plat::Clock().NowMs() - start >= ms) return false;
        Sleep(kPollMs);
    }
}

void PipePort::Close() {
    RequestStop();
    plat::MutexLock g(handleLock_);
    {
        plat::MutexLock d(deviceLock_);
        device_.reset();
    }
    raw_ = kPowerUnknown;
    flowCapable_ = false;
    readEnabled_ = pipe_ == kPrinterPipe;
    reportNext_ = false;
}

void PipePort::LoseDevice() {
    open_ = false;
    std::shared_ptr<PipeDevice> d;
    {
        plat::MutexLock g(deviceLock_);
        d = std::move(device_);
    }
    if (d) {
        d->Cancel();
        d->Purge();
        ++losses_;
    }
    Wake();
}

// --- Status thread ---

// A status word's busy bit stored as the raw state; reported when it changed, or always
// (the first report after the device came).
void PipePort::StoreStatus(bool busy, bool always) {
    const int state = busy ? PD_PS_OFFLINE : PD_PS_ONLINE;
    const int before = raw_.exchange(state);
    // The display pipe reports nothing.
    if ((always || before != state) && pipe_ == kPrinterPipe) reportNext_ = true;
}

void PipePort::RunStatus() {
    while (run_) {
        StatusRound();
        if (reportNext_.exchange(false) && pipe_ == kPrinterPipe && hooks_.power) {
            KAVRO_TRACE_LINE(kUsb, "%s: power %d", portName_.c_str(), raw_.load());
            hooks_.power(raw_);
        }
        // Real time: the round is the device's polling cadence, and input is read also
        // while a test holds the platform clock still.
        plat::UniqueLock lk(wakeLock_);
        wakeCv_.wait_for(lk, std::chrono::milliseconds(kStatusRoundMs),
                         [&]() REQUIRES(wakeLock_) { return woken_ || !run_; });
        woken_ = false;
    }
    // Stopping: the device goes now, also when the close came from one of the driver's
    // threads and is finished only later (a write still running keeps it until it ends).
    {
        plat::MutexLock g(deviceLock_);
        device_.reset();
    }
    if (hooks_.stopped) hooks_.stopped();
}

void PipePort::StatusRound() {
    std::shared_ptr<PipeDevice> d = Device();
    if (!d) {
        OpenError error;
        if (handleLock_.try_lock()) {
            if (OpenDevice(&error)) d = Device();
            handleLock_.unlock();
        }
    }
    if (!d) {
        if (raw_.exchange(PD_PS_OFF) != PD_PS_OFF && pipe_ == kPrinterPipe) reportNext_ = true;
        return;
    }
    uint16_t word = 0;
    if (!d->Status(&word)) {
        KAVRO_TRACE_LINE(kUsb, "%s pipe %d: status read failed, the device is lost",
                         portName_.c_str(), pipe_);
        LoseDevice();
        return;
    }
    const int before = raw_;
    StoreStatus((word & kStatusBusy) != 0, before == PD_PS_OFF || before == kPowerUnknown);
    if (!readEnabled_) return;
    char buffer[kReadSize];
    size_t got = 0;
    const IoError e = d->Read(buffer, sizeof buffer, &got);
    if (e == IoError::kNone && got > 0) {
        if (hooks_.input) hooks_.input(buffer, std::min(got, sizeof buffer));
    } else if (e == IoError::kFailed) {
        LoseDevice();
    }
}

// --- Writing ---

bool PipePort::FlowControlOn(PipeDevice& d) {
    if (!d.SetFlow(false)) return false;
    const uint64_t start = plat::Clock().NowMs();
    for (;;) {
        uint16_t word = 0;
        if (d.Status(&word) && !(word & kStatusFlowOff)) return true;
        if (plat::Clock().NowMs() - start >= kFlowSwitchWaitMs) return false;
        Sleep(kPollMs);
    }
}

// One piece. *count: the bytes that went, or -1 when that is not known.
bool PipePort::WritePiece(PipeDevice& d, const char* data, size_t n, long* count, int flowMode) {
    *count = 0;
    if (n == 0) return true;
    if (flowMode == 1 && flowCapable_) {
        // Under flow control the device takes data only when ready. A device that cannot
        // switch flow control (the Linux kernel drivers) is written at once: the host has
        // no flow control to respect there, the printer stops taking data by itself when
        // its buffer is full (the write times out and goes on from what it took), and it
        // takes real-time requests (status, recovery) and its set-up while it is offline.
        const uint64_t start = plat::Clock().NowMs();
        for (;;) {
            uint16_t word = 0;
            if (d.Status(&word) && !(word & kStatusBusy)) break;
            if (plat::Clock().NowMs() - start > kReadyWaitMs) return false;
            Sleep(kPollMs);
        }
    }
    ++pieces_;
    switch (d.Write(data, n)) {
        case IoError::kNone:
            *count = static_cast<long>(n);
            return true;
        case IoError::kNotReady:
            return false;
        case IoError::kTimeout: {
            ++timeouts_;
            Sleep(kTransferredAskMs);
            uint32_t went = 0;
            if (!d.Transferred(&went)) {
                *count = -1;
                return false;
            }
            *count = static_cast<long>(std::min<size_t>(went, n));
            return static_cast<size_t>(*count) == n;
        }
        case IoError::kFailed:
            break;
    }
    *count = -1;
    return false;
}

bool PipePort::Write(const char* data, size_t length, size_t* written, int flowMode,
                     bool dropWhenAbsent, const std::function<bool()>& giveUp) {
    plat::MutexLock g(handleLock_);
    *written = 0;
    if (length == 0) return true;
    if (stopping_) return false;
    std::shared_ptr<PipeDevice> d = Device();
    const int raw = raw_;
    if (!open_ || !d || raw == PD_PS_OFF || raw == kPowerUnknown) {
        // Real-time requests to a device that is not there are dropped as sent; data
        // switched to bypass by the driver is not.
        if (flowCapable_ && flowMode == 0 && dropWhenAbsent) {
            *written = length;
            return true;
        }
        return false;
    }
    if (flowCapable_) {
        uint16_t word = 0;
        const bool known = d->Status(&word);
        const int flowOff = (word & kStatusFlowOff) ? 1 : 0;
        // flowMode 1 wants flow control on (bit clear), 0 wants it off (bit set).
        if (!known || flowOff == flowMode) {
            bool switched;
            if (flowMode == 0) {
                if (raw != PD_PS_ONLINE) Sleep(kPollMs);
                switched = d->SetFlow(true);
            } else {
                switched = FlowControlOn(*d);
            }
            ++flowSwitches_;
            if (!switched) {
                Wake();
                return false;
            }
        }
    }
    for (size_t offset = 0; offset < length;) {
        if (offset > 0 && (stopping_ || (giveUp && giveUp()))) {
            *written = offset;
            return false;
        }
        const size_t n = std::min(kPieceSize, length - offset);
        long count = 0;
        if (!WritePiece(*d, data + offset, n, &count, flowMode)) {
            Wake();
            // What the earlier pieces took went; a piece whose count is unknown counts 0.
            *written = offset + static_cast<size_t>(std::max(count, 0L));
            return false;
        }
        offset += n;
    }
    *written = length;
    return true;
}

void PipePort::PurgeOutput() {
    if (std::shared_ptr<PipeDevice> d = Device()) d->Purge();
}

PipePort::Counters PipePort::Stats() const {
    Counters c;
    c.pieces = pieces_;
    c.timeouts = timeouts_;
    c.opens = opens_;
    c.losses = losses_;
    c.flowSwitches = flowSwitches_;
    return c;
}

}  // namespace usb
