/*
 * Converts between DevInf's byte tables and key-stroke lists. ParseDevInf reads all four tables
 * into head and foot sequences and keeps nothing unless every table is valid. PutKeyTable writes
 * one table.
 */
#include "wedge/hook/devinf.h"

#include <cstring>

namespace wedge::hook {
namespace {

// Appends to `out`, so two tables chain into one sequence. For a 66-byte table the capacity is 32,
// so a count of 33 fails.
bool ReadTable(const uint8_t* table, size_t size, std::vector<KeyStroke>* out) {
    const size_t n = table[0];
    if (n > TableCapacity(size)) return false;
    for (size_t i = 0; i < n; ++i) {
        KeyStroke k{table[1 + 2 * i], table[2 + 2 * i]};
        if (k.code == 0 || (k.mods & ~kModAll) != 0) return false;
        out->push_back(k);
    }
    return true;
}

}  // namespace

bool ParseDevInf(const DevInf& devInf, KeyTables* tables) {
    KeyTables t;
    if (!ReadTable(devInf.CommHead, sizeof devInf.CommHead, &t.head) ||
        !ReadTable(devInf.SpecHead, sizeof devInf.SpecHead, &t.head) ||
        !ReadTable(devInf.CommFoot, sizeof devInf.CommFoot, &t.foot) ||
        !ReadTable(devInf.SpecFoot, sizeof devInf.SpecFoot, &t.foot))
        return false;
    *tables = std::move(t);
    return true;
}

bool PutKeyTable(uint8_t* table, size_t size, const std::vector<KeyStroke>& keys) {
    if (keys.size() > TableCapacity(size)) return false;
    // Zeroing first keeps the padding and the reserved last byte at zero.
    std::memset(table, 0, size);
    table[0] = static_cast<uint8_t>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        table[1 + 2 * i] = keys[i].code;
        table[2 + 2 * i] = keys[i].mods;
    }
    return true;
}

}  // namespace wedge::hook
