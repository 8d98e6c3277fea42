// The customer display behind the USB device's display pipe: it takes the display's
// command bytes, keeps its screen (text cells, cursor, write mode, hardware window), its
// settings (brightness, blink, descriptors, character set, character mode) and its graphic
// layer (downloaded bitmaps drawn into a window of dots), and never answers. What it
// understands is listed in docs/simulator.md, "The customer display".
//
// Thread safety: every method may be called from any thread. The listener is called after
// a Receive that changed anything, outside the display's lock, on the receiving thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/mutex.h"
#include "sim/display_parser.h"
#include "sim/png.h"

namespace sim {

// Everything the display keeps, as one value.
struct DisplayState {
    static constexpr int kDescriptors = 20;
    static constexpr uint8_t kBlank = 0x20;  // what a cleared cell holds
    static constexpr int kBlanked = 0xFF;    // the blink value that switches the display off

    enum class Mode { kOverwrite, kScroll };
    // Cells, 0-based and inclusive.
    struct Area {
        int top = 0, left = 0, bottom = 0, right = 0;
        bool operator==(const Area&) const = default;
    };
    // Dots of the graphic layer.
    struct DotRect {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const DotRect&) const = default;
    };
    // A downloaded bitmap: column after column, ceil(height / 8) bytes each, the top dot in
    // the most significant bit.
    struct Bitmap {
        int width = 0, height = 0;
        std::string raster;
        bool Dot(int x, int y) const;
    };
    // A place command: bitmap `number` (1-based) drawn width x height dots at (x, y) of the
    // graphic window.
    struct Placement {
        int number = 0, x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Placement&) const = default;
    };

    int rows = 0, columns = 0;
    std::vector<std::string> cells;  // one string per row, the bytes as written
    int cursorRow = 0, cursorColumn = 0;
    Mode mode = Mode::kOverwrite;
    std::optional<Area> window;  // hardware window 1 while it is open
    bool cursorShown = true;     // 1F 43 n
    int brightness = 4;          // 1F 58 n: 1..4
    int blink = 0;               // 1F 45 n: 0 steady, kBlanked off, else the blink interval
    std::array<bool, kDescriptors> descriptors{};  // lit, by 1-based number - 1
    int codeTable = 0, charSet = 0;                // 1B 74 n, 1B 52 m
    bool doubleByte = false;                       // 1F 28 47 ... 60 01
    int characterMode = 0;                         // the last mode command's value, 0 before
    int selectedWith = 0x02;                       // n of the last 1B 3D n
    bool graphicLayer = false;                     // the last layer select chose graphics
    std::optional<DotRect> graphicWindow;
    std::vector<uint8_t> dots;  // the graphic window's dots, row after row, 1 = lit
    std::vector<Bitmap> bitmaps;
    std::vector<Placement> placements;
    int positionX = 0, positionY = 0;  // where the next bitmap goes, in the graphic window
    // Bytes of unknown commands, known commands refused for their parameters, bytes that
    // came while another device was selected.
    size_t unknown = 0, refused = 0, ignored = 0;
    uint64_t changes = 0;  // commands taken and geometry changes so far

    bool Blanked() const { return blink == kBlanked; }
    bool Dot(int x, int y) const;  // a lit dot of the graphic window
    // The rows for people: 7F (an empty cell) and control bytes as spaces.
    std::vector<std::string> Text() const;
};

class Display {
  public:
    static constexpr int kDefaultRows = 2, kDefaultColumns = 20;
    static constexpr int kMaxRows = 64, kMaxColumns = 255;  // cursor bytes are 1..255
    // The graphic layer's size in dots.
    static constexpr int kDotsWide = 256, kDotsHigh = 64;
    static constexpr size_t kProblemsKept = 16;
    static constexpr int kPngScale = 3;

    // A geometry out of range falls back to the default.
    explicit Display(int rows = kDefaultRows, int columns = kDefaultColumns);
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Bytes of the display pipe, in any pieces.
    void Receive(const uint8_t* data, size_t length);
    void Receive(std::string_view bytes) {
        Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    std::vector<std::string> Cells() const;  // one string per row, the bytes as written
    std::vector<std::string> Text() const;   // the rows for people
    DisplayState State() const;              // everything, at once
    // The newest unknown and refused commands, in hex ("unknown 1B 21", "refused 1F 24 15 01").
    std::vector<std::string> Problems() const;

    // A new geometry (1..kMaxRows x 1..kMaxColumns; false otherwise): the screen is cleared,
    // the cursor goes home and the hardware window closes; the settings stay.
    bool SetGeometry(int rows, int columns);

    // The display's face with the 5x7 font, each dot `scale` pixels square (from 3 up with
    // a one-pixel gap); WritePng writes it at kPngScale.
    Picture Draw(int scale = kPngScale) const;
    bool WritePng(const std::string& path, std::string* error) const;

    // The display's control lines ("display ..."): "ok", "error: ..." or the answer.
    std::string Control(std::string_view line);
    static const char* Help();

    // The rows for people framed so that blanks show ("[Hello   ]"), bytes from 80 up as '?'.
    std::vector<std::string> FramedRows() const;
    // The framed rows on one line, then the cursor: "[Hello   ] [World   ] cursor=1,5".
    std::string ScreenLine() const;

    // Called after each Receive that changed anything; set it before bytes come.
    void SetListener(std::function<void()> listener);

  private:
    mutable plat::Mutex lock_;
    DisplayParser parser_ GUARDED_BY(lock_);
    DisplayState state_ GUARDED_BY(lock_);
    std::deque<std::string> problems_ GUARDED_BY(lock_);
    std::function<void()> listener_ GUARDED_BY(lock_);
};

}  // namespace sim
