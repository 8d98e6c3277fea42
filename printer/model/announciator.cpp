/*
 * Reads and writes the text form of announciator records: the name before the first comma, then
 * nine hex bytes in groups of two, three and four. ParseAnnounciators applies ParseAnnounciator to
 * a device entry's values in order. FormatAnnounciator writes the same form back with lower-case
 * digits.
 */
#include "printer/model/announciator.h"

#include <cstdio>

#include "platform/ascii.h"

namespace printer {

std::optional<AnnounciatorRecord> ParseAnnounciator(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // Groups of 2, 3 and 4 bytes separated by commas.
    const std::string rest = text.substr(comma + 1);
    static constexpr int kGroups[] = {2, 3, 4};
    uint8_t bytes[9];
    size_t at = 0;
    int n = 0;
    for (int g = 0; g < 3; ++g) {
        // Each group after the first must open with a comma, and at moves past it only when it is
        // one. For "0102,310A05,31300203" the second group starts at 5 and the third at 12.
        if (g > 0 && (at >= rest.size() || rest[at++] != ',')) return std::nullopt;
        for (int k = 0; k < kGroups[g]; ++k, at += 2) {
            if (at + 1 >= rest.size()) return std::nullopt;
            const int hi = plat::HexDigit(rest[at]), lo = plat::HexDigit(rest[at + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        }
    }
    // Anything after the ninth byte voids the record, so a trailing comma or a tenth byte gives
    // nothing.
    if (at != rest.size()) return std::nullopt;
    AnnounciatorRecord r;
    r.name = text.substr(0, comma);
    r.code = {bytes[0], bytes[1]};
    r.buzzerPattern = bytes[2];
    r.buzzerRepeats = bytes[3];
    r.buzzerTime = bytes[4];
    r.ledColour = bytes[5];
    r.ledPattern = bytes[6];
    r.ledRepeats = bytes[7];
    r.ledTime = bytes[8];
    return r;
}

std::string FormatAnnounciator(const AnnounciatorRecord& r) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x%02x,%02x%02x%02x,%02x%02x%02x%02x", r.code[0], r.code[1],
                  r.buzzerPattern, r.buzzerRepeats, r.buzzerTime, r.ledColour, r.ledPattern,
                  r.ledRepeats, r.ledTime);
    return r.name + "," + text;
}

std::vector<AnnounciatorRecord> ParseAnnounciators(
    const std::vector<std::optional<std::string>>& values) {
    std::vector<AnnounciatorRecord> out;
    for (const auto& value : values) {
        // A missing value ends the list, as does a fifth record; later values are never read.
        if (!value || out.size() == kMaxAnnounciators) break;
        auto record = ParseAnnounciator(*value);
        if (!record) return {};
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace printer
