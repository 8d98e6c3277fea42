// Pieces both Linux backends share: the cancel signal, the waits, the status
// mapping and the open errors.
#include <poll.h>

#include <cerrno>

#include "ports/usb/linux_pipe_internal.h"

namespace usb::lx {

uint64_t DeadlineAfter(DWORD ms) {
    return plat::SteadyNowMs() + ms;
}

void CancelSignal::Raise() {
    raised_ = true;
    // Never cleared: the descriptor stays readable, so every later wait ends at once.
    wake_.Signal();
}

bool CancelSignal::PauseUntil(uint64_t deadlineMs) const {
    if (raised_) return true;
    switch (plat::WaitFd(wake_.Fd(), POLLIN, -1, deadlineMs)) {
        case plat::WaitResult::kReady:
            return true;
        case plat::WaitResult::kError:
            return raised_;
        default:
            return false;
    }
}

Wait WaitFd(int fd, short events, const CancelSignal& cancel, uint64_t deadlineMs) {
    if (cancel.Raised()) return Wait::kCancelled;
    switch (plat::WaitFd(fd, events, cancel.Fd(), deadlineMs)) {
        case plat::WaitResult::kCancelled:
            return Wait::kCancelled;
        case plat::WaitResult::kTimedOut:
            return Wait::kTimeout;
        default:
            return Wait::kReady;
    }
}

uint16_t StatusWordFrom1284(uint8_t portStatus) {
    constexpr uint8_t kNotError = 0x08, kSelected = 0x10, kPaperEmpty = 0x20;
    const bool busy =
        !(portStatus & kSelected) || !(portStatus & kNotError) || (portStatus & kPaperEmpty);
    return busy ? kStatusBusy : 0;
}

OpenError OpenErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenError::kMissing;
        case EBUSY:
            return OpenError::kBusy;
        default:
            return OpenError::kFailed;
    }
}

}  // namespace usb::lx
