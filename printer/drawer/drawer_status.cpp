#include "printer/drawer/drawer_status.h"

namespace printer {

void DrawerStatus::Configure(bool capStatus, ClosedStatusPhase phase, bool opened) {
    std::lock_guard<std::mutex> g(inputLock_);
    splitter_ = ResponseSplitter();
    capStatus_ = capStatus;
    phase_ = phase;
    opened_ = opened;
    settled_ = true;
}

void DrawerStatus::Input(const BYTE* data, LONG length) {
    std::lock_guard<std::mutex> g(inputLock_);
    SplitFrames frames;
    splitter_.Split(data, length, &frames);
    if (!capStatus_) return;

    // Power notices: ";0" the printer goes off, ";1" it came back and has forgotten its
    // automatic status.
    for (const SplitFrames::Item& item : frames.sequence) {
        if (item.kind != ';' || item.bytes.size() < 2) continue;
        if (item.bytes[1] == '0') {
            sink_.SetShared(DrawerFlag::StatusLost, 1);
            sink_.SetShared(DrawerFlag::StatusActive, 0);
        } else if (item.bytes[1] == '1') {
            sink_.SetShared(DrawerFlag::StatusLost, 1);
            sink_.SetShared(DrawerFlag::ReEnable, 1);
            sink_.ReEnableStatus();
        }
    }

    if (frames.statusBack.empty()) return;
    sink_.SetShared(DrawerFlag::ReEnable, 0);
    sink_.SetShared(DrawerFlag::StatusLost, 0);
    for (size_t i = 0; i + 4 <= frames.statusBack.size(); i += 4) {
        const auto b0 = static_cast<uint8_t>(frames.statusBack[i]);
        const auto b1 = static_cast<uint8_t>(frames.statusBack[i + 1]);
        Update(DrawerOpenFromStatus(b0, phase_));
        // Bit 5 of the second byte: an unrecoverable error, the frame's drawer bit is not
        // to be trusted.
        const bool lost = (b1 & 0x20) != 0;
        sink_.SetShared(DrawerFlag::StatusLost, lost ? 1 : 0);
        sink_.SetShared(DrawerFlag::StatusActive, lost ? 0 : 1);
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
