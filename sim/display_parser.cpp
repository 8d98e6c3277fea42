#include "sim/display_parser.h"

namespace sim {

namespace {

constexpr uint8_t kEsc = 0x1B, kUs = 0x1F;

// The whole length of the command that `head` begins (1B or 1F first) and its op; 0 while
// the bytes so far do not tell. An unknown function takes two bytes.
size_t CommandLength(std::string_view head, DisplayOp* op) {
    const auto at = [&](size_t i) { return static_cast<uint8_t>(head[i]); };
    if (head.size() < 2) return 0;
    if (at(0) == kEsc) {
        switch (at(1)) {
            case 0x40:
                *op = DisplayOp::kInit;
                return 2;
            case 0x3D:
                *op = DisplayOp::kSelect;
                return 3;
            case 0x74:
                *op = DisplayOp::kCodeTable;
                return 3;
            case 0x52:
                *op = DisplayOp::kCharSet;
                return 3;
            case 0x57:  // window number, then 01 and four corners, or another action byte
                *op = DisplayOp::kWindow;
                if (head.size() < 4) return 0;
                return at(3) == 0x01 ? 8 : 4;
            default:
                *op = DisplayOp::kUnknown;
                return 2;
        }
    }
    switch (at(1)) {
        case 0x01:
            *op = DisplayOp::kOverwrite;
            return 2;
        case 0x02:
            *op = DisplayOp::kScroll;
            return 2;
        case 0x24:
            *op = DisplayOp::kCursor;
            return 4;
        case 0x43:
            *op = DisplayOp::kShowCursor;
            return 3;
        case 0x23:
            *op = DisplayOp::kDescriptor;
            return 4;
        case 0x45:
            *op = DisplayOp::kBlink;
            return 3;
        case 0x58:
            *op = DisplayOp::kBrightness;
            return 3;
        case 0x28:  // class byte, then a 16-bit little-endian count of the bytes that follow
            *op = DisplayOp::kExtended;
            if (head.size() < 5) return 0;
            return 5 + at(3) + (size_t{at(4)} << 8);
        default:
            *op = DisplayOp::kUnknown;
            return 2;
    }
}

DisplayOp SingleByte(uint8_t b) {
    switch (b) {
        case 0x08:
            return DisplayOp::kBackspace;
        case 0x0A:
            return DisplayOp::kLineFeed;
        case 0x0C:
            return DisplayOp::kClear;
        case 0x0D:
            return DisplayOp::kReturn;
        default:
            return b >= 0x20 ? DisplayOp::kText : DisplayOp::kUnknown;
    }
}

}  // namespace

void DisplayParser::Reset() {
    pending_.clear();
    selected_ = true;
}

void DisplayParser::Feed(const uint8_t* data, size_t length, Handler& handler) {
    for (size_t i = 0; i < length; ++i) Byte(data[i], handler);
}

void DisplayParser::Emit(DisplayOp op, Handler& handler) {
    handler.OnCommand(DisplayCommand{op, pending_});
    pending_.clear();
}

void DisplayParser::Byte(uint8_t b, Handler& handler) {
    if (!selected_) {
        Deselected(b, handler);
        return;
    }
    if (pending_.empty()) {
        if (b == kEsc || b == kUs) {
            pending_.push_back(static_cast<char>(b));
        } else if (b != 0x00) {
            pending_.push_back(static_cast<char>(b));
            Emit(SingleByte(b), handler);
        }
        return;
    }
    pending_.push_back(static_cast<char>(b));
    DisplayOp op = DisplayOp::kUnknown;
    if (pending_.size() != CommandLength(pending_, &op)) return;
    if (op == DisplayOp::kSelect) selected_ = (b & 0x02) != 0;
    Emit(op, handler);
}

// While another device is selected only 1B 3D n is looked for; the rest is not ours.
void DisplayParser::Deselected(uint8_t b, Handler& handler) {
    const bool escape = b == kEsc;
    if (pending_.size() == 2) {
        pending_.push_back(static_cast<char>(b));
        selected_ = (b & 0x02) != 0;
        Emit(DisplayOp::kSelect, handler);
        return;
    }
    if (pending_.size() == 1 && b == 0x3D) {
        pending_.push_back(static_cast<char>(b));
        return;
    }
    if (!pending_.empty()) Emit(DisplayOp::kIgnored, handler);  // a lone ESC
    pending_.push_back(static_cast<char>(b));
    if (!escape) Emit(DisplayOp::kIgnored, handler);
}

}  // namespace sim
