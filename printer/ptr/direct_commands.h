// The printer's DirectIO commands that turn a String or Data into command bytes: the hex
// text of command 5 and the label printer's counter and label-feed commands. Pure; every
// number is parsed with bounds, so no length of digits can overflow into range.
#pragma once

#include <string>
#include <string_view>

#include "printer/ptr/outcome.h"

namespace printer {

// Digits only (at least one) and at most `max`; false otherwise, whatever their count.
bool ParseBoundedDecimal(std::string_view text, unsigned long max, unsigned long* out);

// Hexadecimal text, an even number of digits 0-9, A-F, a-f, to its bytes; 106 / 300003
// otherwise (an empty text is no bytes).
Outcome HexTextBytes(std::string_view text, std::string* out);

// Whether `command` is one of the counter and label-feed commands (7-10, 12, 200-204).
bool IsCounterCommand(long command);
// The bytes of a counter or label-feed command from its Data and (decoded) String: 106
// with 300002 for a bad Data, 300003 for a bad String.
Outcome CounterCommandBytes(long command, long data, std::string_view text, std::string* out);

}  // namespace printer
