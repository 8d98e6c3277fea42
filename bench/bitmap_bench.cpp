// A 512 x 512 picture of 256 greys as an 8-bit BMP file, made into printer bytes by each
// image method: the file checked and decoded, scaled, thresholded and encoded, then the
// bytes that print it. The same picture goes through a receipt-printer encoder of the npm
// registry in bench/bitmap_peer.mjs (scripts/bench.sh runs both).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "printer/bitimage/bitimage.h"

namespace {

constexpr int kSide = 512;

// The picture's grey at (x, y): both benchmarks compute it the same way.
uint8_t Grey(int x, int y) {
    const int dx = x - kSide / 2, dy = y - kSide / 2;
    return static_cast<uint8_t>(dx * dx + dy * dy < 200 * 200 ? (x ^ y) : (x + y) / 4);
}

std::vector<uint8_t> PictureBmp() {
    std::vector<uint8_t> f;
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t offset = 14 + 40 + 256 * 4, size = offset + kSide * kSide;
    f.push_back('B');
    f.push_back('M');
    le(size, 4), le(0, 4), le(offset, 4);
    le(40, 4), le(kSide, 4), le(kSide, 4), le(1, 2), le(8, 2), le(0, 4), le(0, 4);
    le(2835, 4), le(2835, 4), le(256, 4), le(0, 4);
    for (uint32_t g = 0; g < 256; ++g) le(g | g << 8 | g << 16, 4);
    for (int row = 0; row < kSide; ++row)
        for (int x = 0; x < kSide; ++x) f.push_back(Grey(x, kSide - 1 - row));
    return f;
}

printer::StationTable Station() {
    printer::StationTable t;
    t.dpiH = t.dpiV = 180;
    t.basePitchH = t.basePitchV = 180;
    t.head = 2;
    t.bmpDensity = 0x20210000 | 0x3031;
    t.downLoadSizeX = t.downLoadSizeY = 64;
    t.downLoadXY = 4096;
    t.lusterSizeX = 72, t.lusterSizeY = 2000;
    t.variableBmpSizeX = 576;
    return t;
}

void BM_FileToPrinterBytes(benchmark::State& state) {
    const std::vector<uint8_t> file = PictureBmp();
    const printer::StationTable t = Station();
    printer::BitmapRequest rq;
    rq.method = static_cast<printer::BitmapMethod>(state.range(0));
    rq.lineDots = 576;
    rq.downloadSelect = "\x1b\x63\x31\x02";
    size_t bytes = 0;
    for (auto _ : state) {
        bitmap::Image image;
        printer::PrinterBitmap b;
        if (printer::CheckBitmap(file, &image) != 0 ||
            printer::ConvertBitmap(image, t, rq, &b) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        const std::string out = printer::BitmapPrintCommands(b, t, 1, 0, "") + b.downloadCommand;
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
// 0 column image, 1 downloaded, 2 raster, 3 variable size.
BENCHMARK(BM_FileToPrinterBytes)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
