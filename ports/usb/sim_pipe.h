// The simulated USB device of `possim --usb PATH`, reached over local sockets (the framing
// is in sim_wire.h).
#pragma once

#include <memory>
#include <string>

#include "ports/usb/pipe_device.h"

namespace usb {

// Pipe `pipe` of the simulated device serving at `path` (the socket PATH.qx or PATH.ld).
// kMissing when nothing serves it (no socket, or the device is unplugged), kBusy when
// another client has the pipe open, kFailed for anything else (no greeting within 3 s, a
// device of another protocol version). The device's calls follow pipe_device.h; while
// the connection is lost every call fails at once.
std::unique_ptr<PipeDevice> OpenSimPipe(const std::string& path, Pipe pipe, OpenError* error);

}  // namespace usb
