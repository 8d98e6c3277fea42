// What the simulated printer has printed: the print state that decides how received text
// comes out (character attributes, alignment, the selected stations, double-byte mode)
// and, per station, the finished lines and the events between them (feeds, cuts,
// stamps, drawer pulses). The engine feeds it the text, control bytes and commands it takes in; the
// renderer (sim/render.h) turns it into text for people.
//
// Not thread-safe: the engine calls it under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sim/commands.h"
#include "sim/micr.h"

namespace sim {

enum class Station : uint8_t { kJournal, kReceipt, kSlip };
constexpr size_t kStationCount = 3;
constexpr Station kStations[kStationCount] = {Station::kJournal, Station::kReceipt, Station::kSlip};

const char* StationName(Station station);  // "journal", "receipt", "slip"
bool StationFromName(std::string_view name, Station* station);

// Which stations the model has and how many columns (of the default font) each prints.
struct StationLayout {
    bool present = true;
    int columns = 42;
    bool operator==(const StationLayout&) const = default;
};

struct Layout {
    static constexpr int kMaxColumns = 160;

    std::array<StationLayout, kStationCount> stations = {
        StationLayout{true, 42}, StationLayout{true, 42}, StationLayout{true, 60}};

    StationLayout& operator[](Station s) { return stations[static_cast<size_t>(s)]; }
    const StationLayout& operator[](Station s) const { return stations[static_cast<size_t>(s)]; }
    // At least one station present, every column count within 1..kMaxColumns.
    bool Valid(std::string* error) const;
    bool operator==(const Layout&) const = default;
};

struct Attributes {
    bool bold = false;
    uint8_t underline = 0;  // thickness in dots, 0..2
    uint8_t width = 1;      // times the normal width, 1..8
    uint8_t height = 1;     // times the normal height, 1..8
    bool reverse = false;   // white on black
    bool colour2 = false;   // the second colour
    bool fontB = false;
    bool operator==(const Attributes&) const = default;
};

// One printed character: one byte, or the lead and trail byte of a double-byte
// character, which takes two columns.
struct PrintedChar {
    uint8_t bytes[2] = {};
    uint8_t size = 1;   // bytes used: 1 or 2
    uint8_t table = 0;  // the character code table (1B 74 n) a single byte was printed with
    Attributes attr;

    int Columns() const { return size * attr.width; }
};

enum class Align : uint8_t { kLeft, kCentre, kRight };

// A barcode as the printer was told to print it (1D 6B and the settings before it), or a
// QR code (1D 28 6B: its stored data printed with its module size).
constexpr uint8_t kQrCode = 0x51;
struct PrintedBarcode {
    uint8_t symbology = 0;  // the counted form's code: 41 UPC-A .. 49 Code 128; or kQrCode
    std::string data;       // as received (Code 128 with its code-set braces)
    uint8_t module = 3;     // 1D 77 n: dots per narrow module (n - 64 at 360 dpi)
    int height = 162;       // 1D 68 n: dots
    uint8_t text = 0;       // 1D 48 n: 0 none, 1 above, 2 below, 3 both
    bool operator==(const PrintedBarcode&) const = default;
};
// An image as the printer printed it: its dots (and those of the second colour), each
// drawn scaleX dots wide and scaleY high.
struct PrintedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> dots;    // width * height, 1 printed
    std::vector<uint8_t> second;  // the same in the second colour (red), or empty
    uint8_t scaleX = 1, scaleY = 1;
    bool operator==(const PrintedImage&) const = default;
    bool At(int x, int y) const { return dots[static_cast<size_t>(y) * width + x] != 0; }
};
enum class CutKind : uint8_t { kFull, kPartial, kThird };

// A printed line, or an event between lines.
struct PrintedLine {
    enum class Kind : uint8_t {
        kText,
        kFeed,
        kReverseFeed,
        kCut,
        kStamp,
        kDrawerPulse,
        kFormIn,   // slip: a form was pulled in; what follows is printed on it
        kFormOut,  // slip: that form left the print position
        kBarcode,
        kPage,   // a page-mode page: its own lines, printed in its direction
        kImage,  // a bit image, a band of one, or a raster, downloaded or graphics image
    };

    Kind kind = Kind::kText;
    std::vector<PrintedChar> chars;    // kText
    Align align = Align::kLeft;        // kText
    size_t count = 0;                  // kFeed, kReverseFeed: lines; kFormIn, kFormOut: form number
    CutKind cut = CutKind::kFull;      // kCut
    int pin = 0, onMs = 0, offMs = 0;  // kDrawerPulse
    PrintedBarcode barcode;            // kBarcode (align too)
    // kPage: the lines in the page's own direction (text, feeds, barcodes); 1B 54 n
    // (0 left to right, 1 bottom to top, 2 right to left, 3 top to bottom); the print
    // area's size in dots, across (dx) and along the paper (dy).
    std::vector<PrintedLine> page;
    PrintedImage image;  // kImage (align too)
    uint8_t direction = 0;
    int areaWidth = 0, areaLength = 0;

    std::string Text() const;  // the bytes of the characters
};

// A check the reader read: its font and code line, and the characters the printer
// replied with ('?' for each it could not read; none when the read failed without them).
struct CheckRead {
    MicrFont font = MicrFont::kE13b;
    std::string line;
    std::string characters;
    MicrFailure failure = MicrFailure::kNone;
    bool operator==(const CheckRead&) const = default;
};

struct StationPrintout {
    std::deque<PrintedLine> lines;  // oldest first, at most Printout::kMaxLines
    size_t dropped = 0;             // older lines no longer kept
};

