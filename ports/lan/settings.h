// The settings of a network printer's device entry.
//
//   "Port"        "NET" (any case) followed by the printer's dotted address or host name
//   "OutputBuf"   DWORD, bytes per send and the socket's send-buffer size (required)
//   "IdleSleep"   DWORD ms, output thread idle poll (default 20)
//   "InputSleep"  DWORD ms, the shortest pause between reconnect attempts (default 10)
//   "Timeout"     DWORD ms, pause after a send that moved nothing (default 1000)
//
// IdleSleep and InputSleep may also be given for every device in the product's
// configuration key; the device entry's value wins.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CSvcBase;

namespace lan {

struct Settings {
    std::string host;  // the address text after "NET"
    DWORD outputBuf = 0;
    DWORD idleSleep = 20;
    DWORD inputSleep = 10;
    DWORD timeout = 1000;
};

constexpr DWORD kMaxOutputBuf = 1 << 24;  // larger values are refused
constexpr DWORD kMaxPauseMs = 60000;      // longer pauses are cut to this

// The printer address of a "Port" text: "NET" in any case and at least one more
// character. False for anything else.
bool ParsePort(const std::string& port, std::string* host);

// Reads the entry `deviceName` (under svc's class key): PD_OK, PD_E_OPEN when there is
// no such entry, PD_E_NOPORT for a bad port text or an OutputBuf of 0 (or missing) or
// above kMaxOutputBuf.
LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out);

}  // namespace lan
