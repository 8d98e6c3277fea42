// The printer's command stream: a table of commands (introducer byte, function byte,
// length rule) and a parser that cuts the byte stream into commands, text and control
// bytes, keeping its state between calls so that a command may arrive in any pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// What the printer does with a command; kOther is a known command without an effect
// on the simulated state (it is parsed to keep in step and traced).
enum class Cmd : uint8_t {
    kUnknown,
    kOther,
    kInitialize,       // 1B 40
    kSelectDevice,     // 1B 3D n
    kSelectStation,    // 1B 63 m n
    kAutoStatus,       // 1D 61 n
    kTransmitId,       // 1D 49 n
    kRealTimeStatus,   // 10 04 n [a]
    kRealTimeRequest,  // 10 05 n
    kRealTimeCommand,  // 10 14 fn ...
    kTransmitStatus,   // 1D 72 n
    kCounter,          // 1D 67 30|32 00 nL nH: maintenance counter reset or read
    kPaperStatus,      // 1B 76
    kSecondStatus,     // 1D 6A n
    kExtendedGs,       // 1D 28 fn pL pH ... (sim/answers.h)
    kExtendedFs,       // 1C 28 fn pL pH ... (sim/answers.h)
    kMicr,             // 1C 61 n ...: check read and the steps after it (sim/micr.h)
    kDrawerPulse,      // 1B 70 m t1 t2 (10 14 01 m t is a kRealTimeCommand)
    kReleaseSlip,      // 1B 71
    // Commands that change what is printed (sim/printout.h).
    kPrintMode,            // 1B 21 n
    kUnderline,            // 1B 2D n
    kDefaultLineSpacing,   // 1B 32
    kLineSpacing,          // 1B 33 n
    kEmphasis,             // 1B 45 n
    kFeedDots,             // 1B 4A n
    kFont,                 // 1B 4D n
    kJustify,              // 1B 61 n
    kFeedLines,            // 1B 64 n
    kReverseFeedLines,     // 1B 65 n
    kFullCut,              // 1B 69
    kPartialCut,           // 1B 6D
    kStamp,                // 1B 6F
    kColour,               // 1B 72 n
    kCodePage,             // 1B 74 n
    kParallel,             // 1B 7A n
    kKanjiPrintMode,       // 1C 21 n
    kKanjiOn,              // 1C 26
    kKanjiUnderline,       // 1C 2D n
    kKanjiOff,             // 1C 2E
    kKanjiCodeSystem,      // 1C 43 n
    kCharacterSize,        // 1D 21 n
    kReversePrinting,      // 1D 42 n
    kCut,                  // 1D 56 m [n]
    kBarcodeTextPosition,  // 1D 48 n
    kBarcodeHeight,        // 1D 68 n
    kBarcode,              // 1D 6B m ...
    kBarcodeWidth,         // 1D 77 n
    kPageMode,             // 1B 4C
    kStandardMode,         // 1B 53
    kPageDirection,        // 1B 54 n
    kPageArea,             // 1B 57 xL xH yL yH dxL dxH dyL dyH
    kBitImage,             // 1B 2A m nL nH columns
    kDefineDownload,       // 1D 2A x y columns
    kPrintDownload,        // 1D 2F m
    kRasterImage,          // 1D 76 30 m xL xH yL yH rows
    kVariableImage,        // 1D 51 30 v xL xH y 00 columns
    kExtendedGs8,          // 1D 38 L p1 p2 p3 p4 ... (1D 38 4C: graphics)
};

// The total length of a command whose first `have.size()` bytes are known, or 0 while
// more bytes are needed to tell. The result is at least have.size().
using LengthRule = size_t (*)(std::string_view have);

struct CommandInfo {
    uint8_t introducer;
    uint8_t function;
    Cmd id;
    const char* name;
    LengthRule length;
    bool realTime;  // also executed while the printer is deselected
};

// The table entry of a command, or nullptr for an unknown one.
const CommandInfo* FindCommand(uint8_t introducer, uint8_t function);

bool IsIntroducer(uint8_t b);  // 10, 1B, 1C, 1D

struct Command {
    const CommandInfo* info = nullptr;  // nullptr: unknown (two bytes taken)
    std::string bytes;                  // the command as received, up to kMaxStored bytes
    size_t length = 0;                  // its full length
    bool truncated() const { return bytes.size() < length; }
    Cmd id() const { return info ? info->id : Cmd::kUnknown; }
};

class CommandParser {
  public:
    // Bytes kept of one command; the rest of a longer one (image data) is counted only.
    static constexpr size_t kMaxStored = 64 * 1024;

    class Handler {
      public:
        virtual ~Handler() = default;
        virtual void OnCommand(const Command& command) = 0;
        virtual void OnText(std::string_view text) = 0;  // a run of printable bytes
        virtual void OnControl(uint8_t b) = 0;           // LF, CR, NUL, ...
    };

    void Feed(const uint8_t* data, size_t length, Handler& handler);
    // Drops a partly received command (power cycle).
    void Reset();
    bool InCommand() const { return state_ != State::kIdle; }

  private:
    enum class State { kIdle, kHeader, kBody };
    void Finish(Handler& handler);

    State state_ = State::kIdle;
    Command current_;
    size_t remaining_ = 0;  // body bytes still to come (kBody)
};

}  // namespace sim
