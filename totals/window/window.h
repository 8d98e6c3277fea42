// The window access seam of the memory hard totals: the eight calls through which the
// service reaches the terminal's 32 KB battery-backed window and its control port.
//
// Implementations: SimulatedWindow (simulated_window.h, the default away from the
// terminal), DevMemWindow (dev_mem_window.h, the real terminal, x86 only) and FaultWindow
// (fault_window.h, a layer over either that fails chosen calls, runs a hook before a
// chosen write and logs every access).
//
// Every call returns 0 on success and one of the nonzero Error values on failure; none
// throws. Offsets and indexes are checked against the window in 64-bit arithmetic, so no
// call touches memory outside it.
#pragma once

#include <cstdint>
#include <optional>

namespace totals::window {

// Size of one window, and of every mapping UioMapMemory accepts.
inline constexpr uint32_t kWindowSize = 0x8000;
// The terminal's totals control port and its bits.
inline constexpr uint16_t kControlPort = 0x62D0;
inline constexpr uint8_t kPortEnable = 0x80;    // window enabled
inline constexpr uint8_t kPortFitted = 0x40;    // totals memory fitted
inline constexpr uint8_t kPortSelector = 0x0F;  // window selector, valid 1..5
// The window addresses the selectors 1..5 choose: kFirstAddress + (n - 1) * kWindowSize.
inline constexpr uint32_t kFirstAddress = 0xC8000;
inline constexpr int kSlots = 5;

// Extended result the service gives for a port byte that selects no window (memory not
// fitted, or a selector outside 1..5).
inline constexpr int kNotFitted = 40007;

// What a failed call returns.
enum Error : int {
    kOk = 0,
    kBadHandle = 1,   // the handle names no mapping of this object
    kBadAddress = 2,  // not one of the five window addresses
    kBadSize = 3,     // a mapping size other than kWindowSize
    kOutOfRange = 4,  // offset (or dword index) plus width reaches past the window
    kBadPort = 5,     // a port other than kControlPort
    kIoError = 6,     // the backing file or device failed (open, mmap, pread, pwrite)
    kInjected = 7,    // failed on purpose by FaultWindow
};
const char* ErrorName(int error);

// A mapping's handle: nonzero while mapped, never reused by one object.
using Handle = uint64_t;

class WindowAccess {
  public:
    virtual ~WindowAccess() = default;

    // Maps size bytes (kWindowSize) of the window at the physical address (one of the five
    // window addresses) and gives its handle.
    virtual int UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) = 0;
    // Ends a mapping; its handle is invalid afterwards.
    virtual int UioUnMapMemory(Handle window) = 0;
    // The byte at a byte offset (offset < kWindowSize).
    virtual int UioPeekByte(Handle window, uint32_t offset, uint8_t* value) = 0;
    // Stores a byte at a byte offset.
    virtual int UioPokeByte(Handle window, uint32_t offset, uint8_t value) = 0;
    // The little-endian dword at byte offset index * 4 (index < kWindowSize / 4).
    virtual int UioPeekDword(Handle window, uint32_t index, uint32_t* value) = 0;
    // Stores a little-endian dword at byte offset index * 4, as one 32-bit store.
    virtual int UioPokeDword(Handle window, uint32_t index, uint32_t value) = 0;
    // Reads the control port (kControlPort; any other port: kBadPort).
    virtual int UioInpByte(uint16_t port, uint8_t* value) = 0;
    // Writes the control port.
    virtual int UioOutpByte(uint16_t port, uint8_t value) = 0;
};

// The window address a control port byte selects, or nullopt when the memory is not
// fitted (bit 6 clear) or the selector (bits 0..3) is outside 1..5: the service's
// kNotFitted. Bits 4, 5 and 7 do not matter.
std::optional<uint32_t> SelectedAddress(uint8_t port);

// The slot 0..4 of a window address, or -1 for any other address.
int SlotOf(uint32_t physAddress);

// Whether width bytes at offset lie inside the window (64-bit arithmetic, no overflow).
constexpr bool InWindow(uint64_t offset, uint64_t width) {
    return offset <= kWindowSize && width <= kWindowSize - offset;
}

}  // namespace totals::window
