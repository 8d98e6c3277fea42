// The Linux kernel's USB drivers behind the device seam: usblp (/dev/usb/lpN, the printer
// pipe) and usbfs (/dev/bus/usb/BBB/DDD, either pipe).
#pragma once

#include <memory>
#include <string>

#include "ports/usb/pipe_device.h"

namespace usb {

// Open errors: kMissing when the path or the device is not there (or, on usbfs, no
// interface serves the pipe; usblp never serves the display pipe), kBusy when the device
// or interface is held elsewhere, kFailed for anything else, a path that is not a
// character device and malformed descriptors included.
std::unique_ptr<PipeDevice> OpenUsblpPipe(const std::string& path, Pipe pipe, OpenError* error);
std::unique_ptr<PipeDevice> OpenUsbfsPipe(const std::string& path, Pipe pipe, OpenError* error);

}  // namespace usb
