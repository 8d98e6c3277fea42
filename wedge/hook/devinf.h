// The layout of a device entry's head and foot tables (DevInf) as this hook reads them.
//
// Each of the four tables (CommHead 66 bytes, SpecHead 146, CommFoot 66, SpecFoot 146)
// is a count byte n followed by n (key code, modifier) pairs and zero padding: a 66-byte
// table holds up to 32 keys (1 + 2*32 + 1), a 146-byte table up to 72 (1 + 2*72 + 1); the
// last byte is reserved. A key code is a Linux input key code (KEY_*, below 256); the
// modifier holds the modifier keys down with it (Modifier bits). The head a reader sends
// before its data is CommHead's keys then SpecHead's; the foot after the data is
// CommFoot's then SpecFoot's. An all-zero table is an empty sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wedge/hook/hook.h"

namespace wedge::hook {

enum Modifier : uint8_t {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
    kModAll = kModShift | kModCtrl | kModAlt,
};

struct KeyStroke {
    uint8_t code = 0;
    uint8_t mods = 0;
    bool operator==(const KeyStroke&) const = default;
};

struct KeyTables {
    std::vector<KeyStroke> head;
    std::vector<KeyStroke> foot;
};

// Keys a table of `size` bytes holds.
constexpr size_t TableCapacity(size_t size) {
    return size < 2 ? 0 : (size - 2) / 2;
}

// Reads the head and foot sequences. False when a count is larger than its table holds,
// a pair has key code 0 or a modifier has unknown bits.
bool ParseDevInf(const DevInf& devInf, KeyTables* tables);

// Writes `keys` into a table of `size` bytes; false when they do not fit.
bool PutKeyTable(uint8_t* table, size_t size, const std::vector<KeyStroke>& keys);

}  // namespace wedge::hook
