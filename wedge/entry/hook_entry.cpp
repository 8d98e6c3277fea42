/*
 * Fills a hook device's DevInf and TimeInf from its registry entry. Each of four optional binary
 * tables is copied byte for byte when present. The two timing DWORDs are read when present and
 * otherwise left at kDefaultTimeCharToChar. The read fails only when a table has the wrong length.
 */
#include "wedge/entry/hook_entry.h"

#include <cstring>

#include "platform/registry/registry.h"

namespace wedge {

bool ReadHookEntry(const std::string& entryKey, DevInf* devInf, TimeInf* timeInf) {
    *devInf = DevInf{};
    struct Table {
        const char* name;
        uint8_t* bytes;
        size_t size;
    } tables[] = {
        {"CommHead", devInf->CommHead, sizeof devInf->CommHead},
        {"SpecHead", devInf->SpecHead, sizeof devInf->SpecHead},
        {"CommFoot", devInf->CommFoot, sizeof devInf->CommFoot},
        {"SpecFoot", devInf->SpecFoot, sizeof devInf->SpecFoot},
    };
    for (const Table& t : tables) {
        plat::reg::Value v;
        // A missing or non-binary value is skipped, so that table keeps its reset contents.
        if (plat::reg::GetValue(entryKey, t.name, &v) != ERROR_SUCCESS || v.type != REG_BINARY) {
            continue;
        }
        // A wrong length, such as 65 bytes, fails the whole read. Tables copied before it stay in
        // devInf, and timeInf is left untouched.
        if (v.data.size() != t.size) return false;
        std::memcpy(t.bytes, v.data.data(), t.size);
    }
    // Both timings take the default first, and each is then overridden on its own.
    timeInf->TimeCharToChar = timeInf->TimeCharToCharByMSR = kDefaultTimeCharToChar;
    DWORD d = 0;
    if (plat::reg::GetDword(entryKey, "TimeCharToChar", &d) == ERROR_SUCCESS) {
        timeInf->TimeCharToChar = d;
    }
    if (plat::reg::GetDword(entryKey, "TimeCharToCharByMSR", &d) == ERROR_SUCCESS) {
        timeInf->TimeCharToCharByMSR = d;
    }
    return true;
}

}  // namespace wedge
