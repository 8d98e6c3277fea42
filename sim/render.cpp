/*
 * Turns a Printout into text. Each station that printed lines gets a section headed by its name
 * and column count, and a section of checks read follows. RenderLine dispatches on each line's
 * kind. Text goes through one Glyphs object, which turns printed bytes into UTF-8 or escapes with
 * iconv converters opened on first use and kept for the whole call. Text lines are padded between
 * two bars to the station's columns and followed by a note of their attributes. Cuts, forms and
 * pages become separator lines of the same width, and pages render their own lines recursively.
 */
#include "sim/render.h"

#include <iconv.h>

#include <map>

#include "platform/ascii.h"

namespace sim {

namespace {

// The printer's character code tables (1B 74 n) and double-byte character sets (by the
// code page name it reports) as encodings of the C library.
struct CodeTable {
    uint8_t number;
    const char* encoding;
};
// Matched against the table number stored with each printed byte. A byte from a table not listed
// here, or one iconv cannot convert, is shown as \xNN.
constexpr CodeTable kTables[] = {
    {0x00, "CP437"}, {0x01, "CP932"},  // katakana: the single bytes of 932
    {0x02, "CP850"}, {0x03, "CP860"}, {0x04, "CP863"}, {0x05, "CP865"}, {0x10, "CP1252"},
    {0x11, "CP866"}, {0x12, "CP852"}, {0x13, "CP858"}, {0xFE, "CP857"},
};
struct DoubleByteSet {
    const char* name;
    const char* encoding;
};
// Compared exactly with the reported code page name. A name that matches none leaves double-byte
// characters undecoded.
constexpr DoubleByteSet kDoubleByteSets[] = {
    {"KANJI JAPANESE", "CP932"}, {"CHINA GB2312", "CP936"}, {"TAIWAN BIG-5", "CP950"}};

// This is the failure value of iconv_open. It is also cached for an encoding that would not open,
// so that encoding is not tried again.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Printed characters as people read them: printable ASCII as it is, a backslash doubled,
// a byte of a code table or a double-byte character as the UTF-8 character it stands for;
// control bytes and bytes without a character as \xNN, double-byte ones as \x{NNNN}.
class Glyphs {
  public:
    explicit Glyphs(std::string_view codePageName) {
        for (const DoubleByteSet& s : kDoubleByteSets)
            if (codePageName == s.name) doubleByte_ = s.encoding;
    }
    // Closes each converter opened during the rendering. Copying is deleted because two copies
    // would close the same descriptors.
    ~Glyphs() {
        for (auto& open : converters_)
            if (open.second != kNoConverter) iconv_close(open.second);
    }
    Glyphs(const Glyphs&) = delete;
    Glyphs& operator=(const Glyphs&) = delete;

    std::string Shown(const PrintedChar& c) {
        std::string out;
        if (c.size == 2) {
            // With no known double-byte set, or bytes that do not convert, the pair is shown in
            // hex: A1 B2 becomes \x{A1B2}.
            out = Decoded(doubleByte_, c.bytes, 2);
            if (!out.empty()) return out;
            out = "\\x{";
            plat::AppendHexByte(&out, c.bytes[0], plat::HexCase::kUpper);
            plat::AppendHexByte(&out, c.bytes[1], plat::HexCase::kUpper);
            return out + "}";
        }
        const uint8_t b = c.bytes[0];
        // Doubled so that a backslash that was printed cannot be read as the start of a \xNN
        // escape.
        if (b == '\\') return "\\\\";
        if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
        // Bytes below 0x80 that are not printable ASCII are always shown as \xNN. Only the upper
        // half is looked up in the code table.
        if (b >= 0x80) {
            for (const CodeTable& t : kTables)
                if (t.number == c.table) out = Decoded(t.encoding, c.bytes, 1);
            if (!out.empty()) return out;
        }
        out = "\\x";
        plat::AppendHexByte(&out, b, plat::HexCase::kUpper);
        return out;
    }

