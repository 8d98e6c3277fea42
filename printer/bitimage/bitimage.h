// Printed bitmaps: a BMP file checked, scaled to the station's dots and turned into one of
// the printer's four kinds of image commands, then into the bytes that print it in a
// rotation. Pure functions of the file's bytes, the station table and the call; the
// service reads the file and sends the bytes.
//
// Methods (the model data chooses one per station, ChooseBitmapMethod):
//   0 column image    bands of 1B 2A m nL nH and column data, each band followed by its
//                     feed 1B 4A f (m and the bytes per column from "BmpDensity")
//   1 downloaded      1D 2A x y and column data kept in the printer (SetBitmap of bitmap
//                     number 1), printed with 1D 2F m
//   2 raster          1D 76 30 m xL xH yL yH and the rows
//   3 variable size   bands of 1D 51 30 v xL xH y 00 and column data, 24 dots a band
// and two-colour graphics (1D 38 4C with a black and a red plane, printed with 1D 28 4C)
// for a two-colour receipt whose bitmap holds only white, black and red.
//
// Column data: column after column, each column's bytes top to bottom, the most
// significant bit the upper dot. Raster data: row after row, the most significant bit the
// left dot. A set bit is a printed dot; bits past the image are 0.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "bitmap/bmp.h"
#include "printer/model/model_data.h"

namespace printer {

enum class BitmapMethod : int { kColumn = 0, kDownload = 1, kRaster = 2, kVariable = 3 };

// Result codes (OPOS's): the file is missing (109), too big for the line or the station's
// image limits (206), not a bitmap this printer prints (207).
inline constexpr LONG kBitmapNoFile = 109;
inline constexpr LONG kBitmapTooBig = 206;
inline constexpr LONG kBitmapBadFormat = 207;
inline constexpr LONG kBitmapAsIs = -11;  // PTR_BM_ASIS: the bitmap's own size

// A BMP file's bytes checked for printing: the size field of its header must be the
// file's length, and it must have 1, 4 or 8 bits a pixel (a palette); an index past the
// palette is white. 0 or 207.
LONG CheckBitmap(std::span<const uint8_t> bytes, bitmap::Image* out);
// The same for a file: 109 when it cannot be read.
LONG LoadBitmap(const std::string& path, bitmap::Image* out);

struct BitmapRequest {
    int station = kReceipt;  // kReceipt or kSlip
    BitmapMethod method = BitmapMethod::kColumn;
    LONG width = kBitmapAsIs;  // the printed width in dots, or kBitmapAsIs
    LONG alignment = -1;       // -1 left, -2 centre, -3 right, or the left position in dots
    bool letterQuality = false;
    LONG lineDots = 0;           // the station's line width in dots
    bool twoColour = false;      // the station prints two-colour graphics ("RecBmpTwoColor")
    std::string downloadSelect;  // method 1: the settings select of its definition
};

// A converted bitmap, ready to print any number of times.
struct PrinterBitmap {
    int station = kReceipt;
    LONG alignment = -1;
    int width = 0, height = 0;  // printed dots
    BitmapMethod method = BitmapMethod::kColumn;
    bool letterQuality = false;
    bool twoColour = false;
    std::string alignCommand, alignReset;
    std::string downloadCommand;     // method 1's definition; two-colour graphics' definition
    std::string printCommand;        // 1D 2F m; the graphics' print command
    std::vector<std::string> bands;  // methods 0, 2, 3, top to bottom
    std::vector<int> bandFeedAt;     // method 0: where each band's feed count byte is
    int bandRows = 0;                // method 0: the rows of a band
};

// The magnification factors (in halves, across and along) of "BmpMagnification" for a
// method and quality: 0 counts as 2 (none), 99 as 4 across and 6 along.
struct Factors {
    int across = 2, along = 2;
};
Factors MagnificationFactors(const StationTable& t, BitmapMethod method, bool letterQuality);

// Converts `image` for the station: 0, 206 or 207 (a two-colour file that cannot be
// printed in two colours is printed in one).
LONG ConvertBitmap(const bitmap::Image& image, const StationTable& t, const BitmapRequest& rq,
                   PrinterBitmap* out);

// The bytes that print `bmp` in `rotation` (1, 257, 258, 259): the settings select, the
// alignment, the image, then the restore of `alignment` (0 left, 1 centre, 2 right) and of
// the left margin; sideways only the image. Empty when nothing is printed (methods 2 and
// 3 upside down, an empty bitmap). `doubleSidewaysFeed`: the model feeds half as far
// across (its sideways band feeds are doubled).
std::string BitmapPrintCommands(const PrinterBitmap& bmp, const StationTable& t, int rotation,
                                int alignment, const std::string& settingsSelect,
                                bool doubleSidewaysFeed = false);

// The method a station prints a bitmap with. `bitmapNumber` is SetBitmap's (1 or 2), 0 for
// PrintBitmap (which never downloads).
BitmapMethod ChooseBitmapMethod(const ModelData& m, int station, int bitmapNumber,
                                bool downloadSwitch, bool rasterSwitch);

}  // namespace printer
