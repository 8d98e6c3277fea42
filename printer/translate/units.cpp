/*
 * Converts between MapMode units and printer dots through a units-per-inch figure and a station's
 * dot density. Each product is widened to 64 bits before dividing and clamped back to LONG.
 * FeedMotionUnits chains UnitsToDots with the station's base pitch.
 */
#include "printer/translate/units.h"

#include <algorithm>
#include <limits>

namespace printer {

namespace {

LONG Clamp(long long v) {
    return static_cast<LONG>(std::clamp<long long>(v, std::numeric_limits<LONG>::min(),
                                                   std::numeric_limits<LONG>::max()));
}

}  // namespace

long long UnitsPerInch(LONG mapMode) {
    switch (mapMode) {
        case 2:
            return 1440;
        case 3:
            return 1000;
        case 4:
            return 2540;
    }
    return 0;
}

LONG UnitsToDots(LONG value, LONG mapMode, LONG density) {
    const long long per = UnitsPerInch(mapMode);
    if (per == 0) return value;
    if (density <= 0) return 0;
    // Example in twips (1440 per inch) at 180 dpi: 720 twips gives 720*180/1440 = 90 dots, while 5
    // twips gives 0, which the next line raises to 1.
    const long long dots = static_cast<long long>(value) * density / per;
    return Clamp(value > 0 && dots == 0 ? 1 : dots);
}

LONG DotsToUnits(LONG dots, LONG mapMode, LONG density) {
    const long long per = UnitsPerInch(mapMode);
    if (per == 0) return dots;
    if (density <= 0) return 0;
    const long long units = static_cast<long long>(dots) * per / density;
    return Clamp(dots > 0 && units == 0 ? 1 : units);
}

long long FeedMotionUnits(const StationTable& t, LONG value, LONG mapMode, bool sideways) {
    const LONG dpi = sideways ? t.dpiH : t.dpiV;
    const LONG pitch = sideways ? t.basePitchH : t.basePitchV;
    if (dpi <= 0) return 0;
    // The product stays 64-bit because dots times pitch can exceed LONG before the division by the
    // density.
    return static_cast<long long>(UnitsToDots(value, mapMode, dpi)) * pitch / dpi;
}

}  // namespace printer
