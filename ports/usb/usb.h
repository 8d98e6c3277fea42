// The USB port driver: one object serves one USB device (one device number) with its two
// pipes, the printer pipe (0: printer, cash drawer and MICR service objects) and the
// display pipe (1: the customer display on the printer). A device entry selects it with
// its device number ("PortIndex", or "Port"="USB<n>"); the machine's device table gives
// the device's path (settings.h).
//
// Each pipe is a driver of the session frame (usb_pipe.h: PipeDriver) with its own
// registrations, output queue, output thread and status thread. The first registration
// on a pipe opens it, the last one closes it; a pipe is held machine-wide in a shared
// slot table, so that a second process gets PD_E_INUSE.
//
// A printer pipe whose device is not there (not attached, or every slot taken) still
// opens: its service objects are registered, get PowerReport(2), and output is refused
// with PD_E_NOPOWER after kNoPowerWaitMs, while the status thread keeps looking for the
// device. The display pipe opens only with its device (else PD_E_OPEN).
//
// Writing: a block goes out in pieces; when nothing goes, it is tried again, in rounds of
// four attempts with a pause of "Timeout" ms after each of the first three; after the
// sixteenth failed attempt the owner gets PortError once, and on a device that can switch
// flow control the driver switches the waiting data to bypass, so that the printer's
// real-time requests (10 05 n, dle_scan.h) reach a busy printer. A block is never dropped
// for a plain write failure: it is tried until written, cleared, or its owner closes.
//
// PortClose of a service object that has had a completion while its output is still
// queued or being written answers PD_E_BUSY (on a device that cannot switch flow
// control, the next exhaustion of a stuck block then drops that output, so the close can
// succeed); one that has had none drops its output at once.
//
// Callbacks (DataUpdate, PowerReport on the status thread; OutputDataComplete, PortError
// on the output thread) run with no lock of the driver held, and never after PortClose
// of their service object returned.
#pragma once

#include <memory>

#include "platform/sync/mutex.h"
#include "platform/thread_annotations.h"
#include "ports/portdrv.h"
#include "ports/usb/pipe_port.h"

namespace usb {
class PipeDriver;
}

class CUsb : public CPortDriver {
  public:
    static constexpr DWORD kNoPowerWaitMs = 1000;

    CUsb();
    ~CUsb() override;
    CUsb(const CUsb&) = delete;
    CUsb& operator=(const CUsb&) = delete;

    // options.pipe: 0 printer pipe, 1 display pipe; options.readSize: the most bytes one
    // DataUpdate carries (0: no input). PD_OK, PD_E_OPEN (no such entry, no device number,
    // another device than this object serves, the display pipe without its device),
    // PD_E_INUSE (the pipe is open in another process, or the device is open elsewhere),
    // PD_E_PARAM.
    LONG PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) override;
    LONG PortClose(CSvcBase* svc) override;
    using CPortDriver::PortOutputData;
    // flowMode 1: under flow control (the printer takes data when ready); 0: a real-time
    // block that may bypass it. PD_E_NOTOPEN when `svc` is not registered (or, for an
    // anonymous block, the printer pipe is closed), PD_E_NOPOWER.
    LONG PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc,
                        int priority, int flowMode, LONG completionTag, int awaitReply) override;
    LONG ClearOutputBuffer(CSvcBase* svc, int purgeDevice) override;

    // Per registered service object, on its pipe (PD_E_NOTOPEN when not registered).
    LONG PortEnabled(CSvcBase* svc, BOOL enable);  // reading input on or off; PD_OK
    LONG PortPowerStatus(CSvcBase* svc) const;     // the pipe's raw power state 0..3
    LONG PortEnableStatus(CSvcBase* svc) const;    // 1 while reading input
    LONG PortOpenStatus(CSvcBase* svc) const;      // 1 while the pipe's output thread runs

    // The pipe's port counters (all zero while the pipe is closed).
    usb::PipePort::Counters Stats(usb::Pipe pipe) const;

  private:
    usb::PipeDriver* PipeOf(CSvcBase* svc) const;  // the pipe `svc` is registered on

    std::unique_ptr<usb::PipeDriver> pipes_[2];
    // The device served (0 = none), and a first opening of a pipe for it. Never held in a
    // callback; taken before the pipes' locks.
    plat::Mutex deviceLock_;
    int device_ GUARDED_BY(deviceLock_) = 0;
};
