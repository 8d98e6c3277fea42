/*
 * Turns an errno from opening a device into a driver code, and opens a device node with a
 * non-blocking exclusive flock. The caller's descriptor is written only when both the open and the
 * lock succeeded.
 */
#include "ports/device_open.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "include/portdrv_codes.h"

namespace ports {

LONG OpenErrorCode(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return PD_E_NOPORT;
        case EBUSY:
        case EWOULDBLOCK:
            return PD_E_INUSE;
    }
    return PD_E_OPEN;
}

LONG OpenDeviceExclusive(const std::string& path, plat::UniqueFd* out) {
    plat::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return OpenErrorCode(errno);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return OpenErrorCode(errno);
    *out = std::move(fd);
    return PD_OK;
}

}  // namespace ports
