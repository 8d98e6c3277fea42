// The USB devices open anywhere on the machine: per pipe a table of device numbers in a
// named shared section, so that two processes never drive the same pipe of one device.
// An entry holds its owner process; an entry whose owner died counts as free.
#pragma once

#include "ports/usb/pipe_device.h"

namespace usb {

class SlotTable {
  public:
    static constexpr int kSlots = 128;  // per pipe

    enum class Result { kTaken, kHeld, kFull, kUnavailable };

    // Takes a slot of `pipe` for `device` (1..1000): kHeld when a live process holds it
    // already (this one included), kFull when every slot is taken, kUnavailable when the
    // section cannot be attached.
    static Result Reserve(Pipe pipe, int device);
    // Frees this process's slot of `device` on `pipe`; false when it held none.
    static bool Free(Pipe pipe, int device);
};

}  // namespace usb
