// The bitmap window of the displays that have one: registered bitmaps (numbers 1..255,
// each a raster in the display's column format: column after column, ceil(height / 8)
// bytes per column, the top dot in the most significant bit), the bitmaps placed on it,
// and its rectangle in dots. Pure: it builds the commands, the service sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace disp {

struct Bitmap {
    int width = 0;  // dots
    int height = 0;
    std::string raster;  // width × ceil(height / 8) bytes
};

struct Placement {
    int number = 0;  // 1-based
    int x = 0;
    int y = 0;
};

class GraphicWindow {
  public:
    static constexpr size_t kMaxRasterTotal = 4096;  // the raster total stays below this
    static constexpr int kMaxNumber = 255;
    static constexpr int kWidth = 256;  // the largest window, in dots
    static constexpr int kHeight = 64;

    int left = 0, top = 0, width = 0, height = 0;
    std::vector<Bitmap> bitmaps;
    std::vector<Placement> placed;

    size_t RasterTotal() const;
    // Registers bitmap `number` (1..count + 1, at most 255; an existing number is
    // replaced): 0, 300002 for a bad number, 60020 when the raster total would reach
    // the limit (the list stays as it was).
    int Register(int number, Bitmap b);
    // Deletes bitmap `number`; those after it move down one number. 0 or 300002.
    int Remove(int number);

    std::string Download() const;  // 1F 28 46 sL sH 02 count, then each bitmap
    std::string Define() const;    // the define-window command for the rectangle
    std::string Place(const Placement& p) const;

    // The bitmap items of a text ("1B 7C" then 1 to 3 digits then "B"), placed from
    // (x, y) on: each at the position, x moving on by its width; at the window's right
    // edge x returns to 0 and y moves down by its height (back to 0 at the bottom).
    // False at the first malformed item or unknown number.
    bool Parse(std::string_view text, int x, int y, std::vector<Placement>* out) const;
};

// Commands without arguments.
std::string GraphicLayer();  // 1F 28 44 03 00 04 01 31
std::string TextLayer();     // 1F 28 44 03 00 04 00 31
std::string CancelGraphicWindow();
std::string ClearGraphicWindow();

}  // namespace disp
