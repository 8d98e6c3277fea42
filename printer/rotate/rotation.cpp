/*
 * Builds the page-mode job that prints a station turned sideways, in the byte layout described
 * with the types. ResetRotation prepares a RotationBuffer for a rotation. The translator's output
 * enters through AppendSideways and AppendSidewaysCommand. PageText wraps the collected text with
 * the page head, the settings and the line spacing. Line lengths kept in SidewaysLine are tenths
 * of a dot. MotionUnits converts dot counts into the station's motion units before they go into a
 * command.
 */
#include "printer/rotate/rotation.h"

#include <algorithm>

#include "printer/translate/bytes.h"

namespace printer {

namespace {

// `dots` in the motion units of `pitch` at `dpi` dots per inch.
long long MotionUnits(long long dots, LONG pitch, LONG dpi) {
    // Integer division truncates: 30 dots at pitch 270 and 180 dpi give 8100 / 180 = 45. A density
    // of zero or less gives 0 instead of dividing by zero.
    return dpi > 0 ? dots * pitch / dpi : 0;
}

// The page-mode head shared by text pages and barcode pages: page mode, the print area at
// the origin, `x` across and `y` along, the direction.
std::string PageHead(long long x, long long y, int rotation) {
    std::string page = "\x1b\x4c";
    // The print area starts at the origin, written as four zero bytes, followed by the two words
    // below.
    page += std::string("\x1b\x57\0\0\0\0", 6);
    // x and y each go out as a little-endian word, so 1024 across is written 00 04.
    PutWordLE(&page, x);
    PutWordLE(&page, y);
    // Every rotation other than kRotationRight gets the left direction.
    page += rotation == kRotationRight ? "\x1b\x54\x33" : "\x1b\x54\x31";
    return page;
}

}  // namespace

// Converts the page-mode length to tenths of a dot: 150 units at pitch 270 and 180 dpi give 150 *
// 180 * 10 / 270 = 1000, a 100-dot page. Multiplying before dividing keeps precision. A pitch of
// zero gives a limit of 0.
long long PageLengthLimit(const StationTable& t) {
    return t.basePitchV > 0
               ? static_cast<long long>(t.pageModeWidthY[0]) * t.dpiV * 10 / t.basePitchV
               : 0;
}

void ResetRotation(RotationBuffer* b, int rotation, const PageGeometry& g,
                   std::string startCommands) {
    // Every field is reset for every rotation, so changing rotation drops page text that was not
    // yet taken by PageText.
    b->rotation = rotation;
    b->text.clear();
    b->lineHasContent = false;
    b->line = SidewaysLine{};
    b->startCommands.clear();
    b->sidewaysSpacing = 0;
    if (!IsSideways(rotation) || g.table == nullptr) return;
    b->line.limit = PageLengthLimit(*g.table);
    b->startCommands = std::move(startCommands);
    // Sideways lines are spaced across the paper, so this uses the horizontal pitch: 30 dots at
    // 360 and 180 dpi give 60. The result is clamped to one byte.
    b->sidewaysSpacing = static_cast<uint8_t>(std::clamp<long long>(
        MotionUnits(g.spacingDots, g.table->basePitchH, g.table->dpiH), 0, 255));
}

void AppendSidewaysCommand(RotationBuffer* b, const std::string& command, long long lengthDots) {
    SidewaysLine& l = b->line;
    // An unfinished text line is ended with its own feed first, so the command starts on a line of
    // its own.
    if (b->lineHasContent) b->text += "\x1b\x64\x01";
    // lengthDots is in dots while longest and current are in tenths, hence the factor of ten.
    // current is included in case the unfinished line is the longest.
    l.longest = std::max({l.longest, l.current, lengthDots * 10});
    b->text += command;
    // The next line begins at a feed of its own, which a tall character raises.
    b->text += std::string("\x1b\x64\0", 3);
    // breakAt is the index of that feed's count byte, the last byte of the text. AppendSideways
    // later overwrites such bytes through pageRaises.
    l.breakAt = static_cast<long long>(b->text.size()) - 1;
    // The command's line is closed: the next line starts empty, with height one.
    l.current = 0;
    l.tallest = 1;
    b->lineHasContent = false;
}

void AppendSideways(RotationBuffer* b, const TranslateResult& r) {
    // Raises are applied to bytes already in the text before the new bytes are appended. An index
    // at or past the text's size is ignored.
    for (const auto& [at, count] : r.pageRaises)
        if (at < b->text.size()) b->text[at] = static_cast<char>(count);
    b->text += r.bytes;
    // Replaces the flag with the translation's view of whether its last line is unfinished.
    b->lineHasContent = r.lineHasContent;
}

std::string SidewaysBarcodePage(const StationTable& t, int rotation, long long lineDots,
                                long long symbolDots, long long heightDots,
                                const std::string& command) {
    // Across the page is the line width in horizontal units. Along it is the symbol's length in
    // vertical units.
    std::string page = PageHead(MotionUnits(lineDots, t.basePitchH, t.dpiH),
                                MotionUnits(symbolDots, t.basePitchV, t.dpiV), rotation);
    page += "\x1b\x4a";
    // The height feed uses the horizontal pitch and density and is clamped to one byte.
    page += static_cast<char>(
        std::clamp<long long>(MotionUnits(heightDots, t.basePitchH, t.dpiH), 0, 255));
    page += command;
    page += '\x0c';
    return page;
}

std::string PageText(const PageGeometry& g, const RotationBuffer& b, bool withFeed) {
    // If nothing was printed, or only feeds, longest stays 0 and there is no page at all.
    if (b.line.longest == 0 || g.table == nullptr) return {};
    const StationTable& t = *g.table;
    const long long x = MotionUnits(g.widthDots, t.basePitchH, t.dpiH);
    // longest is in tenths, so the division by ten comes after the conversion: 240 tenths (two
    // 12-dot characters) give 240 * 270 / 180 = 360, then 36.
    const long long y = MotionUnits(b.line.longest, t.basePitchV, t.dpiV) / 10;
    // The station's own spacing is restored along the paper in vertical units: 30 dots give 45.
    const long long s = MotionUnits(g.spacingDots, t.basePitchV, t.dpiV);
    std::string page;
    if (withFeed) page += "\x1b\x64\x01";
    page += g.stationSelect;
    page += PageHead(x, y, b.rotation);
    page += g.settingsSelect;
    page += b.startCommands;
    page += "\x1b\x33";
    page += static_cast<char>(b.sidewaysSpacing);
    // The leading feed is written only when it is positive, and it is capped at 255 to fit its
    // single count byte.
    if (b.line.leadingFeed > 0) {
        page += "\x1b\x64";
        page += static_cast<char>(std::min(b.line.leadingFeed, 255));
    }
    page += b.text;
    page += "\x0c\x1b\x33";
    page += static_cast<char>(std::clamp<long long>(s, 0, 255));
    return page;
}

}  // namespace printer
