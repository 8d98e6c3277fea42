// The simulator's own reading of a printer's device entry. It never uses the service's
// model loader: where the two read an entry differently, a test sees it.
#include "sim/device_layout.h"

#include <algorithm>
#include <cstdlib>

#include "posframe/reginfo.h"
#include "sim/answers.h"

namespace sim {

namespace {

// "Cap<station>" values: bit 13 says the station is there.
constexpr DWORD kStationPresentBit = 1u << 13;
constexpr int kDoubleByteCharacterSet = 11;  // "CapCharacterSet" of a double-byte model

// The first number of a list such as "42,56" (blanks around it allowed), 0 when none.
long FirstListNumber(const std::string& list) {
    const size_t begin = list.find_first_not_of(' ');
    if (begin == std::string::npos) return 0;
    const size_t end = list.find_first_not_of("0123456789", begin);
    const std::string digits = list.substr(begin, end == std::string::npos ? end : end - begin);
    if (digits.empty() || digits.size() > 9) return 0;
    const size_t after = list.find_first_not_of(' ', begin + digits.size());
    if (after != std::string::npos && list[after] != ',') return 0;
    return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

bool ModelFromDeviceEntry(const std::string& deviceName, DeviceModel* out, std::string* error) {
    CRegistryInfo reg(deviceName, 0, FALSE);
    if (!reg.GetDeviceInfo(deviceName, CRegistryInfo::ConvKey("POSPrinter"))) {
        *error = "no POSPrinter device entry '" + deviceName + "'";
        return false;
    }
    static const char* const kCaps[kStationCount] = {"CapJournal", "CapReceipt", "CapSlip"};
    static const char* const kLists[kStationCount] = {"JrnLineCharsList", "RecLineCharsList",
                                                      "SlpLineCharsList"};
    // "LineChars": A*1000000 + B*1000 + C for journal, receipt and slip.
    DWORD packed = 0;
    reg.GetDWORD("LineChars", &packed);
    const long packedChars[kStationCount] = {static_cast<long>(packed / 1000000),
                                             static_cast<long>(packed / 1000 % 1000),
                                             static_cast<long>(packed % 1000)};
    Layout layout;
    for (size_t s = 0; s < kStationCount; ++s) {
        StationLayout& st = layout.stations[s];
        DWORD cap = 0;
        st.present = reg.GetDWORD(kCaps[s], &cap) && (cap & kStationPresentBit) != 0;
        std::string list;
        const long chars = packedChars[s] > 0                ? packedChars[s]
                           : reg.GetString(kLists[s], &list) ? FirstListNumber(list)
                                                             : 0;
        if (chars > 0) st.columns = static_cast<int>(std::min<long>(chars, Layout::kMaxColumns));
    }
    if (!layout.Valid(error)) {
        *error = "device entry '" + deviceName + "': " + *error;
        return false;
    }
    DeviceModel result;
    result.layout = layout;
    DWORD characterSets = 0, characterSet = 0, label = 0;
    if (reg.GetDWORD("CapCharacterSet", &characterSets) &&
        characterSets == kDoubleByteCharacterSet && reg.GetDWORD("CharacterSet", &characterSet)) {
        if (const char* name = CodePageOfCharacterSet(static_cast<LONG>(characterSet)))
            result.codePage = name;
    }
    result.label = reg.GetDWORD("Label", &label) && label != 0;
    *out = result;
    return true;
}

}  // namespace sim
