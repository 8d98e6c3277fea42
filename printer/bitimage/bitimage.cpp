/*
 * Turns a BMP into printer command strings for one station, using that station's table. LoadBitmap
 * or CheckBitmap decodes and vets the bytes into a bitmap::Image. ChooseBitmapMethod picks an
 * output method from the model's tables and switches. ConvertBitmap scales the image, checks it
 * against the line and the method's limits, and fills a PrinterBitmap with bands or a download
 * definition plus alignment commands. BitmapPrintCommands later joins a stored PrinterBitmap into
 * the byte stream for one print, handling rotation and restoring alignment afterwards.
 */
#include "printer/bitimage/bitimage.h"

#include <algorithm>
#include <cstdint>

#include "printer/translate/bytes.h"

namespace printer {

namespace {

// Cap on the dot count of a scaled image; ConvertBitmap checks it only when the image is actually
// resized.
constexpr int64_t kMaxScaledDots = 4060225;
constexpr int64_t kMaxTwoColourBytes = 12281;
constexpr int kVariableBandRows = 24;

// Rounds up for positive b, e.g. CeilDiv(17, 8) = 3, and narrows the result to int.
int CeilDiv(int64_t a, int64_t b) {
    return static_cast<int>((a + b - 1) / b);
}

// Clamps before narrowing so out-of-range values saturate: 300 gives 255 and -5 gives 0.
char Byte(int64_t v) {
    return static_cast<char>(static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)));
}

// `dots` in the motion units of `pitch` at `dpi` dots per inch.
int64_t Units(int64_t dots, LONG pitch, LONG dpi) {
    // Integer division truncates; for example, 24 dots at pitch 180 and 180 dpi give 24. A dpi of
    // zero or less yields 0 instead of dividing by zero.
    return dpi > 0 ? dots * pitch / dpi : 0;
}

// Column data of rows [top, top + 8 * bytes) of `plane`, columns [0, width); dots past
// the plane are blank.
void PutColumns(const bitmap::Plane& p, int width, int top, int bytes, std::string* out) {
    // Appends to `out` rather than overwriting, so a header already placed in the string stays in
    // front. The zero fill supplies the blank padding.
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(width) * bytes, '\0');
    char* data = out->data() + at;
    // Clips to the plane, so a band that starts past its bottom writes only zeros.
    const int rows = std::min(8 * bytes, std::max(0, p.height - top));
    const int cols = std::min(width, p.width);
    for (int r = 0; r < rows; ++r) {
        // Dots are stored row-major with a stride of p.width.
        const uint8_t* row = p.dots.data() + static_cast<size_t>(top + r) * p.width;
        const int b = r / 8;
        // Row r lands in byte r / 8 of its column, top row in the high bit. For example, r = 10
        // sets bit 0x20 of byte 1.
        const auto bit = static_cast<char>(0x80 >> (r % 8));
        for (int x = 0; x < cols; ++x)
            if (row[x]) data[static_cast<size_t>(x) * bytes + b] |= bit;
    }
}

// Raster data of `plane`: `rowBytes` bytes a row, `rows` rows; dots past it blank.
void PutRows(const bitmap::Plane& p, int rowBytes, int rows, std::string* out) {
    // Appends after any header already in `out`; the zero fill pads the right edge and the bottom.
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(rowBytes) * rows, '\0');
    char* data = out->data() + at;
    const int cols = std::min(rowBytes * 8, p.width);
    for (int y = 0; y < std::min(rows, p.height); ++y) {
        const uint8_t* row = p.dots.data() + static_cast<size_t>(y) * p.width;
        char* line = data + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < cols; ++x)
            if (row[x]) line[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
}

// The bit-image mode and bytes per column of the column method ("BmpDensity" byte 0
// without letter quality, 1 with it); false when the byte names none.
bool ColumnMode(const StationTable& t, bool lq, uint8_t* mode, int* bytes) {
    // Both the letter-quality and plain cases report the raw byte through `mode`, even when no
    // bytes-per-column value is found.
    const uint8_t b = t.BmpDensityByte(lq ? 1 : 0);
    *mode = b;
    if (!lq) {
        // Each comma expression sets the byte count and then returns true.
        if (b == 0x00) return *bytes = 1, true;
        if (b == 0x20) return *bytes = 3, true;
        return false;
    }
    if (b == 0x00 || b == 0x01) return *bytes = 1, true;
    if (b == 0x21) return *bytes = 3, true;
    if (b == 0x51) return *bytes = 6, true;
    return false;
}

