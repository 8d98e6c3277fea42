// What the printer tells about itself when asked (ID bytes, code page name, configuration,
// memory switches, the customised byte), and the forms of the extended GS ( requests it
// answers or acts on. Pure values and functions; the engine keeps one Identity under its
// lock (sim/printer_answers.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/commands.h"

namespace sim {

constexpr int kMemorySwitchCount = 8;
constexpr size_t kSwitchChars = 8;
constexpr size_t kMaxCodePageName = 32;

// Settings that survive a restart and a power cycle.
struct Identity {
    uint8_t rom = 0x22;   // 1D 49 03
    uint8_t type = 0x02;  // 1D 49 02: bit 1 cutter, 2 label paper, 3 second family, 6 option
    uint8_t mode = 0x00;  // 1D 49 04: normal mode
    std::string codePage = "KANJI JAPANESE";
    bool compatible = false;
    uint8_t paperWidth = 80;  // mm
    bool customised = true;   // 1D 49 71
    uint8_t customByte = 0x42;
    std::array<std::string, kMemorySwitchCount> switches = {"00000001", "00000000", "00000000",
                                                            "00000000", "00000000", "00000000",
                                                            "00000000", "00000000"};

    // Every ID byte usable (UsableIdByte), the code page name and every switch usable, a
    // paper width of 1..255 mm; false with the reason otherwise.
    bool Valid(std::string* error) const;
    // Bit 11 compatible mode, bits 0..7 the paper width in mm.
    uint32_t ConfigValue() const;
    // The customised value's paper-width character: '2' 58 mm, '3' 60, '4' 70, '5' 76,
    // '6' 80, '0' for any other width.
    char WidthCode() const;
};

// An ID byte the host cannot take for the first byte of a status record or of a text
// record (35, 37, 39, 3B, 5F all have bit 4 set): bits 4 and 7 clear.
bool UsableIdByte(uint8_t b);
// Every byte printable ASCII (20..7E): text that cannot end or break a text record.
bool PrintableAscii(std::string_view text);
// Printable ASCII, 1..kMaxCodePageName characters.
bool UsableCodePageName(std::string_view name);
// kSwitchChars characters, each '0' or '1' (a stored switch).
bool UsableSwitchChars(std::string_view chars);
// kSwitchChars characters, each '0', '1' or '2' (a switch write; '2' keeps the position).
bool UsableSwitchWrite(std::string_view chars);
// The code page name of a double-byte model's character set (932, 936, 950, 874), or
// nullptr for any other.
const char* CodePageOfCharacterSet(long characterSet);

// The extended GS ( and FS ( requests the printer knows by their leading bytes.
enum class Extended : uint8_t {
    kNone,              // any other GS ( function: parsed, no effect
    kJobCompletion,     // 1D 28 48 06 00 30 30 c1 c2 c3 c4
    kProcessIdMode,     // 1D 28 48 03 00 31 30 n
    kProcessIdOption,   // 1D 28 4A 02 00 m n
    kSwitchRead,        // 1D 28 45 02 00 04 n
    kCustomValueRead,   // 1D 28 45 02 00 06 03
    kUserSettingEnter,  // 1D 28 45 03 00 01 49 4E
    kSwitchWrite,       // 1D 28 45 0A 00 03 n c1..c8
    kUserSettingLeave,  // 1D 28 45 04 00 02 4F 55 54
    kCustomByteRead,    // 1D 28 43 05 00 00 02 80 23 34
    kCustomByteWrite,   // 1D 28 43 06 00 00 01 80 23 34 b
    kValidationPath,    // 1D 28 47 02 00 30 44: the validation print path selected
    kValidationLoad,    // 1D 28 47 02 00 54 01: the form to the print position
    kMicrReporting,     // 1C 28 65 02 00 33 n: MICR mode reports on (n bit 0) or off
    kMicrHandling,      // 1C 28 66 08 00 30 FF 31 01 32 nn 33 31: taken, no effect
};

struct ExtendedForm {
    Extended kind;
    const char* name;  // for traces
};

// The form of a received GS ( or FS ( command (kNone for the others and for truncated
// ones).
ExtendedForm ClassifyExtended(const Command& command);

}  // namespace sim
