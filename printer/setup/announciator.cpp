/*
 * Reads announciator settings from a device entry and turns them, or a direct request, into
 * command bytes. LoadAnnounciatorRecords collects the numbered values in order and passes them to
 * ParseAnnounciators. AppendAnnounciatorCommands adds the commands for the loaded records.
 * BuildAnnounciatorCommand checks a command, an index and a "count;ms" text, and reports which
 * argument failed through extended. The small text converters parse decimal settings, saturating
 * long digit strings, and clamp them to the repeat and time limits.
 */
#include "printer/setup/announciator.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/setup/device_entry.h"
#include "printer/translate/commands.h"

namespace printer::setup {

namespace {

// Digit strings saturate here; every rule clamps far below it.
constexpr uint64_t kSaturated = 1'000'000'000'000ull;

// A decimal number of digits only; nullopt for empty text or any other character.
std::optional<uint64_t> Decimal(std::string_view text) {
    // Overflow cannot occur because the value saturates at kSaturated: a twenty-digit string gives
    // 10^12, which every caller then clamps.
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = std::min(v * 10 + static_cast<uint64_t>(c - '0'), kSaturated);
    }
    return v;
}

// One "%d" of scanf: blanks, an optional sign, at least one digit; the value saturates
// at the range of int instead of overflowing. Advances *at past what it read.
bool ScanInt(std::string_view text, size_t* at, long long* out) {
    // Text after the digits is left for the caller. In "5;300", reading stops at the ';'.
    size_t i = *at;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // A sign with no digit after it still fails below.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t first = i;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    if (i == first) return false;
    *out = negative ? -v : std::min<long long>(v, INT_MAX);
    *at = i;
    return true;
}

// "count;ms" as the two bytes of a direct command: count 1..63, ms / 100 in 1..255.
bool ParseCountAndTime(std::string_view text, uint8_t* count, uint8_t* units) {
    size_t at = 0;
    long long n = 0, ms = 0;
    // Requires a ';' right after the count. Blanks before either number are allowed, and anything
    // after the second number is not examined.
    if (!ScanInt(text, &at, &n) || at >= text.size() || text[at++] != ';' ||
        !ScanInt(text, &at, &ms))
        return false;
    // Milliseconds are truncated to hundreds: "3;250" gives count 3 and 2 units. Anything under
    // 100 ms gives 0 and fails.
    const long long t = ms / 100;
    if (n < 1 || n > kMaxRepeats || t < 1 || t > 255) return false;
    *count = static_cast<uint8_t>(n);
    *units = static_cast<uint8_t>(t);
    return true;
}

}  // namespace

std::string AnnounciatorValueName(int n) {
    return "Announciator" + std::to_string(n);
}

// Values are read from Announciator0 upward, and reading stops at the first missing one, so a gap
// hides every later value. At most kMaxAnnounciators values are read.
std::vector<AnnounciatorRecord> LoadAnnounciatorRecords(const DeviceEntry& entry) {
    std::vector<std::optional<std::string>> values;
    for (int n = 0; n < kMaxAnnounciators; ++n) {
        auto value = entry.String(AnnounciatorValueName(n));
        if (!value) break;
        values.push_back(std::move(value));
    }
    return ParseAnnounciators(values);
}

LONG AppendAnnounciatorCommands(const std::vector<AnnounciatorRecord>& records, std::string* out) {
    // With no records, nothing is added to out and OPOS_E_ILLEGAL is returned.
    if (records.empty()) return OPOS_E_ILLEGAL;
    *out += AnnounciatorCommands(records);
    return OPOS_SUCCESS;
}

LONG BuildAnnounciatorCommand(LONG command, LONG index, const std::string& text, std::string* out,
                              LONG* extended) {
    // out is cleared first, so it stays empty on every failure. extended names the failing
    // argument, or is 0 on success.
    out->clear();
    std::string cmd;
    switch (command) {
        case 400:
            cmd = {0x1B, 0x28, 0x41, 0x04, 0x00, 0x30};
            break;
        case 401:
            cmd = {0x1B, 0x28, 0x43, 0x05, 0x00, 0x30, 0x30};
            break;
        case 402:
            cmd = {0x1B, 0x28, 0x43, 0x05, 0x00, 0x30, 0x31};
            break;
        default:
            *extended = KAVRO_E_ARG1;
            return OPOS_E_ILLEGAL;
    }
    if (index < 0 || index > 3) {
        *extended = KAVRO_E_ARG2;
        return OPOS_E_ILLEGAL;
    }
    // The index becomes one ASCII digit, '0' to '3'.
    cmd += static_cast<char>(0x30 + index);
    // Only 401 and 402 with index 2 or 3 take this branch. Command 400 always parses a count and
    // time.
    if (command != 400 && index >= 2) {
        // The LED's fixed patterns take no count and time.
        if (!text.empty()) {
            *extended = KAVRO_E_ARG3;
            return OPOS_E_ILLEGAL;
        }
        cmd += "\x01\x01";
    } else {
        uint8_t count = 0, units = 0;
        if (!ParseCountAndTime(text, &count, &units)) {
            *extended = KAVRO_E_ARG3;
            return OPOS_E_ILLEGAL;
        }
        cmd += static_cast<char>(count);
        cmd += static_cast<char>(units);
    }
    *out = std::move(cmd);
    *extended = 0;
    return OPOS_SUCCESS;
}

// Missing, non-digit or too-large text means infinite. Zero is raised to one, so "0" gives 1.
uint8_t RepetitionsFromText(std::string_view text) {
    const auto v = Decimal(text);
    if (!v || *v > kMaxRepeats) return kRepeatsInfinite;
    return static_cast<uint8_t>(std::max<uint64_t>(*v, 1));
}

std::string RepetitionsText(uint8_t repeats) {
    // The inverse, for display: kRepeatsInfinite reads as INFINITE and any other count as its
    // number.
    return repeats == kRepeatsInfinite ? "INFINITE" : std::to_string(repeats);
}

uint8_t TimeUnitsFromText(std::string_view text) {
    // Invalid text counts as 0 ms. The value is rounded down to hundreds, clamped to the time
    // limits, then stored in 100 ms units: "1250" becomes 1200, then 12 if that is within the
    // limits.
    const uint64_t ms = Decimal(text).value_or(0) / 100 * 100;
    return static_cast<uint8_t>(std::clamp<uint64_t>(ms, kMinTimeMs, kMaxTimeMs) / 100);
}

uint8_t LedRepetitionsFromText(std::string_view text) {
    // Unlike RepetitionsFromText, invalid or too-large text is clamped instead of meaning
    // infinite: empty text gives 1, and anything above kMaxRepeats gives kMaxRepeats.
    return static_cast<uint8_t>(std::clamp<uint64_t>(Decimal(text).value_or(0), 1, kMaxRepeats));
}

}  // namespace printer::setup
