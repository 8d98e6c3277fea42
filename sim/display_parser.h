// The customer display's byte stream cut into commands: a small state machine that takes
// bytes in any pieces and hands each complete command to a handler. It knows how long each
// command is and whether the display is selected; what a command does is the screen's
// business (sim/display.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

enum class DisplayOp {
    kText,        // any byte from 20 up (7F and 80..FF included): written at the cursor
    kBackspace,   // 08
    kLineFeed,    // 0A
    kClear,       // 0C
    kReturn,      // 0D
    kInit,        // 1B 40
    kSelect,      // 1B 3D n (bit 1 of n selects the display)
    kWindow,      // 1B 57 n 00 (cancel) or 1B 57 n 01 x1 y1 x2 y2 (define)
    kCodeTable,   // 1B 74 n
    kCharSet,     // 1B 52 m
    kOverwrite,   // 1F 01
    kScroll,      // 1F 02 (vertical scroll mode)
    kCursor,      // 1F 24 x y
    kShowCursor,  // 1F 43 n
    kDescriptor,  // 1F 23 s d
    kBlink,       // 1F 45 n
    kBrightness,  // 1F 58 n
    kExtended,    // 1F 28 c pL pH, then p bytes
    kUnknown,     // a control byte or a command the display does not know
    kIgnored,     // a byte that came while the display was not selected
};

// One command as received: `bytes` is all of it, introducer included.
struct DisplayCommand {
    DisplayOp op = DisplayOp::kUnknown;
    std::string_view bytes;
};

class DisplayParser {
  public:
    class Handler {
      public:
        virtual ~Handler() = default;
        virtual void OnCommand(const DisplayCommand& command) = 0;
    };

    // Hands every command completed by these bytes to `handler`, in order. NUL bytes
    // between commands do nothing.
    void Feed(const uint8_t* data, size_t length, Handler& handler);

    // Whether the display takes commands (1B 3D n with bit 1 set; the default).
    bool Selected() const { return selected_; }
    // Bytes of a command not complete yet.
    size_t Pending() const { return pending_.size(); }
    // Starts afresh: selected, nothing pending.
    void Reset();

  private:
    void Byte(uint8_t b, Handler& handler);
    void Deselected(uint8_t b, Handler& handler);
    void Emit(DisplayOp op, Handler& handler);

    std::string pending_;  // the command begun, introducer first
    bool selected_ = true;
};

}  // namespace sim
