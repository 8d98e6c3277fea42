/*
 * Cuts a printer's byte stream into commands, runs of text and single control bytes. Each known
 * command is a row of kCommands, keyed by its introducer and function byte. Its length rule reads
 * only the parameter bytes its length depends on and returns 0 until it can tell.
 * CommandParser::Feed runs a small state machine: in idle state an introducer starts a command,
 * header bytes are collected until FindCommand and the rule fix the total, and the body is then
 * counted off. State is kept between calls, so a command may be split across any number of Feed
 * calls, and Finish hands each completed one to the Handler.
 */
#include "sim/commands.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

// Reads byte i as unsigned so values from 0x80 up are not sign-extended; the caller must already
// have checked that i is in range.
uint8_t At(std::string_view b, size_t i) {
    return static_cast<uint8_t>(b[i]);
}
// Little-endian 16-bit value from bytes i and i + 1, so it needs b.size() > i + 1; for example, 03
// 00 gives 3 and 02 00 gives 2.
size_t Word(std::string_view b, size_t i) {
    return At(b, i) | size_t{At(b, i + 1)} << 8;
}

// Length rule for commands whose length does not depend on their parameters; it never returns 0,
// so two bytes are always enough to decide it.
template <size_t N>
size_t Fixed(std::string_view) {
    return N;
}

// xx 28 fn pL pH and pL + 256 pH bytes.
size_t Length16(std::string_view b) {
    // Example: 1D 28 42 03 00 gives 5 + 3 = 8; below five bytes pL and pH are not yet known, so 0
    // asks for more.
    return b.size() < 5 ? 0 : 5 + Word(b, 3);
}

// 1D 38 L p1 p2 p3 p4 and p bytes (32-bit, little-endian).
size_t Length32(std::string_view b) {
    // Example: 1D 38 4C 03 00 00 00 gives 7 + 3 = 10; the word at 3 is the low half of the count
    // and the word at 5 the high half.
    if (b.size() < 7) return 0;
    return 7 + (Word(b, 3) | Word(b, 5) << 16);
}

// 1B 2A m nL nH: n columns of 1 byte (8-dot modes), 3 bytes (24-dot modes 32, 33) or 6
// bytes (48-dot mode 51).
size_t BitImage(std::string_view b) {
    // m is at index 2 and n at 3 and 4; example: 1B 2A 21 02 00 has m 33, so 2 columns of 3 bytes
    // give 5 + 6 = 11.
    if (b.size() < 5) return 0;
    const uint8_t m = At(b, 2);
    return 5 + Word(b, 3) * (m == 32 || m == 33 ? 3 : m == 0x51 ? 6 : 1);
}

// 1D 2A x y: x * y * 8 bytes.
size_t DownloadImage(std::string_view b) {
    // Example: 1D 2A 01 01 gives 4 + 1 * 1 * 8 = 12.
    return b.size() < 4 ? 0 : 4 + size_t{At(b, 2)} * At(b, 3) * 8;
}

// 1D 76 30 m xL xH yL yH and 1D 51 30 m xL xH yL yH: x * y bytes.
size_t Raster(std::string_view b) {
    // x is read at 4 and 5, y at 6 and 7; example: 1D 76 30 00 02 00 03 00 gives 8 + 2 * 3 = 14.
    return b.size() < 8 ? 0 : 8 + Word(b, 4) * Word(b, 6);
}

// Bytes up to and including a terminator found at `from` or later, at most `max` bytes.
size_t Terminated(std::string_view b, size_t from, char terminator, size_t count, size_t max) {
    // The count-th terminator at or after `from` ends the command. If it is not there yet, a
    // buffer already holding `max` bytes is taken whole, so the rule still decides; a shorter one
    // returns 0 to wait for more.
    size_t seen = 0;
    for (size_t i = from; i < b.size(); ++i) {
        if (b[i] == terminator && ++seen == count) return i + 1;
    }
    return b.size() >= max ? b.size() : 0;
}

// 1B 44 n1 ... nk 00 (tab positions, at most 32).
size_t Tabs(std::string_view b) {
    // The scan starts after 1B 44; example: 1B 44 08 10 00 ends at the 00 at index 4, giving 5,
    // and 35 bytes without a 00 end it.
    return Terminated(b, 2, '\0', 1, 35);
}

