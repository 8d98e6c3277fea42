/*
 * Fills a ModelData from a device entry through a ModelSource; RegistryModelSource reads the
 * values from the registry. Loader works in a fixed order: the model-wide numbers of kRows, then
 * the per-station capability properties derived from the capability words, then the StationTable
 * of each present station from kStationRows. After that come the string lists and announciator
 * records, and last a consistency check. A missing value reads as 0 or an empty string, while a
 * value of the wrong type or out of its decoder's range stops the load with a message in problem.
 * LoadModelData writes its output only when every step succeeds.
 */
#include "printer/model/model_load.h"

#include <cstdio>
#include <limits>

#include "include/kavro_codes.h"
#include "platform/registry/registry.h"
#include "posframe/reginfo.h"

namespace printer {

// --- The device entry as a source ---

ModelSource::Read RegistryModelSource::Dword(const std::string& name, DWORD* out) {
    // ReadValue reports the type and the byte size; a REG_NONE type is taken as a missing value.
    DWORD size = 0;
    const DWORD type = reg_.ReadValue(name, &size);
    if (type == REG_NONE) return Read::kMissing;
    // Only a REG_DWORD of exactly four bytes is accepted; any other type or size is a bad value,
    // not a missing one.
    if (type != REG_DWORD || size != 4 || !reg_.GetDWORD(name, out)) return Read::kBad;
    return Read::kOk;
}

ModelSource::Read RegistryModelSource::String(const std::string& name, std::string* out) {
    const DWORD type = reg_.ReadValue(name);
    if (type == REG_NONE) return Read::kMissing;
    // Only REG_SZ is accepted as text; any other type is a bad value.
    if (type != REG_SZ || !reg_.GetString(name, out)) return Read::kBad;
    return Read::kOk;
}

namespace {

// The largest value of one decimal field of a packed number.
constexpr LONG kMaxField = 999;
// A DWORD above the largest LONG would turn negative when stored in a LONG field, so Number
// refuses it.
constexpr DWORD kMaxNumber = static_cast<DWORD>(std::numeric_limits<LONG>::max());

// A decoder stores a value into the model; false when the value is out of its range.
using Apply = bool (*)(ModelData&, DWORD);
using ApplyStation = bool (*)(StationTable&, DWORD);

// A model-wide value: its name in the device entry and the decoder that stores it.
struct Row {
    const char* name;
    Apply apply;
};
// A per-station value: the name after the station's kPrefix and its decoder.
struct StationRow {
    const char* suffix;
    ApplyStation apply;
};

// caps is indexed from PIDXPtr_FirstCap, as ModelData::Cap reads it.
void SetCap(ModelData& m, LONG pidx, LONG v) {
    m.caps[pidx - PIDXPtr_FirstCap] = v;
}

// Only field A needs a check, because B and C come out modulo 1000 and never exceed 999. A is the
// whole quotient, so 4294967295 gives A 4294 and fails.
bool Fits3(DWORD v) {
    return Field3(v, 0) <= kMaxField;
}
// Field B is taken modulo 1000, so this limits the whole value to 999999.
bool Fits2(DWORD v) {
    return Field2(v, 0) <= kMaxField;
}
bool Number(DWORD v, LONG* out) {
    if (v > kMaxNumber) return false;
    *out = static_cast<LONG>(v);
    return true;
}
bool Three(DWORD v, LONG* a, LONG* b, LONG* c) {
    // Nothing is written unless the range check passes, so a refused value leaves the fields as
    // they were.
    if (!Fits3(v)) return false;
    *a = Field3(v, 0), *b = Field3(v, 1), *c = Field3(v, 2);
    return true;
}
bool Two(DWORD v, LONG* a, LONG* b) {
    if (!Fits2(v)) return false;
    *a = Field2(v, 0), *b = Field2(v, 1);
    return true;
}
// The journal takes field A, the receipt B and the slip C.
bool Stations(DWORD v, LONG (&out)[kStationCount]) {
    return Three(v, &out[kJournal], &out[kReceipt], &out[kSlip]);
}
// Three paper widths, C first.
bool Widths(DWORD v, LONG* out) {
    // Reversed so that the widths are stored C, B, A: 80070058 stores 58, 70, 80.
    return Three(v, &out[2], &out[1], &out[0]);
}
bool LineWidths(DWORD v, LONG* out) {  // A*10000+B
    // A may have four digits and anything above 9999 is out of range; 5120512 gives A 512 and B
    // 512.
    if (v / 10000 > 9999) return false;
    out[0] = static_cast<LONG>(v / 10000);
    out[1] = static_cast<LONG>(v % 10000);
    return true;
}

// Decoders of a plain number that must fit a LONG.
#define NUMBER(field) [](ModelData& m, DWORD v) { return Number(v, &m.field); }
#define STATION_NUMBER(field) [](StationTable& t, DWORD v) { return Number(v, &t.field); }

// The model values, capability words first. The order is the load order.
const Row kRows[] = {
    {"CapConcurrent",
     [](ModelData& m, DWORD v) {
         // One bit per station pair: bit 0 journal and receipt, bit 1 journal and slip, bit 2
         // receipt and slip.
         SetCap(m, PIDXPtr_CapConcurrentJrnRec, v & 1);
         SetCap(m, PIDXPtr_CapConcurrentJrnSlp, (v >> 1) & 1);
         SetCap(m, PIDXPtr_CapConcurrentRecSlp, (v >> 2) & 1);
         return true;
     }},
    {"CapCoverSensor",
     [](ModelData& m, DWORD v) { return SetCap(m, PIDXPtr_CapCoverSensor, v != 0), true; }},
    {"CapJournal", [](ModelData& m, DWORD v) { return m.capWord[kJournal] = v, true; }},
    {"CapReceipt", [](ModelData& m, DWORD v) { return m.capWord[kReceipt] = v, true; }},
    {"CapSlip", [](ModelData& m, DWORD v) { return m.capWord[kSlip] = v, true; }},
    {"CapRevSlip", [](ModelData& m, DWORD v) { return m.capWord[kRevSlip] = v, true; }},
    {"CapCharacterSet",
     [](ModelData& m, DWORD v) {
         // Unlike the other capability properties set here, the character set is stored as its
         // number rather than as 0 or 1.
         LONG n = 0;
         if (!Number(v, &n)) return false;
         SetCap(m, PIDXPtr_CapCharacterSet, n);
         return true;
     }},
    {"CapTransaction",
     [](ModelData& m, DWORD v) { return SetCap(m, PIDXPtr_CapTransaction, v != 0), true; }},
    {"CapPtrElse", [](ModelData& m, DWORD v) { return m.capPtrElse = v, true; }},
    {"KindOfCutter", [](ModelData& m, DWORD v) { return m.kindOfCutter = v, true; }},
    {"Label", [](ModelData& m, DWORD v) { return m.label = v != 0, true; }},
    {"RomIDBorder", [](ModelData& m, DWORD v) { return m.romIdBorder[0] = v, true; }},
    {"RomIDBorder2", [](ModelData& m, DWORD v) { return m.romIdBorder[1] = v, true; }},
    {"RomIDBorder3", [](ModelData& m, DWORD v) { return m.romIdBorder[2] = v, true; }},
    {"RomIDBorder4", [](ModelData& m, DWORD v) { return m.romIdBorder[3] = v, true; }},
    {"RomIDBorder5", [](ModelData& m, DWORD v) { return m.romIdBorder[4] = v, true; }},
    {"SyncType", [](ModelData& m, DWORD v) { return v <= 3 && (m.syncType = v, true); }},
    {"SlipType", [](ModelData& m, DWORD v) { return m.slipType = v % 16, true; }},
    {"PaperWidth", [](ModelData& m, DWORD v) { return Widths(v, &m.paperWidth[0]); }},
    {"PaperWidth2", [](ModelData& m, DWORD v) { return Widths(v, &m.paperWidth[3]); }},
    {"DefaultPaperWidth", NUMBER(defaultPaperWidth)},
    {"ASBCustomize", [](ModelData& m, DWORD v) { return m.asbCustomize = v == 1, true; }},
    {"Settings", [](ModelData& m, DWORD v) { return m.settings = v, true; }},
    {"CharacterSet", NUMBER(characterSet)},
    {"LineChars", [](ModelData& m, DWORD v) { return Stations(v, m.lineChars[0]); }},
    {"LineChars2", [](ModelData& m, DWORD v) { return Stations(v, m.lineChars[1]); }},
    {"LineChars3", [](ModelData& m, DWORD v) { return Stations(v, m.lineChars[2]); }},
    {"LineChars4", [](ModelData& m, DWORD v) { return Stations(v, m.lineChars[3]); }},
    {"LineChars5", [](ModelData& m, DWORD v) { return Stations(v, m.lineChars[4]); }},
    {"LineChars6", [](ModelData& m, DWORD v) { return Stations(v, m.lineChars[5]); }},
    {"RevLineChars", NUMBER(revLineChars)},
    {"LineSpacing", [](ModelData& m, DWORD v) { return Stations(v, m.lineSpacing); }},
    {"LabelLineWidth", NUMBER(labelLineWidth)},
    {"LabelLineChars", NUMBER(labelLineChars)},
    {"MaxLines",
     [](ModelData& m, DWORD v) { return m.maxLines = static_cast<LONG>(v % 1000), true; }},
    {"MaxValDotLen", NUMBER(maxValDotLen)},
    {"DeviceID",
     [](ModelData& m, DWORD v) { return v <= 0xFF && (m.deviceId = static_cast<LONG>(v), true); }},
    {"RecLineWidth", [](ModelData& m, DWORD v) { return LineWidths(v, &m.recLineWidth[0]); }},
    {"RecLineWidth2", [](ModelData& m, DWORD v) { return LineWidths(v, &m.recLineWidth[2]); }},
    {"JrnLineWidth", NUMBER(lineWidth[kJournal])},
    {"SlpLineWidth", NUMBER(lineWidth[kSlip])},
    {"RevSlpLineWidth", NUMBER(lineWidth[kRevSlip])},
    {"DistanceToBaseLine", [](ModelData& m, DWORD v) { return Stations(v, m.distanceToBaseLine); }},
    {"RecDistanceToCutter", NUMBER(recDistanceToCutter)},
    {"RecDistanceToCutter2", NUMBER(recDistanceToCutter2)},
    {"RecBmpTwoColor", NUMBER(recBmpTwoColor)},
    // Head type per station: slip byte 0, receipt byte 1, journal byte 2.
    {"Head",
     [](ModelData& m, DWORD v) {
         // The slip and its reverse side share byte 0. Head types go into the tables of every
         // station, present or not, and LoadTable keeps them because no station row sets head.
         m.table[kSlip].head = m.table[kRevSlip].head = ByteOf(v, 0);
         m.table[kReceipt].head = ByteOf(v, 1);
         m.table[kJournal].head = ByteOf(v, 2);
         return true;
     }},
};

// One station's values, each name being the station's prefix and the suffix.
const StationRow kStationRows[] = {
    {"BasePitch", [](StationTable& t, DWORD v) { return Two(v, &t.basePitchH, &t.basePitchV); }},
    {"Dpi", [](StationTable& t, DWORD v) { return Two(v, &t.dpiH, &t.dpiV); }},
    {"LF",
     [](StationTable& t, DWORD v) { return Three(v, &t.lfDivisor, &t.lfDefault, &t.lfMinimum); }},
    {"CharWidth",
     [](StationTable& t, DWORD v) { return Two(v, &t.charWidth[0], &t.charWidth[1]); }},
    {"CharHeight",
     [](StationTable& t, DWORD v) { return Two(v, &t.charHeight[0], &t.charHeight[1]); }},
    {"2ByteCharWidth", STATION_NUMBER(twoByteCharWidth)},
    {"BmpDensity", [](StationTable& t, DWORD v) { return t.bmpDensity = v, true; }},
    {"BmpMagnification",
     [](StationTable& t, DWORD v) {
         // At most eight decimal digits, two per factor, first factor highest: 12345678 gives 12,
         // 34, 56, 78 in bmpMagnification[0..3].
         if (v > 99999999) return false;
         for (int k = 0; k < 4; ++k)
             t.bmpMagnification[3 - k] = static_cast<LONG>(v % 100), v /= 100;
         return true;
     }},
    {"PageModeWidthY", STATION_NUMBER(pageModeWidthY[0])},
    {"BarCodeMode", STATION_NUMBER(barCodeMode)},
    {"QRCode", [](StationTable& t, DWORD v) { return v <= 4 && Number(v, &t.qrCode); }},
    {"WideUnderLine", STATION_NUMBER(wideUnderLine)},
    {"WHTimes", [](StationTable& t, DWORD v) { return Two(v, &t.whTimesW, &t.whTimesH); }},
    {"RFeedRVideoShade",
     [](StationTable& t, DWORD v) {
         // Bit 2 is reverse feed, bit 1 reverse video and bit 0 shading; other bits are ignored.
         t.reverseFeed = (v & 4) != 0, t.reverseVideo = (v & 2) != 0, t.shading = (v & 1) != 0;
         return true;
     }},
    {"DownLoadSize",
     [](StationTable& t, DWORD v) { return Two(v, &t.downLoadSizeX, &t.downLoadSizeY); }},
    {"DownLoadXY", STATION_NUMBER(downLoadXY)},
    {"CondenseHeight", STATION_NUMBER(condenseHeight)},
    {"LusterSizeX", STATION_NUMBER(lusterSizeX)},
    {"LusterSizeY", STATION_NUMBER(lusterSizeY)},
    {"VariableBmpSizeX", STATION_NUMBER(variableBmpSizeX)},
    {"VariableBmpSizeY", STATION_NUMBER(variableBmpSizeY)},
};

#undef NUMBER
#undef STATION_NUMBER

// Indexed by table number; a station value's name is its prefix followed by a kStationRows suffix,
// e.g. "RecDpi".
constexpr const char* kPrefix[kTableCount] = {"Jrn", "Rec", "Slp", "RevSlp"};

// Links a bit of a station's capability word to that station's capability property.
struct CapRow {
    CapBit bit;
    LONG pidx[3];  // journal, receipt, slip; 0 where the station has no such capability
};
// Load walks these for the journal, receipt and slip only, so the reverse slip's capability word
// gives no properties.
constexpr CapRow kCapRows[] = {
    {kCap2Color, {PIDXPtr_CapJrn2Color, PIDXPtr_CapRec2Color, PIDXPtr_CapSlp2Color}},
    {kCapBarCode, {0, PIDXPtr_CapRecBarCode, PIDXPtr_CapSlpBarCode}},
    {kCapBitmap, {0, PIDXPtr_CapRecBitmap, PIDXPtr_CapSlpBitmap}},
    {kCapBold, {PIDXPtr_CapJrnBold, PIDXPtr_CapRecBold, PIDXPtr_CapSlpBold}},
    {kCapDhigh, {PIDXPtr_CapJrnDhigh, PIDXPtr_CapRecDhigh, PIDXPtr_CapSlpDhigh}},
    {kCapDwide, {PIDXPtr_CapJrnDwide, PIDXPtr_CapRecDwide, PIDXPtr_CapSlpDwide}},
    {kCapDwideDhigh,
     {PIDXPtr_CapJrnDwideDhigh, PIDXPtr_CapRecDwideDhigh, PIDXPtr_CapSlpDwideDhigh}},
    {kCapEmptySensor,
     {PIDXPtr_CapJrnEmptySensor, PIDXPtr_CapRecEmptySensor, PIDXPtr_CapSlpEmptySensor}},
    {kCapFullslip, {0, 0, PIDXPtr_CapSlpFullslip}},
    {kCapItalic, {PIDXPtr_CapJrnItalic, PIDXPtr_CapRecItalic, PIDXPtr_CapSlpItalic}},
    {kCapLeft90, {0, PIDXPtr_CapRecLeft90, PIDXPtr_CapSlpLeft90}},
    {kCapNearEndSensor,
     {PIDXPtr_CapJrnNearEndSensor, PIDXPtr_CapRecNearEndSensor, PIDXPtr_CapSlpNearEndSensor}},
    {kCapPapercut, {0, PIDXPtr_CapRecPapercut, 0}},
    {kCapPresent, {PIDXPtr_CapJrnPresent, PIDXPtr_CapRecPresent, PIDXPtr_CapSlpPresent}},
    {kCapRight90, {0, PIDXPtr_CapRecRight90, PIDXPtr_CapSlpRight90}},
    {kCapRotate180, {0, PIDXPtr_CapRecRotate180, PIDXPtr_CapSlpRotate180}},
    {kCapStamp, {0, PIDXPtr_CapRecStamp, 0}},
    {kCapUnderline, {PIDXPtr_CapJrnUnderline, PIDXPtr_CapRecUnderline, PIDXPtr_CapSlpUnderline}},
};

// Runs one load against one ModelData. Its methods return false after recording the reason through
// Fail, so a caller can return their result directly.
class Loader {
  public:
    Loader(ModelSource& source, ModelData& m, std::string* problem)
        : source_(source), m_(m), problem_(problem) {}

