/*
 * Wraps one PortOpen/PortClose pair on the driver given to Bind, which must come first. Through
 * registered_, a repeated Open returns PD_OK and a repeated Close returns true without calling the
 * driver.
 */
#include "printer/shared/port_registration.h"

#include "platform/clock/clock.h"
#include "platform/trace/trace.h"
#include "ports/portdrv.h"

void PortRegistration::Bind(CPortDriver* driver, CSvcBase* svc, std::string deviceName,
                            unsigned long pipe) {
    driver_ = driver;
    svc_ = svc;
    deviceName_ = std::move(deviceName);
    pipe_ = pipe;
}

LONG PortRegistration::Open() {
    if (registered_) return PD_OK;
    if (!driver_) return PD_E_NOTOPEN;
    PortOpenOptions options;
    options.pipe = pipe_;
    options.readSize = 31;
    const LONG r = driver_->PortOpen(deviceName_.c_str(), svc_, options);
    if (r == PD_OK) registered_ = true;
    return r;
}

bool PortRegistration::Close(bool clearFirst) {
    if (!registered_ || !driver_) return true;
    if (clearFirst) driver_->ClearOutputBuffer(svc_, 0);
    const DWORD start = GetTickCount();
    for (int pass = 1;; ++pass) {
        // Passes 1 to 9 only retry; pass 10 and later purge with ClearOutputBuffer(svc_, 1) before
        // each close.
        if (pass >= kPurgePass) driver_->ClearOutputBuffer(svc_, 1);
        const LONG r = driver_->PortClose(svc_);
        if (r == PD_OK || r == PD_E_NOTOPEN) break;
        lastCloseCode_ = r;
        // Unsigned tick subtraction stays correct across a wrap of the tick counter. With 50 ms
        // pauses, the 5000 ms bound allows about 100 attempts when PortClose returns at once.
        if (GetTickCount() - start >= kCloseBoundMs) {
            KAVRO_TRACE_LINE(kPort, "%s: the port still refuses the close (%ld)",
                             deviceName_.c_str(), static_cast<long>(r));
            return false;
        }
        Sleep(kClosePauseMs);
    }
    registered_ = false;
    return true;
}
