// Where a memory hard totals device entry keeps its window and its journals.
//
// Device entry values:
//   "WindowAccess"     "simulated" (the default) or "terminal"
//   "SimulatedWindow"  the folder of the simulated window's two files (window.bin,
//                      port.bin); by default <data folder>/memtotals
//   "Service"          the journals' prefix followed by any 10 characters (the prefix is
//                      the value without its last 10); a missing value, or a prefix that
//                      is not an absolute path, gives <data folder>/memtotals/
// The terminal's window is /dev/mem with the port on /dev/port (x86 only).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "totals/window/window.h"

namespace totals::memso {

struct WindowConfig {
    bool terminal = false;
    std::string windowFile;  // simulated only
    std::string portFile;    // simulated only
    std::string prefix;      // of the journal files
};

// The configuration of the entry's values (nullopt: absent); false for an unknown
// "WindowAccess" or a terminal asked for on a machine without one.
bool ReadWindowConfig(const std::optional<std::string>& access,
                      const std::optional<std::string>& simulatedFolder,
                      const std::optional<std::string>& service, WindowConfig* out);

std::unique_ptr<totals::window::WindowAccess> MakeWindowAccess(const WindowConfig& config);

}  // namespace totals::memso
