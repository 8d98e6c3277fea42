// Any data taken as UTF-8 print data on a single- or double-byte model, on one of the code
// pages: the conversion walk copies every escape sequence the translator recognises byte
// for byte and in order, never makes or drops a control byte, and ends its text where
// AppendText says; the translator with the conversion gives exactly what it gives without
// it for the data converted by the walk first (bytes, widths, line state, print mode).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer/translate/escape.h"
#include "printer/translate/translator.h"
#include "text/codepage.h"

namespace {

using namespace printer;

ModelData MakeModel(bool doubleByte, uint8_t kind) {
    ModelData m;
    for (int t = 0; t < kTableCount; ++t) {
        StationTable& s = m.table[t];
        s.basePitchH = s.basePitchV = s.dpiH = s.dpiV = 180;
        s.lfDivisor = 180, s.lfDefault = 30, s.lfMinimum = 24;
        s.charWidth[0] = 120, s.charWidth[1] = 90;
        s.charHeight[0] = 24, s.charHeight[1] = 17;
        s.twoByteCharWidth = 240;
        s.wideUnderLine = 2;
        s.head = kind & 1 ? 3 : 1;
    }
    m.capWord[kReceipt] = 0x3FFFF;
    m.capWord[kSlip] = kind & 2 ? 0x3FFFF : 0x3FFFF & ~(1u << kCapFullslip);
    m.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 1;
    m.caps[PIDXPtr_CapSlpPresent - PIDXPtr_FirstCap] = 1;
    m.caps[PIDXPtr_CapRecPapercut - PIDXPtr_FirstCap] = 1;
    if (kind & 2) m.caps[PIDXPtr_CapSlpFullslip - PIDXPtr_FirstCap] = 1;
    m.caps[PIDXPtr_CapCharacterSet - PIDXPtr_FirstCap] = doubleByte ? 11 : 998;
    m.capPtrElse = kind & 4 ? 0xFFFFFFFF : 0;
    m.kindOfCutter = 0x1D06;
    return m;
}

bool Control(char c) {
    const auto b = static_cast<uint8_t>(c);
    return b < 0x20 || b == 0x7F;
}

size_t Controls(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += Control(c);
    return n;
}

}  // namespace

// Input: code page and model byte, call byte, then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const LONG kPages[] = {437, 858, 1252, 998, 932, 936, 949, 950, 866, 255};
    const LONG page = kPages[(data[0] & 0x0F) % (sizeof kPages / sizeof kPages[0])];
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    // The walk: sequences as the translator recognises them, in order and unchanged.
    const std::string walked = text::ConvertUtf8Text(input, page, EscapeLength);
    std::vector<std::string> sequences;
    const auto* p = reinterpret_cast<const uint8_t*>(input.data());
    for (size_t i = 0; i < input.size();) {
        const size_t len = EscapeLength(p + i, input.size() - i);
        if (len) sequences.push_back(input.substr(i, len));
        i += len ? len : 1;
    }
    size_t at = 0;
    for (const std::string& s : sequences) {
        at = walked.find(s, at);
        if (at == std::string::npos) std::abort();
        at += s.size();
    }
    if (Controls(walked) != Controls(input)) std::abort();
    const text::CodePage* cp = text::CodePage::For(page);
    if (!cp && walked != input) std::abort();
    if (cp && !cp->DoubleByte() && walked.size() > input.size()) std::abort();
    if (cp) {
        std::string all, prefix;
        const size_t taken = cp->AppendText(input, &all);
        size_t stop = 0;
        while (stop < input.size() && input[stop] != '\x1b' && input[stop] != '\r' &&
               input[stop] != '\n')
            ++stop;
        cp->Append(std::string_view(input).substr(0, stop), &prefix);
        if (taken != stop || all != prefix) std::abort();
    }

    // The translator converting as it goes, against the walk's bytes translated as they are.
    const bool doubleByte = data[0] & 0x10;
    const ModelData model = MakeModel(doubleByte, data[0] >> 5);
    TranslateModel plain = BuildTranslateModel(model, "Fuzz");
    plain.topLogo = "\x1b|bCLOGO\x1b|N";
    TranslateModel utf8 = plain;
    utf8.utf8Text = true;
    static const int kCodes[] = {2, 4, 6};
    TranslateRequest rq;
    rq.station = kCodes[data[1] % 3];
    rq.measure = rq.station == 4 ? kSlip : kReceipt;
    rq.validation = rq.station == 4 && !(data[0] & 0x40);
    rq.sideways = data[1] & 0x08;
    rq.lineHasContent = data[1] & 0x10;
    PrintModeState a;
    a.characterSet = page;
    a.station[kReceipt].font = a.station[kSlip].font = (data[1] >> 5) & 1;
    PrintModeState b = a;
    const TranslateResult converted = Translate(utf8, rq, input, a);
    const TranslateResult reference = Translate(plain, rq, walked, b);
    if (converted.bytes != reference.bytes || converted.width != reference.width ||
        converted.firstCharWidth != reference.firstCharWidth ||
        converted.lineHasContent != reference.lineHasContent || a.typeface != b.typeface ||
        a.alignmentSet != b.alignmentSet)
        std::abort();
    return 0;
}
