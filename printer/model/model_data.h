// Everything a printer model is, as its device entry describes it: capability words and
// the capability properties they give, option bits, firmware thresholds, layout numbers,
// string lists and one table of dot geometry per station. A plain value: built once at
// OpenService by LoadModelData (model_load.h) and read by everything that prints.
//
// Packed values are decoded here, in one place:
//   A*1000000+B*1000+C   three decimal fields; journal, receipt, slip as A, B, C
//   A*1000+B             two decimal fields (horizontal/vertical, font 1/font 2)
//   byte k               bits 8k..8k+7 ("RomIDBorder", "Head", "KindOfCutter")
//   "BmpDensity"         four bytes, the first one in bits 24..31
//   "BmpMagnification"   four two-digit decimal factors AABBCCDD
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "include/opos_ptr.h"
#include "platform/wintypes.h"
#include "printer/model/announciator.h"

namespace printer {

// Station index in per-station arrays: journal 0, receipt 1, slip 2, and the reverse side
// of the slip 3 (station code / 2 for the first three).
enum Station { kJournal = 0, kReceipt = 1, kSlip = 2, kRevSlip = 3 };
constexpr int kStationCount = 3;  // the stations that print; kRevSlip is a second slip table

// The station of a single-station code (1 journal, 2 receipt, 4 slip), else -1.
constexpr int StationIndex(long code) {
    return code == 1 ? kJournal : code == 2 ? kReceipt : code == 4 ? kSlip : -1;
}
// The single-station code of a station index (kJournal 1, kReceipt 2, kSlip 4).
constexpr long StationCode(int station) {
    return station == kJournal ? 1 : station == kReceipt ? 2 : 4;
}
constexpr int kTableCount = 4;
constexpr int kPaperWidthCount = 6;

// "CapPtrElse" option bits.
constexpr DWORD kElseAutoStatus = 1u << 0;     // 1D 61 FF at initialisation, wait for status
constexpr DWORD kElseSecondStatus = 1u << 1;   // 1D 6A 03, second status stream
constexpr DWORD kElseMarginReset = 1u << 2;    // 1D 4C 00 00 in the restore string
constexpr DWORD kElseAlignment = 1u << 3;      // 1B 61 00 in the line end; ESC|cA, ESC|rA
constexpr DWORD kElseLedBlink = 1u << 4;       // LED blink option at Release
constexpr DWORD kElseAttributeByte = 1u << 6;  // bold and underline through 1B 21 n
constexpr DWORD kElseLogoPage = 1u << 7;
constexpr DWORD kElseSlipRelease = 1u << 8;     // 1B 71 before slip insertion
constexpr DWORD kElseCodePageQuery = 1u << 9;   // code page query at Claim
constexpr DWORD kElseWidthSwitch = 1u << 10;    // paper width through memory switch 8
constexpr DWORD kElseSensorMode3 = 1u << 11;    // slip-sensor object mode 3
constexpr DWORD kElseRealTimePulse = 1u << 12;  // the drawer pulse as 10 14 01 m t
constexpr DWORD kElseSlipSide = 1u << 13;
constexpr DWORD kElseCompatible = 1u << 14;  // compatible mode can be detected
constexpr DWORD kElseCounters = 1u << 15;
constexpr DWORD kElseMemorySwitches = 1u << 16;
constexpr DWORD kElseConfigType1 = 1u << 17;
constexpr DWORD kElseEjectDirection = 1u << 18;
constexpr DWORD kElseConfigType2 = 1u << 19;  // when bit 17 is clear
constexpr DWORD kElseAnnouncer = 1u << 20;
constexpr DWORD kElseCustomWidth = 1u << 21;

// "Settings" flags of the device entry.
constexpr DWORD kSetAssumeComplete = 1;
constexpr DWORD kSetErrorIndependent = 2;
constexpr DWORD kSetCompatibleMode = 4;
constexpr DWORD kSetReverseFeedSlip = 8;
constexpr DWORD kSetLedBlink = 16;

// The "INFVersion" a device entry must carry.
constexpr DWORD kInfVersion = 1008000;

// Capability bits of "CapJournal", "CapReceipt", "CapSlip" and "CapRevSlip".
enum CapBit : int {
    kCap2Color = 0,
    kCapBarCode = 1,
    kCapBitmap = 2,
    kCapBold = 3,
    kCapDhigh = 4,
    kCapDwide = 5,
    kCapDwideDhigh = 6,
    kCapEmptySensor = 7,
    kCapFullslip = 8,
    kCapItalic = 9,
    kCapLeft90 = 10,
    kCapNearEndSensor = 11,
    kCapPapercut = 12,
    kCapPresent = 13,
    kCapRight90 = 14,
    kCapRotate180 = 15,
    kCapStamp = 16,
    kCapUnderline = 17,
};

// Firmware thresholds: which byte of which "RomIDBorder" value ("RomIDBorder2", the code
// page 858 rule, has a rule of its own at Claim).
enum class Threshold {
    kRasterBitmap,         // RomIDBorder byte 0
    kPaperWidthConfig,     // RomIDBorder byte 1
    kConfigType2,          // RomIDBorder3 byte 0
    kProcessIdSync,        // RomIDBorder3 byte 1
    kSlipModeQuery,        // RomIDBorder3 byte 2
    kSlipRotation,         // RomIDBorder4 byte 0
    kSlipBarCode,          // RomIDBorder4 byte 1
    kCompatibleDetection,  // RomIDBorder4 byte 2
    kFontTypefaces,        // RomIDBorder5 byte 0
};

// One station's dot geometry and limits (values "Jrn...", "Rec...", "Slp...", "RevSlp...").
struct StationTable {
    LONG basePitchH = 0, basePitchV = 0;  // motion units
    LONG dpiH = 0, dpiV = 0;              // dot density (never 0 for a present station)
    LONG lfDivisor = 0, lfDefault = 0, lfMinimum = 0;  // "LF" A, B, C (C 999: the line height)
    LONG charWidth[2] = {};                            // tenths of a dot, first and second font
    LONG charHeight[2] = {};                           // dots
    LONG twoByteCharWidth = 0;                         // tenths of a dot
    DWORD bmpDensity = 0;                              // raw; BmpDensityByte gives its bytes
    LONG bmpMagnification[4] = {};
    LONG pageModeWidthY[kPaperWidthCount] = {};  // [0] for every station; the receipt has six
    LONG barCodeMode = 0;
    // "QRCode" (the package's own value): 0 no QR codes; 1..4 QR codes through 1D 28 6B,
    // with error correction level L, M, Q or H.
    LONG qrCode = 0;
    LONG wideUnderLine = 0;           // largest underline thickness
    LONG whTimesW = 0, whTimesH = 0;  // largest 1D 21 scale; 0 = none
    bool reverseFeed = false, reverseVideo = false, shading = false;
    LONG downLoadSizeX = 0, downLoadSizeY = 0, downLoadXY = 0;
    LONG condenseHeight = 0;  // non-zero: a half-height variant exists
    LONG lusterSizeX = 0, lusterSizeY = 0;
    LONG variableBmpSizeX = 0, variableBmpSizeY = 0;
    LONG head = 0;  // head type ("Head" byte), 0 = none

