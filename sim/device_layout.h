// The model of a simulated printer taken from a device entry of the registry store, so
// that the simulator prints and answers as the model the service was configured with.
#pragma once

#include <string>

#include "sim/printout.h"

namespace sim {

struct DeviceModel {
    Layout layout;
    std::string codePage;  // the code page name it answers; empty: the default
    bool label = false;    // label paper: bit 2 of the type ID
};

// Reads the POSPrinter entry `deviceName` with a reader of the simulator's own: the stations
// present (bit 13 of "CapJournal", "CapReceipt", "CapSlip") and the columns of each (its
// "LineChars" field, else the first number of its LineCharsList, else the default); on a
// double-byte model ("CapCharacterSet" 11) the code page name of its "CharacterSet" (932,
// 936, 950, 874); "Label". False with *error when there is no such entry or its layout
// cannot be used.
bool ModelFromDeviceEntry(const std::string& deviceName, DeviceModel* out, std::string* error);

}  // namespace sim
