// What the wedge guard reads: its settings under the product key's "HookDrv" sub-key, the
// model tables its device names are looked up in, the device entries of the MSR and the
// keylock, and its command line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"
#include "wedge/hook/hook.h"

namespace wedge::guard {

// The settings key: <product key>\<PrimaryConfig, else "KAVRO1.6">\HookDrv.
std::string SettingsKey();

struct Settings {
    DWORD errDialog = 0;   // nonzero: the start-up error boxes are shown
    DWORD openDialog = 0;  // nonzero: no key prompt at start
    std::string devMsr;    // model names; empty: that device is not configured
    std::string devLock;
    std::string msr;  // device names: the entries under ServiceOPOS\MSR and \Keylock
    std::string keylock;
};

// A DWORD counts only as a 4-byte REG_DWORD within 0..300000, a string only as a non-empty
// REG_SZ; anything else (or a settings key that cannot be opened) leaves the default.
Settings ReadSettings();

// Rows of the model tables; a name in no row (an empty name included) is kUnknownRow.
inline constexpr int kModelRows = 13;
inline constexpr int kUnknownRow = 13;
int MsrRow(const std::string& model);
int KeylockRow(const std::string& model);
// The name of keylock position 1 for a keylock row ("" for rows without one).
std::string FirstPositionName(int keylockRow);

// What the hook is opened with, from a device entry.
struct DeviceEntry {
    DevInf devInf{};
    TimeInf timeInf{kDefaultTimeCharToChar, kDefaultTimeCharToChar};
    uint32_t devInfo = 0;  // the low byte of "MSRDevInfo"
};

// The entry of device `name` under ServiceOPOS\<deviceClass> ("MSR" or "Keylock"). False
// (the device is unusable) when the entry cannot be opened, or a head or foot table or
// "MSRDevInfo" is present with another type or size.
bool ReadDeviceEntry(const std::string& deviceClass, const std::string& name, DeviceEntry* out);

// True when the command line suppresses the key prompt: its first non-blank character a
// hyphen or a slash, the next a lowercase 'n', the rest blanks only.
bool SuppressesPrompt(const std::string& commandLine);

// The program's file name without folder and extension ("%s" of the texts).
std::string ProgramTitle(const std::string& argv0);

}  // namespace wedge::guard