    // Byte k (0..3) of "BmpDensity", the first one in bits 24..31.
    uint8_t BmpDensityByte(int k) const { return static_cast<uint8_t>(bmpDensity >> (24 - 8 * k)); }
};

struct ModelData {
    // Capability store: PIDX 8501..8549 at index pidx - 8501.
    std::array<LONG, PIDXPtr_LastCap - PIDXPtr_FirstCap + 1> caps{};
    DWORD capWord[kTableCount] = {};  // "CapJournal", "CapReceipt", "CapSlip", "CapRevSlip"
    DWORD capPtrElse = 0;
    DWORD kindOfCutter = 0;
    bool label = false;
    DWORD romIdBorder[5] = {};
    DWORD syncType = 0;                      // 0..3
    DWORD slipType = 0;                      // modulo 16
    LONG paperWidth[kPaperWidthCount] = {};  // mm: C, B, A of "PaperWidth", then of "PaperWidth2"
    LONG defaultPaperWidth = 0;
    bool asbCustomize = false;
    DWORD settings = 0;

    // Layout numbers.
    LONG characterSet = 0;
    LONG lineChars[kPaperWidthCount][kStationCount] = {};  // "LineChars", "LineChars2".."6"
    LONG revLineChars = 0;
    LONG lineSpacing[kStationCount] = {};
    LONG labelLineWidth = 0, labelLineChars = 0;
    LONG maxLines = 0;  // "MaxLines" modulo 1000: SlpMaxLines
    LONG maxValDotLen = 0;
    LONG deviceId = 0;
    LONG recLineWidth[4] = {};         // A, B of "RecLineWidth", then of "RecLineWidth2"
    LONG lineWidth[kTableCount] = {};  // journal, receipt (recLineWidth[0]), slip, reverse slip
    LONG distanceToBaseLine[kStationCount] = {};
    LONG recDistanceToCutter = 0, recDistanceToCutter2 = 0;
    LONG recBmpTwoColor = 0;

