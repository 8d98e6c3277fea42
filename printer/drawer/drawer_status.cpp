#include "printer/drawer/drawer_status.h"

#include "platform/sync/mutex.h"

namespace printer {

void DrawerStatus::Configure(bool capStatus, ClosedStatusPhase phase, bool opened) {
    plat::MutexLock g(inputLock_);
    splitter_ = ResponseSplitter();
    capStatus_ = capStatus;
    phase_ = phase;
    opened_ = opened;
    settled_ = true;
}

void DrawerStatus::Input(const BYTE* data, LONG length) {
    plat::MutexLock g(inputLock_);
    SplitFrames frames;
    splitter_.Split(data, length, &frames);
    if (!capStatus_) return;

    // In arrival order, so that any cutting of the input does the same: a power notice
    // after a status frame leaves the status lost, one before it is superseded.
    for (const SplitFrames::Item& item : frames.sequence) {
        if (item.kind == ';' && item.bytes.size() >= 2) {
            // ";0": the printer goes off. ";1": it is back and has forgotten its automatic
            // status, which is set up again.
            if (item.bytes[1] == '0') {
                sink_.SetShared(DrawerFlag::StatusLost, 1);
                sink_.SetShared(DrawerFlag::StatusActive, 0);
            } else if (item.bytes[1] == '1') {
                sink_.SetShared(DrawerFlag::StatusLost, 1);
                sink_.SetShared(DrawerFlag::ReEnable, 1);
                sink_.ReEnableStatus();
            }
        } else if (item.kind == 'S' && item.bytes.size() == 4) {
            const auto b0 = static_cast<uint8_t>(item.bytes[0]);
            const auto b1 = static_cast<uint8_t>(item.bytes[1]);
            sink_.SetShared(DrawerFlag::ReEnable, 0);
            Update(DrawerOpenFromStatus(b0, phase_));
            // Bit 5 of the second byte: an unrecoverable error; the drawer bit is not to be
            // trusted until it clears.
            const bool lost = (b1 & 0x20) != 0;
            sink_.SetShared(DrawerFlag::StatusLost, lost ? 1 : 0);
            sink_.SetShared(DrawerFlag::StatusActive, lost ? 0 : 1);
        }
    }
}

void DrawerStatus::Update(bool open) {
    if (!capStatus_) return;
    const bool changed = opened_.exchange(open) != open;
    if (changed) {
        sink_.SetShared(DrawerFlag::Opened, open ? 1 : 0);
        if (sink_.Reporting()) sink_.StatusEvent(open);
        sink_.TellOthers(open);
    }
    if (open) sink_.OpenSeen();
    if (!open && !sink_.ClaimedAnywhere() && (settled_ || changed)) sink_.UnregisterWhenIdle();
    sink_.StatusArrived();
    settled_ = true;
}

bool DrawerStatus::TakeReport(bool open) {
    return opened_.exchange(open) != open;
}

}  // namespace printer
