#include "posframe/reginfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ascii.h"
#include "platform/registry/registry.h"
#include "platform/section/section.h"
#include "platform/sync/mutex.h"
#include "posframe/svcbase.h"

namespace {

struct ClassRow {
    int code;
    const char* name;
};
constexpr ClassRow kClasses[] = {
    {kClassCashDrawer, "CashDrawer"},
    {kClassHardTotals, "HardTotals"},
    {kClassKeylock, "Keylock"},
    {kClassLineDisplay, "LineDisplay"},
    {kClassMICR, "MICR"},
    {kClassMSR, "MSR"},
    {kClassPOSPrinter, "POSPrinter"},
};

// Device names are not path syntax: a backslash would reach another key.
bool ValidName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= 255;
}

}  // namespace

std::string ClassNameOf(int classCode) {
    for (const auto& row : kClasses)
        if (row.code == classCode) return row.name;
    return {};
}

int ClassCodeOf(const std::string& className) {
    for (const auto& row : kClasses)
        if (plat::EqualsNoCase(row.name, className)) return row.code;
    return 0;
}

CRegistryInfo::CRegistryInfo(const std::string& deviceName, int, BOOL writable)
    : deviceName_(deviceName), writable_(writable) {}

CRegistryInfo::CRegistryInfo(int classCode, int) : classCode_(classCode) {}

std::string CRegistryInfo::ConvKey(const std::string& deviceClass) {
    return std::string(kServiceOposKey) + "\\" + deviceClass;
}

BOOL CRegistryInfo::GetDeviceInfo(const std::string& name, const std::string& classKey) {
    if (!ValidName(name)) return FALSE;
    std::string key = classKey + "\\" + name;
    if (!plat::reg::KeyExists(key)) return FALSE;
    entryKey_ = key;
    deviceName_ = name;
    serviceName_ = name;
    progId_.clear();
    plat::reg::GetString(key, "", &progId_);
    return TRUE;
}

BOOL CRegistryInfo::GetDeviceInfo(const std::string& name, int classCode) {
    std::string cls = ClassNameOf(classCode);
    if (cls.empty()) return FALSE;
    classCode_ = classCode;
    return GetDeviceInfo(name, ConvKey(cls));
}

std::string CRegistryInfo::KeyFor(int selector) const {
    return selector == kOpenedKey ? openedKey_ : entryKey_;
}

BOOL CRegistryInfo::GetDWORD(const std::string& value, DWORD* out, int selector) {
    std::string key = KeyFor(selector);
    if (key.empty() || !out) return FALSE;
    plat::reg::Value v;
    if (plat::reg::GetValue(key, value, &v) != ERROR_SUCCESS) return FALSE;
    if (v.type != REG_DWORD || v.data.size() != 4) return FALSE;
    DWORD d = 0;
    for (int i = 3; i >= 0; --i) d = (d << 8) | static_cast<BYTE>(v.data[static_cast<size_t>(i)]);
    *out = d;
    return TRUE;
}

BOOL CRegistryInfo::SetDWORD(const std::string& value, DWORD data, int selector) {
    std::string key = KeyFor(selector);
    if (key.empty()) return FALSE;
    return plat::reg::SetDword(key, value, data) == ERROR_SUCCESS;
}

BOOL CRegistryInfo::GetString(const std::string& value, std::string* out, int selector) {
    std::string key = KeyFor(selector);
    if (key.empty() || !out) return FALSE;
    plat::reg::Value v;
    if (plat::reg::GetValue(key, value, &v) != ERROR_SUCCESS || v.type != REG_SZ) return FALSE;
    *out = v.data;
    return TRUE;
}

BOOL CRegistryInfo::SetString(const std::string& value, const std::string& data, int selector) {
    std::string key = KeyFor(selector);
    if (key.empty()) return FALSE;
    return plat::reg::SetString(key, value, data) == ERROR_SUCCESS;
}

