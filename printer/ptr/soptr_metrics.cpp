// Line metrics of the printer service object: the print-mode state each station starts
// with, the setters of CharacterSet, LineChars, LineHeight and LineSpacing, and MapMode.
// Heights, spacings and widths are kept in dots and shown in the MapMode's units, so a
// change of MapMode converts every property and a change back gives the values again.
#include <algorithm>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "printer/ptr/soptr.h"
#include "printer/translate/units.h"

namespace {

using printer::kJournal;
using printer::kReceipt;
using printer::kSlip;

constexpr LONG kLineChars[printer::kStationCount] = {PIDXPtr_JrnLineChars, PIDXPtr_RecLineChars,
                                                     PIDXPtr_SlpLineChars};
constexpr LONG kLineHeight[printer::kStationCount] = {PIDXPtr_JrnLineHeight, PIDXPtr_RecLineHeight,
                                                      PIDXPtr_SlpLineHeight};
constexpr LONG kLineSpacing[printer::kStationCount] = {
    PIDXPtr_JrnLineSpacing, PIDXPtr_RecLineSpacing, PIDXPtr_SlpLineSpacing};
constexpr LONG kLineWidth[printer::kStationCount] = {PIDXPtr_JrnLineWidth, PIDXPtr_RecLineWidth,
                                                     PIDXPtr_SlpLineWidth};
constexpr LONG kMaxSpacingByte = 255;

// The longest line of a font from the station's list, 0 when the list has none.
LONG FontMax(const std::vector<LONG>& list, int font) {
    return static_cast<size_t>(font) < list.size() ? list[static_cast<size_t>(font)] : 0;
}

}  // namespace

void CSoptrCtrl::InitMetrics() {
    plat::MutexLock g(printLock_);
    print_ = printer::PrintModeState{};
    print_.characterSet = model_.characterSet;
    SetNumber(PIDXPtr_CharacterSet, model_.characterSet);
    cutterLines_ = model_.Present(kReceipt) ? model_.recDistanceToCutter : 0;
    for (int s = 0; s < printer::kStationCount; ++s) {
        lineSpacingDots_[s] = lineHeightDots_[s] = lineWidthDots_[s] = 0;
        if (!model_.Present(s)) continue;
        const printer::StationTable& t = model_.table[s];
        const LONG chars = model_.lineChars[0][s];
        const auto& list = model_.LineCharsList(s);
        // The second font serves lines longer than the first font's longest.
        const int font = FontMax(list, 1) > 0 && chars > FontMax(list, 0) ? 1 : 0;
        print_.station[s].font = font;
        lineHeightDots_[s] = t.charHeight[font];
        lineWidthDots_[s] = model_.lineWidth[s];
        SetNumber(kLineChars[s], chars);
        SetSpacingDots(s, model_.lineSpacing[s]);
    }
    lastStation_ = 0;
    lineHasContent_ = false;
    ShowMetrics();
}

// The lines to the cutter and the slip's lines, given by the model at its own line
// spacing, follow the spacing in force: the cutter's distance is covered whole, the slip's
// length holds no more lines than fit.
void CSoptrCtrl::ShowDerivedLines() {
    const auto scaled = [&](LONG lines, int s, bool roundUp) -> LONG {
        const long long base = model_.lineSpacing[s], now = lineSpacingDots_[s];
        if (base <= 0 || now <= 0) return lines;
        const long long dots = lines * base;
        return static_cast<LONG>(
            std::min<long long>(roundUp ? (dots + now - 1) / now : dots / now, 0x7FFFFFFF));
    };
    SetNumber(PIDXPtr_RecLinesToPaperCut,
              model_.Present(kReceipt) ? scaled(cutterLines_, kReceipt, true) : 0);
    SetNumber(PIDXPtr_SlpMaxLines,
              model_.Present(kSlip) ? scaled(model_.maxLines, kSlip, false) : 0);
}

// The metric properties in the current MapMode units.
void CSoptrCtrl::ShowMetrics() {
    const LONG mapMode = Number(PIDXPtr_MapMode);
    for (int s = 0; s < printer::kStationCount; ++s) {
        if (!model_.Present(s)) continue;
        const printer::StationTable& t = model_.table[s];
        SetNumber(kLineHeight[s], printer::DotsToUnits(lineHeightDots_[s], mapMode, t.dpiV));
        SetNumber(kLineSpacing[s], printer::DotsToUnits(lineSpacingDots_[s], mapMode, t.dpiV));
        SetNumber(kLineWidth[s], printer::DotsToUnits(lineWidthDots_[s], mapMode, t.dpiH));
    }
}

