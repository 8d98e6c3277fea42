// The settings of a parallel printer's device entry, and its port opened.
//
//   "Port"        "LPT1".."LPT3" (any case); at most 15 characters
//   "Device"      string, the port's device path (default /dev/lp<n-1>; a pseudo
//                 terminal in tests)
//   "OutputBuf"   DWORD, bytes a write, above 0 (required)
//   "IdleSleep"   DWORD ms, the writer's idle poll (default 20)
//   "InputSleep"  DWORD ms, the reader's poll (default 10)
//   "Timeout"     DWORD ms, the pause after a write that moved nothing (default 1000)
// IdleSleep and InputSleep may also be given for every device in the product's
// configuration key; the device entry's value wins.
#pragma once

#include <string>

#include "platform/posix/posix.h"
#include "platform/wintypes.h"

class CSvcBase;

namespace parallel {

constexpr int kMaxPort = 3;
constexpr size_t kMaxPortText = 15;  // a longer "Port" is refused, never cut

struct Settings {
    int port = 0;  // 1..3
    std::string path;
    DWORD outputBuf = 0;
    DWORD idleSleep = 20;
    DWORD inputSleep = 10;
    DWORD timeout = 1000;
};

// The port number of a "Port" text: "LPT" in any case and 1..3. 0 for anything else.
int ParsePort(const std::string& port);

// Reads the entry `deviceName` (under svc's class key): PD_OK, PD_E_OPEN when there is no
// such entry, PD_E_NOPORT for a bad, empty or long port text or an OutputBuf of 0 (or
// missing, or above 16 MiB).
LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out);

// Opens the port exclusively (see ports/device_open.h) and, on an lp device, tells the
// kernel to give up on a printer error rather than retry without end (LPABORT).
LONG OpenPort(const std::string& path, plat::UniqueFd* out);

}  // namespace parallel
