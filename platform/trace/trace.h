// A diagnostic trace, off by default: KAVRO_TRACE=usb,lan,ptr (or "all"), else the
// product key's "Trace" string, names the channels that write one line per event of
// interest to standard error, with the time and the thread:
//
//   14:03:07.512 [41822] usb: USB1 write timed out after 512 of 1024 bytes, retry 2
//
// So a fault in the field can be understood from what a user sends with a support
// request. The cost of a site while its channel is off is one relaxed load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace plat {

enum class TraceChannel : unsigned {
    kUsb,     // the USB driver: devices opened and lost, refusals, retries, power
    kLan,     // the network driver: connections, refusals, status exchange, power
    kLoop,    // the in-process loop driver
    kPort,    // the shared driver frame: registrations, closes, blocks refused
    kPtr,     // the POS printer service: claims, set-up, power, jobs that failed
    kDrawer,  // the cash drawer service: claims, registration, messages between objects
    kReg,     // registry values a service refused, and why
    kCount
};

// The channels that are on (bit = channel); read from the environment or the product key
// at the first call.
uint32_t TraceMask();

// The mask as last read; kTraceUnread until the first TraceMask().
extern std::atomic<uint32_t> g_traceMask;
constexpr uint32_t kTraceUnread = 0x80000000u;

inline bool TraceOn(TraceChannel channel) {
    uint32_t mask = g_traceMask.load(std::memory_order_relaxed);
    if (mask & kTraceUnread) mask = TraceMask();
    return (mask >> static_cast<unsigned>(channel)) & 1u;
}

// Writes one line on `channel` (printf format), whether or not it is on.
void TraceWrite(TraceChannel channel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The mask of a channel list such as "usb, ptr" ("all": every channel; unknown names are
// ignored).
uint32_t ParseTraceChannels(const std::string& list);

// For tests and tools: set the channels, and where lines go (a file descriptor; -1
// restores standard error).
void SetTraceChannels(uint32_t mask);
void SetTraceOutput(int fd);

}  // namespace plat

// A trace line on a channel when it is on: KAVRO_TRACE_LINE(kUsb, "opened %s", name).
#define KAVRO_TRACE_LINE(channel, ...)                                      \
    do {                                                                    \
        if (::plat::TraceOn(::plat::TraceChannel::channel))                 \
            ::plat::TraceWrite(::plat::TraceChannel::channel, __VA_ARGS__); \
    } while (0)