// The spacing in dots and its command byte (dots in motion units), at most 255; the lines
// that follow from the spacing with it.
void CSoptrCtrl::SetSpacingDots(int station, LONG dots) {
    const printer::StationTable& t = model_.table[station];
    dots = std::max<LONG>(dots, 0);
    long long byte = t.dpiV > 0 ? static_cast<long long>(dots) * t.basePitchV / t.dpiV : dots;
    if (byte > kMaxSpacingByte) {
        byte = kMaxSpacingByte;
        if (t.basePitchV > 0) dots = static_cast<LONG>(byte * t.dpiV / t.basePitchV);
    }
    lineSpacingDots_[station] = dots;
    print_.station[station].spacing = static_cast<uint8_t>(byte);
    print_.station[station].dirty |= printer::kDirtySpacing;
    ShowDerivedLines();
}

// A station whose minimum spacing is its line height keeps the spacing at least that high;
// true when it was raised.
bool CSoptrCtrl::RaiseSpacingToHeight(int station) {
    if (model_.table[station].lfMinimum != 999 ||
        lineHeightDots_[station] <= lineSpacingDots_[station])
        return false;
    SetSpacingDots(station, lineHeightDots_[station]);
    return true;
}

CSoptrCtrl::Outcome CSoptrCtrl::SetCharacterSet(LONG value) {
    const auto& list = model_.characterSetList;
    if (std::find(list.begin(), list.end(), value) == list.end())
        return {OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    print_.characterSet = value;
    for (auto& st : print_.station) st.dirty |= printer::kDirtyCodePage;
    SetNumber(PIDXPtr_CharacterSet, value);
    AppendToTransactions(-1, kSetCodePage);
    return {};
}

CSoptrCtrl::Outcome CSoptrCtrl::SetLineChars(int station, LONG value) {
    const auto& list = model_.LineCharsList(station);
    const LONG first = FontMax(list, 0), second = FontMax(list, 1);
    if (value < 1 || value > std::max(first, second)) return {OPOS_E_ILLEGAL, KAVRO_E_BADVALUE};
    const int font = value > first ? 1 : 0;
    print_.station[station].font = font;
    print_.station[station].dirty |= printer::kDirtyFont;
    SetNumber(kLineChars[station], font ? second : first);
    lineHeightDots_[station] = model_.table[station].charHeight[font];
    const bool raised = RaiseSpacingToHeight(station);
    ShowMetrics();
    AppendToTransactions(station, kSetFont | (raised ? unsigned{kSetSpacing} : 0u));
    return {};
}

// The value chooses the condensed height of the font, or between two fonts of one width;
// any other model keeps its height.
CSoptrCtrl::Outcome CSoptrCtrl::SetLineHeight(int station, LONG value) {
    const printer::StationTable& t = model_.table[station];
    printer::StationMode& mode = print_.station[station];
    const LONG dots = printer::UnitsToDots(value, Number(PIDXPtr_MapMode), t.dpiV);
    const LONG h = t.charHeight[mode.font];
    if (t.condenseHeight != 0) {
        mode.condensed = dots <= (h + h / 2) / 2;
        mode.dirty |= printer::kDirtyCondensed;
        lineHeightDots_[station] = mode.condensed ? h / 2 : h;
    } else if (t.charWidth[0] == t.charWidth[1] && t.charHeight[0] != t.charHeight[1]) {
        const int font = dots <= (t.charHeight[0] + t.charHeight[1]) / 2 ? 1 : 0;
        mode.font = font;
        mode.dirty |= printer::kDirtyFont;
        lineHeightDots_[station] = t.charHeight[font];
        if (LONG chars = FontMax(model_.LineCharsList(station), font))
            SetNumber(kLineChars[station], chars);
    } else {
        return {};
    }
    const bool raised = RaiseSpacingToHeight(station);
    ShowMetrics();
    AppendToTransactions(station, kSetFont | kSetCondensed | (raised ? unsigned{kSetSpacing} : 0u));
    return {};
}

CSoptrCtrl::Outcome CSoptrCtrl::SetLineSpacing(int station, LONG value) {
    const printer::StationTable& t = model_.table[station];
    const LONG mapMode = Number(PIDXPtr_MapMode);
    if (t.lfMinimum == t.lfDefault) return {};  // the model's spacing cannot change
    value = std::max<LONG>(value, 0);
    if (t.lfDivisor != 0) {
        const LONG step = t.dpiH / t.lfDivisor;
        if (step > 0) value -= value % step;
    }
    LONG dots = printer::UnitsToDots(value, mapMode, t.dpiV);
    const LONG minimum = t.lfMinimum == 999 ? lineHeightDots_[station] : t.lfMinimum;
    dots = std::max(dots, minimum);
    SetSpacingDots(station, dots);
    ShowMetrics();
    AppendToTransactions(station, kSetSpacing);
    // A value the printer can hold exactly is shown as given.
    if (lineSpacingDots_[station] == printer::UnitsToDots(value, mapMode, t.dpiV))
        SetNumber(kLineSpacing[station], value);
    return {};
}