BOOL CRegistryInfo::GetDWORD(const std::string& subKey, const std::string& value, DWORD* out) {
    if (entryKey_.empty() || !ValidName(subKey)) return FALSE;
    std::string saved = openedKey_;
    openedKey_ = entryKey_ + "\\" + subKey;
    BOOL ok = GetDWORD(value, out, kOpenedKey);
    openedKey_ = saved;
    return ok;
}

DWORD CRegistryInfo::ReadValue(const std::string& value, DWORD* size, int selector) {
    std::string key = KeyFor(selector);
    plat::reg::Value v;
    if (key.empty() || plat::reg::GetValue(key, value, &v) != ERROR_SUCCESS) return REG_NONE;
    if (size) *size = static_cast<DWORD>(v.data.size());
    return v.type;
}

BOOL CRegistryInfo::Open(const std::string& path, int, BOOL create) {
    std::string full = path.rfind("HKEY_", 0) == 0 ? path : "HKEY_LOCAL_MACHINE\\" + path;
    if (!plat::reg::KeyExists(full)) {
        if (!create) return FALSE;
        HKEY k = 0;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, full.substr(sizeof("HKEY_LOCAL_MACHINE")).c_str(),
                           KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return FALSE;
        RegCloseKey(k);
    }
    openedKey_ = full;
    return TRUE;
}

BOOL CRegistryInfo::GetString(int selector, const std::string& value, std::string* out) {
    return GetString(value, out, selector);
}

void CRegistryInfo::Close(BOOL) {
    openedKey_.clear();
}

std::string CRegistryInfo::PrimaryConfig() {
    std::string config;
    if (plat::reg::GetString(kProductKey, "PrimaryConfig", &config) != ERROR_SUCCESS ||
        config.empty())
        config = "KAVRO1.6";
    return config;
}

namespace {

// The machine's port indexes: entry i belongs to port index i + 1 and holds the port text
// it stands for and the processes that use it. An entry none of whose users lives is
// free. Every process gives one text the same automatic index, and an index never
// stands for two texts at once.
constexpr int kIndexUsers = 16;

struct IndexEntry {
    uint32_t users[kIndexUsers];  // owner tokens; 0 = none
    uint32_t automatic;           // 1: given for the text of an entry without "PortIndex"
    char text[kMaxPortText + 1];  // normalised, NUL-terminated
};

struct IndexTable {
    plat::SectionMutex mutex;
    IndexEntry entries[kMaxPortIndex];
};

IndexTable* Indexes() {
    return plat::ProcessTable<IndexTable>("port-indexes");
}

bool Live(const IndexEntry& e) {
    for (uint32_t u : e.users)
        if (u != 0 && plat::TokenAlive(u)) return true;
    return false;
}

bool Names(const IndexEntry& e, const std::string& text) {
    return std::strncmp(e.text, text.c_str(), sizeof e.text) == 0;
}

// Records this process as a user of `e` (a full list leaves it used by the others).
void Use(IndexEntry& e) {
    const uint32_t self = plat::SelfToken();
    for (uint32_t u : e.users)
        if (u == self) return;
    for (uint32_t& u : e.users) {
        if (u == 0 || !plat::TokenAlive(u)) {
            u = self;
            return;
        }
    }
}

void Take(IndexEntry& e, const std::string& text, bool automatic) {
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.text, text.data(), text.size());
    e.automatic = automatic ? 1 : 0;
    Use(e);
}

// This process's users of each index it holds (objects between AssignPortIndex and
// ReleasePortIndex). Taken before the table's lock.
plat::Mutex g_localLock;
std::map<LONG, int> g_localUses GUARDED_BY(g_localLock);

LONG Held(LONG index) REQUIRES(g_localLock) {
    ++g_localUses[index];
    return index;
}

