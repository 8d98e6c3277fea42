// The printout as text for people and tests: one section per station that printed
// anything, each line framed within the station's columns (see docs/simulator.md,
// "Printed output", for the format).
#pragma once

#include <string>
#include <string_view>

#include "sim/printout.h"

namespace sim {

// Blank lines shown for one feed; a longer feed is shown with a note of its length.
constexpr size_t kMaxFeedShown = 5;

// `codePageName` is the code page the printer reports ("KANJI JAPANESE"): it says what
// its double-byte characters are.
std::string RenderPrintout(const Printout& printout, std::string_view codePageName = {});

}  // namespace sim
