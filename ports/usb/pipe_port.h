// One opened pipe of a USB device: its device handle, its status thread and the write
// path with flow control.
//
// The status thread opens the device when it has none (so an unplugged device is found
// again), reads its status word every round and reports the power state when it
// changes, reads what the device sends and hands it on, and loses the handle on a failed
// status read or a failed read (unplug). Write runs on the driver's output thread: in
// pieces of kPieceSize bytes; under flow control (flowMode 1) on a device that can switch
// it, a piece waits up to kReadyWaitMs for the device to be ready; real-time blocks
// (flowMode 0) and every block to a device without flow control go at once; a piece that
// times out is continued from the bytes the device says it took.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "include/portdrv_codes.h"
#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/thread_annotations.h"
#include "ports/usb/pipe_device.h"
#include "ports/usb/settings.h"

namespace usb {

// Raw power states of a pipe: PD_PS_ONLINE (ready), PD_PS_OFFLINE (busy or offline),
// PD_PS_OFF (no device), which the printer pipe reports with PowerReport, and before the
// first status read this one, which PortPowerStatus tells and PowerReport never does (its
// number is PD_PS_OFFOFFLINE's, a state this driver never reports).
constexpr int kPowerUnknown = PD_PS_OFFOFFLINE;

class PipePort {
  public:
    static constexpr size_t kPieceSize = 1024;
    static constexpr size_t kReadSize = 170;
    static constexpr DWORD kReadyWaitMs = 400;  // a piece under flow control waits this long
    static constexpr DWORD kFlowSwitchWaitMs = 1000;
    static constexpr DWORD kStatusRoundMs = 10;  // at most, besides the read time-out
    static constexpr DWORD kStopWaitMs = 1000;   // a stop waits this long for a write

    // What the port tells its driver, on the status thread, with no lock of the port held.
    struct Hooks {
        std::function<void(int state)> power;                   // the printer pipe's changes
        std::function<void(const char* data, size_t n)> input;  // bytes the device sent
        // Before each attempt to open the device: whether this process may (its slot of
        // the machine's device table is held).
        std::function<bool()> mayOpen;
        // The status thread ends: the device is no longer used.
        std::function<void()> stopped;
    };

    PipePort(Pipe pipe, std::string portName, const Settings& settings, Hooks hooks);
    ~PipePort();
    PipePort(const PipePort&) = delete;
    PipePort& operator=(const PipePort&) = delete;

    // Opens the device: sets its time-outs, learns whether it can switch flow control and
    // reads its status once. False with the reason when the device is not open. The
    // driver then runs RunStatus on a thread of its own: when the device opened, and with
    // `keepLooking` also when it is not there (the status thread keeps looking for it),
    // but never when it is open elsewhere.
    bool Open(OpenError* error, bool keepLooking) EXCLUDES(handleLock_);
    // The status thread's body, until RequestStop.
    void RunStatus() EXCLUDES(handleLock_, deviceLock_, wakeLock_);
    // Tells the status thread to end, without waiting for it (the close may come from
    // one of the driver's own threads): a write in progress ends after its piece (waited
    // for up to kStopWaitMs), flow control back on, the device purged, calls still
    // waiting ended.
    void RequestStop() EXCLUDES(handleLock_, deviceLock_, wakeLock_);
    // After the status thread ended: closes the device.
    void Close() EXCLUDES(handleLock_, deviceLock_);

    // Output thread: writes `length` bytes with flow control on (`flowMode` 1) or off (0);
    // *written tells how many went (all of them on success). With `dropWhenAbsent` (a
    // real-time block) on a device that can switch flow control, a device that is not
    // there takes the block as sent: its requests mean nothing to a printer that is gone.
    // `giveUp` is asked between pieces, under the handle lock: true ends the write there
    // (the block is cleared). It must take no lock of the driver (the queue lock comes
    // before the handle lock).
    bool Write(const char* data, size_t length, size_t* written, int flowMode,
               bool dropWhenAbsent = false, const std::function<bool()>& giveUp = {})
        EXCLUDES(handleLock_);
    void PurgeOutput();

    bool FlowCapable() const { return flowCapable_; }
    int RawPower() const { return raw_; }

    void EnableRead(bool on) { readEnabled_ = on; }
    bool ReadEnabled() const { return readEnabled_; }

    // What went on, for diagnostics and tests.
    struct Counters {
        uint64_t pieces = 0;    // pieces handed to the device
        uint64_t timeouts = 0;  // writes that ended with the time-out
        uint64_t opens = 0;     // device opens (the first included)
        uint64_t losses = 0;    // handles lost (failed status read or read)
        uint64_t flowSwitches = 0;
    };
    Counters Stats() const;

  private:
    std::shared_ptr<PipeDevice> Device() const EXCLUDES(deviceLock_);
    bool OpenDevice(OpenError* error) REQUIRES(handleLock_);
    // Takes handleLock_ when it is free within `ms` (a write ends its piece first).
    bool LockHandleWithin(DWORD ms) TRY_ACQUIRE(true, handleLock_);
    void LoseDevice() EXCLUDES(deviceLock_);
    bool FlowControlOn(PipeDevice& d);
    bool WritePiece(PipeDevice& d, const char* data, size_t n, long* count, int flowMode);
    void StatusRound();
    void StoreStatus(bool busy, bool always);

    const Pipe pipe_;
    const std::string portName_;
    const Settings settings_;
    const Hooks hooks_;

    plat::Mutex handleLock_ ACQUIRED_BEFORE(deviceLock_);  // opening the device, whole writes
    mutable plat::Mutex deviceLock_;                       // device_ itself
    std::shared_ptr<PipeDevice> device_ GUARDED_BY(deviceLock_);
    std::atomic<bool> open_{false};
    std::atomic<bool> flowCapable_{false};
    std::atomic<int> raw_{kPowerUnknown};
    std::atomic<bool> readEnabled_;
    std::atomic<bool> reportNext_{false};  // the next status round reports, changed or not

    // Wakes the status thread before its round's pause has passed.
    void Wake() EXCLUDES(wakeLock_);
    plat::Mutex wakeLock_;
    plat::CondVar wakeCv_;
    bool woken_ GUARDED_BY(wakeLock_) = false;
    std::atomic<bool> run_{false};
    std::atomic<bool> stopping_{false};  // no more writes or flow switches

    std::atomic<uint64_t> pieces_{0}, timeouts_{0}, opens_{0}, losses_{0}, flowSwitches_{0};
};

}  // namespace usb
