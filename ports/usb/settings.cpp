/*
 * Reads a USB printer's device entry into Settings, turning its port text or index into a device
 * number and clamping its time-outs, and looks up a device's port path in the machine's device
 * table.
 */
#include "ports/usb/settings.h"

#include <algorithm>
#include <cstdio>

#include "include/portdrv_codes.h"
#include "platform/ascii.h"
#include "platform/registry/registry.h"
#include "ports/session_port.h"
#include "posframe/reginfo.h"

namespace usb {

namespace {

constexpr DWORD kMaxTimeoutMs = 60000;

}  // namespace

int ParsePort(const std::string& port) {
    // Four to seven characters, "USB" and one to four digits, so n stays below 10000; leading
    // zeros count, and "USB0012" gives 12.
    if (port.size() < 4 || port.size() > 7 ||
        !plat::EqualsNoCase(std::string_view(port).substr(0, 3), "USB"))
        return 0;
    int n = 0;
    for (size_t i = 3; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9') return 0;
        n = n * 10 + (port[i] - '0');
    }
    return n >= 1 && n <= kMaxDevice ? n : 0;
}

LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out) {
    CRegistryInfo reg(deviceName, 0, FALSE);
    if (!ports::FindDeviceEntry(deviceName, svc, &reg)) return PD_E_OPEN;
    Settings s;
    DWORD index = 0;
    std::string port;
    // PortIndex wins over Port: an out-of-range PortIndex gives 0 and Port is not read.
    if (reg.GetDWORD("PortIndex", &index)) {
        s.device = index >= 1 && index <= kMaxDevice ? static_cast<int>(index) : 0;
    } else if (reg.GetString("Port", &port)) {
        s.device = ParsePort(port);
    }
    if (s.device == 0) return PD_E_OPEN;
    reg.GetDWORD("WriteTimeout", &s.writeTimeout);
    reg.GetDWORD("ReadTimeout", &s.readTimeout);
    reg.GetDWORD("Timeout", &s.timeout);
    // A stored 0 becomes 1, and 90000 becomes 60000.
    for (DWORD* v : {&s.writeTimeout, &s.readTimeout, &s.timeout})
        *v = std::clamp<DWORD>(*v, 1, kMaxTimeoutMs);
    *out = s;
    return PD_OK;
}

std::string DevicePortName(int device) {
    if (device < 1 || device > kMaxDevice) return {};
    char key[64];
    // Keys count from zero: device 1 reads QXUSB000.
    std::snprintf(key, sizeof key, "\\QXUSB%03d", device - 1);
    std::string name;
    if (plat::reg::GetString(std::string(kDeviceTableKey) + key, "PortName", &name) !=
            ERROR_SUCCESS ||
        name.size() > kMaxPortName)
        return {};
    return name;
}

}  // namespace usb
