// The OPOS escape sequences in print data: ESC (1B) '|' (7C), then a code with an
// optional number of one to four decimal digits. Anything else is ordinary text, the
// 1B and 7C bytes included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace printer {

// Codes of the sequences.
enum EscCode : int {
    kEscNormal = 0,          // N
    kEscTopLogo = 50,        // tL
    kEscBottomLogo,          // bL
    kEscStamp,               // sL
    kEscBold,                // bC
    kEscItalic,              // iC
    kEscRedColor,            // rC
    kEscSingleSize,          // 1C
    kEscDoubleWide,          // 2C
    kEscDoubleHigh,          // 3C
    kEscDoubleSize,          // 4C
    kEscCentre,              // cA
    kEscRight,               // rA  (61)
    kEscCut = 100,           // #P
    kEscBitmap = 150,        // #B
    kEscFeedCut = 200,       // #fP
    kEscStampCut,            // #sP
    kEscFeedLines,           // #lF
    kEscFeedUnits,           // #uF
    kEscReverseFeed,         // #rF
    kEscTypeface,            // #fT
    kEscUnderline,           // #uC
    kEscShading,             // #sC
    kEscScaleH,              // #hC
    kEscScaleV,              // #vC  (209)
    kEscReverseVideo = 300,  // rvC
};

struct EscapeSequence {
    int code = 0;
    long number = -1;   // -1: no number given
    size_t length = 0;  // bytes of the whole sequence, ESC and '|' included
};

// The sequence starting at p[0] (which must be 1B 7C for a match); false when the bytes
// there are no sequence (also when the data ends inside one).
bool RecogniseEscape(const uint8_t* p, size_t n, EscapeSequence* out);

// The bytes of the sequence starting at p[0], 0 when none does (the form the UTF-8 text
// walk of text/codepage.h takes).
size_t EscapeLength(const uint8_t* p, size_t n);

}  // namespace printer