// A text longer than an entry holds keeps its start and gets a hash of the whole in place
// of the rest, the same in every process. NUL bytes cannot be stored and are hashed too.
std::string Fitted(const std::string& text) {
    if (text.size() <= kMaxPortText && text.find('\0') == std::string::npos) return text;
    char tail[18];
    std::snprintf(tail, sizeof tail, "#%016llx",
                  static_cast<unsigned long long>(plat::Fnv1a(text)));
    std::string head = text.substr(0, std::min(text.find('\0'), kMaxPortText - 17));
    return head + tail;
}

// Blanks around the text and ASCII case do not make another port.
std::string NormalPortText(const std::string& port) {
    const size_t first = port.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = port.find_last_not_of(" \t");
    return plat::AsciiLower(port.substr(first, last - first + 1));
}

}  // namespace

LONG AssignPortIndex(const std::string& entryKey) {
    DWORD fixed = 0;
    plat::reg::Value v;
    if (plat::reg::GetValue(entryKey, "PortIndex", &v) == ERROR_SUCCESS && v.type == REG_DWORD &&
        v.data.size() == 4) {
        for (int i = 3; i >= 0; --i)
            fixed = (fixed << 8) | static_cast<BYTE>(v.data[static_cast<size_t>(i)]);
        if (fixed < 1 || fixed > static_cast<DWORD>(kMaxPortIndex)) fixed = 0;
    }
    std::string port;
    if (plat::reg::GetString(entryKey, "Port", &port) != ERROR_SUCCESS) port.clear();
    std::string text = NormalPortText(port);
    if (text.empty()) text = "device:" + plat::AsciiLower(entryKey);
    text = Fitted(text);

    IndexTable* t = Indexes();
    if (!t) return kPortIndexUnavailable;
    plat::MutexLock local(g_localLock);
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return kPortIndexUnavailable;
    if (fixed != 0) {
        IndexEntry& e = t->entries[fixed - 1];
        if (!Live(e)) {
            Take(e, text, false);
        } else if (Names(e, text)) {
            Use(e);
        } else {
            return kPortIndexTaken;  // another port has this number now
        }
        return Held(static_cast<LONG>(fixed));
    }
    // The text's automatic index, else the lowest index an entry gave itself for it.
    IndexEntry* named = nullptr;
    for (IndexEntry& e : t->entries) {
        if (!Live(e) || !Names(e, text)) continue;
        if (e.automatic) {
            named = &e;
            break;
        }
        if (!named) named = &e;
    }
    if (named) {
        Use(*named);
        return Held(static_cast<LONG>(named - t->entries + 1));
    }
    // A new text: the number the text had before when it is still free, else the highest
    // number never given, else the highest free one; away from the small numbers entries
    // give themselves, and reused for another port only when nothing else is left.
    int chosen = -1, neverGiven = -1, unused = -1;
    for (int i = kMaxPortIndex - 1; i >= 0; --i) {
        const IndexEntry& e = t->entries[i];
        if (Live(e)) continue;
        if (e.automatic && Names(e, text)) {
            chosen = i;
            break;
        }
        if (neverGiven < 0 && e.text[0] == '\0') neverGiven = i;
        if (unused < 0) unused = i;
    }
    if (chosen < 0) chosen = neverGiven >= 0 ? neverGiven : unused;
    if (chosen < 0) return kPortIndexUnavailable;
    Take(t->entries[chosen], text, true);
    return Held(chosen + 1);
}

void ReleasePortIndex(LONG index) {
    if (index < 1 || index > kMaxPortIndex) return;
    plat::MutexLock local(g_localLock);
    auto it = g_localUses.find(index);
    if (it == g_localUses.end() || --it->second > 0) return;
    g_localUses.erase(it);
    IndexTable* t = Indexes();
    if (!t) return;
    plat::SectionLock lock(t->mutex);
    if (!lock.held()) return;  // the use ends with this process
    const uint32_t self = plat::SelfToken();
    for (uint32_t& u : t->entries[index - 1].users)
        if (u == self) u = 0;
}
