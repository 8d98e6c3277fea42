/*
 * Reads a serial device entry into Settings and turns those settings into a raw termios2 for the
 * line. ReadSettings takes product-wide values first, then requires every line parameter in the
 * entry and refuses the whole entry with PD_E_NOPORT when any is missing or out of range.
 * SetUpLine only edits a termios2 that ApplyLineSettings fetched from the device and writes back,
 * so any flags it leaves alone keep the device's values.
 */
#include "ports/serial/settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>

#include "include/portdrv_codes.h"
#include "platform/ascii.h"
#include "ports/session_port.h"
#include "posframe/reginfo.h"

namespace serial {

namespace {

// Baudrate values are indices into this table, not rates.
constexpr unsigned kBaud[kBaudCount] = {150,   300,   600,   1200,  2400,   4800,   9600,
                                        19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr DWORD kMaxPauseMs = 60000;   // longer pauses are cut to this
constexpr DWORD kMaxBuffer = 1 << 24;  // larger buffers are refused

}  // namespace

unsigned BaudRate(DWORD index) {
    return index < kBaudCount ? kBaud[index] : 0;
}

// Index 0 (150 baud) gives 64, index 5 (4800) gives 2, and index 6 and above give 1.
unsigned WriteMsPerByte(DWORD index) {
    return index < 6 ? 64u >> index : 1u;
}

// "COM" may stand anywhere, in any case, with one or two digits to the end: "xcom3" gives 3, while
// "COM3x" and "COM0" give 0.
int ParsePort(const std::string& port) {
    if (port.size() > kMaxPortText) return 0;
    const std::string upper = plat::AsciiUpper(port);
    const size_t at = upper.find("COM");
    if (at == std::string::npos) return 0;
    // AsciiUpper keeps the length, so the offset found in upper also holds in port.
    const std::string digits = port.substr(at + 3);
    if (digits.empty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    // One or two checked digits, so stoi cannot throw here.
    const int n = std::stoi(digits);
    return n >= 1 && n <= kMaxPort ? n : 0;
}

// Ports pair as 1 with 3 and 2 with 4; any other port has no partner, 0.
int PartnerPort(int port) {
    switch (port) {
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
            return 1;
        case 4:
            return 2;
    }
    return 0;
}

// COM1 maps to /dev/ttyS0.
std::string DefaultPath(int port) {
    return "/dev/ttyS" + std::to_string(port - 1);
}

LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out) {
    Settings s;
    DWORD simultaneous = 0;
    // SimultaneousCom1234 is read only from the product-wide values, never from the device entry.
    ports::ReadProductDwords(deviceName, {{"SimultaneousCom1234", &simultaneous},
                                          {"IdleSleep", &s.idleSleep},
                                          {"InputSleep", &s.inputSleep}});
    s.simultaneous = simultaneous != 0;
    CRegistryInfo reg(deviceName, 0, FALSE);
    if (!ports::FindDeviceEntry(deviceName, svc, &reg)) return PD_E_OPEN;
    std::string port;
    // Unlike the parallel reader, the length limit is inside ParsePort.
    if (!reg.GetString("Port", &port) || (s.port = ParsePort(port)) == 0) return PD_E_NOPORT;
    if (!reg.GetString("Device", &s.path) || s.path.empty()) s.path = DefaultPath(s.port);
    DWORD bits = 0, stop = 0, xonXoff = 0;
    // InputBuf must be 32 to 16 MiB; OutputBuf must be 2 to 16 MiB.
    if (!reg.GetDWORD("Baudrate", &s.baudIndex) || s.baudIndex >= kBaudCount ||
        !reg.GetDWORD("BitLength", &bits) || bits > 1 || !reg.GetDWORD("Parity", &s.parity) ||
        s.parity > 4 || !reg.GetDWORD("Stop", &stop) || stop > 2 ||
        !reg.GetDWORD("HandShake", &s.handShake) || s.handShake > 4 ||
        !reg.GetDWORD("XonXoff", &xonXoff) || xonXoff > 1 ||
        !reg.GetDWORD("InputBuf", &s.inputBuf) || s.inputBuf < 32 || s.inputBuf > kMaxBuffer ||
        !reg.GetDWORD("OutputBuf", &s.outputBuf) || s.outputBuf < 2 || s.outputBuf > kMaxBuffer)
        return PD_E_NOPORT;
    // BitLength 1 means 8 data bits and 0 means 7; Stop 2 means two stop bits and 0 or 1 means
    // one.
    s.eightBits = bits == 1;
    s.twoStopBits = stop == 2;
    s.xonXoff = xonXoff == 1;
    DWORD hydra = 0, forcedOff = 0;
    reg.GetDWORD("Hydra", &hydra);
    reg.GetDWORD("SHydra", &forcedOff);
    // A nonzero SHydra turns Hydra off even when Hydra is set.
    s.hydra = hydra != 0 && forcedOff == 0;
    reg.GetDWORD("IdleSleep", &s.idleSleep);
    reg.GetDWORD("InputSleep", &s.inputSleep);
    reg.GetDWORD("Timeout", &s.timeout);
    for (DWORD* v : {&s.idleSleep, &s.inputSleep, &s.timeout}) *v = std::min(*v, kMaxPauseMs);
    *out = std::move(s);
    return PD_OK;
}

void SetUpLine(const Settings& s, struct termios2* line) {
    struct termios2& t = *line;
    // Raw: no input or output processing, no echo, no signals; reads return what is there.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Clears the output and the input rate fields (CBAUD shifted by IBSHIFT), so no old rate code
    // is left beside BOTHER.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS |
                                        CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CREAD | CLOCAL | (s.eightBits ? CS8 : CS7);
    switch (s.parity) {
        case 1:  // even
            t.c_cflag |= PARENB;
            break;
        case 2:  // odd
            t.c_cflag |= PARENB | PARODD;
            break;
        // CMSPAR with PARODD gives mark parity; without PARODD it gives space parity.
        case 3:  // mark: the parity bit always 1
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 4:  // space: always 0
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    // INPCK was cleared above and comes back only when a parity is in use.
    if (s.parity != 0) t.c_iflag |= INPCK;
    if (s.twoStopBits) t.c_cflag |= CSTOPB;
    if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    // With VMIN and VTIME both 0, a read returns at once with what is queued, or with 0 bytes.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // Any rate through BOTHER, so 56000, 128000 and 256000 need no table of their own.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = BaudRate(s.baudIndex);
}

// Any failure to read or to write the settings is PD_E_OPEN.
LONG ApplyLineSettings(int fd, const Settings& s) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return PD_E_OPEN;
    SetUpLine(s, &t);
    if (::ioctl(fd, TCSETS2, &t) != 0) return PD_E_OPEN;
    return PD_OK;
}

}  // namespace serial
