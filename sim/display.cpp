/*
 * Turns the bytes of the customer display's pipe into a DisplayState and answers the display's
 * control lines. Receive locks the display, wraps the state and the problem list in a Screen
 * handler and feeds the bytes to the parser, which hands each command to Screen::OnCommand. Screen
 * changes the text cells, cursor, settings and graphic layer, and logs unknown and refused
 * commands to a capped problem list. After the lock is released, the listener runs if the change
 * counter moved. The readers and the control lines work from copies taken under the same lock.
 */
#include "sim/display.h"

#include <algorithm>
#include <utility>

#include "sim/control_util.h"
#include "sim/hex.h"
#include "sim/png.h"

namespace sim {

namespace {

using Area = DisplayState::Area;
using Mode = DisplayState::Mode;

// Control answers with this usage text whenever a line matches none of its forms.
constexpr char kHelp[] =
    "display; display state; display problems; display size ROWS COLUMNS; display png PATH";

// A character mode value with the text screen it gives; a mode command clears the screen to these
// rows and columns.
struct Geometry {
    int mode, rows, columns;
};
// The character modes and the screen each gives.
constexpr Geometry kCharacterModes[] = {
    {97, 4, 32}, {98, 8, 42}, {99, 3, 32}, {100, 2, 32}, {101, 2, 20}};

// Little-endian 16 bits with no bounds check, so callers check the body size first; bytes 40 01
// give 0x0140 = 320.
int U16(std::string_view bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint8_t At(std::string_view bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]);
}

// Whether `bytes` from `at` on are exactly `fixed`.
bool Matches(std::string_view bytes, size_t at, std::string_view fixed) {
    // The size test comes first so that substr never throws for a short command.
    return bytes.size() >= at + fixed.size() && bytes.substr(at, fixed.size()) == fixed;
}

// Bytes in a column-major raster of ceil(height / 8) bytes per column; width 10 and height 12 give
// 10 * 2 = 20.
size_t RasterSize(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>((height + 7) / 8);
}

// A clean screen of the given size.
void ClearScreen(DisplayState& s, int rows, int columns) {
    s.rows = rows;
    s.columns = columns;
    s.cells.assign(static_cast<size_t>(rows), std::string(static_cast<size_t>(columns), ' '));
    s.cursorRow = s.cursorColumn = 0;
    // Closing the window keeps the cursor rule: a window of the old size could lie outside the new
    // screen.
    s.window.reset();
}

// What the commands do to the display's state. The cursor always stands inside the area
// that writing is confined to: the open hardware window, else the whole screen.
class Screen : public DisplayParser::Handler {
  public:
    // Built afresh for each Receive under the display's lock; it holds references only, so it must
    // not outlive that scope.
    Screen(DisplayState& state, std::deque<std::string>& problems)
        : s_(state), problems_(problems) {}