// The height in dots one column band feeds: by the head type.
int BandFeedDots(const StationTable& t, bool lq, int bandRows) {
    // Head types 1 to 3 feed a fixed height. Any other head feeds exactly the band's own rows.
    switch (t.head) {
        case 1:
            return 8;
        case 2:
            return 24;
        case 3:
            return lq ? 48 : 24;
    }
    return bandRows;
}

bool IsColour(const bitmap::Rgb& c, uint8_t r, uint8_t g, uint8_t b) {
    return c.r == r && c.g == g && c.b == b;
}

// The palette indexes of black and red when the bitmap can be two-colour graphics.
bool TwoColourIndexes(const bitmap::Image& image, int* black, int* red) {
    // Only 8-bit images with two or three palette entries qualify.
    if (image.bitsPerPixel != 8 || image.palette.size() < 2 || image.palette.size() > 3) {
        return false;
    }
    *black = *red = -1;
    // Besides black and red, only white is allowed. A repeated colour keeps its last index, and
    // black or red may stay -1 while the function still returns true.
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const bitmap::Rgb& c = image.palette[i];
        if (IsColour(c, 0, 0, 0)) {
            *black = static_cast<int>(i);
        } else if (IsColour(c, 255, 0, 0)) {
            *red = static_cast<int>(i);
        } else if (!IsColour(c, 255, 255, 255)) {
            return false;
        }
    }
    return true;
}

// The plane of the pixels with palette index `index`.
bitmap::Plane IndexPlane(const bitmap::Image& image, int index) {
    // The plane takes the image's size and gives one dot per pixel index, so it relies on
    // `indices` holding width * height entries in row order.
    bitmap::Plane p;
    p.width = image.width;
    p.height = image.height;
    p.dots.resize(image.indices.size());
    for (size_t i = 0; i < image.indices.size(); ++i) p.dots[i] = image.indices[i] == index;
    return p;
}

bitmap::Plane Sized(bitmap::Plane p, int width, int height) {
    // Scales only when a dimension differs, so an image already at size is copied unchanged.
    return p.width == width && p.height == height ? p : bitmap::Scale(p, width, height);
}

}  // namespace

// `out` is reset first, so every failure leaves it as an empty image.
LONG CheckBitmap(std::span<const uint8_t> bytes, bitmap::Image* out) {
    *out = bitmap::Image{};
    if (bytes.size() < 14) return kBitmapBadFormat;
    // Reads the little-endian 32-bit size field at offset 2. It must equal the buffer's exact
    // length.
    const uint32_t sizeField = static_cast<uint32_t>(bytes[2]) | bytes[3] << 8 | bytes[4] << 16 |
                               static_cast<uint32_t>(bytes[5]) << 24;
    if (sizeField != bytes.size()) return kBitmapBadFormat;
    bitmap::Image image;
    // Palette misses decode as white.
    if (bitmap::Decode(bytes, &image, bitmap::PaletteMiss::kWhite) != bitmap::BmpError::kNone) {
        return kBitmapBadFormat;
    }
    // Only palette images of eight bits or fewer are accepted.
    if (image.bitsPerPixel > 8) return kBitmapBadFormat;
    *out = std::move(image);
    return 0;
}

LONG LoadBitmap(const std::string& path, bitmap::Image* out) {
    *out = bitmap::Image{};
    std::vector<uint8_t> bytes;
    const bitmap::BmpError e = bitmap::ReadFile(path, &bytes);
    // A file that cannot be read is reported apart from a bad format; other read errors count as
    // bad format.
    if (e == bitmap::BmpError::kCannotRead) return kBitmapNoFile;
    if (e != bitmap::BmpError::kNone) return kBitmapBadFormat;
    return CheckBitmap(bytes, out);
}

Factors MagnificationFactors(const StationTable& t, BitmapMethod method, bool letterQuality) {
    // The magnification table is indexed 0 and 1 for the column method and 2 and 3 for every other
    // method, plus one with letter quality.
    const int v = static_cast<int>(
        t.bmpMagnification[(method == BitmapMethod::kColumn ? 0 : 2) + (letterQuality ? 1 : 0)]);
    // Zero or negative entries fall back to 2 both ways, and 99 stands for the mixed pair 4 and 6.
    if (v <= 0) return {2, 2};
    if (v == 99) return {4, 6};
    return {v, v};
}

