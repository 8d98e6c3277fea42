// Any print data on any of a few models and stations: the check must not crash or read
// past the input (or a logo), and its answer is one of 0, 106 and 111.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "include/opos.h"
#include "printer/translate/validate.h"

namespace {

using namespace printer;

// Two switch bytes: capabilities and limits from `kind`, the cutter, typefaces and logos
// from `more`.
ModelData MakeModel(uint8_t kind, uint8_t more) {
    ModelData m;
    for (int t = 0; t < kTableCount; ++t) {
        StationTable& s = m.table[t];
        s.basePitchH = 180, s.basePitchV = 360, s.dpiH = 180, s.dpiV = kind & 1 ? 0 : 180;
        s.lfMinimum = kind & 2 ? 24 : 0;
        s.wideUnderLine = kind & 4 ? 0 : 2;
        s.whTimesW = s.whTimesH = kind & 8 ? 8 : 0;
        s.reverseFeed = s.reverseVideo = s.shading = (kind & 16) != 0;
    }
    const DWORD all = 0x3FFFF;
    m.capWord[kJournal] = kind & 32 ? all : 0;
    m.capWord[kReceipt] = kind & 64 ? all : all & ~((1u << kCapItalic) | (1u << kCapDwide));
    m.capWord[kSlip] = kind & 128 ? all : 1u << kCapPresent;
    if (kind & 128) m.caps[PIDXPtr_CapSlpFullslip - PIDXPtr_FirstCap] = 1;
    m.capPtrElse = more & 1 ? kElseAlignment : 0;
    m.kindOfCutter = 0x1D00 | ((more >> 1) & 7);
    return m;
}

}  // namespace

// Input: model and call bytes, then the print data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const ModelData model = MakeModel(data[0], data[1]);
    TranslateModel tm;
    tm.model = &model;
    tm.twoFeedModel = data[1] & 0x10;
    if (data[1] & 0x20) tm.typefaces = {"ANK", "OCR-B"};
    // Logos that name themselves and each other, one ending inside a sequence.
    tm.topLogo = data[1] & 0x40 ? "\x1b|tLlogo\x1b|bL\x1b|2hC" : "";
    tm.bottomLogo = data[1] & 0x80 ? "\x1b|iC\r\x1b|tL\x1b|" : "";

    static const int kCodes[] = {1, 2, 4, 3, 0, 6, 2, 4};
    ValidateRequest rq;
    rq.station = kCodes[data[2] & 7];
    rq.sideways = data[2] & 0x08;
    rq.mapMode = (data[2] >> 4) & 7;  // 0 and 5..7 are no MapMode: taken as dots

    // The data straight from the fuzzer's buffer, so that a read past it is caught.
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
    const LONG r = ValidatePrintData(tm, rq, input);
    if (r != OPOS_SUCCESS && r != OPOS_E_ILLEGAL && r != OPOS_E_FAILURE) std::abort();
    return 0;
}