    void OnCommand(const DisplayCommand& c) override {
        const std::string_view b = c.bytes;
        // Bytes that arrive while another device is selected are only counted; they do not bump
        // changes, so they never wake the listener.
        if (c.op == DisplayOp::kIgnored) {
            s_.ignored += b.size();
            return;
        }
        // Every other command bumps changes, unknown and refused ones included, so the listener
        // also runs for input that changed nothing visible.
        ++s_.changes;
        bool ok = true;
        switch (c.op) {
            case DisplayOp::kText:
                Put(At(b, 0));
                break;
            case DisplayOp::kBackspace:
                Backspace();
                break;
            case DisplayOp::kLineFeed:
                LineFeed();
                break;
            case DisplayOp::kClear:
                Clear();
                break;
            case DisplayOp::kReturn:
                // A carriage return goes to the area's left column on the same row.
                s_.cursorColumn = Current().left;
                break;
            case DisplayOp::kInit:
                Init();
                break;
            case DisplayOp::kSelect:
                s_.selectedWith = At(b, 2);
                break;
            case DisplayOp::kWindow:
                ok = Window(b);
                break;
            case DisplayOp::kCodeTable:
                s_.codeTable = At(b, 2);
                break;
            case DisplayOp::kCharSet:
                s_.charSet = At(b, 2);
                break;
            case DisplayOp::kOverwrite:
                s_.mode = Mode::kOverwrite;
                break;
            case DisplayOp::kScroll:
                s_.mode = Mode::kScroll;
                break;
            case DisplayOp::kCursor:
                ok = MoveCursor(At(b, 2), At(b, 3));
                break;
            case DisplayOp::kShowCursor:
                ok = At(b, 2) <= 1;
                if (ok) s_.cursorShown = At(b, 2) == 1;
                break;
            case DisplayOp::kDescriptor:
                ok = Descriptor(At(b, 2), At(b, 3));
                break;
            case DisplayOp::kBlink:
                s_.blink = At(b, 2);
                break;
            case DisplayOp::kBrightness:
                ok = At(b, 2) >= 1 && At(b, 2) <= 4;
                if (ok) s_.brightness = At(b, 2);
                break;
            // Extended reports its own unknown or refused result, so it returns before the common
            // refusal check.
            case DisplayOp::kExtended:
                Extended(b);
                return;
            case DisplayOp::kUnknown:
            case DisplayOp::kIgnored:
                Unknown(b);
                return;
        }
        if (!ok) Refused(b);
    }

  private:
    // The area that writing and the cursor are confined to: the open window, else the whole screen
    // as 0-based inclusive bounds.
    Area Current() const {
        return s_.window ? *s_.window : Area{0, 0, s_.rows - 1, s_.columns - 1};
    }

    void Unknown(std::string_view b) {
        s_.unknown += b.size();
        Note("unknown " + ToHex(b));
    }
    void Refused(std::string_view b) {
        ++s_.refused;
        // At most 24 bytes are shown, so a long bitmap download logs its first 24 bytes and "
        // ...".
        Note("refused " + ToHex(b.substr(0, 24)) + (b.size() > 24 ? " ..." : ""));
    }
    void Note(std::string line) {
        // Only the newest kProblemsKept lines stay; the oldest is dropped first.
        problems_.push_back(std::move(line));
        while (problems_.size() > Display::kProblemsKept) problems_.pop_front();
    }

    // Rows top..bottom of the area move up one; a blank row enters at the bottom.
    void ScrollUp(const Area& a) {
        // Only the area's columns move, so text outside an open window stays put; with rows 0..1
        // and columns 3..9, row 0 columns 3..9 take row 1's, then row 1's are blanked.
        const size_t width = static_cast<size_t>(a.right - a.left + 1);
        for (int r = a.top; r < a.bottom; ++r) {
            s_.cells[r].replace(a.left, width, s_.cells[r + 1], a.left, width);
        }
        s_.cells[a.bottom].replace(a.left, width, width, ' ');
    }

    // A byte at the cursor, which then advances; past a row's end it goes on at the start
    // of the next row. Past the area's last cell the area scrolls in scroll mode; in
    // overwrite mode the cursor stays on that cell.
    void Put(uint8_t byte) {
        const Area a = Current();
        // The byte is written before the cursor moves; the cursor rule keeps both indices inside
        // cells.
        s_.cells[s_.cursorRow][s_.cursorColumn] = static_cast<char>(byte);
        if (s_.cursorColumn < a.right) {
            ++s_.cursorColumn;
        } else if (s_.cursorRow < a.bottom) {
            ++s_.cursorRow;
            s_.cursorColumn = a.left;
        } else if (s_.mode == Mode::kScroll) {
            ScrollUp(a);
            s_.cursorColumn = a.left;
        }
    }