// 1B 26 y c1 c2, then per character x and y * x bytes.
size_t DefineChars(std::string_view b) {
    // Walks the character blocks, each a width byte x followed by y * x bytes. It returns 0 while
    // a width byte has not arrived, but the last block's data need not be present: the returned
    // total covers it, and the parser counts it as body.
    if (b.size() < 5) return 0;
    const size_t y = At(b, 2);
    const int c1 = At(b, 3), c2 = At(b, 4);
    size_t pos = 5;
    // Example: 1B 26 03 41 42 01 AA BB CC 02 ... has y 3 and two characters; pos goes 5, then 5 +
    // 1 + 3 = 9, then 9 + 1 + 6 = 16.
    for (int c = c1; c <= c2; ++c) {
        if (pos >= b.size()) return 0;
        pos += 1 + y * At(b, pos);
    }
    return pos;
}

// 1D 6B m: m 0..6 data ended by 00; m 65 and above: n and n bytes.
size_t Barcode(std::string_view b) {
    if (b.size() < 3) return 0;
    // Data ended by 00: 1D 6B 04 31 32 33 00 ends at index 6, giving 7, and 260 bytes without a 00
    // end it; otherwise n at index 3 counts the data, so 1D 6B 49 03 ... gives 4 + 3 = 7.
    if (At(b, 2) <= 6) return Terminated(b, 3, '\0', 1, 260);
    return b.size() < 4 ? 0 : 4 + At(b, 3);
}

// 1D 56 m [n]: m 0, 1, 2, 30, 31 have no n.
size_t Cut(std::string_view b) {
    if (b.size() < 3) return 0;
    const uint8_t m = At(b, 2);
    // Example: 1D 56 01 is 3 bytes, and 1D 56 42 00 is 4.
    return m <= 0x02 || m == 0x30 || m == 0x31 ? 3 : 4;
}

// 1D 43 m ...: counter set-up.
size_t Counter(std::string_view b) {
    if (b.size() < 3) return 0;
    // Any other m is taken as 3 bytes. For 0x3B the fifth ';' from index 3 ends it: in 1D 43 3B 31
    // 3B 32 3B 33 3B 34 3B 35 3B it is at index 12, giving 13.
    switch (At(b, 2)) {
        case 0x30:
        case 0x32:
            return 5;
        case 0x31:
            return 9;
        case 0x3B:
            return Terminated(b, 3, ';', 5, 64);
        default:
            return 3;
    }
}

// 10 04 n, with one more byte for n = 7 and 8.
size_t RealTimeStatus(std::string_view b) {
    if (b.size() < 3) return 0;
    const uint8_t n = At(b, 2);
    // Example: 10 04 08 01 is 4 bytes, and 10 04 01 is 3.
    return n == 7 || n == 8 ? 4 : 3;
}

// 10 14 fn ...
size_t RealTimeCommand(std::string_view b) {
    if (b.size() < 3) return 0;
    // Any other fn is taken as 3 bytes.
    switch (At(b, 2)) {
        case 1:  // pulse: m t
        case 2:  // power off: 1 8
            return 5;
        case 3:  // buzzer: a n r t1 t2
            return 8;
        case 7:  // status transmission: m
            return 4;
        case 8:  // buffer clear: d1 .. d7
            return 10;
        default:
            return 3;
    }
}

// 1C 61 30 n (read with a mode byte); 1C 61 31 and 1C 61 32 have none.
size_t MicrRead(std::string_view b) {
    // Example: 1C 61 30 31 is 4 bytes, and 1C 61 31 is 3.
    return b.size() < 3 ? 0 : (At(b, 2) == 0x30 ? 4 : 3);
}

// The idle parser treats only these four bytes as the start of a command, and every table row
// begins with one of them.
constexpr uint8_t DLE = 0x10, ESC = 0x1B, FS = 0x1C, GS = 0x1D;

