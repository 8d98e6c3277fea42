// The layout of a simulated printer taken from a device entry of the registry store, so
// that the simulator prints as the model the service was configured with.
#pragma once

#include <string>

#include "sim/printout.h"

namespace sim {

// Reads the POSPrinter entry `deviceName` with the service's own model loader: the stations
// present and the columns of each (its LineChars, else its first LineCharsList entry, else
// the default). False with *error when there is no such entry or its values cannot be used.
bool LayoutFromDeviceEntry(const std::string& deviceName, Layout* out, std::string* error);

}  // namespace sim
