// Finds the printer's real-time requests in a block: DLE ENQ n (10 05 n, n 1..3), the
// commands a printer acts on at once, also while it is busy. A block that holds one is a
// real-time block: on a device that can switch flow control it may go past the printer's
// busy state (bypass), and the blocks before it with it.
#pragma once

#include <cstddef>

namespace usb {

// Whether `data` holds 10 05 n with n from 1 to 3. A 10 always starts a new match, so
// 10 10 05 01 is found.
bool HoldsRealtimeRequest(const char* data, size_t length);

}  // namespace usb
