// Print data onto a sideways page in several calls, on a few models: the translator must
// keep its line bookkeeping on the page's own feeds (every remembered or raised count byte
// is the count of a 1B 64 in the text), its measures in range, and the page must come out
// whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "printer/rotate/rotation.h"

namespace {

using namespace printer;

ModelData MakeModel(uint8_t kind) {
    ModelData m;
    const DWORD all = 0x3FFFF;
    for (int t = 0; t < kTableCount; ++t) {
        StationTable& s = m.table[t];
        s.basePitchH = kind & 1 ? 360 : 180, s.basePitchV = 180, s.dpiH = 180, s.dpiV = 180;
        s.charWidth[0] = 120, s.charWidth[1] = 90;
        s.charHeight[0] = 24, s.charHeight[1] = 17;
        s.twoByteCharWidth = 240;
        s.whTimesW = s.whTimesH = kind & 2 ? 8 : 0;
        s.head = kind & 4 ? 1 : 3;
        s.pageModeWidthY[0] = kind & 8 ? 40 : 2000;  // a short page breaks lines often
    }
    m.capWord[kReceipt] = all;
    m.capWord[kSlip] = all;
    m.caps[PIDXPtr_CapCharacterSet - PIDXPtr_FirstCap] = kind & 16 ? 11 : 998;
    m.capPtrElse = 0xFFFFFFFF;
    m.fontTypefaceList = kind & 32 ? "OCR-B,ANK" : "";
    return m;
}

// The count byte of a feed 1B 64 n in `text`.
bool FeedCount(const std::string& text, long long at) {
    return at >= 2 && static_cast<size_t>(at) < text.size() && text[at - 2] == '\x1b' &&
           text[at - 1] == '\x64';
}

}  // namespace

// Input: the model byte, the rotation and character set byte, then print calls separated
// by 0xFF bytes (a call that starts with 0xFE is a symbol's command put on the page).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const ModelData model = MakeModel(data[0]);
    TranslateModel tm = BuildTranslateModel(model, "Fuzz");
    tm.typefaces = {"OCR-B", "ANK"};
    const int rotation = data[1] & 1 ? kRotationRight : kRotationLeft;
    static const LONG kCharsets[] = {437, 932, 936, 858};
    PrintModeState state;
    state.characterSet = kCharsets[(data[1] >> 1) & 3];

    PageGeometry g;
    g.table = &model.table[kReceipt];
    g.stationSelect = "\x1b\x63\x30\x02";
    g.widthDots = 512;
    g.spacingDots = 30;
    RotationBuffer b;
    ResetRotation(&b, rotation, g, "\x1b\x74");

    size_t at = 2;
    while (at <= size) {
        size_t end = at;
        while (end < size && data[end] != 0xFF) ++end;
        const std::string call(reinterpret_cast<const char*>(data + at), end - at);
        at = end + 1;

        if (!call.empty() && static_cast<uint8_t>(call[0]) == 0xFE) {
            // A symbol on the page between the text.
            AppendSidewaysCommand(&b, call.substr(1), static_cast<long long>(call.size()) * 12);
            if (!FeedCount(b.text, b.line.breakAt) || b.lineHasContent) std::abort();
            continue;
        }
        TranslateRequest rq;
        rq.sideways = true;
        rq.page = &b.line;
        rq.pageTextSize = b.text.size();
        rq.lineHasContent = b.lineHasContent;
        const size_t before = b.text.size();
        const TranslateResult r = Translate(tm, rq, call, state);
        for (const auto& [pos, count] : r.pageRaises)
            if (!FeedCount(b.text, static_cast<long long>(pos)) || pos >= before) std::abort();
        AppendSideways(&b, r);
        const SidewaysLine& l = b.line;
        if (l.breakAt != -1 && !FeedCount(b.text, l.breakAt)) std::abort();
        if (l.longest < 0 || l.current < 0 || l.tallest < 1 || l.leadingFeed < 0 ||
            l.leadingFeed > 255)
            std::abort();
    }
    const std::string page = PageText(g, b, true);
    if (b.line.longest == 0) {
        if (!page.empty()) std::abort();
    } else if (page.compare(0, 7, "\x1b\x64\x01\x1b\x63\x30\x02") != 0 ||
               page.compare(page.size() - 4, 3, "\x0c\x1b\x33") != 0) {
        std::abort();
    }
    return 0;
}
