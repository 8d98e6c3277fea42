// Any bytes as a console font (plain or gzip-compressed): reading it must not crash or
// read out of range, and a font it accepts answers every dot of its cell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/psf_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::PsfFont font;
    std::string error;
    if (!font.Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error)) {
        if (error.empty()) abort();
        return 0;
    }
    if (font.width() <= 0 || font.height() <= 0) abort();
    for (uint32_t cp : {0x20u, 0x41u, 0xFFFDu, 0x10FFFFu}) {
        for (int y = -1; y <= font.height(); ++y) {
            for (int x = -1; x <= font.width(); ++x) (void)font.Dot(cp, x, y);
        }
    }
    return 0;
}