    // Down one row in the same column; on the last row the area scrolls in scroll mode and
    // nothing happens in overwrite mode.
    void LineFeed() {
        const Area a = Current();
        if (s_.cursorRow < a.bottom) {
            ++s_.cursorRow;
        } else if (s_.mode == Mode::kScroll) {
            // Scrolling here keeps the cursor's column, unlike Put, which returns it to the left
            // edge.
            ScrollUp(a);
        }
    }

    // One cell back, to the end of the row above from a row's first cell; nothing from the
    // area's first cell.
    void Backspace() {
        // Only the cursor moves; the cell it leaves keeps its byte.
        const Area a = Current();
        if (s_.cursorColumn > a.left) {
            --s_.cursorColumn;
        } else if (s_.cursorRow > a.top) {
            --s_.cursorRow;
            s_.cursorColumn = a.right;
        }
    }

    // 0C: in the text layer the area is blanked and the cursor goes to its first cell; in the
    // graphic layer the graphic window is cleared.
    void Clear() {
        // In the graphic layer the text cells and the cursor stay as they are; only the dots and
        // the placement list are emptied, and the bitmaps stay.
        if (s_.graphicLayer) {
            std::fill(s_.dots.begin(), s_.dots.end(), 0);
            s_.placements.clear();
            return;
        }
        const Area a = Current();
        for (int r = a.top; r <= a.bottom; ++r) {
            s_.cells[r].replace(a.left, a.right - a.left + 1, a.right - a.left + 1, ' ');
        }
        s_.cursorRow = a.top;
        s_.cursorColumn = a.left;
    }

    // The text screen and its modes start afresh. The character mode, the double-byte mode
    // and the graphic layer's window, dots and bitmaps stay: they have commands of their own.
    void Init() {
        // Passing the current size keeps the geometry while ClearScreen blanks the cells, homes
        // the cursor and closes the window.
        ClearScreen(s_, s_.rows, s_.columns);
        s_.mode = Mode::kOverwrite;
        s_.cursorShown = true;
        s_.brightness = 4;
        s_.blink = 0;
        s_.descriptors.fill(false);
        s_.codeTable = s_.charSet = 0;
        s_.graphicLayer = false;
    }

    // Bytes 4..7 are x1 y1 x2 y2, 1-based columns and rows. On a 2x20 screen, 3 1 10 2 gives
    // Area{0, 2, 1, 9} with the cursor at (0, 2). Closing the window leaves the cursor where it
    // was, which is still on the screen.
    bool Window(std::string_view b) {
        if (At(b, 2) != 1) return false;  // only window 1 exists
        if (At(b, 3) == 0) {
            s_.window.reset();
            return true;
        }
        // The length is checked before bytes 4..7 are read.
        if (b.size() != 8) return false;
        const int x1 = At(b, 4), y1 = At(b, 5), x2 = At(b, 6), y2 = At(b, 7);
        if (x1 < 1 || x1 > x2 || x2 > s_.columns || y1 < 1 || y1 > y2 || y2 > s_.rows) {
            return false;
        }
        s_.window = Area{y1 - 1, x1 - 1, y2 - 1, x2 - 1};
        s_.cursorRow = y1 - 1;
        s_.cursorColumn = x1 - 1;
        return true;
    }

    // 1-based, on the screen; refused outside the open window.
    bool MoveCursor(int x, int y) {
        // The second test refuses a position that is on the screen but outside the open window,
        // which keeps the cursor rule.
        const Area a = Current();
        if (x < 1 || x > s_.columns || y < 1 || y > s_.rows) return false;
        if (y - 1 < a.top || y - 1 > a.bottom || x - 1 < a.left || x - 1 > a.right) return false;
        s_.cursorRow = y - 1;
        s_.cursorColumn = x - 1;
        return true;
    }

