// Any print data on any of a few models, stations and states: the translator must not
// crash or read past the input, its output stays within a bound of the input's size, and
// the restore string of the state it leaves can be built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printer/translate/translator.h"

namespace {

using namespace printer;

ModelData MakeModel(uint8_t kind) {
    ModelData m;
    auto cap = [&](LONG pidx) { m.caps[pidx - PIDXPtr_FirstCap] = 1; };
    const DWORD all = 0x3FFFF;
    for (int t = 0; t < kTableCount; ++t) {
        StationTable& s = m.table[t];
        s.basePitchH = 180, s.basePitchV = 360, s.dpiH = 180, s.dpiV = 180;
        s.lfDivisor = 180, s.lfDefault = 30, s.lfMinimum = kind & 1 ? 999 : 24;
        s.charWidth[0] = 120, s.charWidth[1] = kind & 2 ? 0 : 90;
        s.charHeight[0] = 24, s.charHeight[1] = 17;
        s.twoByteCharWidth = 240;
        s.wideUnderLine = kind & 4 ? 0 : 2;
        s.whTimesW = s.whTimesH = kind & 8 ? 8 : 0;
        s.reverseFeed = s.reverseVideo = (kind & 16) != 0;
        s.head = kind & 32 ? 3 : 1;
        s.condenseHeight = kind & 64;
    }
    m.capWord[kJournal] = kind & 128 ? all : 0;
    m.capWord[kReceipt] = all;
    m.capWord[kSlip] = (kind & 2 ? all : all & ~(1u << kCapFullslip));
    cap(PIDXPtr_CapJrnPresent), cap(PIDXPtr_CapRecPresent), cap(PIDXPtr_CapSlpPresent);
    cap(PIDXPtr_CapRecPapercut), cap(PIDXPtr_CapRecStamp);
    if (kind & 2) cap(PIDXPtr_CapSlpFullslip);
    m.caps[PIDXPtr_CapCharacterSet - PIDXPtr_FirstCap] = kind & 4 ? 11 : 998;
    m.capPtrElse = kind & 1 ? 0xFFFFFFFF : 0;
    m.kindOfCutter = kind & 8 ? 0x1D06 : 0x1B00;
    m.fontTypefaceList = kind & 16 ? "OCR-B,ANK" : "";
    return m;
}

}  // namespace

// Input: model, call and state bytes, then the print data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const ModelData model = MakeModel(data[0]);
    TranslateModel tm = BuildTranslateModel(model, data[1] & 0x80 ? "PX-B30" : "PX-A20");
    tm.topLogo = "\x1b|tLlogo\x1b|bL";  // a logo that names itself is expanded once
    tm.bottomLogo = std::string("\x1b|4C\0\x81", 6);

    static const int kCodes[] = {1, 2, 4, 3, 5, 6};
    TranslateRequest rq;
    rq.station = kCodes[data[1] % 6];
    rq.measure = (data[1] >> 3) % kStationCount;
    rq.validation = data[1] & 0x08;
    rq.sideways = data[1] & 0x10;
    rq.lineHasContent = data[1] & 0x20;
    rq.mapMode = 1 + (data[2] & 3);
    rq.recLinesToPaperCut = data[2] & 0x40 ? 0x7FFFFFFF : 3;
    rq.receiptSpacingDots = data[2] & 0x80 ? 0x7FFFFFFF : 30;

    static const LONG kCharsets[] = {437, 932, 936, 949, 950, 858, 0, 1252};
    PrintModeState state;
    state.characterSet = kCharsets[(data[2] >> 2) & 7];
    state.typeface = (data[2] >> 5) & 1;

    const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
    const TranslateResult r = Translate(tm, rq, input, state);
    // A sequence of at most 8 bytes gives at most about 300 bytes (a cut with its feed).
    const size_t bound = 64 * (input.size() + 1) + tm.topLogo.size() * 64 + 512;
    if (r.bytes.size() > bound || r.width < 0 || r.firstCharWidth < 0) std::abort();
    for (int s = 0; s < kStationCount; ++s) {
        StationMode sent;
        RestoreString(tm, s, state, &sent);
        if (sent.dirty != 0) std::abort();
    }
    return 0;
}