    // A missing value is not an error: it reads as 0, whatever the source left in v.
    bool Dword(const std::string& name, DWORD* v) {
        *v = 0;
        switch (source_.Dword(name, v)) {
            case ModelSource::Read::kMissing:
                *v = 0;
                return true;
            case ModelSource::Read::kOk:
                return true;
            case ModelSource::Read::kBad:
                break;
        }
        return Fail(name, "not a 4-byte number");
    }
    // As Dword, but for text: a missing value reads as the empty string.
    bool String(const std::string& name, std::string* v) {
        v->clear();
        switch (source_.String(name, v)) {
            case ModelSource::Read::kMissing:
                v->clear();
                return true;
            case ModelSource::Read::kOk:
                return true;
            case ModelSource::Read::kBad:
                break;
        }
        return Fail(name, "not a string");
    }
    // Only a wrong type fails here; ParseNumberList drops entries that are not numbers, or that
    // come after limit, without failing.
    bool List(const std::string& name, size_t limit, std::vector<LONG>* out) {
        std::string text;
        if (!String(name, &text)) return false;
        *out = ParseNumberList(text, limit);
        return true;
    }
    bool Fail(const std::string& name, const std::string& why) {
        // problem may be null when the caller wants no message. The message names the value in
        // quotes, e.g. "SyncType" followed by ": value 7 out of range".
        if (problem_) *problem_ = "\"" + name + "\": " + why;
        return false;
    }
    bool OutOfRange(const std::string& name, DWORD v) {
        // Sixteen bytes hold the ten digits of the largest DWORD and the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(v));
        return Fail(name, std::string("value ") + text + " out of range");
    }

