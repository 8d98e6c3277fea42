#include "ports/usb/usb_descriptors.h"

#include <vector>

namespace usb {

namespace {

constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfiguration = 2;
constexpr uint8_t kTypeInterface = 4;
constexpr uint8_t kTypeEndpoint = 5;
constexpr size_t kDeviceSize = 18;
constexpr size_t kConfigurationSize = 9;
constexpr size_t kInterfaceSize = 9;
constexpr size_t kEndpointSize = 7;
constexpr uint8_t kClassPrinter = 7;
constexpr uint8_t kProtocolPacket = 3;  // IEEE 1284.4
constexpr uint8_t kTransferMask = 0x03;
constexpr uint8_t kTransferBulk = 0x02;
constexpr uint8_t kDirectionIn = 0x80;

// One alternate setting of an interface and its first bulk endpoints of each direction.
struct Setting {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t cls = 0;
    uint8_t protocol = 0;
    uint8_t outAddress = 0;
    uint16_t outMaxPacket = 0;
    uint8_t inAddress = 0;
    uint16_t inMaxPacket = 0;
};

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

void AddEndpoint(const uint8_t* d, Setting* s) {
    const uint8_t address = d[2];
    // Bits 11-12 of wMaxPacketSize count extra transactions per microframe; a bulk
    // endpoint's packet is the low 11 bits.
    const uint16_t maxPacket = Word(d + 4) & 0x07FF;
    if ((d[3] & kTransferMask) != kTransferBulk || (address & 0x0F) == 0 || maxPacket == 0) return;
    if (address & kDirectionIn) {
        if (s->inAddress == 0) {
            s->inAddress = address;
            s->inMaxPacket = maxPacket;
        }
    } else if (s->outAddress == 0) {
        s->outAddress = address;
        s->outMaxPacket = maxPacket;
    }
}

// The descriptors of one configuration after its header. A zero length followed only by
// zeros ends the list: the kernel leaves the part of a configuration that the device
// announced but never sent unwritten, and the caller's buffer is zeroed.
bool WalkConfiguration(const uint8_t* p, size_t size, std::vector<Setting>* settings) {
    size_t pos = 0;
    while (pos < size) {
        const size_t left = size - pos;
        const uint8_t* d = p + pos;
        if (d[0] == 0 && AllZero(d, left)) return true;
        if (left < 2 || d[0] < 2 || d[0] > left) return false;
        const size_t length = d[0];
        if (d[1] == kTypeInterface) {
            if (length < kInterfaceSize) return false;
            Setting s;
            s.number = d[2];
            s.alternate = d[3];
            s.cls = d[5];
            s.protocol = d[7];
            settings->push_back(s);
        } else if (d[1] == kTypeEndpoint) {
            if (length < kEndpointSize) return false;
            // An endpoint outside any interface belongs to nothing we use.
            if (!settings->empty()) AddEndpoint(d, &settings->back());
        }
        pos += length;
    }
    return true;
}

bool Usable(const Setting& s) {
    return s.outAddress != 0 && !(s.cls == kClassPrinter && s.protocol == kProtocolPacket);
}

// The best usable setting of interface `number` (printer class only when `printer`), or
// null: the first with both directions, else the first with bulk OUT.
const Setting* BestSetting(const std::vector<Setting>& settings, uint8_t number, bool printer) {
    const Setting* outOnly = nullptr;
    for (const Setting& s : settings) {
        if (s.number != number || !Usable(s) || (printer && s.cls != kClassPrinter)) continue;
        if (s.inAddress != 0) return &s;
        if (!outOnly) outOnly = &s;
    }
    return outOnly;
}

}  // namespace

DescriptorWalk FindPipeEndpoints(const uint8_t* data, size_t size, Pipe pipe, uint8_t configuration,
                                 PipeEndpoints* out) {
    if (!data || size < kDeviceSize || data[1] != kTypeDevice) return DescriptorWalk::kMalformed;
    const unsigned configurations = data[17];

    std::vector<Setting> chosen, others;
    bool found = false;
    uint8_t chosenValue = 0;
    size_t pos = kDeviceSize;
    for (unsigned i = 0; i < configurations; ++i) {
        const size_t left = size - pos;
        const uint8_t* c = data + pos;
        if (left < kConfigurationSize) return DescriptorWalk::kMalformed;
        const size_t headerLength = c[0];
        const size_t total = Word(c + 2);
        if (c[1] != kTypeConfiguration || headerLength < kConfigurationSize ||
            total < headerLength || total > left) {
            return DescriptorWalk::kMalformed;
        }
        const bool take = !found && (configuration == 0 || c[5] == configuration);
        std::vector<Setting>* into = take ? &chosen : &others;
        into->clear();
        if (!WalkConfiguration(c + headerLength, total - headerLength, into))
            return DescriptorWalk::kMalformed;
        if (take) {
            found = true;
            chosenValue = c[5];
        }
        pos += total;
    }
    if (!found) return DescriptorWalk::kMissing;

    // Interface numbers in the order they first appear.
    std::vector<uint8_t> order;
    for (const Setting& s : chosen) {
        bool seen = false;
        for (uint8_t n : order) seen = seen || n == s.number;
        if (!seen) order.push_back(s.number);
    }
    size_t printerIndex = order.size();
    for (size_t i = 0; i < order.size() && printerIndex == order.size(); ++i) {
        if (BestSetting(chosen, order[i], true)) printerIndex = i;
    }
    if (printerIndex == order.size()) return DescriptorWalk::kMissing;

    const Setting* pick = nullptr;
    if (pipe == kPrinterPipe) {
        pick = BestSetting(chosen, order[printerIndex], true);
    } else {
        for (size_t i = printerIndex + 1; i < order.size() && !pick; ++i)
            pick = BestSetting(chosen, order[i], false);
    }
    if (!pick) return DescriptorWalk::kMissing;

    out->configuration = chosenValue;
    out->interfaceNumber = pick->number;
    out->alternateSetting = pick->alternate;
    out->interfaceClass = pick->cls;
    out->outAddress = pick->outAddress;
    out->outMaxPacket = pick->outMaxPacket;
    out->inAddress = pick->inAddress;
    out->inMaxPacket = pick->inMaxPacket;
    return DescriptorWalk::kFound;
}

}  // namespace usb