LONG ConvertBitmap(const bitmap::Image& image, const StationTable& t, const BitmapRequest& rq,
                   PrinterBitmap* out) {
    // An image with no width, no height or an empty palette is rejected before `out` is touched.
    if (image.width <= 0 || image.height <= 0 || image.palette.empty()) return kBitmapBadFormat;
    PrinterBitmap b;
    b.station = rq.station;
    b.alignment = rq.alignment;
    b.method = rq.method;
    b.letterQuality = rq.letterQuality;
    int black = -1, red = -1;
    // Two-colour output happens only when it was asked for and the palette passes
    // TwoColourIndexes.
    b.twoColour = rq.twoColour && TwoColourIndexes(image, &black, &red);

    // The printed size, then the size prepared for the printer's own magnification.
    const Factors f = MagnificationFactors(t, rq.method, rq.letterQuality);
    int64_t printedW = image.width, printedH = image.height;
    if (rq.width != kBitmapAsIs) {
        printedW = std::max<int64_t>(rq.width, 1);
        // Height follows the width's scale and the dot aspect ratio. A 200x100 image asked at
        // width 400 with equal dpi prints 200 dots high.
        printedH = t.dpiH > 0 ? printedW * image.height * t.dpiV / (int64_t{image.width} * t.dpiH)
                              : image.height;
        printedH = std::max<int64_t>(printedH, 1);
    }
    // Factors are relative to 2, so a printed width of 400 prepares 400 dots at factor 2 and 200
    // at factor 4. The floor of 1 keeps a band from ever being empty.
    const int64_t w = std::max<int64_t>(printedW * 2 / f.across, 1);
    const int64_t h = std::max<int64_t>(printedH * 2 / f.along, 1);

    // It must fit the line and the method's limits.
    const int64_t position = rq.alignment > 0 ? rq.alignment : 0;
    if (position + printedW > rq.lineDots) return kBitmapTooBig;
    if ((w != image.width || h != image.height) && w * h > kMaxScaledDots) return kBitmapTooBig;
    const int64_t w8 = CeilDiv(w, 8), h8 = CeilDiv(h, 8);
    switch (rq.method) {
        case BitmapMethod::kDownload:
            // The 255 limits exist because the download command later writes w8 and h8 as single
            // bytes.
            if (w8 > t.downLoadSizeX || h8 > t.downLoadSizeY || w8 * h8 > t.downLoadXY ||
                w8 > 255 || h8 > 255)
                return kBitmapTooBig;
            break;
        case BitmapMethod::kRaster:
            // The raster height is written as a 16-bit word, and so is every method's width.
            if (w8 > t.lusterSizeX || h > t.lusterSizeY || h > 0xFFFF) return kBitmapTooBig;
            break;
        case BitmapMethod::kVariable:
            if (w > t.variableBmpSizeX || w > 0xFFFF) return kBitmapTooBig;
            break;
        case BitmapMethod::kColumn:
            if (w > 0xFFFF) return kBitmapTooBig;
            break;
    }
    if (b.twoColour) {
        // Two planes of gw * gh / 8 bytes each make gw * gh / 4 bytes. A 64x64 image needs 1024
        // bytes, or 512 without letter quality.
        int64_t bytes = w8 * 8 * h8 * 8 / 4;
        if (!rq.letterQuality) bytes /= 2;
        if (bytes >= kMaxTwoColourBytes) return kBitmapTooBig;
    }
    b.width = static_cast<int>(printedW);
    b.height = static_cast<int>(printedH);

    // The alignment and its reset.
    switch (rq.alignment) {
        // Codes -1, -2 and -3 become the command byte 0, 1 and 2 through -1 - alignment.
        case -1:
        case -2:
        case -3:
            b.alignCommand =
                std::string("\x1b\x61", 2) + static_cast<char>(-1 - rq.alignment) + '\0';
            b.alignReset = std::string("\x1b\x61\0\0", 4);
            break;
        default:
            // Any other alignment is a dot offset, converted to horizontal motion units and
            // written as a little-endian word.
            b.alignCommand = "\x1d\x4c";
            PutWordLE(&b.alignCommand, Units(rq.alignment, t.basePitchH, t.dpiH));
            b.alignReset = std::string("\x1d\x4c\0\0", 4);
            break;
    }

    const int wi = static_cast<int>(w), hi = static_cast<int>(h);
    if (b.twoColour) {
        // Both planes as rows of whole bytes; the printer magnifies two times without letter
        // quality.
        const bitmap::Plane first = Sized(IndexPlane(image, black), wi, hi);
        const bitmap::Plane second = Sized(IndexPlane(image, red), wi, hi);
        const int64_t gw = w8 * 8, gh = h8 * 8;
        // This sequence precedes the sized planes.
        b.downloadCommand = std::string("\x1b\x3d\x31\x1d\x28\x4c\x05\x00\x30\x51\x43\x4c\x52", 13);
        b.downloadCommand += "\x1d\x38\x4c";
        // The 12 counts the bytes after the length field: the 6-byte tag, two words and two plane
        // markers, followed by two planes of gw * gh / 8 bytes.
        const int64_t p = gw * gh / 4 + 12;
        for (int k = 0; k < 4; ++k) b.downloadCommand += static_cast<char>((p >> (8 * k)) & 0xFF);
        b.downloadCommand += std::string("\x30\x54\x30\x42\x4d\x02", 6);
        PutWordLE(&b.downloadCommand, gw);
        PutWordLE(&b.downloadCommand, gh);
        b.downloadCommand += '\x32';
        // The red plane, marked 0x32, is written before the black plane, marked 0x31. Each is
        // padded to gh rows of w8 bytes.
        PutRows(second, static_cast<int>(w8), static_cast<int>(gh), &b.downloadCommand);
        b.downloadCommand += '\x31';
        PutRows(first, static_cast<int>(w8), static_cast<int>(gh), &b.downloadCommand);
        b.printCommand = std::string("\x1d\x28\x4c\x06\x00\x30\x55\x42\x4d", 9) +
                         (rq.letterQuality ? "\x01\x01" : "\x02\x02");
        *out = std::move(b);
        return 0;
    }

    // Every single-colour method prints the same thresholded plane at the prepared size.
    const bitmap::Plane plane = Sized(bitmap::Threshold(image), wi, hi);
    switch (rq.method) {
        case BitmapMethod::kColumn: {
            uint8_t mode = 0;
            int bytes = 1;
            // An unknown density byte leaves no bands, and BitmapPrintCommands then produces
            // nothing for this bitmap.
            if (!ColumnMode(t, rq.letterQuality, &mode, &bytes)) break;  // no image
            const int rows = 8 * bytes;
            b.bandRows = rows;
            const char feed =
                Byte(Units(BandFeedDots(t, rq.letterQuality, rows), t.basePitchV, t.dpiV));
            // A 100-dot-wide band with 3 bytes per column is 308 bytes long, and its feed byte is
            // the last one, at index 307.
            for (int top = 0; top < hi; top += rows) {
                std::string band = "\x1b\x2a";
                band += static_cast<char>(mode);
                PutWordLE(&band, w);
                PutColumns(plane, wi, top, bytes, &band);
                band += "\x1b\x4a";
                band += feed;
                // The feed byte's index is kept so that sideways printing can overwrite it.
                b.bandFeedAt.push_back(static_cast<int>(band.size()) - 1);
                b.bands.push_back(std::move(band));
            }
            break;
        }
        case BitmapMethod::kDownload: {
            b.downloadCommand = "\x1b\x3d\x01" + rq.downloadSelect + "\x1d\x2a";
            b.downloadCommand += static_cast<char>(w8);
            b.downloadCommand += static_cast<char>(h8);
            // The width is padded to w8 * 8 columns, each with h8 bytes, so the data covers h8 * 8
            // rows.
            PutColumns(plane, static_cast<int>(w8 * 8), 0, static_cast<int>(h8),
                       &b.downloadCommand);
            // The printer's magnification: double across and along as the factors ask.
            const int m = (f.across >= 4 ? 1 : 0) | (f.along >= 4 ? 2 : 0);
            b.printCommand = std::string("\x1d\x2f", 2) + static_cast<char>(m);
            break;
        }
        case BitmapMethod::kRaster: {
            std::string band = "\x1d\x76\x30";
            // The mode byte is 0 with letter quality and 3 without.
            band += rq.letterQuality ? '\x00' : '\x03';
            PutWordLE(&band, w8);
            PutWordLE(&band, h);
            PutRows(plane, static_cast<int>(w8), hi, &band);
            b.bands.push_back(std::move(band));
            break;
        }
        case BitmapMethod::kVariable: {
            const char v = static_cast<char>(t.BmpDensityByte(rq.letterQuality ? 3 : 2));
            // The bands are 24 rows tall. The last one holds only the whole bytes it needs, so a
            // height of 50 gives bands of 3, 3 and 1 bytes per column.
            for (int top = 0; top < hi; top += kVariableBandRows) {
                const int bytes = CeilDiv(std::min(kVariableBandRows, hi - top), 8);
                std::string band = "\x1d\x51\x30";
                band += v;
                PutWordLE(&band, w);
                band += static_cast<char>(bytes);
                band += '\0';
                PutColumns(plane, wi, top, bytes, &band);
                b.bands.push_back(std::move(band));
            }
            break;
        }
    }
    *out = std::move(b);
    return 0;
}

