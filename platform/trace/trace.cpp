/*
 * Formats trace lines and decides from a lazily read mask which channels are on. The mask starts
 * with kUnread set; the first TraceMask parses KAVRO_TRACE, or the registry's Trace string when
 * the variable is unset, and publishes the result with a compare-and-swap, after which TraceOn
 * costs one load. TraceWrite puts the time, thread id, channel name and message in one buffer and
 * writes it to the current output descriptor.
 */
#include "platform/trace/trace.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/registry/registry.h"

namespace plat {

std::atomic<uint32_t> g_traceMask{kTraceUnread};

namespace {

constexpr uint32_t kUnread = kTraceUnread;
constexpr const char* kNames[] = {"usb", "lan", "loop", "port", "ptr", "drawer", "reg"};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(TraceChannel::kCount));

// The descriptor lines go to; 2 is standard error, and SetTraceOutput maps any negative value back
// to it.
std::atomic<int> g_output{2};

// The product key's "Trace" string, when the environment does not name channels.
std::string ProductKeyChannels() {
    HKEY key = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceInfo\\KAVRO OPOS KIT", 0,
                     KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char text[256] = {};
    // One byte is held back so the buffer stays terminated; strnlen then stops at the value's own
    // terminator within the bytes read.
    DWORD type = 0, size = sizeof text - 1;
    const LONG r = RegQueryValueEx(key, "Trace", &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::string(text, strnlen(text, size));
}

}  // namespace

uint32_t ParseTraceChannels(const std::string& list) {
    uint32_t mask = 0;
    size_t pos = 0;
    // `<=` so the word after the last comma is still read: "usb," gives "usb" then "", and an
    // empty list gives one empty word, which matches no channel.
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string word = list.substr(pos, end - pos);
        const size_t b = word.find_first_not_of(" \t");
        const size_t e = word.find_last_not_of(" \t");
        word = b == std::string::npos ? std::string() : word.substr(b, e - b + 1);
        if (EqualsNoCase(word, "all"))
            mask = (1u << static_cast<unsigned>(TraceChannel::kCount)) - 1;
        for (unsigned c = 0; c < static_cast<unsigned>(TraceChannel::kCount); ++c)
            if (EqualsNoCase(word, kNames[c])) mask |= 1u << c;
        pos = end + 1;
    }
    return mask;
}

uint32_t TraceMask() {
    uint32_t mask = g_traceMask.load(std::memory_order_acquire);
    if (!(mask & kUnread)) return mask;
    const char* env = std::getenv("KAVRO_TRACE");
    mask = ParseTraceChannels(env ? env : ProductKeyChannels());
    uint32_t expected = kUnread;
    // A concurrent first read or SetTraceChannels wins; both read the same sources.
    if (!g_traceMask.compare_exchange_strong(expected, mask)) mask = expected;
    return mask;
}

void SetTraceChannels(uint32_t mask) {
    // The unread bit is cleared so a mask set here is never mistaken for one still to be read.
    g_traceMask.store(mask & ~kUnread);
}

void SetTraceOutput(int fd) {
    g_output.store(fd < 0 ? 2 : fd);
}

void TraceWrite(TraceChannel channel, const char* format, ...) {
    char line[1024];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03ld [%ld] %s: ", local.tm_hour,
                          local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                          static_cast<long>(syscall(SYS_gettid)),
                          kNames[static_cast<unsigned>(channel)]);
    va_list args;
    va_start(args, format);
    // Example with a 30-byte prefix: vsnprintf may fill 992 characters plus its terminator; a
    // 5000-character message returns m = 5000, clamped to 992, so n becomes 1022, the newline goes
    // at index 1022 and 1023 bytes are written.
    const int m = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    // A longer line is cut; it always ends with its newline.
    n += m < 0 ? 0 : std::min<int>(m, static_cast<int>(sizeof line) - n - 2);
    line[n++] = '\n';
    // One write per line, so lines of several threads never mix.
    const ssize_t w = ::write(g_output.load(), line, static_cast<size_t>(n));
    (void)w;
}

}  // namespace plat
