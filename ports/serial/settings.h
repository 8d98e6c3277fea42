// The settings of a serial line's device entry, and the line set up from them.
//
//   "Port"        "COM" (any case) and the port number 1..10
//   "Device"      string, the line's device path (default /dev/ttyS<n-1>): a ttyUSB
//                 adapter, or a pseudo terminal in tests
//   "Baudrate"    DWORD, index 0..13 of the rate table (required)
//   "BitLength"   DWORD, 0 seven data bits, 1 eight (required)
//   "Parity"      DWORD, 0 none, 1 even, 2 odd, 3 mark, 4 space (required)
//   "Stop"        DWORD, 0 or 1 one stop bit, 2 two (required)
//   "HandShake"   DWORD, handshake mode 0..4 (required)
//   "XonXoff"     DWORD, 1 XON/XOFF both ways (required)
//   "InputBuf"    DWORD, at least 32 (required)
//   "OutputBuf"   DWORD, at least 2; a block is written in pieces of half of it (required)
//   "Hydra", "SHydra"         DWORD, the Hydra option (SHydra nonzero forces it off)
//   "IdleSleep", "InputSleep" DWORD ms (default 10; the product configuration's value,
//                             then the device entry's)
//   "Timeout"     DWORD ms, the stall limit of one write (default 50)
// and "SimultaneousCom1234" of the product configuration: COM1/COM3 and COM2/COM4 may be
// open together.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CSvcBase;
struct termios2;

namespace serial {

constexpr int kMaxPort = 10;
constexpr int kBaudCount = 14;
constexpr size_t kMaxPortText = 64;  // a longer "Port" is refused, never cut

struct Settings {
    int port = 0;  // 1..10
    std::string path;
    DWORD baudIndex = 0;
    bool eightBits = true;
    DWORD parity = 0;
    bool twoStopBits = false;
    DWORD handShake = 0;
    bool xonXoff = false;
    DWORD inputBuf = 0;
    DWORD outputBuf = 0;
    bool hydra = false;
    bool simultaneous = false;
    DWORD idleSleep = 10;
    DWORD inputSleep = 10;
    DWORD timeout = 50;
};

// The rate of a table index (150 .. 256000), and the write time-out per byte in ms.
unsigned BaudRate(DWORD index);
unsigned WriteMsPerByte(DWORD index);

// The port number of a "Port" text: "COM" in any case somewhere in it, then 1..10 in
// decimal and nothing else. 0 for anything else.
int ParsePort(const std::string& port);
// The port that may not be open beside `port` (COM1 with COM3, COM2 with COM4); 0 for
// the others.
int PartnerPort(int port);
// The default device path of a port: /dev/ttyS<port - 1>.
std::string DefaultPath(int port);

// Reads the entry `deviceName` (under svc's class key): PD_OK, PD_E_OPEN when there is no
// such entry, PD_E_NOPORT for a bad or long port text, a missing required value or one out
// of range.
LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out);

// The line settings of `s` written into `line` (the kernel's termios2, from
// <asm/termbits.h>): raw mode, the data bits, parity (mark and space included), stop bits,
// XON/XOFF, no hardware flow control in the kernel (the driver gates each block), the
// rate through BOTHER (any rate of the table, standard or not).
void SetUpLine(const Settings& s, struct termios2* line);

// Sets up the open line `fd` with SetUpLine. PD_OK, or PD_E_OPEN when the line refuses a
// setting (the line is then left as the kernel has it).
LONG ApplyLineSettings(int fd, const Settings& s);

}  // namespace serial