    // Both zero turns every descriptor off. Otherwise lit 1 turns descriptor `number` on and lit 0
    // turns it off, so 1 and 20 set descriptors[19]; lit above 1 or a number outside
    // 1..kDescriptors is refused.
    bool Descriptor(int lit, int number) {
        if (lit == 0 && number == 0) {
            s_.descriptors.fill(false);
            return true;
        }
        if (lit > 1 || number < 1 || number > DisplayState::kDescriptors) return false;
        s_.descriptors[number - 1] = lit == 1;
        return true;
    }

    // 1F 28 c pL pH body.
    void Extended(std::string_view b) {
        // The body is everything after the 1F 28 c pL pH header; pL and pH are not read here.
        const std::string_view body = b.substr(5);
        int result = -1;  // -1 unknown, 0 refused, 1 done
        if (!body.empty()) {
            switch (At(b, 2)) {
                case 0x44:
                    result = Graphic(body);
                    break;
                case 0x46:
                    result = Bitmaps(body);
                    break;
                case 0x47:
                    // Only the body 60 n is known: n 0 or 1 turns double-byte mode off or on, and
                    // a larger n is refused.
                    if (body.size() == 2 && At(body, 0) == 0x60) {
                        result = At(body, 1) <= 1;
                        if (result) s_.doubleByte = At(body, 1) == 1;
                    }
                    break;
                default:
                    break;
            }
        }
        if (result < 0) {
            Unknown(b);
        } else if (result == 0) {
            Refused(b);
        }
    }

    // 1F 28 44: the graphic window, the layers, the character mode, the drawing position.
    int Graphic(std::string_view body) {
        switch (At(body, 0)) {
            case 0x01: {  // define: 01 01 41 01 02 x y w h (16 bits each)
                // Thirteen bytes: the function, four fixed bytes, then x, y, width and height at
                // 5, 7, 9 and 11. With x 0 and width 256 the window fits exactly; with x 1 and
                // width 256 it is refused, since 257 exceeds kDotsWide.
                if (body.size() != 13 || !Matches(body, 1, "\x01\x41\x01\x02")) return 0;
                const DisplayState::DotRect r{U16(body, 5), U16(body, 7), U16(body, 9),
                                              U16(body, 11)};
                if (r.width < 1 || r.height < 1 || r.x + r.width > Display::kDotsWide ||
                    r.y + r.height > Display::kDotsHigh) {
                    return 0;
                }
                s_.graphicWindow = r;
                // A new window starts with every dot unlit, no placements and the drawing position
                // at 0,0.
                s_.dots.assign(static_cast<size_t>(r.width) * r.height, 0);
                s_.placements.clear();
                s_.positionX = s_.positionY = 0;
                return 1;
            }
            case 0x02:  // cancel: 02 01
                if (body.size() != 2 || At(body, 1) != 1) return 0;
                s_.graphicWindow.reset();
                s_.dots.clear();
                s_.placements.clear();
                return 1;
            case 0x03: {  // character mode: 03 mode 01 02
                // A mode found in the table clears the text screen to that mode's size, which also
                // closes the hardware window; mode 98 gives 8 x 42. A value not in the table is
                // refused and leaves the screen alone.
                if (body.size() != 4 || !Matches(body, 2, "\x01\x02")) return 0;
                for (const Geometry& g : kCharacterModes) {
                    if (g.mode != At(body, 1)) continue;
                    s_.characterMode = g.mode;
                    ClearScreen(s_, g.rows, g.columns);
                    return 1;
                }
                return 0;
            }
            case 0x04:  // layer select: 04 00|01 31
                if (body.size() != 3 || At(body, 1) > 1 || At(body, 2) != 0x31) return 0;
                s_.graphicLayer = At(body, 1) == 1;
                return 1;
            case 0x06:  // position: 06 30 x or 06 31 y (16 bits)
                if (body.size() != 4 || (At(body, 1) != 0x30 && At(body, 1) != 0x31)) return 0;
                (At(body, 1) == 0x30 ? s_.positionX : s_.positionY) = U16(body, 2);
                return 1;
            default:
                return -1;
        }
    }