std::string BitmapPrintCommands(const PrinterBitmap& bmp, const StationTable& t, int rotation,
                                int alignment, const std::string& settingsSelect,
                                bool doubleSidewaysFeed) {
    // Rotation 257 or 258 means sideways and 259 means upside down; any other value prints as
    // stored.
    const bool sideways = rotation == 257 || rotation == 258;
    const bool upsideDown = rotation == 259;
    std::string image;
    if (bmp.twoColour || bmp.method == BitmapMethod::kDownload) {
        // The two-colour definition goes ahead of its print command every time: the
        // printer's graphics memory may hold another picture.
        if (bmp.printCommand.empty()) return {};
        // Download-method bitmaps send only their print command here. Sideways output returns this
        // bare, with no settings, alignment or restore around it.
        image = (bmp.twoColour ? bmp.downloadCommand : std::string()) + bmp.printCommand;
        if (sideways) return image;
    } else {
        if (bmp.bands.empty()) return {};
        // Among band methods, only column output can be printed upside down; the others yield
        // nothing.
        if (upsideDown && bmp.method != BitmapMethod::kColumn) return {};
        if (sideways && bmp.method == BitmapMethod::kColumn) {
            // Each band's feed goes across the paper.
            const int64_t across =
                Units(BandFeedDots(t, bmp.letterQuality, bmp.bandRows), t.basePitchH, t.dpiH) *
                (doubleSidewaysFeed ? 2 : 1);
            for (size_t i = 0; i < bmp.bands.size(); ++i) {
                // Each band is copied, so the stored bitmap is unchanged and can be printed again.
                std::string band = bmp.bands[i];
                band[static_cast<size_t>(bmp.bandFeedAt[i])] = Byte(across);
                image += band;
            }
            return image;
        }
        if (upsideDown) {
            // Upside-down printing reverses the order of the bands. The bytes within each band are
            // unchanged.
            for (auto it = bmp.bands.rbegin(); it != bmp.bands.rend(); ++it) image += *it;
        } else {
            for (const std::string& band : bmp.bands) image += band;
        }
    }
    // Afterwards, the alignment is reset to the caller's code, clamped to 0..2, and the offset
    // word is set to zero.
    std::string restore("\x1b\x61", 2);
    restore += static_cast<char>(std::clamp(alignment, 0, 2));
    restore += std::string("\x1d\x4c\0\0", 4);
    return settingsSelect + bmp.alignCommand + image + restore;
}

