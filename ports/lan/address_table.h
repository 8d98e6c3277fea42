// The printer addresses open anywhere on the machine: a table in a named shared section,
// so that two driver objects (in one process or in two) never drive the same printer.
// Entries hold the whole address text and their owner process; an entry whose owner has
// died counts as free. Reserving checks and takes an entry under the section's lock, so
// two openers of one address cannot both succeed.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace lan {

class AddressTable {
  public:
    static constexpr int kEntries = 255;
    static constexpr size_t kMaxName = 255;  // characters of an address text

    // PD_OK when this call took the entry of `address` (compared ignoring case);
    // PD_E_INUSE when a live process holds it, or every entry is taken; PD_E_NOPORT for
    // an empty or over-long text; PD_E_OPEN when the section cannot be attached.
    static LONG Reserve(const std::string& address);
    // Frees this process's entry of `address`; false when it held none.
    static bool Free(const std::string& address);
    // Whether a live process holds `address`.
    static bool Held(const std::string& address);
};

}  // namespace lan
