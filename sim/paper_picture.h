// What a station printed as a picture of its paper, dot for dot at the printer's density:
// each character drawn from a bitmap font in the printer's character cell (font A 12 x 24
// dots, font B 9 x 17), scaled for double width and height, bold, underlined, reversed, in
// the second colour (red); lines aligned within the station's width; feeds as white
// space; cuts as a dashed line across; barcodes drawn from their symbology and data (with
// the distribution's Zint) at the module width and height the printer was given, with
// their human-readable text above or below.
#pragma once

#include <string>

#include "sim/png.h"
#include "sim/printout.h"
#include "sim/psf_font.h"

namespace sim {

struct PaperFonts {
    PsfFont a, aBold, b, bBold;
};

// The console fonts the pictures are drawn with, from `folder` (by default
// KAVRO_SIM_FONTS, else /usr/share/consolefonts): Uni2-Terminus24x12 and
// Uni2-Terminus16 with their bold faces. False with *error when one is missing.
bool LoadPaperFonts(PaperFonts* fonts, std::string* error, const std::string& folder = {});

// Dots of the printer's cells and lines.
constexpr int kCellA = 12, kCellAHeight = 24, kCellB = 9, kCellBHeight = 17;
constexpr int kPaperMargin = 8;

// The station's paper: `columns` cells of font A wide, plus a margin on each side.
Picture DrawPaper(const StationPrintout& printout, int columns, const PaperFonts& fonts);

}  // namespace sim
