/*
 * Builds the drawer's command bytes and reads its status bit. DrawerPulse turns the registry times
 * into either the real-time 10 14 01 form or the 1B 70 form, clamping every value into the byte's
 * range. OpenDrawerCommand puts that pulse between a printer select and an automatic-status
 * request. DrawerOpenFromStatus reads bit 2 of a status byte, inverted first for the low phase.
 */
#include "printer/drawer/pulse.h"

#include <algorithm>

namespace printer {

namespace {

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

char Byte(int64_t v) {
    return static_cast<char>(static_cast<uint8_t>(v));
}

}  // namespace

std::optional<std::string> DrawerPulse(const PulseSettings& s) {
    const char m = s.pin == 1 ? 1 : 0;
    if (s.realTime) {
        const int64_t t = Clamp(s.onMs / 100, 1, 8);
        return std::string{'\x10', '\x14', '\x01', m, Byte(t)};
    }
    if (s.unitMs < 1) return std::nullopt;
    const int64_t t1 = Clamp(s.onMs / s.unitMs, 1, 255);
    int64_t t2 = Clamp(s.offMs / s.unitMs, 1, 255);
    // The pause is kept at least four times as long as the pulse.
    if (t2 / 4 < t1) t2 = t1 <= 63 ? 4 * t1 : 255;
    return std::string{'\x1b', '\x70', m, Byte(t1), Byte(t2)};
}

std::optional<std::string> OpenDrawerCommand(const PulseSettings& s) {
    std::optional<std::string> pulse = DrawerPulse(s);
    if (!pulse) return std::nullopt;
    return std::string("\x1b\x3d\x01", 3) + *pulse + std::string("\x1d\x61\xff\x00", 4);
}

ClosedStatusPhase PhaseFromValue(int64_t value) {
    return value == 1 ? ClosedStatusPhase::kLow : ClosedStatusPhase::kHigh;
}

bool DrawerOpenFromStatus(uint8_t firstByte, ClosedStatusPhase phase) {
    const uint8_t b =
        phase == ClosedStatusPhase::kLow ? static_cast<uint8_t>(~firstByte) : firstByte;
    return (b & 0x04) != 0;
}

}  // namespace printer
