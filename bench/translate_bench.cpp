// Print data translation throughput on one core: plain receipt text, and text where every
// few characters carry an escape sequence (bold, sizes, alignment, underline, feeds), on a
// single-byte and a double-byte receipt model. Then one typical receipt, translated as it
// is and with its UTF-8 text converted to the code page, in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "printer/translate/translator.h"
#include "text/codepage.h"

namespace {

using namespace printer;

ModelData Receipt(bool doubleByte) {
    ModelData m;
    m.capWord[kReceipt] = 0x3FFFF & ~(1u << kCapFullslip);
    m.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 1;
    m.caps[PIDXPtr_CapRecPapercut - PIDXPtr_FirstCap] = 1;
    m.caps[PIDXPtr_CapCharacterSet - PIDXPtr_FirstCap] = doubleByte ? 11 : 998;
    m.capPtrElse = 0x9;
    m.kindOfCutter = 0x1D06;
    StationTable& t = m.table[kReceipt];
    t.basePitchH = t.basePitchV = t.dpiH = t.dpiV = 180;
    t.charWidth[0] = 120, t.charWidth[1] = 90;
    t.charHeight[0] = 24, t.charHeight[1] = 17;
    t.twoByteCharWidth = 240;
    t.wideUnderLine = 2;
    return m;
}

std::string Repeat(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

const std::string kPlain = "Coffee, large, with milk                2.50\n";
const std::string kEscapes =
    "\x1b|cA\x1b|bC\x1b|2CSTORE\x1b|N\n\x1b|uCItem\x1b|N  1.00\n\x1b|rA\x1b|4C9.99\x1b|1C\x1b|lF";
const std::string kDoubleByte = "\x88\xea\x94\xca\x83\x65\x83\x4c\x83\x58\x83\x67 12.50\n";

// Translates `input` on code page `characterSet` once per iteration.
void TimeTranslation(benchmark::State& state, const TranslateModel& tm, const std::string& input,
                     LONG characterSet) {
    TranslateRequest rq;
    PrintModeState print;
    print.characterSet = characterSet;
    size_t out = 0;
    for (auto _ : state) {
        PrintModeState copy = print;
        out += Translate(tm, rq, input, copy).bytes.size();
    }
    benchmark::DoNotOptimize(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void Run(benchmark::State& state, bool doubleByte, const std::string& unit) {
    const ModelData model = Receipt(doubleByte);
    TimeTranslation(state, BuildTranslateModel(model, "Bench"), Repeat(unit, 64 * 1024),
                    doubleByte ? 932 : 437);
}

void BM_PlainText(benchmark::State& state) {
    Run(state, false, kPlain);
}
void BM_EscapeHeavy(benchmark::State& state) {
    Run(state, false, kEscapes);
}
void BM_DoubleByteText(benchmark::State& state) {
    Run(state, true, kDoubleByte);
}

BENCHMARK(BM_PlainText);
BENCHMARK(BM_EscapeHeavy);
BENCHMARK(BM_DoubleByteText);

// A receipt as a French café prints it: a centred bold header, accents on most lines and
// a euro sign on every price, a total, a feed and a cut; 884 bytes.
std::string CafeReceipt() {
    std::string r =
        "\x1b|cA\x1b|bC\x1b|2CCAF\xC3\x89 KAVRO\x1b|N\n"
        "\x1b|cA12 quai du Port, Port-Lewin\n"
        "\x1b|cAT\xC3\xA9l. 01 23 45 67 89\n\n";
    const char* items[] = {"Caf\xC3\xA9 cr\xC3\xA8me         ",
                           "Croissant aux amandes",
                           "Th\xC3\xA9 vert              ",
                           "P\xC3\xA2tisserie du jour   ",
                           "Cr\xC3\xAApe au sucre        ",
                           "Jus d'orange press\xC3\xA9 ",
                           "Tarte aux pommes     ",
                           "Eau min\xC3\xA9rale          "};
    for (int i = 0; i < 16; ++i)
        r += std::string(items[i % 8]) + "           \xE2\x82\xAC" + std::to_string(2 + i % 5) +
             ".50\n";
    r += "\n\x1b|bC\x1b|2CTOTAL      \xE2\x82\xAC"
         "56.00\x1b|N\n"
         "Esp\xC3\xA8"
         "ces                        \xE2\x82\xAC"
         "60.00\n"
         "Rendu                          \xE2\x82\xAC"
         "4.00\n\n"
         "\x1b|cAMerci de votre visite !\n\x1b|fP";
    return r;
}

// The receipt translated on code page 858: its UTF-8 text taken as it is (range 0) or
// converted (1), or the receipt already in the code page's bytes, as an application that
// converts it itself hands it over, taken as it is (2).
void BM_Receipt(benchmark::State& state) {
    const ModelData model = Receipt(false);
    TranslateModel tm = BuildTranslateModel(model, "Bench");
    tm.utf8Text = state.range(0) == 1;
    const std::string input =
        state.range(0) == 2 ? text::ConvertUtf8(CafeReceipt(), 858) : CafeReceipt();
    TimeTranslation(state, tm, input, 858);
}
BENCHMARK(BM_Receipt)->ArgName("utf8")->Arg(0)->Arg(1)->Arg(2);

// The conversion of the whole receipt alone, as a pass of its own.
void BM_ReceiptConversionAlone(benchmark::State& state) {
    const text::CodePage* page = text::CodePage::For(858);
    const std::string input = CafeReceipt();
    std::string out;
    for (auto _ : state) {
        out.clear();
        page->Append(input, &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReceiptConversionAlone);

}  // namespace

BENCHMARK_MAIN();