  private:
    // The one character `bytes` stand for in `encoding`, as UTF-8; empty when they stand
    // for none, or for a control character.
    std::string Decoded(const char* encoding, const uint8_t* bytes, size_t n) {
        if (!encoding) return {};
        // One converter per encoding name, keyed by string. CP932, used both by code table 1 and
        // for the Japanese double-byte set, shares one converter.
        auto it = converters_.find(encoding);
        if (it == converters_.end())
            it = converters_.emplace(encoding, iconv_open("UTF-8", encoding)).first;
        const iconv_t cd = it->second;
        if (cd == kNoConverter) return {};
        char in[2] = {static_cast<char>(bytes[0]), static_cast<char>(bytes[1])};
        char utf8[16];
        char* ip = in;
        char* op = utf8;
        size_t inLeft = n, outLeft = sizeof utf8;
        // Resets the shift state, since the descriptor is reused and a stateful encoding would
        // otherwise carry state over from the previous character.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return {};
        const std::string s(utf8, sizeof utf8 - outLeft);
        const auto first = static_cast<uint8_t>(s.empty() ? 0 : s[0]);
        // C1 controls U+0080 to U+009F encode as C2 80 to C2 9F. They are rejected along with C0
        // controls and DEL, so control bytes fall back to hex.
        const bool c1 = first == 0xC2 && s.size() > 1 && static_cast<uint8_t>(s[1]) < 0xA0;
        if (s.empty() || first < 0x20 || first == 0x7F || c1) return {};
        return s;
    }