    // 1F 28 46: the bitmap download and the place command.
    int Bitmaps(std::string_view body) {
        switch (At(body, 0)) {
            case 0x02:
                return Download(body);
            case 0x03:
                return Place(body);
            default:
                return -1;
        }
    }

    // 02 count, then each bitmap: width, height (16 bits) and its raster. All or nothing:
    // the list is replaced only when every bitmap is whole and nothing is left over.
    int Download(std::string_view body) {
        // For example, 02 01 08 00 08 00 followed by 8 raster bytes is 14 bytes: one 8x8 bitmap of
        // 8 * 1 bytes, ending exactly at 14. A count of 0 with nothing after it replaces the list
        // with an empty one.
        if (body.size() < 2) return 0;
        const int count = At(body, 1);
        std::vector<DisplayState::Bitmap> list;
        size_t at = 2;
        for (int i = 0; i < count; ++i) {
            // The subtraction cannot wrap, since `at` never passes body.size(): every advance is
            // checked first.
            if (body.size() - at < 4) return 0;
            DisplayState::Bitmap bitmap;
            bitmap.width = U16(body, at);
            bitmap.height = U16(body, at + 2);
            at += 4;
            const size_t size = RasterSize(bitmap.width, bitmap.height);
            if (bitmap.width < 1 || bitmap.height < 1 || body.size() - at < size) return 0;
            bitmap.raster.assign(body.substr(at, size));
            at += size;
            list.push_back(std::move(bitmap));
        }
        if (at != body.size()) return 0;
        s_.bitmaps = std::move(list);
        return 1;
    }

    // 03 b 01 01 00 00 00 00 w h (16 bits): bitmap b at the position, w x h of its dots,
    // clipped to the graphic window.
    int Place(std::string_view body) {
        // Twelve bytes: 03, the bitmap number, six fixed bytes, then the width at 8 and the height
        // at 10.
        if (body.size() != 12 || !Matches(body, 2, std::string_view("\x01\x01\0\0\0\0", 6))) {
            return 0;
        }
        const int number = At(body, 1), width = U16(body, 8), height = U16(body, 10);
        // Placing needs an open graphic window and a bitmap number within 1..the downloaded count.
        if (!s_.graphicWindow || number < 1 || number > static_cast<int>(s_.bitmaps.size())) {
            return 0;
        }
        const DisplayState::Bitmap& bitmap = s_.bitmaps[number - 1];
        if (width < 1 || height < 1 || width > bitmap.width || height > bitmap.height) return 0;
        const DisplayState::DotRect& r = *s_.graphicWindow;
        const int x0 = s_.positionX, y0 = s_.positionY;
        // Dots past the window's right or bottom edge are skipped. With window width 256, X 250
        // and width 10, only columns 250..255 are drawn; an X at or past the edge draws nothing.
        // The bitmap's unlit dots clear what was there before.
        for (int x = 0; x < width && x0 + x < r.width; ++x) {
            for (int y = 0; y < height && y0 + y < r.height; ++y) {
                s_.dots[static_cast<size_t>(y0 + y) * r.width + (x0 + x)] = bitmap.Dot(x, y);
            }
        }
        // The placement records the requested size even when clipping drew less or nothing.
        s_.placements.push_back({number, x0, y0, width, height});
        return 1;
    }

    DisplayState& s_;
    std::deque<std::string>& problems_;
};

// Brackets make leading and trailing blanks visible, and bytes from 80 up become '?'.
std::vector<std::string> Framed(const std::vector<std::string>& rows) {
    std::vector<std::string> framed;
    for (const std::string& row : rows) {
        std::string f = "[";
        for (char c : row) f += static_cast<uint8_t>(c) >= 0x80 ? '?' : c;
        framed.push_back(f + ']');
    }
    return framed;
}

}  // namespace

// --- the state ---

