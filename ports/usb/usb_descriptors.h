// The descriptor walk of the usbfs backend: which interface, alternate setting and bulk
// endpoints serve a pipe, from the bytes that read() gives on a usbfs device node (the
// 18-byte device descriptor, then each configuration with all its descriptors). The bytes
// come from the device and are checked as untrusted input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/usb/pipe_device.h"

namespace usb {

struct PipeEndpoints {
    uint8_t configuration = 0;  // bConfigurationValue of the configuration walked
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t outAddress = 0;  // bulk OUT endpoint (always present)
    uint16_t outMaxPacket = 0;
    uint8_t inAddress = 0;  // bulk IN endpoint, 0 when the interface has none
    uint16_t inMaxPacket = 0;
};

enum class DescriptorWalk {
    kFound,
    kMissing,    // well formed, but no interface serves the pipe
    kMalformed,  // a length or type does not fit: nothing is chosen
};

// The printer pipe is the first interface of the printer class (7) that has an alternate
// setting with a bulk OUT endpoint; the display pipe is the next interface after it (any
// class) with such a setting. Within an interface the first setting with bulk OUT and IN
// wins, else the first with bulk OUT. Printer-class settings of the IEEE 1284.4 protocol
// (3) carry a packet protocol, not the printer's byte stream, and are never chosen.
// `configuration` is the bConfigurationValue of the active configuration; 0 takes the
// first one. Every configuration in `data` is checked, not only the one walked.
DescriptorWalk FindPipeEndpoints(const uint8_t* data, size_t size, Pipe pipe, uint8_t configuration,
                                 PipeEndpoints* out);

}  // namespace usb
