// The cash drawer's commands and status bit, as pure functions of the drawer's device
// entry and the printer's entry: the pulse on the drawer kick-out connector, the whole
// open command around it, and whether a status frame reports the drawer open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace printer {

// What the drawer's and its printer's device entries say about the pulse. Values come
// from the registry as DWORDs; a value above 2^31 read as a signed number is negative, so
// every field takes any 64-bit value and the commands clamp it.
struct PulseSettings {
    int64_t onMs = 100;     // "PulseONTime": pulse length
    int64_t offMs = 400;    // "PulseOFFTime": pause after the pulse
    int64_t unitMs = 2;     // the printer's "PulseUNITTime": ms per time unit of 1B 70
    int64_t pin = 0;        // "ConnectorPinNo": 1 = pin 5, anything else pin 2
    bool realTime = false;  // the printer takes the real-time pulse 10 14 01
};

// The pulse alone.
//  - real-time form 10 14 01 m t: t = onMs / 100, clamped to 1..8;
//  - otherwise 1B 70 m t1 t2: t1 = onMs / unitMs and t2 = offMs / unitMs, each clamped to
//    1..255; when t2 / 4 is below t1, t2 becomes 4 x t1 (255 once that does not fit).
// m is 1 for pin 5, 0 for pin 2. nullopt for the 1B 70 form with a unit below 1 (the
// printer's entry is unusable; nothing is sent).
std::optional<std::string> DrawerPulse(const PulseSettings& settings);

// The command that opens the drawer: 1B 3D 01 (select the printer), the pulse, then
// 1D 61 FF (automatic status for every item, so the drawer's state is reported) and 00.
std::optional<std::string> OpenDrawerCommand(const PulseSettings& settings);

// The drawer's "ClosedStatusPhase": kHigh (0) reads bit 2 of the status byte as it is,
// kLow (1) inverts the byte first.
enum class ClosedStatusPhase { kHigh = 0, kLow = 1 };
// The registry value: 1 is Low, anything else High.
ClosedStatusPhase PhaseFromValue(int64_t value);

// Whether the first byte of an automatic status frame reports the drawer open: bit 2 of
// the byte, inverted first for kLow.
bool DrawerOpenFromStatus(uint8_t firstByte, ClosedStatusPhase phase);

}  // namespace printer