bool DisplayState::Bitmap::Dot(int x, int y) const {
    // Column-major: with height 12 each column takes 2 bytes, so dot (3, 9) is byte 3 * 2 + 1 = 7
    // under mask 0x80 >> 1 = 0x40. A short raster reads as unlit.
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const size_t at = static_cast<size_t>(x) * ((height + 7) / 8) + y / 8;
    return at < raster.size() && (static_cast<uint8_t>(raster[at]) & (0x80 >> (y % 8))) != 0;
}

bool DisplayState::Dot(int x, int y) const {
    // Without a graphic window, and outside it, every dot reads unlit.
    if (!graphicWindow || x < 0 || y < 0 || x >= graphicWindow->width ||
        y >= graphicWindow->height) {
        return false;
    }
    return dots[static_cast<size_t>(y) * graphicWindow->width + x] != 0;
}

// Text works on a copy; bytes from 80 up are kept as written.
std::vector<std::string> DisplayState::Text() const {
    std::vector<std::string> text = cells;
    for (std::string& row : text) {
        for (char& c : row) {
            const auto b = static_cast<uint8_t>(c);
            if (b < 0x20 || b == 0x7F) c = ' ';
        }
    }
    return text;
}

// --- the display ---

Display::Display(int rows, int columns) {
    // An out-of-range size silently becomes the 2 x 20 default.
    if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns) {
        rows = kDefaultRows;
        columns = kDefaultColumns;
    }
    plat::MutexLock g(lock_);
    ClearScreen(state_, rows, columns);
}

void Display::Receive(const uint8_t* data, size_t length) {
    // The listener is copied under the lock and called after it is released, so it may read the
    // display without waiting on a lock the same thread still holds.
    std::function<void()> listener;
    {
        plat::MutexLock g(lock_);
        const uint64_t before = state_.changes;
        Screen screen(state_, problems_);
        // The parser is a member and survives between calls, so a command split across two Receive
        // calls is completed by the second.
        parser_.Feed(data, length, screen);
        // Input made only of ignored bytes leaves changes unmoved, so the listener is not called.
        if (state_.changes != before) listener = listener_;
    }
    if (listener) listener();
}

std::vector<std::string> Display::Cells() const {
    plat::MutexLock g(lock_);
    return state_.cells;
}

std::vector<std::string> Display::Text() const {
    plat::MutexLock g(lock_);
    return state_.Text();
}

DisplayState Display::State() const {
    plat::MutexLock g(lock_);
    return state_;
}

std::vector<std::string> Display::Problems() const {
    plat::MutexLock g(lock_);
    return {problems_.begin(), problems_.end()};
}

bool Display::SetGeometry(int rows, int columns) {
    if (rows < 1 || rows > kMaxRows || columns < 1 || columns > kMaxColumns) return false;
    plat::MutexLock g(lock_);
    ClearScreen(state_, rows, columns);
    // A geometry change counts as a change for State readers but does not call the listener, which
    // only Receive does.
    ++state_.changes;
    return true;
}

void Display::SetListener(std::function<void()> listener) {
    plat::MutexLock g(lock_);
    listener_ = std::move(listener);
}

std::vector<std::string> Display::FramedRows() const {
    return Framed(Text());
}

std::string Display::ScreenLine() const {
    // One snapshot gives the rows and the cursor from the same moment; the cursor is printed
    // 0-based as row,column.
    const DisplayState s = State();
    std::string line;
    for (const std::string& row : Framed(s.Text())) line += row + ' ';
    return line + "cursor=" + std::to_string(s.cursorRow) + "," + std::to_string(s.cursorColumn);
}

bool Display::WritePng(const std::string& path, std::string* error) const {
    // The scale passed to Draw is always kPngScale here.
    return sim::WritePng(path, Draw(kPngScale), error);
}

const char* Display::Help() {
    return kHelp;
}

