#include "ports/serial/line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "include/portdrv_codes.h"
#include "platform/section/section.h"
#include "ports/device_open.h"

namespace serial {

namespace {

std::string LockPath(int port) {
    return plat::IpcFolderPath() + "/com" + std::to_string(port) + ".lock";
}

}  // namespace

// Open-file-description locks: they conflict between two opens in one process as between
// processes, go with the process, and can be asked about without being taken.
LONG PortLock::Take(int port) {
    std::string folder, error;
    if (!plat::EnsureIpcFolder(&folder, &error)) return PD_E_OPEN;
    plat::UniqueFd fd(::open(LockPath(port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.Valid()) return PD_E_OPEN;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &lock) != 0)
        return errno == EAGAIN || errno == EACCES ? PD_E_INUSE : PD_E_OPEN;
    fd_ = std::move(fd);
    return PD_OK;
}

bool PortLock::InUse(int port) {
    plat::UniqueFd fd(::open(LockPath(port).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return false;  // never opened here
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

LONG OpenLine(const std::string& path, plat::UniqueFd* out) {
    plat::UniqueFd fd;
    if (LONG rc = ports::OpenDeviceExclusive(path, &fd)) return rc;
    // A program that takes no flock is kept out of the line by TIOCEXCL.
    if (::isatty(fd.Get()) && ::ioctl(fd.Get(), TIOCEXCL) != 0) return ports::OpenErrorCode(errno);
    *out = std::move(fd);
    return PD_OK;
}

bool TtyLine::Lines(unsigned* lines) {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    *lines = ((bits & TIOCM_CTS) ? kCts : 0u) | ((bits & TIOCM_DSR) ? kDsr : 0u) |
             ((bits & TIOCM_RTS) ? kRts : 0u) | ((bits & TIOCM_DTR) ? kDtr : 0u);
    return true;
}

bool TtyLine::SetLine(Modem line, bool on) {
    int bit = line == kRts ? TIOCM_RTS : line == kDtr ? TIOCM_DTR : 0;
    if (bit == 0) return false;
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

size_t TtyLine::InputQueued() {
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

}  // namespace serial
