// Fuzz target: arbitrary bytes received by the simulated printer, in pieces chosen by the
// input, after an operator's set-up chosen by it (a check in the slip station, ...). Any
// input must be taken without a crash, and neither the answers nor what was printed may
// depend on where it was cut.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/printer.h"

namespace {

class Collect : public sim::Sink {
  public:
    void Send(const uint8_t* data, size_t length) override {
        out.append(reinterpret_cast<const char*>(data), length);
    }
    void PowerChanged(bool) override {}
    std::string out;
};

// The operator's set-up chosen by the input's first byte (bits 4..7): a check at the
// entrance, the seven reply form, a read problem with unreadable characters, a held form.
void SetUp(sim::Printer& printer, uint8_t setup) {
    if (setup & 0x10) printer.Control("check insert e13b T123456789T 0012345O 1234");
    if (setup & 0x20) printer.Control("micr frame seven");
    if (setup & 0x40) {
        printer.Control("check fail read");
        printer.Control("check unreadable 3");
    }
    if (setup & 0x80) printer.Control("slip hold on");
}

// The answers, then the rendering of what was printed.
std::string Outcome(const uint8_t* data, size_t size, size_t piece, uint8_t setup) {
    sim::Printer printer;
    Collect sink;
    printer.Attach(&sink);
    SetUp(printer, setup);
    for (size_t i = 0; i < size; i += piece) {
        printer.Receive(data + i, size - i < piece ? size - i : piece);
    }
    printer.Detach(&sink);
    return sink.out + '\0' + printer.RenderPrinted();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 16;
    if (Outcome(data + 1, size - 1, size, data[0]) != Outcome(data + 1, size - 1, piece, data[0])) {
        std::abort();
    }
    return 0;
}