    bool Load() {
        // Every row is applied, missing ones with 0, so each decoder must accept 0; the first
        // failing row ends the load.
        for (const Row& r : kRows) {
            DWORD v = 0;
            if (!Dword(r.name, &v)) return false;
            if (!r.apply(m_, v)) return OutOfRange(r.name, v);
        }
        // This must follow the rows, which set capWord, and precede the tables, since Present
        // reads the presence properties set here.
        for (int t = 0; t < kStationCount; ++t) {
            for (const CapRow& c : kCapRows) {
                if (c.pidx[t]) SetCap(m_, c.pidx[t], m_.HasCap(t, c.bit) ? 1 : 0);
            }
        }
        // The receipt's line width is field A of "RecLineWidth", stored by the rows above.
        m_.lineWidth[kReceipt] = m_.recLineWidth[0];
        for (int t = 0; t < kTableCount; ++t) {
            if (!TablePresent(t)) continue;
            if (!LoadTable(t)) return false;
        }
        // Check runs last, once the tables and lists it inspects are filled.
        return LoadLists() && Check();
    }

  private:
    // The slip's reverse side is read with the slip.
    bool TablePresent(int t) const { return m_.Present(t == kRevSlip ? kSlip : t); }

    // Fills table t from the values named by kPrefix[t] and each suffix, in order; the first bad
    // or out-of-range value ends the load.
    bool LoadTable(int t) {
        StationTable& table = m_.table[t];
        for (const StationRow& r : kStationRows) {
            const std::string name = std::string(kPrefix[t]) + r.suffix;
            DWORD v = 0;
            if (!Dword(name, &v)) return false;
            if (!r.apply(table, v)) return OutOfRange(name, v);
        }
        // The receipt also reads "RecPageModeWidthY2".."6" into pageModeWidthY[1..5]. Entry [0]
        // comes from the "PageModeWidthY" station row.
        if (t == kReceipt) {
            for (int k = 1; k < kPaperWidthCount; ++k) {
                const std::string name = "RecPageModeWidthY" + std::to_string(k + 1);
                DWORD v = 0;
                if (!Dword(name, &v)) return false;
                if (!Number(v, &table.pageModeWidthY[k])) return OutOfRange(name, v);
            }
        }
        return true;
    }

