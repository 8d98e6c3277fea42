// MapMode units (1 dots, 2 twips, 3 0.001 inch, 4 0.01 mm) and printer dots, converted with a
// station's dot density. 64-bit arithmetic, results clamped to 32 bits; a density of 0
// converts to 0 (the model refuses it for a present station anyway).
#pragma once

#include "platform/wintypes.h"
#include "printer/model/model_data.h"

namespace printer {

// Units per inch of a MapMode; 0 for dots (and for an unknown mode, treated as dots).
long long UnitsPerInch(LONG mapMode);
// Integer division; a positive value that gives 0 gives 1.
LONG UnitsToDots(LONG value, LONG mapMode, LONG density);
LONG DotsToUnits(LONG dots, LONG mapMode, LONG density);

// The motion units of a feed of `value` MapMode units on a station: its dots along the
// feed (the vertical density, or the horizontal one when the station prints sideways) times
// the base pitch of that direction, divided by the density; 0 with a density of 0.
long long FeedMotionUnits(const StationTable& t, LONG value, LONG mapMode, bool sideways);

}  // namespace printer
