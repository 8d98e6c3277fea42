/*
 * Pure helpers for the check reader. They map fonts, failure kinds and reply forms to and from
 * their text names, check and degrade code lines, and build the byte frames the printer replies
 * with. Nothing here keeps state.
 */
#include "sim/micr.h"

namespace sim {

const char* MicrFontName(MicrFont font) {
    // Any value other than kCmc7 is named as E-13B.
    return font == MicrFont::kCmc7 ? "cmc7" : "e13b";
}

const char* MicrFontLabel(MicrFont font) {
    return font == MicrFont::kCmc7 ? "CMC7" : "E-13B";
}

bool MicrFontFromName(std::string_view name, MicrFont* font) {
    if (name == "e13b") {
        *font = MicrFont::kE13b;
    } else if (name == "cmc7") {
        *font = MicrFont::kCmc7;
    } else {
        return false;
    }
    return true;
}

const char* MicrFailureName(MicrFailure failure) {
    switch (failure) {
        case MicrFailure::kNone:
            return "none";
        case MicrFailure::kInsertion:
            return "insertion";
        case MicrFailure::kPath:
            return "path";
        case MicrFailure::kRead:
            return "read";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

bool MicrFailureFromName(std::string_view name, MicrFailure* failure) {
    // Inverts MicrFailureName by trying each enumerator, so the two functions use the same names.
    for (MicrFailure f :
         {MicrFailure::kNone, MicrFailure::kInsertion, MicrFailure::kPath, MicrFailure::kRead}) {
        if (name == MicrFailureName(f)) {
            *failure = f;
            return true;
        }
    }
    return false;
}

const char* MicrFrameName(MicrFrame frame) {
    return frame == MicrFrame::kSeven ? "seven" : "underscore";
}

bool MicrFrameFromName(std::string_view name, MicrFrame* frame) {
    if (name == "underscore") {
        *frame = MicrFrame::kUnderscore;
    } else if (name == "seven") {
        *frame = MicrFrame::kSeven;
    } else {
        return false;
    }
    return true;
}

bool UsableCodeLine(std::string_view line) {
    if (line.empty() || line.size() > kMaxCodeLine) return false;
    for (char ch : line) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test.
        if (ch < 0x20 || ch > 0x7E || ch == '?') return false;
    }
    return true;
}

std::string WithUnreadable(std::string_view line, size_t unreadable) {
    std::string out(line);
    for (char& ch : out) {
        if (unreadable == 0) break;
        if (ch == ' ') continue;
        ch = '?';
        --unreadable;
    }
    return out;
}

std::string MicrReply(MicrFrame frame, MicrFailure failure, std::string_view characters) {
    const bool done = failure == MicrFailure::kNone;
    const char status1 = done ? '\x40' : '\x70';
    const char problem = failure == MicrFailure::kInsertion ? 4
                         : failure == MicrFailure::kPath    ? 5
                         : failure == MicrFailure::kRead    ? 8
                                                            : 0;
    std::string reply;
    if (frame == MicrFrame::kUnderscore) {
        // The underscore form has no second status byte, so it shows only done or failed, not the
        // kind of failure.
        reply = {'\x5F', status1};
    } else {
        // Example: kPath in the seven form gives 37 2A 70 45 1F, then the characters, then 00.
        reply = {'\x37', '\x2A', status1, static_cast<char>(0x40 | problem), '\x1F'};
    }
    reply += characters;
    reply += '\0';
    return reply;
}

std::string MicrModeFrame(bool on) {
    return {'\x39', on ? '\x40' : '\x41', '\x40', '\0'};
}

uint8_t MicrModeReply(bool micrMode, bool waiting) {
    // Example: MICR mode off while waiting gives 0x12 | 0x04 | 0x08 = 0x1E.
    return static_cast<uint8_t>(0x12 | (micrMode ? 0 : 0x04) | (waiting ? 0x08 : 0));
}

}  // namespace sim
