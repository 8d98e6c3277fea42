// The check reader in the slip path: a check is a form carrying a code line in magnetic
// ink, which the printer reads in MICR mode and answers in one reply. Pure values and
// functions; the engine keeps the check and the reader's state under its lock
// (sim/printer_micr.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

enum class MicrFont : uint8_t { kE13b, kCmc7 };

// How a read fails: the check was not taken in properly, it jammed in the path, or its
// characters could not be read.
enum class MicrFailure : uint8_t { kNone, kInsertion, kPath, kRead };

// The reply's form: 5F <status> <characters> 00, or
// 37 2A <status 1> <status 2> 1F <characters> 00.
enum class MicrFrame : uint8_t { kUnderscore, kSeven };

// Code lines are printable ASCII without '?' (which stands for an unreadable character
// in a reply), at most this long.
constexpr size_t kMaxCodeLine = 128;

struct Check {
    MicrFont font = MicrFont::kE13b;
    std::string line;
    bool operator==(const Check&) const = default;
};

const char* MicrFontName(MicrFont font);   // "e13b", "cmc7"
const char* MicrFontLabel(MicrFont font);  // "E-13B", "CMC7"
bool MicrFontFromName(std::string_view name, MicrFont* font);
const char* MicrFailureName(MicrFailure failure);  // "none", "insertion", "path", "read"
bool MicrFailureFromName(std::string_view name, MicrFailure* failure);
const char* MicrFrameName(MicrFrame frame);  // "underscore", "seven"
bool MicrFrameFromName(std::string_view name, MicrFrame* frame);

// A usable code line: 1..kMaxCodeLine printable ASCII characters, no '?'.
bool UsableCodeLine(std::string_view line);

// The line as the reader gives it with `unreadable` characters it could not read: the
// first that many characters other than spaces become '?'.
std::string WithUnreadable(std::string_view line, size_t unreadable);

// The reply to a read. Status byte 1: 0x40 read done, 0x70 read failed (bits 5 and 4);
// status byte 2 (seven form): 0x40 | 4 insertion, 5 path, 8 read problem, 0x40 when done.
std::string MicrReply(MicrFrame frame, MicrFailure failure, std::string_view characters);

// The '9' frame reporting the MICR mode: 39 x 40 00, x = 0x40 on, 0x41 off.
std::string MicrModeFrame(bool on);

// The real-time reply to 10 04 08 01: 0x12, bit 2 while MICR mode is off, bit 3 while the
// printer waits for a form.
uint8_t MicrModeReply(bool micrMode, bool waiting);

}  // namespace sim
