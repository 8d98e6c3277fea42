/*
 * Holds the error names and the two address helpers: SelectedAddress turns a control port byte
 * into a window address and SlotOf turns a window address into a slot index, each refusing
 * anything outside the five windows.
 */
#include "totals/window/window.h"

namespace totals::window {

const char* ErrorName(int error) {
    switch (error) {
        case kOk:
            return "ok";
        case kBadHandle:
            return "bad handle";
        case kBadAddress:
            return "bad address";
        case kBadSize:
            return "bad size";
        case kOutOfRange:
            return "out of range";
        case kBadPort:
            return "bad port";
        case kIoError:
            return "i/o error";
        case kInjected:
            return "injected";
    }
    return "?";
}

std::optional<uint32_t> SelectedAddress(uint8_t port) {
    if ((port & kPortFitted) == 0) return std::nullopt;
    // For 0xC3 the fitted bit is set and the selector is 3, giving 0xC8000 + 2 * 0x8000 = 0xD8000.
    unsigned n = port & kPortSelector;
    if (n < 1 || n > static_cast<unsigned>(kSlots)) return std::nullopt;
    return kFirstAddress + (n - 1) * kWindowSize;
}

int SlotOf(uint32_t physAddress) {
    // The lower bound is tested first, so the unsigned subtraction cannot wrap; 0xCC000 is refused
    // as it lies 0x4000 past the first address.
    if (physAddress < kFirstAddress || (physAddress - kFirstAddress) % kWindowSize != 0) {
        return -1;
    }
    uint32_t slot = (physAddress - kFirstAddress) / kWindowSize;
    return slot < static_cast<uint32_t>(kSlots) ? static_cast<int>(slot) : -1;
}

}  // namespace totals::window