// Commands are found by their first two bytes; a rule reads further bytes where the
// length depends on them. Later features add their rows here.
const CommandInfo kCommands[] = {
    // Real-time commands.
    {DLE, 0x04, Cmd::kRealTimeStatus, "real-time status", RealTimeStatus, true},
    {DLE, 0x05, Cmd::kRealTimeRequest, "real-time request", Fixed<3>, true},
    {DLE, 0x14, Cmd::kRealTimeCommand, "real-time command", RealTimeCommand, true},
    // ESC.
    {ESC, 0x0C, Cmd::kOther, "print page data", Fixed<2>, false},
    {ESC, 0x20, Cmd::kOther, "right-side character spacing", Fixed<3>, false},
    {ESC, 0x21, Cmd::kPrintMode, "print mode", Fixed<3>, false},
    {ESC, 0x24, Cmd::kOther, "absolute position", Fixed<4>, false},
    {ESC, 0x25, Cmd::kOther, "user-defined characters on/off", Fixed<3>, false},
    {ESC, 0x26, Cmd::kOther, "define user characters", DefineChars, false},
    {ESC, 0x28, Cmd::kOther, "extended ESC ( function", Length16, false},
    {ESC, 0x2A, Cmd::kBitImage, "bit image", BitImage, false},
    {ESC, 0x2D, Cmd::kUnderline, "underline", Fixed<3>, false},
    {ESC, 0x32, Cmd::kDefaultLineSpacing, "default line spacing", Fixed<2>, false},
    {ESC, 0x33, Cmd::kLineSpacing, "line spacing", Fixed<3>, false},
    {ESC, 0x3C, Cmd::kOther, "return home", Fixed<2>, false},
    {ESC, 0x3D, Cmd::kSelectDevice, "select device", Fixed<3>, true},
    {ESC, 0x3F, Cmd::kOther, "cancel user character", Fixed<3>, false},
    {ESC, 0x40, Cmd::kInitialize, "initialise", Fixed<2>, false},
    {ESC, 0x44, Cmd::kOther, "tab positions", Tabs, false},
    {ESC, 0x45, Cmd::kEmphasis, "emphasis", Fixed<3>, false},
    {ESC, 0x46, Cmd::kOther, "slip eject direction", Fixed<3>, false},
    {ESC, 0x47, Cmd::kOther, "double strike", Fixed<3>, false},
    {ESC, 0x4A, Cmd::kFeedDots, "feed dots", Fixed<3>, false},
    {ESC, 0x4B, Cmd::kOther, "reverse feed dots", Fixed<3>, false},
    {ESC, 0x4C, Cmd::kPageMode, "page mode", Fixed<2>, false},
    {ESC, 0x4D, Cmd::kFont, "character font", Fixed<3>, false},
    {ESC, 0x52, Cmd::kOther, "international character set", Fixed<3>, false},
    {ESC, 0x53, Cmd::kStandardMode, "standard mode", Fixed<2>, false},
    {ESC, 0x54, Cmd::kPageDirection, "page direction", Fixed<3>, false},
    {ESC, 0x55, Cmd::kOther, "unidirectional printing", Fixed<3>, false},
    {ESC, 0x56, Cmd::kOther, "rotate 90 degrees", Fixed<3>, false},
    {ESC, 0x57, Cmd::kPageArea, "page area", Fixed<10>, false},
    {ESC, 0x5C, Cmd::kOther, "relative position", Fixed<4>, false},
    {ESC, 0x61, Cmd::kJustify, "justification", Fixed<3>, false},
    {ESC, 0x63, Cmd::kSelectStation, "select station", Fixed<4>, false},
    {ESC, 0x64, Cmd::kFeedLines, "feed lines", Fixed<3>, false},
    {ESC, 0x65, Cmd::kReverseFeedLines, "reverse feed lines", Fixed<3>, false},
    {ESC, 0x66, Cmd::kOther, "slip wait time", Fixed<4>, false},
    {ESC, 0x69, Cmd::kFullCut, "full cut", Fixed<2>, false},
    {ESC, 0x6D, Cmd::kPartialCut, "partial cut", Fixed<2>, false},
    {ESC, 0x6F, Cmd::kStamp, "stamp", Fixed<2>, false},
    {ESC, 0x70, Cmd::kDrawerPulse, "drawer pulse", Fixed<5>, false},
    {ESC, 0x71, Cmd::kReleaseSlip, "release slip", Fixed<2>, false},
    {ESC, 0x72, Cmd::kColour, "print colour", Fixed<3>, false},
    {ESC, 0x74, Cmd::kCodePage, "code page", Fixed<3>, false},
    {ESC, 0x75, Cmd::kOther, "transmit peripheral status", Fixed<3>, false},
    {ESC, 0x76, Cmd::kPaperStatus, "transmit paper status", Fixed<2>, false},
    {ESC, 0x7A, Cmd::kParallel, "parallel two-station printing", Fixed<3>, false},
    {ESC, 0x7B, Cmd::kOther, "upside-down printing", Fixed<3>, false},
    // FS.
    {FS, 0x21, Cmd::kKanjiPrintMode, "kanji print mode", Fixed<3>, false},
    {FS, 0x26, Cmd::kKanjiOn, "kanji mode on", Fixed<2>, false},
    {FS, 0x28, Cmd::kExtendedFs, "extended FS ( function", Length16, false},
    {FS, 0x2D, Cmd::kKanjiUnderline, "kanji underline", Fixed<3>, false},
    {FS, 0x2E, Cmd::kKanjiOff, "kanji mode off", Fixed<2>, false},
    {FS, 0x43, Cmd::kKanjiCodeSystem, "kanji code system", Fixed<3>, false},
    {FS, 0x53, Cmd::kOther, "kanji spacing", Fixed<4>, false},
    {FS, 0x57, Cmd::kOther, "kanji quadruple size", Fixed<3>, false},
    {FS, 0x61, Cmd::kMicr, "MICR read", MicrRead, false},
    {FS, 0x63, Cmd::kOther, "MICR clean", Fixed<2>, false},
    {FS, 0x70, Cmd::kOther, "print stored logo", Fixed<4>, false},
    {FS, 0x7C, Cmd::kOther, "customised byte access", Fixed<9>, false},  // 1C 7C m id p1..p5
    // GS.
    {GS, 0x0C, Cmd::kOther, "feed to print start", Fixed<2>, false},
    {GS, 0x21, Cmd::kCharacterSize, "character size", Fixed<3>, false},
    {GS, 0x24, Cmd::kOther, "absolute vertical position", Fixed<4>, false},
    {GS, 0x28, Cmd::kExtendedGs, "extended GS ( function", Length16, false},
    {GS, 0x2A, Cmd::kDefineDownload, "define downloaded image", DownloadImage, false},
    {GS, 0x2F, Cmd::kPrintDownload, "print downloaded image", Fixed<3>, false},
    {GS, 0x38, Cmd::kExtendedGs8, "extended GS 8 function", Length32, false},
    {GS, 0x3A, Cmd::kOther, "macro definition", Fixed<2>, false},
    {GS, 0x42, Cmd::kReversePrinting, "reverse printing", Fixed<3>, false},
    {GS, 0x43, Cmd::kOther, "counter", Counter, false},
    {GS, 0x45, Cmd::kOther, "print density", Fixed<3>, false},
    {GS, 0x48, Cmd::kBarcodeTextPosition, "barcode text position", Fixed<3>, false},
    {GS, 0x49, Cmd::kTransmitId, "transmit printer ID", Fixed<3>, false},
    {GS, 0x4C, Cmd::kOther, "left margin", Fixed<4>, false},
    {GS, 0x4D, Cmd::kOther, "print head mode", Fixed<3>, false},
    {GS, 0x50, Cmd::kOther, "motion units", Fixed<4>, false},
    {GS, 0x51, Cmd::kVariableImage, "variable image", Raster, false},
    {GS, 0x56, Cmd::kCut, "cut", Cut, false},
    {GS, 0x57, Cmd::kOther, "print area width", Fixed<4>, false},
    {GS, 0x5C, Cmd::kOther, "relative vertical position", Fixed<4>, false},
    {GS, 0x5E, Cmd::kOther, "run macro", Fixed<5>, false},
    {GS, 0x61, Cmd::kAutoStatus, "automatic status", Fixed<3>, false},
    {GS, 0x62, Cmd::kOther, "smoothing", Fixed<3>, false},
    {GS, 0x63, Cmd::kOther, "print counter", Fixed<2>, false},
    {GS, 0x66, Cmd::kOther, "barcode text font", Fixed<3>, false},
    {GS, 0x67, Cmd::kCounter, "maintenance counter", Fixed<6>, false},
    {GS, 0x68, Cmd::kBarcodeHeight, "barcode height", Fixed<3>, false},
    {GS, 0x6A, Cmd::kSecondStatus, "second status stream", Fixed<3>, false},
    {GS, 0x6B, Cmd::kBarcode, "barcode", Barcode, false},
    {GS, 0x72, Cmd::kTransmitStatus, "transmit status", Fixed<3>, false},
    {GS, 0x73, Cmd::kOther, "LED", Fixed<5>, false},
    {GS, 0x76, Cmd::kRasterImage, "raster image", Raster, false},
    {GS, 0x77, Cmd::kBarcodeWidth, "barcode width", Fixed<3>, false},
};

}  // namespace

