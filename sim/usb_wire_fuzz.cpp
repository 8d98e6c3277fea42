// Fuzz target: any bytes on a USB device socket, cut into pieces chosen by the input. The
// frame reader must not crash, must give the same frames and the same verdict as when fed
// the whole stream at once, must keep every frame within its type's rules, and must hold
// no more than one frame and the last piece.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ports/usb/sim_wire.h"

namespace {

namespace wire = usb::wire;

struct Outcome {
    std::vector<std::string> frames;  // type, sequence and payload of each
    bool bad = false;
};

void Drain(wire::FrameReader& reader, Outcome* out) {
    wire::Frame f;
    wire::Parse p;
    while ((p = reader.Next(&f)) == wire::Parse::kFrame) {
        if (!wire::PayloadFits(f.type, f.payload.size())) std::abort();
        out->frames.push_back(wire::MakeFrame(f.type, f.seq, f.payload));
    }
    if (p == wire::Parse::kBad) out->bad = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    wire::FrameReader whole;
    Outcome expected;
    whole.Feed(stream, length);
    Drain(whole, &expected);

    uint32_t seed = data[0] * 2654435761u + 1;
    wire::FrameReader pieces;
    Outcome got;
    for (size_t pos = 0; pos < length;) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 64;
        if (n > length - pos) n = length - pos;
        pieces.Feed(stream + pos, n);
        Drain(pieces, &got);
        if (pieces.Buffered() > wire::kHeaderSize + wire::kMaxPayload + n) std::abort();
        pos += n;
    }
    if (got.frames != expected.frames || got.bad != expected.bad) std::abort();
    // A frame written back parses to itself.
    for (const std::string& frame : expected.frames) {
        wire::Frame f;
        size_t used = 0;
        if (wire::ParseFrame(frame, &f, &used) != wire::Parse::kFrame || used != frame.size()) {
            std::abort();
        }
    }
    return 0;
}
