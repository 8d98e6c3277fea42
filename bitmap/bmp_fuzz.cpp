// Any bytes as a BMP file: decoding, the plane, scaling and the display raster must not
// crash, and what they make must agree in size with what the file says.
#include <cstddef>
#include <cstdint>
#include <span>

#include "bitmap/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    bitmap::Info info;
    const bitmap::BmpError infoError = bitmap::ReadInfo(bytes, &info);
    bitmap::Image img;
    const bitmap::BmpError error = bitmap::Decode(bytes, &img);
    // Decode differs from ReadInfo only by the pixels' palette indices.
    if (error != infoError && !(infoError == bitmap::BmpError::kNone &&
                                error == bitmap::BmpError::kNotBmp && img.bitsPerPixel == 0)) {
        __builtin_trap();
    }

    bitmap::ColumnRaster raster;
    const int result = raster.LoadBytes(bytes);
    if (result < bitmap::ColumnRaster::kOk || result > bitmap::ColumnRaster::kTooLarge ||
        result == bitmap::ColumnRaster::kCannotRead) {
        __builtin_trap();
    }
    if (result == bitmap::ColumnRaster::kOk &&
        (error != bitmap::BmpError::kNone || raster.Width() != img.width ||
         raster.Height() != img.height ||
         raster.Raster().size() !=
             static_cast<size_t>(raster.PaddedWidth()) * raster.BytesPerColumn())) {
        __builtin_trap();
    }

    if (error != bitmap::BmpError::kNone) {
        if (!img.pixels.empty() || img.width != 0) __builtin_trap();
        return 0;
    }
    const size_t count = static_cast<size_t>(img.width) * img.height;
    if (img.width != info.width || img.height != info.height || img.width <= 0 || img.height <= 0 ||
        count > bitmap::kMaxPixels || img.pixels.size() != count ||
        (img.bitsPerPixel <= 8) != (img.indices.size() == count)) {
        __builtin_trap();
    }
    for (size_t i = 0; i < img.indices.size(); ++i) {
        if (img.indices[i] >= img.palette.size() || img.pixels[i] != img.palette[img.indices[i]])
            __builtin_trap();
    }

    // Scaling only small images keeps each run short.
    if (count > 4096) return 0;
    const bitmap::Plane plane = bitmap::Threshold(img);
    if (plane.dots.size() != count) __builtin_trap();
    const int w = 1 + data[size - 1] % 64, h = 1 + data[size - 2] % 64;
    const bitmap::Plane scaled = bitmap::Scale(plane, w, h);
    if (scaled.width != w || scaled.height != h ||
        scaled.dots.size() != static_cast<size_t>(w) * h) {
        __builtin_trap();
    }
    return 0;
}
