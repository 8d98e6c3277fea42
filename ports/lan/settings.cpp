/*
 * Turns a printer's device entry into Settings. IdleSleep and InputSleep are read first from the
 * product key and then from the device entry, which overwrites them. The port text and OutputBuf
 * are checked, and each pause is capped at kMaxPauseMs.
 */
#include "ports/lan/settings.h"

#include <algorithm>

#include "include/portdrv_codes.h"
#include "platform/ascii.h"
#include "ports/session_port.h"
#include "posframe/reginfo.h"

namespace lan {

bool ParsePort(const std::string& port, std::string* host) {
    // The length test rejects "NET" with nothing after it; "net" in lower case passes through the
    // case-insensitive compare.
    if (port.size() <= 3 || !plat::EqualsNoCase(std::string_view(port).substr(0, 3), "NET")) {
        return false;
    }
    if (host) *host = port.substr(3);
    return true;
}

LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out) {
    Settings s;
    // Product-wide values are read first, so the device entry's own IdleSleep and InputSleep read
    // below override them.
    ports::ReadProductDwords(deviceName,
                             {{"IdleSleep", &s.idleSleep}, {"InputSleep", &s.inputSleep}});
    CRegistryInfo reg(deviceName, 0, FALSE);
    if (!ports::FindDeviceEntry(deviceName, svc, &reg)) return PD_E_OPEN;
    std::string port;
    if (!reg.GetString("Port", &port) || !ParsePort(port, &s.host)) return PD_E_NOPORT;
    if (!reg.GetDWORD("OutputBuf", &s.outputBuf) || s.outputBuf < 1 ||
        s.outputBuf > kMaxOutputBuf) {
        return PD_E_NOPORT;
    }
    reg.GetDWORD("IdleSleep", &s.idleSleep);
    reg.GetDWORD("InputSleep", &s.inputSleep);
    reg.GetDWORD("Timeout", &s.timeout);
    // Clamps each pause; for example, a Timeout of 90000 becomes 60000.
    for (DWORD* v : {&s.idleSleep, &s.inputSleep, &s.timeout}) *v = std::min(*v, kMaxPauseMs);
    *out = std::move(s);
    return PD_OK;
}

}  // namespace lan
