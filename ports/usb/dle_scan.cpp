/*
 * Scans a block once, tracking how much of 10 05 comes just before each byte.
 */
#include "ports/usb/dle_scan.h"

namespace usb {

bool HoldsRealtimeRequest(const char* data, size_t length) {
    int matched = 0;  // bytes of 10 05 matched so far
    for (size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        // A third byte outside 1..3 falls through to the checks below, so 10 05 10 restarts the
        // match at that 10.
        if (matched == 2 && b >= 1 && b <= 3) return true;
        if (b == 0x10) {
            matched = 1;
        } else if (matched == 1 && b == 0x05) {
            matched = 2;
        } else {
            matched = 0;
        }
    }
    return false;
}

}  // namespace usb