// Linear scan that returns the first row matching both bytes; the pointer refers to the static
// table, so it stays valid for the program's life.
const CommandInfo* FindCommand(uint8_t introducer, uint8_t function) {
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandInfo& c) {
        return c.introducer == introducer && c.function == function;
    });
    return it == std::end(kCommands) ? nullptr : &*it;
}

bool IsIntroducer(uint8_t b) {
    return b == DLE || b == ESC || b == FS || b == GS;
}

// The next byte is then read in idle state; a partly received command is lost without ever
// reaching the handler.
void CommandParser::Reset() {
    state_ = State::kIdle;
    current_ = Command{};
    remaining_ = 0;
}

// The command is moved out and the parser reset before the handler runs, so during OnCommand the
// parser is already idle and InCommand() is false.
void CommandParser::Finish(Handler& handler) {
    Command done = std::move(current_);
    Reset();
    handler.OnCommand(done);
}

// Consumes all `length` bytes and keeps state_, current_ and remaining_ between calls, so a stream
// cut at any point gives the same handler calls as one whole chunk. Each pass of the loop consumes
// at least one byte.
void CommandParser::Feed(const uint8_t* data, size_t length, Handler& handler) {
    size_t i = 0;
    while (i < length) {
        switch (state_) {
            case State::kIdle: {
                const uint8_t b = data[i];
                if (IsIntroducer(b)) {
                    // assign drops whatever was left from the previous command and starts the
                    // bytes afresh from the introducer.
                    current_.bytes.assign(1, static_cast<char>(b));
                    state_ = State::kHeader;
                    ++i;
                } else if (b < 0x20) {
                    // Bytes below 0x20 that are not introducers go to OnControl one at a time.
                    handler.OnControl(b);
                    ++i;
                } else {
                    // A text run ends at the first byte below 0x20, which includes every
                    // introducer, or at the chunk's end, so one run may arrive as several OnText
                    // calls.
                    size_t end = i;
                    while (end < length && data[end] >= 0x20) ++end;
                    handler.OnText(
                        std::string_view(reinterpret_cast<const char*>(data + i), end - i));
                    i = end;
                }
                break;
            }
            case State::kHeader: {
                // The first header byte after the introducer completes the two-byte key; the table
                // is searched only at that point, and later header bytes reuse current_.info.
                current_.bytes += static_cast<char>(data[i++]);
                if (current_.bytes.size() == 2) {
                    current_.info = FindCommand(static_cast<uint8_t>(current_.bytes[0]),
                                                static_cast<uint8_t>(current_.bytes[1]));
                    if (!current_.info) {  // unknown: take the two bytes and go on
                        // An unknown pair becomes a 2-byte command with null info, and the bytes
                        // after it are parsed afresh: 1B 99 41 gives an unknown command and then
                        // the text A.
                        current_.length = 2;
                        Finish(handler);
                        break;
                    }
                }
                // The rule sees every byte collected so far. After 1B 33, Fixed<3> gives 3 and
                // leaves 1 body byte, so in 1B 33 10 the 10 is a parameter, not a DLE.
                const size_t total = current_.info->length(current_.bytes);
                if (total == 0) {
                    // While the rule returns 0 the header grows by one byte per pass; at
                    // kMaxStored bytes the command is closed as it is, so a rule that never
                    // decides cannot hold the parser for ever.
                    if (current_.bytes.size() >= kMaxStored) {  // a rule that never decides
                        current_.length = current_.bytes.size();
                        Finish(handler);
                    }
                    break;
                }
                current_.length = total;
                // Rules like Terminated decide only once the whole command is in, so total can
                // equal the stored size and no body is left.
                if (total <= current_.bytes.size()) {
                    Finish(handler);
                } else {
                    remaining_ = total - current_.bytes.size();
                    state_ = State::kBody;
                }
                break;
            }
            case State::kBody: {
                // Takes what remains of the body or of this chunk, whichever is smaller.
                const size_t n = std::min(remaining_, length - i);
                // Only the first kMaxStored bytes are kept, and the inner min stops the
                // subtraction from wrapping. A 90008-byte raster keeps 65536 bytes, and the rest
                // only lowers remaining_.
                const size_t keep =
                    std::min(n, kMaxStored - std::min(kMaxStored, current_.bytes.size()));
                current_.bytes.append(reinterpret_cast<const char*>(data + i), keep);
                i += n;
                remaining_ -= n;
                // Finish also resets the parser, so the next byte is read in idle state.
                if (remaining_ == 0) Finish(handler);
                break;
            }
        }
    }
}

}  // namespace sim
