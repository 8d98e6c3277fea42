// Announciator records: what the printer does with its buzzer and LED for one error type.
// A device entry holds up to four, as text values "Announciator0".."Announciator3"; the
// printer receives them at initialisation, and the direct buzzer and LED commands start
// from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace printer {

struct AnnounciatorRecord {
    std::string name;               // the error type's name
    std::array<uint8_t, 2> code{};  // the error type as the printer knows it
    uint8_t buzzerPattern = 0x30;   // 30 + index of the pattern (34: no sound)
    uint8_t buzzerRepeats = 1;      // 1..63, 255 endless
    uint8_t buzzerTime = 1;         // 100 ms units
    uint8_t ledColour = 0x30;       // 31 red, 30 green
    uint8_t ledPattern = 0x30;      // 30 + index of the pattern
    uint8_t ledRepeats = 1;
    uint8_t ledTime = 1;  // 100 ms units
};

constexpr int kMaxAnnounciators = 4;
constexpr uint8_t kBuzzerNoSound = 0x34;

// "name,cccc,bbbbbb,llllllll" (two lower-case or upper-case hex digits a byte; the name
// is everything before the first comma); nothing when the rest is not nine hex bytes in
// that form.
std::optional<AnnounciatorRecord> ParseAnnounciator(const std::string& text);
// The stored form of a record, as ParseAnnounciator reads it.
std::string FormatAnnounciator(const AnnounciatorRecord& record);
// The records of a device entry's values in order, up to the first missing one; one value
// that does not parse voids them all.
std::vector<AnnounciatorRecord> ParseAnnounciators(
    const std::vector<std::optional<std::string>>& values);

}  // namespace printer
