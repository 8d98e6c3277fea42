// Any bytes as the descriptors of a usbfs node: the walk never reads outside them, and
// what it chooses is a usable pipe. The first byte chooses the pipe and the active
// configuration; the rest are the descriptors, in a buffer of their exact size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ports/usb/usb_descriptors.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool Same(const usb::PipeEndpoints& a, const usb::PipeEndpoints& b) {
    return a.configuration == b.configuration && a.interfaceNumber == b.interfaceNumber &&
           a.alternateSetting == b.alternateSetting && a.interfaceClass == b.interfaceClass &&
           a.outAddress == b.outAddress && a.outMaxPacket == b.outMaxPacket &&
           a.inAddress == b.inAddress && a.inMaxPacket == b.inMaxPacket;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const usb::Pipe pipe = (data[0] & 0x80) ? usb::kDisplayPipe : usb::kPrinterPipe;
    const uint8_t configuration = data[0] & 0x03;
    const std::vector<uint8_t> bytes(data + 1, data + size);

    usb::PipeEndpoints ep;
    const usb::DescriptorWalk result =
        usb::FindPipeEndpoints(bytes.data(), bytes.size(), pipe, configuration, &ep);
    if (result != usb::DescriptorWalk::kFound) return 0;

    if (ep.outAddress == 0 || (ep.outAddress & 0x80) || (ep.outAddress & 0x0F) == 0)
        Fail("OUT endpoint is not an OUT endpoint");
    if (ep.outMaxPacket == 0 || ep.outMaxPacket > 0x7FF) Fail("OUT packet size out of range");
    if (ep.inAddress != 0 && (!(ep.inAddress & 0x80) || (ep.inAddress & 0x0F) == 0 ||
                              ep.inMaxPacket == 0 || ep.inMaxPacket > 0x7FF)) {
        Fail("IN endpoint is not a usable IN endpoint");
    }
    if (ep.inAddress == 0 && ep.inMaxPacket != 0) Fail("packet size without IN endpoint");
    if (configuration != 0 && ep.configuration != configuration) Fail("wrong configuration");
    if (pipe == usb::kPrinterPipe && ep.interfaceClass != 7) Fail("printer pipe not a printer");

    // The same bytes give the same choice; the other pipe never lands on the same interface.
    usb::PipeEndpoints again;
    if (usb::FindPipeEndpoints(bytes.data(), bytes.size(), pipe, configuration, &again) != result ||
        !Same(ep, again)) {
        Fail("walk is not deterministic");
    }
    usb::PipeEndpoints other;
    const usb::Pipe otherPipe = pipe == usb::kPrinterPipe ? usb::kDisplayPipe : usb::kPrinterPipe;
    if (usb::FindPipeEndpoints(bytes.data(), bytes.size(), otherPipe, configuration, &other) ==
            usb::DescriptorWalk::kFound &&
        other.interfaceNumber == ep.interfaceNumber) {
        Fail("both pipes on one interface");
    }
    return 0;
}
