/*
 * Checks the identity values the simulated printer reports and derives the configuration value and
 * the paper-width character from them, and it classifies extended GS ( and FS ( commands. Valid
 * applies the ID-byte, code page and memory switch checks in turn; ConfigValue and WidthCode both
 * derive from paperWidth. ClassifyExtended matches a command's bytes against a fixed table by
 * leading bytes and whole length, and reads nothing outside the command it is given.
 */
#include "sim/answers.h"

#include <algorithm>

namespace sim {

// The checks run in a fixed order and only the first failing group is reported; error may be null,
// in which case only the result tells, and it is left untouched on success.
bool Identity::Valid(std::string* error) const {
    const char* problem = nullptr;
    if (!UsableIdByte(rom) || !UsableIdByte(type) || !UsableIdByte(mode)) {
        problem = "an ID byte must have bits 4 and 7 clear";
    } else if (!UsableCodePageName(codePage)) {
        problem = "the code page name must be 1..32 printable characters";
    } else if (paperWidth == 0) {
        problem = "the paper width must be 1..255 mm";
    } else {
        // Every switch is checked, and any unusable one sets the same message, so the reason does
        // not say which switch failed.
        for (const std::string& s : switches) {
            if (!UsableSwitchChars(s)) problem = "a memory switch is 8 characters 0 or 1";
        }
    }
    if (problem && error) *error = problem;
    return problem == nullptr;
}

// For example, compatible mode at 58 mm gives 0x800 | 0x3A = 0x83A, and the default 80 mm without
// compatible mode gives 0x50.
uint32_t Identity::ConfigValue() const {
    return (compatible ? 0x800u : 0u) | paperWidth;
}

// Only these five widths have a code; 72 mm, for instance, falls to '0'.
char Identity::WidthCode() const {
    switch (paperWidth) {
        case 58:
            return '2';
        case 60:
            return '3';
        case 70:
            return '4';
        case 76:
            return '5';
        case 80:
            return '6';
        default:
            return '0';
    }
}

bool UsableIdByte(uint8_t b) {
    // 0x90 masks bits 7 and 4: the default rom byte 0x22 passes, and 0x35 fails on bit 4.
    return (b & 0x90) == 0;
}

bool PrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool UsableCodePageName(std::string_view name) {
    // Rejects both an empty name and one longer than kMaxCodePageName, as well as any
    // non-printable byte.
    return !name.empty() && name.size() <= kMaxCodePageName && PrintableAscii(name);
}

bool UsableSwitchChars(std::string_view chars) {
    // npos means that no character falls outside the allowed set; the size check alone turns away
    // an empty string.
    return chars.size() == kSwitchChars && chars.find_first_not_of("01") == std::string_view::npos;
}

bool UsableSwitchWrite(std::string_view chars) {
    return chars.size() == kSwitchChars && chars.find_first_not_of("012") == std::string_view::npos;
}

// Any other number gives nullptr, which the caller must check for before using the name.
const char* CodePageOfCharacterSet(long characterSet) {
    switch (characterSet) {
        case 932:
            return "KANJI JAPANESE";
        case 936:
            return "CHINA GB2312";
        case 950:
            return "TAIWAN BIG-5";
        case 874:
            return "THAI 3 PASS";
        default:
            return nullptr;
    }
}

namespace {

// The leading bytes of a form (pL pH included, so the length follows from them) and the
// length of the whole command.
struct Form {
    // head includes the two length bytes, yet a command also has to have exactly length bytes, so
    // a matching head with the wrong total still counts as another function.
    std::string_view head;
    size_t length;
    ExtendedForm form;
};

using namespace std::string_view_literals;

// Scanned in order, and the first form whose head and length both fit wins.
const Form kForms[] = {
    {"\x1D\x28\x48\x06\x00\x30\x30"sv, 11, {Extended::kJobCompletion, "completion request"}},
    {"\x1D\x28\x48\x03\x00\x31\x30"sv, 8, {Extended::kProcessIdMode, "process-ID mode"}},
    {"\x1D\x28\x4A\x02\x00"sv, 7, {Extended::kProcessIdOption, "process-ID option"}},
    {"\x1D\x28\x45\x02\x00\x04"sv, 7, {Extended::kSwitchRead, "memory switch read"}},
    {"\x1D\x28\x45\x02\x00\x06\x03"sv, 7, {Extended::kCustomValueRead, "customised value read"}},
    {"\x1D\x28\x45\x03\x00\x01\x49\x4E"sv, 8, {Extended::kUserSettingEnter, "user setting mode"}},
    {"\x1D\x28\x45\x0A\x00\x03"sv, 15, {Extended::kSwitchWrite, "memory switch write"}},
    {"\x1D\x28\x45\x04\x00\x02\x4F\x55\x54"sv,
     9,
     {Extended::kUserSettingLeave, "end of user setting mode"}},
    {"\x1D\x28\x43\x05\x00\x00\x02\x80\x23\x34"sv,
     10,
     {Extended::kCustomByteRead, "customised byte read"}},
    {"\x1D\x28\x43\x06\x00\x00\x01\x80\x23\x34"sv,
     11,
     {Extended::kCustomByteWrite, "customised byte write"}},
    {"\x1D\x28\x47\x02\x00\x30\x44"sv, 7, {Extended::kValidationPath, "validation print path"}},
    {"\x1D\x28\x47\x02\x00\x54\x01"sv, 7, {Extended::kValidationLoad, "validation form load"}},
    {"\x1C\x28\x65\x02\x00\x33"sv, 7, {Extended::kMicrReporting, "MICR mode reporting"}},
    {"\x1C\x28\x66\x08\x00\x30"sv, 13, {Extended::kMicrHandling, "MICR handling select"}},
};

}  // namespace

// The fallback name depends only on whether the command is the FS variant; a truncated command
// gets it without its bytes being examined, so a cut-off request never acts as a known form.
ExtendedForm ClassifyExtended(const Command& c) {
    const ExtendedForm other = {Extended::kNone, c.id() == Cmd::kExtendedFs
                                                     ? "extended FS ( function"
                                                     : "extended GS ( function"};
    if (c.truncated()) return other;
    const std::string_view bytes = c.bytes;
    for (const Form& f : kForms) {
        // A form whose head is shorter than its length accepts any value in the trailing bytes;
        // for example, the switch read takes any switch number n.
        if (bytes.size() == f.length && bytes.substr(0, f.head.size()) == f.head) return f.form;
    }
    return other;
}

}  // namespace sim
