// Rotated printing of a station: its rotation, and the page that collects what is printed
// while the station is sideways. Pure: the service keeps one buffer per station, the
// translator fills it (SidewaysLine), and this makes the page-mode page that prints it.
//
// A page is: the station select, page mode (1B 4C), the print area (1B 57 at the origin,
// the line's width across and the longest line's length along), the print direction
// (1B 54 33 right, 1B 54 31 left), the settings select, the commands the station had when
// it went sideways, the sideways line spacing, the text, then 0C (print the page, back to
// standard mode) and the station's own line spacing again.
#pragma once

#include <cstdint>
#include <string>

#include "printer/model/model_data.h"
#include "printer/translate/translator.h"

namespace printer {

// RotatePrint's rotations.
inline constexpr int kRotationNormal = 1;
inline constexpr int kRotationRight = 257;
inline constexpr int kRotationLeft = 258;
inline constexpr int kRotation180 = 259;
inline bool IsSideways(int rotation) {
    return rotation == kRotationRight || rotation == kRotationLeft;
}

// One station's rotation and its sideways page.
struct RotationBuffer {
    int rotation = kRotationNormal;
    std::string text;           // translated while sideways
    std::string startCommands;  // code page, font and condensed commands when it went sideways
    uint8_t sidewaysSpacing = 0;
    bool lineHasContent = false;  // the text's last line is not ended
    SidewaysLine line;
};

// What a station's page needs besides the buffer.
struct PageGeometry {
    const StationTable* table = nullptr;  // densities and motion units
    std::string stationSelect;            // 1B 63 30 n
    std::string settingsSelect;           // 1B 63 31 n, empty with one station
    long long widthDots = 0;              // the station's line width
    long long spacingDots = 0;            // the station's line spacing
};

// The length a sideways line may have on a station's page, tenths of a dot.
long long PageLengthLimit(const StationTable& t);

// Empties the buffer for `rotation`; a sideways rotation takes the station's commands and
// its line spacing across the page.
void ResetRotation(RotationBuffer* b, int rotation, const PageGeometry& g,
                   std::string startCommands);

// Appends a sideways translation (made with b->line and b->text.size()) to the page.
void AppendSideways(RotationBuffer* b, const TranslateResult& r);

// Appends a command that prints a line of its own on the page (a barcode, `lengthDots`
// long along the page's lines), after ending the line the text left unfinished.
void AppendSidewaysCommand(RotationBuffer* b, const std::string& command, long long lengthDots);

// The page of a sideways buffer, with the feed 1B 64 01 in front when `withFeed`; empty
// when no character was printed on it.
std::string PageText(const PageGeometry& g, const RotationBuffer& b, bool withFeed);

// A barcode command as a page of its own, printed along the paper: page mode, the print
// area (`lineDots` across, the symbol's `symbolDots` along, both in motion units), the
// direction, a feed of the symbol's height `heightDots` across, the command, and 0C.
std::string SidewaysBarcodePage(const StationTable& t, int rotation, long long lineDots,
                                long long symbolDots, long long heightDots,
                                const std::string& command);

}  // namespace printer
