// Opening a printer's device node (a serial line, a parallel port, a pseudo terminal in
// tests) for one driver object, and the open errors as drivers report them.
#pragma once

#include <string>

#include "platform/posix/posix.h"
#include "platform/wintypes.h"

namespace ports {

// The driver code of an open's errno: PD_E_NOPORT for a device that is not there
// (ENOENT, ENODEV, ENXIO, ENOTDIR), PD_E_INUSE for one held elsewhere (EBUSY,
// EWOULDBLOCK), PD_E_OPEN for anything else (permission denied included).
LONG OpenErrorCode(int err);

// Opens `path` read/write, non-blocking, close-on-exec, without becoming its controlling
// terminal, and holds it with an flock (a second object, in this process or another, gets
// PD_E_INUSE). PD_OK with the descriptor, or the code of the failure.
LONG OpenDeviceExclusive(const std::string& path, plat::UniqueFd* out);

}  // namespace ports
