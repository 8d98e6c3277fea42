// SharedPort: construction, reset, capabilities, claim flag and the status cache.
#include "printer/shared/shared_port.h"

#include "platform/sync/mutex.h"
#include "ports/portdrv.h"

// Reset does not touch MICR mode, so the constructor clears it itself after Reset has set up caps
// and cache.
SharedPort::SharedPort(std::unique_ptr<CPortDriver> driver)
    : statusBack_(CreateEvent(TRUE, FALSE)),
      extendedStatus_(CreateEvent(TRUE, FALSE)),
      micrWait_(CreateEvent(TRUE, FALSE)) {
    Reset();
    micrMode_ = false;
    driver_ = std::move(driver);
}

// The driver goes first: its threads may still call PostStatusReply until it is gone.
SharedPort::~SharedPort() {
    driver_.reset();
}

void SharedPort::Reset() {
    // The status-back event is cleared first, so the checks ask the printer again until automatic
    // status arrives after this reset.
    ResetEvent(statusBack_.get());
    {
        plat::MutexLock g(statusLock_);
        // A fresh caps value clears autoStatus and the roll and sensor flags; only slp and
        // slpFullslip are carried over.
        SharedPortCaps caps;
        caps.slp = caps_.slp;
        caps.slpFullslip = caps_.slpFullslip;
        caps_ = caps;
        // Replacing the whole status also clears statusValid and every cached flag, and sets
        // online back to true and drawerPin to -1.
        status_ = SharedPortStatus{};
    }
    romVersionId_ = 0;
    typeId_ = 0;
    // Unclaimed, the checks pass without asking until the printer service claims the port again.
    printerClaimed_ = false;
}

void SharedPort::SetStationCaps(BOOL autoStatus, BOOL jrn, BOOL rec, BOOL slp, BOOL slpEmptySensor,
                                BOOL slpFullslip) {
    plat::MutexLock g(statusLock_);
    // Each BOOL is compared with FALSE, so any nonzero value counts as true.
    caps_.autoStatus = autoStatus != FALSE;
    caps_.jrn = jrn != FALSE;
    caps_.rec = rec != FALSE;
    caps_.slp = slp != FALSE;
    caps_.slpEmptySensor = slpEmptySensor != FALSE;
    caps_.slpFullslip = slpFullslip != FALSE;
}

SharedPortCaps SharedPort::Caps() const {
    plat::MutexLock g(statusLock_);
    return caps_;
}

void SharedPort::SetPrinterClaimed() {
    printerClaimed_ = true;
}

void SharedPort::ClearPrinterClaimed() {
    // The claim flag is atomic and set without the status lock; only the drawer pin needs the
    // lock.
    printerClaimed_ = false;
    plat::MutexLock g(statusLock_);
    status_.drawerPin = -1;
}

SharedPortStatus SharedPort::Status() const {
    plat::MutexLock g(statusLock_);
    return status_;
}

// Caps and status are copied under one lock, so Judge decides on a pair that no setter changed in
// between.
SharedPort::Snapshot SharedPort::Take() const {
    plat::MutexLock g(statusLock_);
    return {caps_, status_};
}

// Only the fields an automatic status record carries are copied; the slip fields, cartridges and
// statusValid keep what the queries stored.
void SharedPort::StoreStatus(const SharedPortStatus& st) {
    plat::MutexLock g(statusLock_);
    SharedPortStatus& s = status_;
    s.online = st.online;
    s.feeding = st.feeding;
    s.coverOpen = st.coverOpen;
    s.mechanicalError = st.mechanicalError;
    s.cutterError = st.cutterError;
    s.unrecoverableError = st.unrecoverableError;
    s.recoverableError = st.recoverableError;
    s.journalNearEnd = st.journalNearEnd;
    s.receiptNearEnd = st.receiptNearEnd;
    s.journalEmpty = st.journalEmpty;
    s.receiptEmpty = st.receiptEmpty;
    s.drawerPin = st.drawerPin;
}

void SharedPort::StoreSlipStatus(bool sensor5, bool sensor6, bool slipMode, bool formPresent) {
    plat::MutexLock g(statusLock_);
    status_.slipSensor5 = sensor5;
    status_.slipSensor6 = sensor6;
    status_.slipMode = slipMode;
    status_.slipFormPresent = formPresent;
}

// The caller's array must hold four entries.
void SharedPort::StoreCartridgeStatus(const bool cartridge[4]) {
    plat::MutexLock g(statusLock_);
    for (int i = 0; i < 4; ++i) status_.cartridge[i] = cartridge[i];
}

void SharedPort::SignalStatusBack() {
    SetEvent(statusBack_.get());
}

// A zero time-out tests the event without waiting: true only while it is signalled.
bool SharedPort::StatusBackSignalled() const {
    return WaitForSingleObject(statusBack_.get(), 0) == WAIT_OBJECT_0;
}

void SharedPort::SignalExtendedStatus() {
    SetEvent(extendedStatus_.get());
}
