/*
 * Creates and hands out the shared port of a port index, building each one's driver through the
 * factory on first request under the table lock.
 */
#include "printer/shared/shared_port_table.h"

#include "platform/sync/mutex.h"
#include "ports/portdrv.h"
#include "printer/shared/shared_port.h"

SharedPortTable::SharedPortTable(DriverFactory factory) : factory_(std::move(factory)) {}

SharedPortTable::~SharedPortTable() = default;

SharedPort* SharedPortTable::Get(LONG portIndex) {
    // The range check needs no lock; index 1 maps to slot 0 and 1000 to slot 999.
    if (portIndex < 1 || portIndex > kSlots) return nullptr;
    plat::MutexLock g(lock_);
    std::unique_ptr<SharedPort>& slot = slots_[static_cast<size_t>(portIndex - 1)];
    if (!slot) {
        // An empty slot stays empty when the factory is unset or returns null, so the next Get
        // tries again.
        std::unique_ptr<CPortDriver> driver = factory_ ? factory_() : nullptr;
        if (!driver) return nullptr;
        slot = std::make_unique<SharedPort>(std::move(driver));
    }
    return slot.get();
}