    bool LoadLists() {
        // The code page list is read for every model, up to 16 numbers.
        if (!List("CharacterSetList", 16, &m_.characterSetList)) return false;
        // An absent station's lists are not read and stay empty. With ||, the first failing read
        // ends the chain and the load.
        if (m_.Present(kJournal) &&
            (!List("JrnLineCharsList", 8, &m_.lineCharsList[kJournal]) ||
             !List("JrnLineCharsList2", 8, &m_.compatLineCharsList[kJournal])))
            return false;
        if (m_.Present(kReceipt)) {
            for (int k = 0; k < kPaperWidthCount; ++k) {
                // k 0 reads "RecLineCharsList" and k 1..5 read "RecLineCharsList2".."6".
                const std::string name =
                    "RecLineCharsList" + (k ? std::to_string(k + 1) : std::string());
                if (!List(name, 8, &m_.recLineCharsLists[k])) return false;
            }
            // The receipt's list in force is the one for the first paper width.
            m_.lineCharsList[kReceipt] = m_.recLineCharsLists[0];
            if (!List("LabelRecLineCharsList", 8, &m_.labelRecLineCharsList)) return false;
            if (!String("RecBarCodeRotationList", &m_.barCodeRotationList[kReceipt])) return false;
        }
        // The reverse slip's line list and rotation list are read with the slip, whatever the
        // presence bit of "CapRevSlip" says.
        if (m_.Present(kSlip) &&
            (!List("SlpLineCharsList", 8, &m_.lineCharsList[kSlip]) ||
             !List("SlpLineCharsList2", 8, &m_.compatLineCharsList[kSlip]) ||
             !List("RevSlpLineCharsList", 8, &m_.lineCharsList[kRevSlip]) ||
             !String("SlpBarCodeRotationList", &m_.barCodeRotationList[kSlip]) ||
             !String("RevSlpBarCodeRotationList", &m_.barCodeRotationList[kRevSlip])))
            return false;
        if (!String("FontTypefaceList", &m_.fontTypefaceList)) return false;
        // Announciator records: a bad one leaves them all out, and the entry still opens.
        std::vector<std::optional<std::string>> records;
        // Read straight from the source rather than through String, so a missing or wrong-typed
        // value does not fail the load; it ends the list instead.
        for (int n = 0; n < kMaxAnnounciators; ++n) {
            std::string text;
            if (source_.String("Announciator" + std::to_string(n), &text) !=
                ModelSource::Read::kOk) {
                // The empty entry marks the end for ParseAnnounciators: a missing "Announciator1"
                // leaves at most one record.
                records.emplace_back();
                break;
            }
            records.emplace_back(std::move(text));
        }
        // Read whatever option bit 20 says; one record that does not parse leaves the vector
        // empty.
        m_.announciators = ParseAnnounciators(records);
        return true;
    }

