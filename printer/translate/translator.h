// Print data translation: text with OPOS escape sequences in, printer command bytes out.
// A pure function of the model, the call and the print-mode state; no I/O, no locks of its
// own (UTF-8 text goes through the process's code page converters, text/codepage.h, which
// any thread may use). The caller translates on a copy of the state and keeps the copy
// only when the whole call succeeded, so a failed call leaves the state as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer/bitimage/bitimage.h"
#include "printer/model/model_data.h"

namespace printer {

// What must go to the printer again before the next output of a station.
enum DirtyBit : uint32_t {
    kDirtyFont = 1,
    kDirtySpacing = 2,
    kDirtyCondensed = 4,
    kDirtyQuality = 8,
    kDirtyCodePage = 16,
    kDirtyLineEnd = 32,
    kDirtyAll = 63,  // "send everything"
};

// One station's print mode: what the printer should be set to, and what it was last sent
// (-1: unknown).
struct StationMode {
    int font = 0;         // 0 first font, 1 second
    uint8_t spacing = 0;  // the 1B 33 n byte
    bool letterQuality = false;
    bool condensed = false;
    uint32_t dirty = kDirtyAll;
    unsigned marks = 0;  // raised by every "send everything"
    int sentFont = -1, sentSpacing = -1, sentCondensed = -1, sentQuality = -1;
    LONG sentCodePage = -1;
};

// The print-mode state of one printer object.
struct PrintModeState {
    StationMode station[kStationCount];
    LONG characterSet = 0;      // shared by the stations
    int typeface = 0;           // 0 none, else a 1-based index into the typeface list
    bool alignmentSet = false;  // a centring or right alignment was sent and not yet ended

    void MarkSendEverything(int s) {
        station[s].dirty = kDirtyAll;
        ++station[s].marks;
    }
};

// What the object fixed at OpenService (and Claim): the model and the command strings.
struct TranslateModel {
    const ModelData* model = nullptr;
    std::string lineEnd;                        // 1B 61 00 (alignment), 1B 72 00 (two colours)
    std::string settingsSelect[kStationCount];  // 1B 63 31 n, empty with one station
    std::string cutFull, cutPartial, cutThird;
    std::vector<std::string> typefaces;  // FontTypefaceList entries
    bool twoFeedModel = false;           // PX-B30/PX-B31: their own feed and cut forms
    bool reverseFeedPlusOne = false;     // PX-A20: a reverse feed below 255 is sent as n+1
    std::string topLogo, bottomLogo;
    // The bitmaps ESC|#B n prints: [n - 1][station] (SetBitmap).
    PrinterBitmap bitmaps[2][kStationCount];
    bool halfSidewaysFeed = false;  // PX-A10: a sideways image band's feed counts double
    // Print data is UTF-8: its text is converted to the code page of CharacterSet
    // (text/codepage.h), escape sequences are taken as they are.
    bool utf8Text = false;

    bool DoubleByte() const { return model->DoubleByte(); }
};

// The command strings of a model: the line end (1B 61 00 with alignment, then 1B 72 00
// when a station prints two colours), the select-for-settings strings (none when only one
// station is present), the cut strings of the cutter family in "KindOfCutter", and the
// model variants told by the device name (a name containing "PX-B30", "PX-B31", "PX-A20").
TranslateModel BuildTranslateModel(const ModelData& model, const std::string& deviceName);

// The line bookkeeping of a sideways page (the station's rotation buffer keeps it between
// calls): characters are measured along the page's lines, a line that would outgrow the
// page is broken before the character that does not fit, and the feed in front of a line
// follows the line's tallest character. Widths are tenths of a dot.
struct SidewaysLine {
    long long limit = 0;     // the page's length; 0: no limit
    long long longest = 0;   // the longest line so far
    long long current = 0;   // the line being filled
    int tallest = 1;         // the largest height factor on the current line
    int leadingFeed = 0;     // n of the page's leading feed 1B 64 n, 0: none
    long long breakAt = -1;  // the count byte of the feed that began the current line, as
                             // a position in the page's text; -1 on the page's first line
};

// One translation.
struct TranslateRequest {
    int station = 2;          // 1, 2, 4, or a two-station code 3, 5, 6
    int measure = kReceipt;   // the station whose character widths count
    bool validation = false;  // slip without full slip: the whole call is one line
    bool sideways = false;    // the station prints sideways (rotation)
    LONG mapMode = 1;
    LONG recLinesToPaperCut = 0;
    LONG receiptSpacingDots = 0;  // the receipt's line spacing, for the stamp feed
    int rotation = 1;             // the station's rotation (1, 257, 258, 259), for ESC|#B
    bool slipSelected = true;     // ESC|#B prints on the slip only while it is selected
    bool lineHasContent = false;  // carried over from the last call on the station
    // Sideways with a page: its bookkeeping, updated by the call, and the length of the
    // page's text before it (the bytes go after that text). Line ends become feeds 1B 64 n.
    SidewaysLine* page = nullptr;
    size_t pageTextSize = 0;
};

struct TranslateResult {
    std::string bytes;
    LONG width = 0;           // tenths of a dot on the last line
    LONG firstCharWidth = 0;  // of the last line
    bool lineHasContent = false;
    // Sideways: count bytes of feeds in the page's earlier text raised by this call
    // (position in the text, new count), to be applied as the bytes are appended.
    std::vector<std::pair<size_t, uint8_t>> pageRaises;
};

TranslateResult Translate(const TranslateModel& tm, const TranslateRequest& rq,
                          std::string_view data, PrintModeState& state);

// The commands that bring the printer's state for `station` in line with the print mode,
// item by item when dirty or changed; *sent gets the mode as it is once they went out (the
// caller keeps it when the job succeeded).
std::string RestoreString(const TranslateModel& tm, int station, const PrintModeState& state,
                          StationMode* sent);

// The select string of the current font: the typeface's when one is selected, else the
// station's plain font (1B 21 font).
std::string FontSelect(const TranslateModel& tm, int station, const PrintModeState& state);
// The quality command of a station (Part of the restore string and of transactions).
std::string QualityCommand(const TranslateModel& tm, int station, const PrintModeState& state);

// The cut string for a cut of `percentage` (1..100): full at 100, partial from 80, the
// third cut below; empty when the model names no cutter family.
const std::string& CutString(const TranslateModel& tm, long percentage);

// The select string of typeface `index` (1-based into tm.typefaces): OCR-B is 1B 4D 61,
// any other typeface the printer's font of its position (1B 4D index-1).
std::string TypefaceSelect(const TranslateModel& tm, int index);
bool IsOcrB(const TranslateModel& tm, int typeface);

}  // namespace printer