    const char* doubleByte_ = nullptr;
    std::map<std::string, iconv_t> converters_;  // one a code table, for one rendering
};

std::string Scale(const char* what, int times) {
    // A factor of 2 reads as "double width"; any other factor reads as "width 3", "height 8" and
    // so on.
    return times == 2 ? std::string("double ") + what
                      : std::string(what) + " " + std::to_string(times);
}

// The attributes used anywhere on the line, in a fixed order.
std::string Note(const PrintedLine& line) {
    bool bold = false, reverse = false, colour2 = false, fontB = false;
    // Values are taken modulo the array sizes so they stay within the arrays. Slots below 2 of
    // width and height mean normal size and are never noted.
    bool underline[3] = {}, width[9] = {}, height[9] = {};
    for (const PrintedChar& c : line.chars) {
        bold = bold || c.attr.bold;
        reverse = reverse || c.attr.reverse;
        colour2 = colour2 || c.attr.colour2;
        fontB = fontB || c.attr.fontB;
        underline[c.attr.underline % 3] = true;
        width[c.attr.width % 9] = height[c.attr.height % 9] = true;
    }
    std::string note;
    const auto add = [&note](const std::string& s) { note += (note.empty() ? "" : ", ") + s; };
    if (bold) add("bold");
    if (underline[1]) add("underline");
    if (underline[2]) add("thick underline");
    for (int w = 2; w <= 8; ++w) {
        if (width[w]) add(Scale("width", w));
    }
    for (int h = 2; h <= 8; ++h) {
        if (height[h]) add(Scale("height", h));
    }
    if (reverse) add("reverse");
    if (colour2) add("colour 2");
    if (fontB) add("font B");
    return note;
}

std::string Framed(int columns, const std::string& content, int used, Align align,
                   const std::string& note) {
    // Content wider than the columns gets no padding and pushes the right bar out. Centring puts
    // an odd space on the right: 42 columns with 5 used gives 18 spaces on the left and 19 on the
    // right.
    const int free = used < columns ? columns - used : 0;
    const int left = align == Align::kCentre ? free / 2 : align == Align::kRight ? free : 0;
    std::string line = "|" + std::string(static_cast<size_t>(left), ' ') + content +
                       std::string(static_cast<size_t>(free - left), ' ') + "|";
    return note.empty() ? line : line + "   " + note;
}

std::string TextLine(const PrintedLine& line, int columns, Glyphs& glyphs) {
    std::string content;
    // Counted in printer columns rather than bytes, since one character may become several UTF-8
    // bytes or an escape.
    int used = 0;
    for (const PrintedChar& c : line.chars) {
        content += glyphs.Shown(c);
        // A wider character is followed by a space for each column it adds.
        content.append(static_cast<size_t>(c.Columns() - c.size), ' ');
        used += c.Columns();
    }
    return Framed(columns, content, used, line.align, Note(line));
}

std::string Separator(int columns, const std::string& label, char fill) {
    // The width is columns plus the two bars, and the label has a space on each side. Example: 24
    // columns and "slip form 1" give width 26 and text 13, so 6 fill characters go on the left and
    // 7 on the right. A label too long for this gets two fill characters on each side and runs
    // wider.
    const size_t width = static_cast<size_t>(columns) + 2, text = label.size() + 2;
    const size_t left = text + 4 <= width ? (width - text) / 2 : 2;
    const size_t right = text + 4 <= width ? width - text - left : 2;
    return std::string(left, fill) + " " + label + " " + std::string(right, fill);
}

const char* CutName(CutKind kind) {
    switch (kind) {
        case CutKind::kFull:
            return "full";
        case CutKind::kPartial:
            return "partial";
        case CutKind::kThird:
            return "third";
    }
    // Reached only for a value outside the three named kinds.
    return "?";
}

void RenderLine(const PrintedLine& line, int columns, Glyphs& glyphs, std::string* out) {
    switch (line.kind) {
        case PrintedLine::Kind::kText:
            *out += TextLine(line, columns, glyphs) + "\n";
            break;
        case PrintedLine::Kind::kFeed: {
            // Example: a feed of 8 shows five blank lines, and only the fifth notes "feed of 8
            // lines". A feed of exactly 5 has no note, and a feed of 0 shows nothing.
            const size_t shown = line.count < kMaxFeedShown ? line.count : kMaxFeedShown;
            for (size_t i = 0; i < shown; ++i) {
                const bool last = i + 1 == shown && shown < line.count;
                *out += Framed(columns, "", 0, Align::kLeft,
                               last ? "feed of " + std::to_string(line.count) + " lines" : "") +
                        "\n";
            }
            break;
        }
        case PrintedLine::Kind::kReverseFeed:
            *out += "(reverse feed " + std::to_string(line.count) + ")\n";
            break;
        case PrintedLine::Kind::kCut:
            *out += Separator(columns, std::string("cut (") + CutName(line.cut) + ")", '~') + "\n";
            break;
        case PrintedLine::Kind::kStamp:
            *out += Separator(columns, "stamp", '*') + "\n";
            break;
        case PrintedLine::Kind::kFormIn:
            *out += Separator(columns, "slip form " + std::to_string(line.count), '=') + "\n";
            break;
        case PrintedLine::Kind::kFormOut:
            *out +=
                Separator(columns, "end of slip form " + std::to_string(line.count), '=') + "\n";
            break;
        case PrintedLine::Kind::kDrawerPulse:
            *out += "(drawer pulse: pin " + std::to_string(line.pin) + ", on " +
                    std::to_string(line.onMs) + " ms, off " + std::to_string(line.offMs) + " ms)\n";
            break;
        case PrintedLine::Kind::kBarcode: {
            static const char* const kNames[] = {"UPC-A",   "UPC-E",   "EAN-13",
                                                 "EAN-8",   "Code 39", "ITF",
                                                 "Codabar", "Code 93", "Code 128"};
            const PrintedBarcode& b = line.barcode;
            std::string data;
            // Any byte outside printable ASCII becomes \xNN so that the quoted data stays on one
            // line.
            for (char c : b.data) {
                const auto u = static_cast<uint8_t>(c);
                if (u >= 0x20 && u < 0x7F) {
                    data += c;
                } else {
                    static const char kHex[] = "0123456789ABCDEF";
                    data += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
                }
            }
            // Symbologies 0x41 to 0x49 index the nine names in order, so 0x43 is EAN-13. Any other
            // value, apart from QR code, reads as unknown.
            const std::string name = b.symbology == kQrCode ? "QR code"
                                     : b.symbology >= 0x41 && b.symbology <= 0x49
                                         ? kNames[b.symbology - 0x41]
                                         : "unknown";
            *out += "(barcode " + name + " \"" + data + "\", module " + std::to_string(b.module) +
                    ", height " + std::to_string(b.height) + ")\n";
            break;
        }
        case PrintedLine::Kind::kImage: {
            const PrintedImage& im = line.image;
            *out += "(image " + std::to_string(im.width * im.scaleX) + " x " +
                    std::to_string(im.height * im.scaleY) + " dots" +
                    (im.second.empty() ? "" : ", two colours") + ")\n";
            break;
        }
        case PrintedLine::Kind::kPage: {
            // The page's lines as they read, between two marks that say how they run.
            static const char* const kDirections[] = {"left to right", "bottom to top",
                                                      "upside down", "top to bottom"};
            *out +=
                Separator(columns, std::string("page, ") + kDirections[line.direction & 3], '-') +
                "\n";
            // The page's lines are rendered with the same columns and converters as the station
            // around them.
            for (const PrintedLine& l : line.page) RenderLine(l, columns, glyphs, out);
            *out += Separator(columns, "end of page", '-') + "\n";
            break;
        }
    }
}

// The checks read, numbered from 1 (dropped ones included): the font and code line, then
// what the printer replied with, or that nothing was read, and how a failed read failed.
void RenderChecks(const Printout& printout, std::string* out) {
    const std::deque<CheckRead>& checks = printout.ChecksRead();
    if (checks.empty()) return;
    if (!out->empty()) *out += "\n";
    *out += "== checks read ==\n";
    const size_t dropped = printout.ChecksDropped();
    if (dropped > 0) *out += "(" + std::to_string(dropped) + " earlier checks not kept)\n";
    // Numbering continues after the dropped checks, so with 3 dropped the first kept check is
    // check 4.
    size_t number = dropped;
    for (const CheckRead& check : checks) {
        *out += "check " + std::to_string(++number) + " (" + MicrFontLabel(check.font) +
                "): " + check.line + "\n";
        const std::string failed =
            check.failure == MicrFailure::kNone
                ? ""
                : std::string("read failed: ") + MicrFailureName(check.failure) + " problem";
        if (check.characters.empty()) {
            *out += "  nothing read (" + failed + ")\n";
        } else {
            *out += "  read: " + check.characters + (failed.empty() ? "" : "   (" + failed + ")") +
                    "\n";
        }
    }
}

}  // namespace

std::string RenderPrintout(const Printout& printout, std::string_view codePageName) {
    // One Glyphs object serves all stations, so each encoding is opened at most once per call and
    // closed when the call returns.
    Glyphs glyphs(codePageName);
    std::string out;
    // Stations appear in kStations order, and one with no lines gets no section.
    for (Station s : kStations) {
        const StationPrintout& lines = printout.Lines(s);
        if (lines.lines.empty()) continue;
        const int columns = printout.layout()[s].columns;
        if (!out.empty()) out += "\n";
        out +=
            std::string("== ") + StationName(s) + " (" + std::to_string(columns) + " columns) ==\n";
        if (lines.dropped > 0) {
            out += "(" + std::to_string(lines.dropped) + " earlier lines not kept)\n";
        }
        for (const PrintedLine& line : lines.lines) {
            // Each slip form is a page of its own.
            if (line.kind == PrintedLine::Kind::kFormIn && &line != &lines.lines.front())
                out += "\n";
            RenderLine(line, columns, glyphs, &out);
        }
    }
    RenderChecks(printout, &out);
    // When there are no station lines and no checks, a single note stands in for the empty text.
    return out.empty() ? "(nothing printed)\n" : out;
}

}  // namespace sim
