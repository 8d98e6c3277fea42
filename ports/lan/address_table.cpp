/*
 * The machine-wide address table kept in a named, process-shared section. Each call attaches the
 * section and takes its mutex before it scans all entries. An entry counts as taken only while its
 * owner token is nonzero and that token is still alive, so an entry left by a dead process is
 * reused without any Free.
 */
#include "ports/lan/address_table.h"

#include <cstring>

#include "include/portdrv_codes.h"
#include "platform/ascii.h"
#include "platform/section/section.h"

namespace lan {

namespace {

struct Entry {
    uint32_t owner;  // OwnerToken; 0 = free
    char name[AddressTable::kMaxName + 1];
};

struct Table {
    plat::SectionMutex mutex;
    Entry entries[AddressTable::kEntries];
};

Table* Section() {
    return plat::ProcessTable<Table>("lan-addresses");
}

bool Live(const Entry& e) {
    return e.owner != 0 && plat::TokenAlive(e.owner);
}

bool Matches(const Entry& e, const std::string& address) {
    return plat::EqualsNoCase(std::string_view(e.name, strnlen(e.name, sizeof e.name)), address);
}

}  // namespace

LONG AddressTable::Reserve(const std::string& address) {
    if (address.empty() || address.size() > kMaxName) return PD_E_NOPORT;
    Table* t = Section();
    if (!t) return PD_E_OPEN;
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return PD_E_OPEN;
    Entry* free = nullptr;
    // One pass keeps the first entry that is not live and checks every live entry for the same
    // address. The whole table is scanned before anything is taken, so a duplicate further on is
    // still found.
    for (Entry& e : t->entries) {
        if (!Live(e)) {
            if (!free) free = &e;
        } else if (Matches(e, address)) {
            return PD_E_INUSE;
        }
    }
    if (!free) return PD_E_INUSE;
    // The address is at most kMaxName characters and the buffer holds kMaxName+1, so the zeroing
    // leaves a terminator.
    std::memset(free->name, 0, sizeof free->name);
    std::memcpy(free->name, address.data(), address.size());
    free->owner = plat::SelfToken();
    return PD_OK;
}

bool AddressTable::Free(const std::string& address) {
    Table* t = Section();
    if (!t) return false;
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return false;  // the entry is freed when this process ends
    const uint32_t self = plat::SelfToken();
    for (Entry& e : t->entries) {
        // Only an entry owned by this process is released; a live entry of another process is left
        // alone.
        if (e.owner == self && Matches(e, address)) {
            e.owner = 0;
            std::memset(e.name, 0, sizeof e.name);
            return true;
        }
    }
    return false;
}

bool AddressTable::Held(const std::string& address) {
    Table* t = Section();
    if (!t) return false;
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return true;  // not known to be free
    for (const Entry& e : t->entries) {
        if (Live(e) && Matches(e, address)) return true;
    }
    return false;
}

}  // namespace lan
