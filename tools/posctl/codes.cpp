// Names beside printed numbers, and the lines of `codes`.
#include "tools/posctl/codes.h"

#include "names/names.h"
#include "platform/automation/automation.h"

namespace posctl {

// A by-reference long is read through its pointer first, so an argument the control passes by
// reference (such as ErrorEvent's response) still yields its number; any other variant falls back
// to ToLong.
bool NumberOf(const plat::Variant& v, int32_t* out) {
    if (const int32_t* p = v.GetLongRef()) {
        *out = *p;
        return true;
    }
    return v.ToLong(out);
}

// For example "X" gives " (X)", so a number with no known name prints bare.
std::string NameSuffix(std::string_view name) {
    return name.empty() ? std::string() : " (" + std::string(name) + ")";
}

// Each name becomes one line, "N NAME (context, class): meaning", with NAME and the class left out
// when empty; the lines keep the order NamesOf returns.
std::vector<std::string> ExplainCode(int32_t number, std::string_view deviceClass) {
    std::vector<std::string> lines;
    const std::string n = std::to_string(number);
    for (const kavro::CodeName& c : kavro::NamesOf(number, deviceClass)) {
        std::string line = n;
        if (!c.name.empty()) line += " " + std::string(c.name);
        line += " (" + std::string(c.context);
        if (!c.deviceClass.empty()) line += ", " + std::string(c.deviceClass);
        line += "): " + std::string(c.meaning);
        lines.push_back(std::move(line));
    }
    // For example 12345 with class "Scale" and no names gives "12345: no name for Scale".
    if (lines.empty())
        lines.push_back(n + ": no name" +
                        (deviceClass.empty() ? "" : " for " + std::string(deviceClass)));
    return lines;
}

}  // namespace posctl