class Printout {
  public:
    // Lines and events kept per station; older ones are dropped beyond this.
    static constexpr size_t kMaxLines = 10000;
    // Characters of one line; a line that reaches this is printed and text goes on in
    // the next line, as when a printer's line buffer is full.
    static constexpr size_t kMaxLineChars = 256;
    // Line spacing in dots until 1B 33 n changes it (1B 4A feeds in dots).
    static constexpr int kDefaultLineSpacing = 30;

    Printout();

    // A layout that is not Valid is refused (false, the reason in *error). Selected
    // stations the new layout lacks are deselected; with none left the default one is
    // selected. Lines kept for a station survive its removal.
    bool SetLayout(const Layout& layout, std::string* error);
    const Layout& layout() const { return layout_; }

    // Print data, in the order received (real-time commands excepted).
    void Text(std::string_view bytes);
    void Control(uint8_t b);
    void Execute(const Command& command);  // commands without an effect are ignored
    // 1B 40 and power on: attributes, alignment, double-byte mode, code table, line spacing
    // and the selected station back to their defaults; text not printed yet is dropped.
    void Initialize();
    // A power cycle: Initialize, and the images kept in the printer's memory are gone.
    void PowerCycle();
    // Drops the text not printed yet (recovery from an error); the print state stays.
    void DropPending();
    // A pulse on the drawer kick-out connector, noted on the receipt (else the first
    // station the model has) where it fell between the lines; nothing is printed.
    void DrawerPulse(int pin, int onMs, int offMs);
    // A slip form was pulled in to the print position / left it. The slip station's lines
    // between the two are printed on that form, the forms numbered from 1 (a form pulled
    // in again is a new one); nothing is noted on a model without a slip station.
    void SlipFormIn();
    void SlipFormOut();
    // The text of each slip form whose start is still kept, oldest first, the form in
    // print position last.
    std::vector<std::vector<std::string>> SlipForms() const;
    // Checks read are kept after the stations' lines; older ones beyond this are dropped.
    static constexpr size_t kMaxChecks = 1000;
    void NoteCheckRead(CheckRead read);
    const std::deque<CheckRead>& ChecksRead() const { return checks_; }
    size_t ChecksDropped() const { return checksDropped_; }
    // Forgets what was printed and the checks read (the print state stays); a form in
    // print position becomes form 1.
    void Clear();

    const StationPrintout& Lines(Station station) const {
        return stations_[static_cast<size_t>(station)];
    }
    // Bit (1 << station) for each selected station.
    unsigned Selected() const { return selected_; }
    size_t Pending() const { return line_.size() + (lead_ >= 0 ? 1 : 0); }
    bool Parallel() const { return parallel_; }
    // "journal=0 receipt=12 slip=0 dropped=0 selected=receipt buffer=0": printed text
    // lines kept per station, lines no longer kept, the selected stations, characters
    // not printed yet.
    std::string Summary() const;

  private:
    struct Size {
        uint8_t width = 1, height = 1, underline = 0;
    };

    unsigned DefaultSelection() const;
    void Select(unsigned stations);           // bits of absent stations ignored
    void AddChar(uint8_t first, int second);  // second < 0: a one-byte character
    void EndLead();                           // a lead byte without its trail byte is printed alone
    // Prints the line buffer (if any) on the selected stations and feeds `lines`.
    void Print(size_t lines);
    // 1D 6B: the pending text printed, then the barcode on the selected receipt or slip.
    void Barcode(std::string_view bytes);
    // 1D 28 6B: a QR code's settings and data kept, or the stored code printed.
    void QrCode(std::string_view bytes);
    void Event(Station station, PrintedLine event);
    void Append(Station station, PrintedLine line);

    Layout layout_;
    std::array<StationPrintout, kStationCount> stations_;
    // A station whose last line was printed without a feed: the next feed ends that line.
    std::array<bool, kStationCount> unfed_ = {};

    unsigned selected_ = 0;
    std::vector<PrintedChar> line_;
    int lead_ = -1;  // a double-byte lead byte waiting for its trail byte
    Align align_ = Align::kLeft;
    Size single_, kanji_;
    bool bold_ = false, reverse_ = false, colour2_ = false, fontB_ = false;
    bool kanjiMode_ = false;  // double-byte characters
    uint8_t table_ = 0;       // character code table (1B 74 n)
    bool parallel_ = false;   // two stations side by side (1B 7A)
    int lineSpacing_ = kDefaultLineSpacing;
    // Page mode (1B 4C until 0C or 1B 53): what is printed goes onto page_, which 0C
    // prints on the station selected when the page began.
    bool pageMode_ = false;
    Station pageStation_ = Station::kReceipt;
    PrintedLine page_;
    void EndPage(bool print);
    // Image commands: the image printed on the selected receipt or slip.
    void PrintImage(PrintedImage image);
    void BitImage(std::string_view bytes);
    void DefineDownload(std::string_view bytes);
    void PrintDownload(int m);
    void RasterImage(std::string_view bytes);
    void VariableImage(std::string_view bytes);
    void Graphics(std::string_view bytes);
    PrintedImage download_;   // 1D 2A: kept until replaced or the power goes
    PrintedImage graphics_;   // 1D 38 4C: the two-colour graphics kept for 1D 28 4C
    int imageCredit_ = 0;     // dots of the last image band a following 1B 4A moves past
    PrintedBarcode barcode_;  // the settings the next barcode takes
    uint8_t qrModule_ = 3;    // 1D 28 6B 31 43 n
    std::string qrData_;      // 1D 28 6B 31 50 30 data
    size_t slipForms_ = 0;    // slip forms noted so far
    size_t slipForm_ = 0;     // the number of the form in print position, 0 for none
    std::deque<CheckRead> checks_;
    size_t checksDropped_ = 0;
};

}  // namespace sim
