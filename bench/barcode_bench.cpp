// Barcodes and the paper picture:
//
//   BuildBarcode       one PrintBarCode call's bytes from the builder (UPC-A, Code 128 of
//                      20 characters), beside the distribution's Zint encoding the same
//                      data in the same run (ZintEncode): what a barcode library takes to
//                      work out the bars of the symbol.
//   DrawReceipt1m      the simulator's picture of a 1 m receipt (236 text lines of 42
//                      characters, a barcode every 20 lines, at 180 dpi: 7,100 dots of
//                      paper), drawn, and written as PNG (DrawReceipt1mPng).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zint.h>

#include <filesystem>
#include <string>

#include "include/opos_ptr.h"
#include "printer/barcode/barcode.h"
#include "sim/paper_picture.h"

namespace {

// Builds a receipt-only model at 180 dpi in both directions, with the receipt-present capability
// set. The caps array is indexed by each capability's offset from PIDXPtr_FirstCap.
printer::ModelData Model() {
    printer::ModelData m;
    m.caps[PIDXPtr_CapRecPresent - PIDXPtr_FirstCap] = 1;
    printer::StationTable& t = m.table[printer::kReceipt];
    t.dpiH = t.dpiV = t.basePitchH = t.basePitchV = 180;
    t.barCodeMode = 2;
    return m;
}

// The builder gets this whole 20-character string. Zint's Code 128 run gets the same text without
// its first two characters.
const std::string kCode128 = "{BKAVRO-RECEIPT-0042";

// Argument 0 times an 11-digit UPC-A request, and argument 1 times the Code 128 string. Each
// iteration rebuilds the bytes from the same model and request. A refusal ends the run on its
// first iteration, so failures are never timed.
void BM_BuildBarcode(benchmark::State& state) {
    const printer::ModelData m = Model();
    printer::BarcodeRequest rq;
    rq.symbology = state.range(0) == 0 ? PTR_BCS_UPCA : PTR_BCS_Code128;
    rq.data = state.range(0) == 0 ? std::string_view("01234567890") : std::string_view(kCode128);
    rq.height = 162;
    rq.width = 400;
    rq.alignment = PTR_BC_LEFT;
    rq.textPosition = PTR_BC_TEXT_BELOW;
    rq.lineDots = 512;
    for (auto _ : state) {
        printer::BarcodeResult r = printer::BuildBarcode(m, rq);
        if (!r.ok()) {
            state.SkipWithError("refused");
            return;
        }
        benchmark::DoNotOptimize(r.bytes);
    }
}
BENCHMARK(BM_BuildBarcode)->ArgName("code128")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_ZintEncode(benchmark::State& state) {
    const std::string data = state.range(0) == 0 ? "01234567890" : "KAVRO-RECEIPT-0042";
    for (auto _ : state) {
        // The symbol is created and deleted inside the loop, so Zint's allocation counts in each
        // iteration, as BuildBarcode returns fresh bytes on each call.
        zint_symbol* z = ZBarcode_Create();
        z->symbology = state.range(0) == 0 ? BARCODE_UPCA : BARCODE_CODE128;
        if (ZBarcode_Encode(z, reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) >= ZINT_ERROR) {
            state.SkipWithError("zint refused");
        }
        benchmark::DoNotOptimize(z->width);
        ZBarcode_Delete(z);
    }
}
BENCHMARK(BM_ZintEncode)->ArgName("code128")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// Writes 236 item lines, each cut to at most 42 characters, with a centred barcode line after
// every 20th (i = 19, 39, … 219). That makes 11 barcode lines and 247 lines in all.
sim::StationPrintout Receipt() {
    sim::StationPrintout s;
    for (int i = 0; i < 236; ++i) {
        sim::PrintedLine l;
        const std::string text = "Item " + std::to_string(i) + " ......................... 12.50";
        for (char c : text.substr(0, 42)) {
            sim::PrintedChar pc;
            pc.bytes[0] = static_cast<uint8_t>(c);
            l.chars.push_back(pc);
        }
        s.lines.push_back(l);
        if (i % 20 == 19) {
            sim::PrintedLine b;
            b.kind = sim::PrintedLine::Kind::kBarcode;
            b.align = sim::Align::kCentre;
            b.barcode.symbology = 0x49;
            b.barcode.data = kCode128;
            b.barcode.module = 2;
            b.barcode.height = 80;
            b.barcode.text = 2;
            s.lines.push_back(b);
        }
    }
    return s;
}

// Argument 1 also writes each drawn picture as PNG. The file is named with the process id in the
// temporary directory, so separate processes never share it, and it is removed after the loop.
void BM_DrawReceipt1m(benchmark::State& state) {
    sim::PaperFonts fonts;
    std::string error;
    if (!sim::LoadPaperFonts(&fonts, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const sim::StationPrintout receipt = Receipt();
    const bool png = state.range(0) != 0;
    const std::string path = std::filesystem::temp_directory_path() /
                             ("kavro-receipt-" + std::to_string(getpid()) + ".png");
    for (auto _ : state) {
        // 42 matches the width the item lines were cut to.
        sim::Picture p = sim::DrawPaper(receipt, 42, fonts);
        if (png && !sim::WritePng(path, p, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Keeps the drawn picture alive, so the drawing is not optimised away when no PNG is
        // written.
        benchmark::DoNotOptimize(p.rgb.data());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_DrawReceipt1m)->ArgName("png")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
