/*
 * Reads the wedge guard's configuration from the registry and its command line. ReadSettings fills
 * a Settings from the HookDrv sub-key. Any value that fails to read or fails its check keeps the
 * default, and a missing key keeps all defaults. The model tables map device names to rows, and a
 * keylock row then selects its position-1 name. ReadDeviceEntry starts from defaults and fills the
 * head and foot tables, the MSR info byte and the two gaps. It returns false on the first value
 * with the wrong type or size. The last two helpers parse plain strings and never touch the
 * registry.
 */
#include "wedge/guard/config.h"

#include <cstring>

#include "platform/registry/registry.h"
#include "posframe/reginfo.h"

namespace wedge::guard {

namespace {

// Upper bound for settings DWORDs: a larger value, such as ErrDialog 400000, is ignored and the
// default of 0 stays.
constexpr DWORD kMaxDword = 300000;

// The model tables: 16-byte names, compared exactly. Keylock rows 9 to 12 have no name.
constexpr const char* kMsrModels[kModelRows] = {
    "QA-101",  "QA-102",  "QF-73S", "QF-73", "QC-305", "QD-407", "QE-509",
    "CX-41-A", "CX-41-B", "CX-57",  "CX-48", "CY-48",  "CY-57",
};
constexpr const char* kKeylockModels[kModelRows] = {
    "QA-101", "QA-102", "QF-73S", "QF-73", "QC-305", "QD-407", "QE-509",
    "TP-85",  "TP-86",  "",       "",      "",       "",
};
constexpr const char* kFirstPositionNames[kModelRows] = {
    "", "LOCK", "L2", "L2", "", "REG", "", "0", "0", "", "", "", "",
};

// An empty name is "not configured": it never matches, not even a row without a name.
int RowOf(const char* const (&table)[kModelRows], const std::string& model) {
    if (model.empty()) return kUnknownRow;
    for (int row = 0; row < kModelRows; ++row) {
        if (model == table[row]) return row;
    }
    return kUnknownRow;
}

void ReadDword(const std::string& key, const char* name, DWORD* out) {
    DWORD d = 0;
    // A failed read leaves *out unchanged, so the Settings member keeps its default.
    if (plat::reg::GetDword(key, name, &d) == ERROR_SUCCESS && d <= kMaxDword) *out = d;
}

void ReadString(const std::string& key, const char* name, std::string* out) {
    std::string s;
    // An empty string counts as absent, so an empty DevMSR leaves that device not configured.
    if (plat::reg::GetString(key, name, &s) == ERROR_SUCCESS && !s.empty()) *out = s;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string SettingsKey() {
    // The key is built from the product key, then PrimaryConfig(), then "HookDrv", joined by
    // backslashes.
    return std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig() + "\\HookDrv";
}

Settings ReadSettings() {
    Settings s;
    const std::string key = SettingsKey();
    if (!plat::reg::KeyExists(key)) return s;
    ReadDword(key, "ErrDialog", &s.errDialog);
    ReadDword(key, "OpenDialog", &s.openDialog);
    ReadString(key, "DevMSR", &s.devMsr);
    ReadString(key, "DevLock", &s.devLock);
    ReadString(key, "MSR", &s.msr);
    ReadString(key, "Keylock", &s.keylock);
    return s;
}

int MsrRow(const std::string& model) {
    return RowOf(kMsrModels, model);
}

int KeylockRow(const std::string& model) {
    return RowOf(kKeylockModels, model);
}

std::string FirstPositionName(int keylockRow) {
    // kUnknownRow (13) and negative rows fall outside the table and give "".
    return keylockRow >= 0 && keylockRow < kModelRows ? kFirstPositionNames[keylockRow] : "";
}

bool ReadDeviceEntry(const std::string& deviceClass, const std::string& name, DeviceEntry* out) {
    *out = DeviceEntry{};
    if (name.empty()) return false;
    const std::string key = std::string(kServiceOposKey) + "\\" + deviceClass + "\\" + name;
    if (!plat::reg::KeyExists(key)) return false;

    struct Table {
        const char* name;
        uint8_t* bytes;
        size_t size;
    } tables[] = {
        {"CommHead", out->devInf.CommHead, sizeof out->devInf.CommHead},
        {"SpecHead", out->devInf.SpecHead, sizeof out->devInf.SpecHead},
        {"CommFoot", out->devInf.CommFoot, sizeof out->devInf.CommFoot},
        {"SpecFoot", out->devInf.SpecFoot, sizeof out->devInf.SpecFoot},
    };
    plat::reg::Value v;
    for (const Table& t : tables) {
        // An absent table is skipped and stays zero-filled.
        if (plat::reg::GetValue(key, t.name, &v) != ERROR_SUCCESS) continue;
        // A wrong type or size rejects the whole entry. Tables copied before it remain in *out.
        if (v.type != REG_BINARY || v.data.size() != t.size) return false;
        std::memcpy(t.bytes, v.data.data(), t.size);
    }
    if (plat::reg::GetValue(key, "MSRDevInfo", &v) == ERROR_SUCCESS) {
        // Only a 4-byte REG_DWORD is accepted. The guard passes devInfo to the hook only for the
        // MSR.
        if (v.type != REG_DWORD || v.data.size() != sizeof(DWORD)) return false;
        out->devInfo = static_cast<uint8_t>(v.data[0]);  // the low byte (little-endian)
    }
    // The gaps: a value of another type is ignored.
    DWORD d = 0;
    if (plat::reg::GetDword(key, "TimeCharToChar", &d) == ERROR_SUCCESS) {
        out->timeInf.TimeCharToChar = d;
    }
    if (plat::reg::GetDword(key, "TimeCharToCharByMSR", &d) == ERROR_SUCCESS) {
        out->timeInf.TimeCharToCharByMSR = d;
    }
    return true;
}

bool SuppressesPrompt(const std::string& commandLine) {
    size_t i = 0;
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    // At least two characters must follow the leading blanks, so "  -" is rejected.
    if (i + 1 >= commandLine.size()) return false;
    if (commandLine[i] != '-' && commandLine[i] != '/') return false;
    // Only lowercase 'n' counts. "-N" fails here, and "-nx" fails in the loop below.
    if (commandLine[i + 1] != 'n') return false;
    for (i += 2; i < commandLine.size(); ++i) {
        if (!IsBlank(commandLine[i])) return false;
    }
    return true;
}

std::string ProgramTitle(const std::string& argv0) {
    // Only '/' separates folders, so a path with backslashes keeps its folder part.
    const size_t slash = argv0.find_last_of('/');
    std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // The check dot > 0 keeps a leading-dot name like ".guard" whole. "app.tar.gz" becomes
    // "app.tar".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace wedge::guard
