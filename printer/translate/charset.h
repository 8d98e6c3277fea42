// Code pages: the command that selects one on the printer, and the double-byte character
// test of the double-byte code pages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace printer {

// The command for CharacterSet `charset` on a model whose CapCharacterSet is
// `capCharacterSet` (11: double-byte, 10: kana); empty for a code page the printer has
// no command for.
std::string CharacterSetCommand(LONG charset, LONG capCharacterSet);

// Whether `charset` is a double-byte code page (932, 936, 949, 950).
bool IsDoubleByteCodePage(LONG charset);
// Whether `lead`, `trail` form one double-byte character of `charset`.
bool IsDoubleBytePair(LONG charset, uint8_t lead, uint8_t trail);

}  // namespace printer
