/*
 * Answers the model questions declared with ModelData from its stored capability properties,
 * option bits and threshold words, and splits the comma-separated list texts of a device entry.
 * ForEachEntry walks a list once, handing each trimmed entry to a callback that can stop the walk.
 * ParseNumberList, ListHasWord and ListEntries differ only in what their callback keeps.
 */
#include "printer/model/model_data.h"

#include <cstdlib>

namespace printer {

namespace {

// The presence property of each printing station, indexed by Station.
constexpr LONG kPresentCap[kStationCount] = {PIDXPtr_CapJrnPresent, PIDXPtr_CapRecPresent,
                                             PIDXPtr_CapSlpPresent};

// Only spaces and tabs count as blanks; the range [begin, end) of s is narrowed from both ends.
std::string Trimmed(const std::string& s, size_t begin, size_t end) {
    while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
    return s.substr(begin, end - begin);
}

// Calls f(entry) for each comma-separated entry, blanks around it removed; stops when f
// returns false.
template <class F>
void ForEachEntry(const std::string& list, F f) {
    size_t pos = 0;
    for (;;) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        // An empty list, or one without commas, gives a single entry, so f is called at least
        // once: with an empty string for an empty list.
        if (!f(Trimmed(list, pos, end)) || end == list.size()) return;
        pos = end + 1;
    }
}

}  // namespace

bool ModelData::Present(int station) const {
    // Stations out of range report absent, kRevSlip included.
    return station >= 0 && station < kStationCount && Cap(kPresentCap[station]) != 0;
}

int ModelData::PresentCount() const {
    int n = 0;
    for (int s = 0; s < kStationCount; ++s) n += Present(s) ? 1 : 0;
    return n;
}

int ModelData::ConfigType() const {
    // Bit 17 is checked first, so it wins when both bits are set.
    if (Option(kElseConfigType1)) return 1;
    if (Option(kElseConfigType2)) return 2;
    return 0;
}

LONG ModelData::SlipSensorMode() const {
    if (Option(kElseSensorMode3)) return 3;
    return SlipFullslip() ? 1 : 2;
}

bool ModelData::CompatibleLists() const {
    return Option(kElseCompatible) && (settings & kSetCompatibleMode) != 0;
}

const std::vector<LONG>& ModelData::LineCharsList(int station) const {
    // The receipt has no compatible-mode list and always gets its normal one.
    const bool compatible = (station == kJournal || station == kSlip) && CompatibleLists();
    return compatible ? compatLineCharsList[station] : lineCharsList[station];
}

uint8_t ModelData::ThresholdByte(Threshold t) const {
    switch (t) {
        case Threshold::kRasterBitmap:
            return ByteOf(romIdBorder[0], 0);
        case Threshold::kPaperWidthConfig:
            return ByteOf(romIdBorder[0], 1);
        case Threshold::kConfigType2:
            return ByteOf(romIdBorder[2], 0);
        case Threshold::kProcessIdSync:
            return ByteOf(romIdBorder[2], 1);
        case Threshold::kSlipModeQuery:
            return ByteOf(romIdBorder[2], 2);
        case Threshold::kSlipRotation:
            return ByteOf(romIdBorder[3], 0);
        case Threshold::kSlipBarCode:
            return ByteOf(romIdBorder[3], 1);
        case Threshold::kCompatibleDetection:
            return ByteOf(romIdBorder[3], 2);
        case Threshold::kFontTypefaces:
            return ByteOf(romIdBorder[4], 0);
    }
    // Reached only for a value outside the enum.
    return 0;
}

std::string ModelData::ListText(const std::vector<LONG>& list) {
    std::string s;
    for (size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + std::to_string(list[i]);
    return s;
}

std::vector<LONG> ParseNumberList(const std::string& list, size_t limit) {
    std::vector<LONG> out;
    ForEachEntry(list, [&](const std::string& item) {
        // The limit counts numbers taken, not entries: with limit 2, "437,abc,850,858" gives 437
        // and 850, then stops at 858.
        if (out.size() >= limit) return false;
        // At most nine digits and no sign keep the value below 1000000000, so strtol's result fits
        // a 32-bit LONG.
        if (!item.empty() && item.size() <= 9 &&
            item.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(static_cast<LONG>(std::strtol(item.c_str(), nullptr, 10)));
        return true;
    });
    return out;
}

bool ListHasWord(const std::string& list, const std::string& word) {
    bool found = false;
    // The callback returns false on the first match, which ends the walk with found still true.
    ForEachEntry(list, [&](const std::string& item) { return !(found = item == word); });
    return found;
}

std::vector<std::string> ListEntries(const std::string& list) {
    std::vector<std::string> entries;
    // Without this check, the single empty entry that ForEachEntry yields for "" would be
    // returned.
    if (list.empty()) return entries;
    ForEachEntry(list, [&](const std::string& item) {
        entries.push_back(item);
        return true;
    });
    return entries;
}

}  // namespace printer
