/*
 * Reads a parallel printer's device entry into Settings and opens its port. ReadSettings takes
 * IdleSleep and InputSleep from the product-wide values first, then needs the entry, a valid LPT
 * port text and an in-range OutputBuf, fills the device path from the port number when none is
 * given, and caps every pause. OpenPort opens any path exclusively and sets LPABORT only when the
 * path is an lp character device.
 */
#include "ports/parallel/settings.h"

#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>

#include "include/portdrv_codes.h"
#include "platform/ascii.h"
#include "ports/device_open.h"
#include "ports/session_port.h"
#include "posframe/reginfo.h"

namespace parallel {

namespace {

constexpr DWORD kMaxOutputBuf = 1 << 24;  // larger values are refused
constexpr DWORD kMaxPauseMs = 60000;      // longer pauses are cut to this
constexpr unsigned kLpMajor = 6;          // the lp character devices

}  // namespace

// Exactly four characters: "lpt2" gives 2, while "LPT0", "LPT4", "LPT12" and "COM1" give 0; a
// non-digit such as "LPTx" gives 'x'-'0' = 72, which is out of range and so also 0.
int ParsePort(const std::string& port) {
    if (port.size() != 4 || !plat::EqualsNoCase(std::string_view(port).substr(0, 3), "LPT"))
        return 0;
    const int n = port[3] - '0';
    return n >= 1 && n <= kMaxPort ? n : 0;
}

LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out) {
    Settings s;
    // Read before the entry, so the entry's IdleSleep and InputSleep, read below, win.
    ports::ReadProductDwords(deviceName,
                             {{"IdleSleep", &s.idleSleep}, {"InputSleep", &s.inputSleep}});
    CRegistryInfo reg(deviceName, 0, FALSE);
    // A missing entry is PD_E_OPEN, kept apart from the PD_E_NOPORT of a bad entry.
    if (!ports::FindDeviceEntry(deviceName, svc, &reg)) return PD_E_OPEN;
    std::string port;
    // A text above kMaxPortText is refused before parsing; the assignment inside the condition is
    // what sets s.port.
    if (!reg.GetString("Port", &port) || port.size() > kMaxPortText ||
        (s.port = ParsePort(port)) == 0)
        return PD_E_NOPORT;
    if (!reg.GetString("Device", &s.path) || s.path.empty())
        s.path = "/dev/lp" + std::to_string(s.port - 1);
    if (!reg.GetDWORD("OutputBuf", &s.outputBuf) || s.outputBuf < 1 || s.outputBuf > kMaxOutputBuf)
        return PD_E_NOPORT;
    reg.GetDWORD("IdleSleep", &s.idleSleep);
    reg.GetDWORD("InputSleep", &s.inputSleep);
    reg.GetDWORD("Timeout", &s.timeout);
    // Caps each pause, so a Timeout of 90000 becomes 60000; *out is written only after every check
    // passed, so a failing call leaves it as it was.
    for (DWORD* v : {&s.idleSleep, &s.inputSleep, &s.timeout}) *v = std::min(*v, kMaxPauseMs);
    *out = std::move(s);
    return PD_OK;
}

LONG OpenPort(const std::string& path, plat::UniqueFd* out) {
    plat::UniqueFd fd;
    if (LONG rc = ports::OpenDeviceExclusive(path, &fd)) return rc;
    struct stat st {};
    // LPABORT is set only on a character device of major 6; a pseudo terminal or another device,
    // or a failed fstat, skips it; only a failing ioctl turns errno into the result.
    if (::fstat(fd.Get(), &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) == kLpMajor &&
        ::ioctl(fd.Get(), LPABORT, 1) != 0)
        return ports::OpenErrorCode(errno);
    *out = std::move(fd);
    return PD_OK;
}

}  // namespace parallel