    // Lists: code pages (at most 16) and per station the longest line of each font (at
    // most 8 numbers; [0] first font, [1] second font).
    std::vector<LONG> characterSetList;
    std::vector<LONG> lineCharsList[kTableCount];           // J, R (paper width 1), S, RevSlp
    std::vector<LONG> compatLineCharsList[kTableCount];     // compatible mode: J and S ("...List2")
    std::vector<LONG> recLineCharsLists[kPaperWidthCount];  // "RecLineCharsList".."6"
    std::vector<LONG> labelRecLineCharsList;
    std::string fontTypefaceList;
    std::vector<AnnounciatorRecord> announciators;  // "Announciator0".."3" (option bit 20)
    std::string barCodeRotationList[kTableCount];   // receipt, slip, reverse slip ([0] unused)

    StationTable table[kTableCount];

    // --- Questions the Parts ask ---
    LONG Cap(LONG pidx) const { return caps[pidx - PIDXPtr_FirstCap]; }
    bool HasCap(int t, CapBit bit) const { return (capWord[t] >> bit) & 1u; }
    bool Present(int station) const;
    int PresentCount() const;
    bool SlipFullslip() const { return Cap(PIDXPtr_CapSlpFullslip) != 0; }
    bool Option(DWORD bit) const { return (capPtrElse & bit) != 0; }
    bool AutoStatus() const { return Option(kElseAutoStatus); }
    bool DoubleByte() const { return Cap(PIDXPtr_CapCharacterSet) == 11; }
    // Configuration type 0, 1 or 2 ("CapPtrElse" bits 17 and 19).
    int ConfigType() const;
    // Slip-sensor mode: 3 with option bit 11, else 2 without a full slip, else 1.
    LONG SlipSensorMode() const;
    // Compatible-mode line lists: option bit 14 with "Settings" flag 4.
    bool CompatibleLists() const;
    // The line-chars list in force for a station: the journal's and the slip's
    // compatible-mode list while those are on.
    const std::vector<LONG>& LineCharsList(int station) const;
    // The threshold byte of a feature (0 off, 255 on, else the firmware byte it needs).
    uint8_t ThresholdByte(Threshold t) const;
    // Whether a feature is on for a firmware version byte; `firmware` is asked only when
    // the threshold is neither 0 nor 255.
    template <class F>
    bool FeatureOn(Threshold t, F firmware) const {
        const uint8_t b = ThresholdByte(t);
        if (b == 0) return false;
        if (b == 255) return true;
        return firmware() >= b;
    }
    // The property text of a number list ("437,850").
    static std::string ListText(const std::vector<LONG>& list);
};

// --- Decoders of packed values ---
inline LONG Field3(DWORD v, int field) {  // A, B or C (0, 1, 2) of A*1000000+B*1000+C
    static constexpr DWORD kDiv[3] = {1000000, 1000, 1};
    return static_cast<LONG>(field == 0 ? v / kDiv[0] : (v / kDiv[field]) % 1000);
}
inline LONG Field2(DWORD v, int field) {  // A or B (0, 1) of A*1000+B
    return static_cast<LONG>(field == 0 ? v / 1000 : v % 1000);
}
inline uint8_t ByteOf(DWORD v, int k) {  // bits 8k..8k+7
    return static_cast<uint8_t>(v >> (8 * k));
}

// The numbers of a comma-separated list ("437, 850,,abc,858" gives 437, 850, 858): blanks
// around an entry are ignored, entries that are not a decimal number of at most 9 digits
// are skipped, at most `limit` are taken.
std::vector<LONG> ParseNumberList(const std::string& list, size_t limit);

// Whether `word` is one of the comma-separated entries of `list` (blanks ignored).
bool ListHasWord(const std::string& list, const std::string& word);

// The comma-separated entries of `list`, blanks around each removed (none for "").
std::vector<std::string> ListEntries(const std::string& list);

}  // namespace printer
