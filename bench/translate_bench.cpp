// Print data translation throughput on one core: plain receipt text, and text where every
// few characters carry an escape sequence (bold, sizes, alignment, underline, feeds), on a
// single-byte and a double-byte receipt model.
#include <benchmark/benchmark.h>

#include <string>

#include "printer/translate/translator.h"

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

void Run(benchmark::State& state, bool doubleByte, const std::string& unit) {
    const ModelData model = Receipt(doubleByte);
    const TranslateModel tm = BuildTranslateModel(model, "Bench");
    const std::string input = Repeat(unit, 64 * 1024);
    TranslateRequest rq;
    PrintModeState print;
    print.characterSet = doubleByte ? 932 : 437;
    size_t out = 0;
    for (auto _ : state) {
        PrintModeState copy = print;
        out += Translate(tm, rq, input, copy).bytes.size();
    }
    benchmark::DoNotOptimize(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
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

}  // namespace

BENCHMARK_MAIN();
