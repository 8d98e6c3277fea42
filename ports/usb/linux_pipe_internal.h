// The pieces of the Linux backends below their open functions: the cancellable waits,
// the status mapping, and the pipes over an already open descriptor (usblp) or over a
// transfer interface (usbfs), so that both can run against stand-ins without hardware.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/posix/posix.h"
#include "ports/usb/pipe_device.h"
#include "ports/usb/usb_descriptors.h"

namespace usb::lx {

// Read and write time-out until SetTimeouts.
constexpr DWORD kDefaultTimeoutMs = 500;

// `now + ms` on plat::SteadyNowMs for a time-out: the kernel waits in real time.
uint64_t DeadlineAfter(DWORD ms);

// Cancel of a pipe: once raised it stays raised, so a call that starts after Cancel ends
// at once as well. Its eventfd sits in every poll set of the pipe.
class CancelSignal {
  public:
    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    bool Valid() const { return wake_.Valid(); }
    int Fd() const { return wake_.Fd(); }
    void Raise();
    bool Raised() const { return raised_.load(); }
    // Waits until `deadlineMs` or the raise. True when raised.
    bool PauseUntil(uint64_t deadlineMs) const;

  private:
    plat::WakeFd wake_;  // never cleared
    std::atomic<bool> raised_{false};
};

// What both kernel backends share: the time-outs they keep, no flow control switching
// (the kernel drivers cannot), the count of the last timed-out write, and the cancel.
class KernelPipe : public PipeDevice {
  public:
    bool Valid() const { return cancel_.Valid(); }
    bool SetTimeouts(DWORD readMs, DWORD writeMs) override {
        readMs_ = readMs;
        writeMs_ = writeMs;
        return true;
    }
    bool DeviceInfo(uint16_t* word) override {
        *word = 0x0001;  // not flow-capable
        return true;
    }
    bool SetFlow(bool off) override { return !off; }
    bool Transferred(uint32_t* count) override {
        *count = transferred_;
        return true;
    }
    void Cancel() override { cancel_.Raise(); }

  protected:
    IoError TimedOut(size_t done) {
        transferred_ = static_cast<uint32_t>(done);
        return IoError::kTimeout;
    }

    CancelSignal cancel_;
    std::atomic<DWORD> readMs_{kDefaultTimeoutMs};
    std::atomic<DWORD> writeMs_{kDefaultTimeoutMs};
    std::atomic<uint32_t> transferred_{0};
};

enum class Wait { kReady, kTimeout, kCancelled };
// The pipe's form of plat::WaitFd for `events` on `fd` until `deadlineMs`: a raised
// cancel ends it even before it polls, and a failing poll counts as ready, like a hang-up
// or an error, so that the next call on the device reports what happened.
Wait WaitFd(int fd, short events, const CancelSignal& cancel, uint64_t deadlineMs);

// The status word from an IEEE 1284 port status byte: busy when not selected (0x10
// clear), on error (0x08 clear, the line is active low) or paper empty (0x20 set).
uint16_t StatusWordFrom1284(uint8_t portStatus);

// The open error of an errno from open().
OpenError OpenErrorFromErrno(int err);

// The usblp pipe over `fd`, which it owns from then on (closed on failure too). The
// descriptor must be non-blocking. Null with *error kFailed when no cancel signal can be
// made.
std::unique_ptr<PipeDevice> MakeUsblpPipe(int fd, OpenError* error);

// The transfers the usbfs pipe makes, on a claimed interface. BulkIn and ControlIn give
// the bytes moved or -errno.
class UsbfsTransport {
  public:
    virtual ~UsbfsTransport() = default;
    // Sends `length` bytes, ending at the time-out or at `cancel`. 0 when the transfer
    // completed, -ETIMEDOUT when it was ended by the time-out or the cancel, -EPIPE for a
    // stalled endpoint, else -errno. *moved gets the bytes the device took in every case,
    // so that a write that ends early can go on right after them.
    virtual int BulkOut(uint8_t endpoint, const void* data, uint32_t length, uint32_t timeoutMs,
                        const CancelSignal& cancel, uint32_t* moved) = 0;
    virtual int BulkIn(uint8_t endpoint, void* data, uint32_t length, uint32_t timeoutMs) = 0;
    virtual int ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          void* data, uint16_t length, uint32_t timeoutMs) = 0;
    virtual int ClearHalt(uint8_t endpoint) = 0;
};

// The most bytes one bulk OUT transfer carries (usbfs takes 16 KiB in one buffer on every
// kernel).
constexpr uint32_t kMaxWriteCall = 16384;
// The longest single bulk IN call; Read loops over them up to its time-out so that
// Cancel is seen in between. A call asks for one packet, so a call that times out has
// taken nothing.
constexpr uint32_t kReadSliceMs = 100;
// Time-out of control requests (configuration, port status).
constexpr uint32_t kControlTimeoutMs = 1000;
// The printer class's GET_PORT_STATUS request.
constexpr uint8_t kRequestTypeClassInterfaceIn = 0xA1;
constexpr uint8_t kRequestGetPortStatus = 1;

// The usbfs pipe `pipe` over `transport` with the endpoints the descriptor walk chose.
std::unique_ptr<PipeDevice> MakeUsbfsPipe(std::unique_ptr<UsbfsTransport> transport,
                                          const PipeEndpoints& endpoints, Pipe pipe,
                                          OpenError* error);

}  // namespace usb::lx
