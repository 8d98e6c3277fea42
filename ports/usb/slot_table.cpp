/*
 * Keeps, per pipe, a fixed array of device slots in a process-shared table. Each slot is tagged
 * with its owner's token, and a slot whose owner is zero or no longer alive counts as free.
 * Reserve and Free both attach the table and hold its section mutex while they scan the slots.
 */
#include "ports/usb/slot_table.h"

#include "platform/section/section.h"

namespace usb {

namespace {

struct Slot {
    uint32_t owner;  // OwnerToken; 0 = free
    int32_t device;
};

struct Table {
    plat::SectionMutex mutex;
    Slot slots[2][SlotTable::kSlots];
};

Table* Section() {
    return plat::ProcessTable<Table>("usb-devices");
}

bool Live(const Slot& s) {
    return s.owner != 0 && plat::TokenAlive(s.owner);
}

}  // namespace

SlotTable::Result SlotTable::Reserve(Pipe pipe, int device) {
    Table* t = Section();
    if (!t) return Result::kUnavailable;
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return Result::kUnavailable;
    Slot* free = nullptr;
    // The first free or dead slot is remembered, but the scan goes on to the end so that a live
    // holder of the same device anywhere in the array still gives kHeld.
    for (Slot& s : t->slots[pipe]) {
        if (!Live(s)) {
            if (!free) free = &s;
        } else if (s.device == device) {
            return Result::kHeld;
        }
    }
    if (!free) return Result::kFull;
    free->device = device;
    free->owner = plat::SelfToken();
    return Result::kTaken;
}

bool SlotTable::Free(Pipe pipe, int device) {
    Table* t = Section();
    if (!t) return false;
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return false;  // the slot is freed when this process ends
    const uint32_t self = plat::SelfToken();
    for (Slot& s : t->slots[pipe]) {
        if (s.owner == self && s.device == device) {
            s = Slot{};
            return true;
        }
    }
    return false;
}

}  // namespace usb
