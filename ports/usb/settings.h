// The settings of a USB printer's device entry and of the machine's USB device table.
//
// Device entry (under the service object's class key):
//   "PortIndex"     DWORD, the device number 1..1000; else
//   "Port"          "USB" (any case) followed by the device number, e.g. "USB1"
//   "WriteTimeout", "ReadTimeout" DWORD ms (default 500 each), "Timeout" DWORD ms, the
//                   pause between rounds of failed writes (default 1000); each at least 1
//                   and at most 60000
// The device table, HKLM\SOFTWARE\KAVRO\OPOS\QXUSB\QXUSBnnn (nnn = device number - 1,
// three digits): "PortName", the device's path (see pipe_device.h for its forms).
#pragma once

#include <string>

#include "platform/wintypes.h"

class CSvcBase;

namespace usb {

constexpr char kDeviceTableKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\KAVRO\\OPOS\\QXUSB";
constexpr int kMaxDevice = 1000;
constexpr size_t kMaxPortName = 259;  // characters of "PortName"

struct Settings {
    int device = 0;  // 1..kMaxDevice
    DWORD writeTimeout = 500;
    DWORD readTimeout = 500;
    DWORD timeout = 1000;
};

// The device number of a "Port" text ("USB" and a number), 0 when it is not one.
int ParsePort(const std::string& port);

// Reads the entry `deviceName` (under svc's class key): PD_OK, or PD_E_OPEN when there is
// no such entry or its device number is missing, 0 or above kMaxDevice.
LONG ReadSettings(const char* deviceName, const CSvcBase* svc, Settings* out);

// The "PortName" of `device` in the device table; empty when it has none (or an over-long
// one).
std::string DevicePortName(int device);

}  // namespace usb