BitmapMethod ChooseBitmapMethod(const ModelData& m, int station, int bitmapNumber,
                                bool downloadSwitch, bool rasterSwitch) {
    const StationTable& t = m.table[station];
    const LONG recXY = m.table[kReceipt].downLoadXY, slpXY = m.table[kSlip].downLoadXY;
    // A station qualifies for download if it is the receipt station, if neither journal nor
    // receipt is present, or if receipt and slip both have nonzero download sizes that differ.
    const bool downloadStation = station == kReceipt ||
                                 (!m.Present(kJournal) && !m.Present(kReceipt)) ||
                                 (recXY != 0 && slpXY != 0 && recXY != slpXY);
    // Only bitmap number 1 can use the download method.
    if (bitmapNumber == 1 && t.downLoadXY != 0 && downloadSwitch && downloadStation) {
        return BitmapMethod::kDownload;
    }
    // Raster output needs a raster width, head type 2 and the raster switch. Otherwise variable
    // output is used when the table sizes it, with the column method as the fallback.
    if (t.lusterSizeX > 0 && t.head == 2 && rasterSwitch) return BitmapMethod::kRaster;
    if (t.variableBmpSizeX > 0) return BitmapMethod::kVariable;
    return BitmapMethod::kColumn;
}

}  // namespace printer
