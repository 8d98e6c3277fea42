#include "sim/render.h"

#include "platform/ascii.h"

namespace sim {

namespace {

// Printable ASCII as it is, a backslash doubled, any other byte as \xNN and a double-byte
// character as \x{NNNN}: the rendering is plain ASCII whatever was printed.
std::string Shown(const PrintedChar& c) {
    std::string out;
    if (c.size == 2) {
        out = "\\x{";
        plat::AppendHexByte(&out, c.bytes[0], plat::HexCase::kUpper);
        plat::AppendHexByte(&out, c.bytes[1], plat::HexCase::kUpper);
        return out + "}";
    }
    const uint8_t b = c.bytes[0];
    if (b == '\\') return "\\\\";
    if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
    out = "\\x";
    plat::AppendHexByte(&out, b, plat::HexCase::kUpper);
    return out;
}

std::string Scale(const char* what, int times) {
    return times == 2 ? std::string("double ") + what
                      : std::string(what) + " " + std::to_string(times);
}

// The attributes used anywhere on the line, in a fixed order.
std::string Note(const PrintedLine& line) {
    bool bold = false, reverse = false, colour2 = false, fontB = false;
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
    const int free = used < columns ? columns - used : 0;
    const int left = align == Align::kCentre ? free / 2 : align == Align::kRight ? free : 0;
    std::string line = "|" + std::string(static_cast<size_t>(left), ' ') + content +
                       std::string(static_cast<size_t>(free - left), ' ') + "|";
    return note.empty() ? line : line + "   " + note;
}

std::string TextLine(const PrintedLine& line, int columns) {
    std::string content;
    int used = 0;
    for (const PrintedChar& c : line.chars) {
        content += Shown(c);
        // A wider character is followed by a space for each column it adds.
        content.append(static_cast<size_t>(c.Columns() - c.size), ' ');
        used += c.Columns();
    }
    return Framed(columns, content, used, line.align, Note(line));
}

std::string Separator(int columns, const std::string& label, char fill) {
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
    return "?";
}

void RenderLine(const PrintedLine& line, int columns, std::string* out) {
    switch (line.kind) {
        case PrintedLine::Kind::kText:
            *out += TextLine(line, columns) + "\n";
            break;
        case PrintedLine::Kind::kFeed: {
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
        case PrintedLine::Kind::kDrawerPulse:
            *out += "(drawer pulse: pin " + std::to_string(line.pin) + ", on " +
                    std::to_string(line.onMs) + " ms, off " + std::to_string(line.offMs) + " ms)\n";
            break;
    }
}

}  // namespace

std::string RenderPrintout(const Printout& printout) {
    std::string out;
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
        for (const PrintedLine& line : lines.lines) RenderLine(line, columns, &out);
    }
    return out.empty() ? "(nothing printed)\n" : out;
}

}  // namespace sim
