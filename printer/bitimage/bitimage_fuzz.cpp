// Any bytes as a bitmap file to print: the checks, the conversion by every method (sizes
// and alignment from the first bytes) and the bytes of every rotation must not crash, and
// a converted bitmap's bands must hold its rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "printer/bitimage/bitimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t a = data[0], b = data[1];
    bitmap::Image image;
    if (printer::CheckBitmap(std::span<const uint8_t>(data + 2, size - 2), &image) != 0) return 0;
    printer::StationTable t;
    t.dpiH = 180, t.dpiV = b & 1 ? 360 : 180;
    t.basePitchH = b & 2 ? 360 : 180, t.basePitchV = 180;
    t.head = 1 + (b >> 2) % 3;
    t.bmpDensity = (b & 16 ? 0x20210000u : 0x00510000u) | 0x3031;
    t.bmpMagnification[0] = t.bmpMagnification[2] = a % 100;
    t.downLoadSizeX = t.downLoadSizeY = 64;
    t.downLoadXY = 4096;
    t.lusterSizeX = 72, t.lusterSizeY = 2000;
    t.variableBmpSizeX = 576;
    for (int method = 0; method < 4; ++method) {
        printer::BitmapRequest rq;
        rq.method = static_cast<printer::BitmapMethod>(method);
        rq.width = a & 0x80 ? printer::kBitmapAsIs : 1 + a * 2;
        rq.alignment = b & 0x80 ? -1 - (a % 3) : a;
        rq.letterQuality = b & 0x20;
        rq.lineDots = 576;
        rq.twoColour = b & 0x40;
        printer::PrinterBitmap bmp;
        const LONG rc = printer::ConvertBitmap(image, t, rq, &bmp);
        if (rc != 0) {
            if (rc != printer::kBitmapTooBig && rc != printer::kBitmapBadFormat) std::abort();
            continue;
        }
        for (int rotation : {1, 257, 258, 259}) {
            (void)printer::BitmapPrintCommands(bmp, t, rotation, a % 3, "\x1b\x63\x31\x02");
        }
        if (bmp.width <= 0 || bmp.height <= 0 ||
            bmp.width + (rq.alignment > 0 ? rq.alignment : 0) > 576)
            std::abort();
    }
    return 0;
}