    // What would divide by zero later is refused now.
    bool Check() {
        for (int t = 0; t < kTableCount; ++t) {
            // The reverse slip's dot densities matter only when the slip is present and
            // "CapRevSlip" has its presence bit set.
            const bool needed = t == kRevSlip
                                    ? m_.Present(kSlip) && m_.HasCap(kRevSlip, kCapPresent)
                                    : m_.Present(t);
            if (!needed) continue;
            const StationTable& table = m_.table[t];
            if (table.dpiH == 0 || table.dpiV == 0)
                return Fail(std::string(kPrefix[t]) + "Dpi",
                            "a present station needs both dot densities");
        }
        // A cutter the translation cannot drive would drop every cut in silence.
        const DWORD family = (m_.kindOfCutter >> 8) & 0xFF;
        // The family is bits 8..15 of "KindOfCutter": 0x1D56 gives 0x1D and passes, while a value
        // with a zero high byte fails when the receipt can cut.
        if (m_.Present(kReceipt) && m_.HasCap(kReceipt, kCapPapercut) && family != 0x1B &&
            family != 0x1D)
            return Fail("KindOfCutter",
                        "the receipt has a paper cutter but no cutter command family (high byte "
                        "1B or 1D)");
        return true;
    }

    // source_ and m_ are references that must outlive the Loader; problem_ may be null.
    ModelSource& source_;
    ModelData& m_;
    std::string* problem_;
};

}  // namespace

// Loads into a local ModelData so that *out is left untouched on any failure. Returns 0 on
// success, else KAVRO_E_REGVALUE with the reason in problem when it is given.
LONG LoadModelData(ModelSource& source, ModelData* out, std::string* problem) {
    ModelData m;
    if (!Loader(source, m, problem).Load()) return KAVRO_E_REGVALUE;
    *out = std::move(m);
    return 0;
}

}  // namespace printer
