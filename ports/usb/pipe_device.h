// The USB driver's device seam: what the driver asks of the USB printer-class device
// driver for one opened pipe (the printer pipe "QX" or the display pipe "LD" of one
// device). The driver speaks only to this interface; the implementations are the Linux
// kernel drivers (usblp for the printer pipe, usbfs for either), the simulated device of
// `possim --usb PATH`, and the tests' scripted fakes.
//
// Calls on one PipeDevice may come from two threads at once (the pipe's output thread
// writes and switches flow control while its status thread reads and asks the status);
// an implementation must allow that, and Cancel from a third.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wintypes.h"

namespace usb {

enum Pipe { kPrinterPipe = 0, kDisplayPipe = 1 };

// The device driver's control codes, as the trace of a device names them.
constexpr DWORD kCtlSetTimeouts = 0x222010;
constexpr DWORD kCtlDeviceInfo = 0x2220C0;
constexpr DWORD kCtlStatus = 0x2220C4;
constexpr DWORD kCtlSetFlow = 0x2220C8;
constexpr DWORD kCtlTransferred = 0x222100;

// The status word (kCtlStatus).
constexpr uint16_t kStatusBusy = 0x0001;     // offline or busy; 0 = online and ready
constexpr uint16_t kStatusFlowOff = 0x0002;  // flow control off (bypass)
// The information word (kCtlDeviceInfo): any bit but bit 0 = the device can switch flow
// control.
constexpr uint16_t kInfoFlowCapableMask = 0xFFFE;

enum class IoError {
    kNone,
    kNotReady,  // the device is not ready; nothing was taken
    kTimeout,   // the write or read time-out passed (a write may have taken part)
    kFailed,    // any other error; the device may be gone
};

class PipeDevice {
  public:
    virtual ~PipeDevice() = default;

    // kCtlSetTimeouts: reads and writes end after these many milliseconds.
    virtual bool SetTimeouts(DWORD readMs, DWORD writeMs) = 0;
    // kCtlDeviceInfo.
    virtual bool DeviceInfo(uint16_t* word) = 0;
    // kCtlStatus.
    virtual bool Status(uint16_t* word) = 0;
    // kCtlSetFlow: flow control off (bypass: data goes past the printer's busy state) or on.
    virtual bool SetFlow(bool off) = 0;
    // kCtlTransferred: the bytes the last write that ended with kTimeout got through.
    virtual bool Transferred(uint32_t* count) = 0;

    // Writes `length` bytes, ending at the write time-out. kNone: all of them went.
    // kTimeout: the time-out passed (ask Transferred how many went). kNotReady: none went.
    virtual IoError Write(const char* data, size_t length) = 0;
    // Reads what the device has, at most `capacity` bytes, waiting up to the read
    // time-out: kNone with *got > 0; kTimeout (or kNone with *got 0) when nothing came;
    // kFailed when the device is gone.
    virtual IoError Read(char* buffer, size_t capacity, size_t* got) = 0;
    // Drops what the device holds in both directions.
    virtual void Purge() = 0;
    // Makes a Read or Write in progress end soon (the pipe is closing).
    virtual void Cancel() = 0;
};

enum class OpenError {
    kNone,
    kMissing,  // no such device (not attached, or no such path)
    kBusy,     // the device is open elsewhere (it is exclusive)
    kFailed,   // anything else
};

// Opens the pipes of devices by the "PortName" text of the device table.
class PipeOpener {
  public:
    virtual ~PipeOpener() = default;
    virtual std::unique_ptr<PipeDevice> Open(const std::string& portName, Pipe pipe,
                                             OpenError* error) = 0;
};

// The opener of devices by name: "sim:PATH" reaches the simulated device of
// `possim --usb PATH`; "usbfs:/dev/bus/usb/BBB/DDD" a device through usbfs (both pipes);
// any other text is a usblp character device such as "/dev/usb/lp0" (printer pipe only).
// An opener installed with SetOpener serves every name instead (tests).
PipeOpener& Opener();
// Installs `opener` for every name (null: back to the choice by name). The opener must
// outlive every device it opened.
void SetOpener(PipeOpener* opener);

}  // namespace usb