namespace {

// The window is printed 1-based as left,top-right,bottom, the same numbers the window command
// takes.
std::string StateLine(const DisplayState& s) {
    const auto hex = [](int v) { return ToHex(std::string(1, static_cast<char>(v))); };
    std::string lit;
    for (int i = 0; i < DisplayState::kDescriptors; ++i) {
        if (!s.descriptors[i]) continue;
        if (!lit.empty()) lit += ',';
        lit += std::to_string(i + 1);
    }
    std::string line;
    line += "rows=" + std::to_string(s.rows) + " columns=" + std::to_string(s.columns);
    line += " cursor=" + std::to_string(s.cursorRow) + "," + std::to_string(s.cursorColumn);
    line += std::string(" mode=") + (s.mode == Mode::kScroll ? "scroll" : "overwrite");
    line += " window=";
    if (s.window) {
        line += std::to_string(s.window->left + 1) + "," + std::to_string(s.window->top + 1) + "-" +
                std::to_string(s.window->right + 1) + "," + std::to_string(s.window->bottom + 1);
    } else {
        line += "none";
    }
    line += std::string(" cursor-shown=") + control::OnOff(s.cursorShown);
    line += " brightness=" + std::to_string(s.brightness);
    // A blink value of 0xFF prints as blanked, 0 as off, and any other value as its hex byte.
    line += " blink=" + (s.Blanked()    ? std::string("blanked")
                         : s.blink == 0 ? std::string("off")
                                        : hex(s.blink));
    line += " descriptors=" + (lit.empty() ? std::string("none") : lit);
    line += " table=" + hex(s.codeTable) + " set=" + hex(s.charSet);
    line += std::string(" double-byte=") + control::OnOff(s.doubleByte);
    line += " character-mode=" + std::to_string(s.characterMode);
    line += " selected=" + hex(s.selectedWith);
    line += std::string(" layer=") + (s.graphicLayer ? "graphic" : "text");
    line += " graphic-window=";
    if (s.graphicWindow) {
        const auto& r = *s.graphicWindow;
        line += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
                "x" + std::to_string(r.height);
    } else {
        line += "none";
    }
    line += " position=" + std::to_string(s.positionX) + "," + std::to_string(s.positionY);
    line += " bitmaps=" + std::to_string(s.bitmaps.size());
    line += " placed=" + std::to_string(s.placements.size());
    line += " unknown=" + std::to_string(s.unknown) + " refused=" + std::to_string(s.refused) +
            " ignored=" + std::to_string(s.ignored);
    return line;
}

}  // namespace

std::string Display::Control(std::string_view line) {
    // w[0] is the display word itself, so a bare "display" gives the screen line, and the verb is
    // lowercased so "display STATE" also works.
    const std::vector<std::string> w = control::Words(line);
    const std::string verb = w.size() > 1 ? control::Lower(w[1]) : "";
    if (w.size() == 1) return ScreenLine();
    if (verb == "state" && w.size() == 2) return StateLine(State());
    if (verb == "problems" && w.size() == 2) {
        const std::vector<std::string> problems = Problems();
        if (problems.empty()) return "(none)";
        std::string s;
        for (const std::string& p : problems) s += (s.empty() ? "" : " | ") + p;
        return s;
    }
    int rows = 0, columns = 0;
    // Both numbers are range-checked here, so SetGeometry cannot fail and its result is not
    // needed.
    if (verb == "size" && w.size() == 4 && control::Number(w[2], 1, kMaxRows, &rows) &&
        control::Number(w[3], 1, kMaxColumns, &columns)) {
        SetGeometry(rows, columns);
        return "ok";
    }
    // The path is taken from the raw line after the first two words rather than from w[2].
    if (verb == "png" && w.size() > 2) {
        std::string error;
        if (!WritePng(std::string(control::AfterWords(line, 2)), &error)) return "error: " + error;
        return "ok";
    }
    // Any other line, including a known verb with the wrong number of words, gets the usage text.
    return control::Usage(kHelp);
}

}  // namespace sim
