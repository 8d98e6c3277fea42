// Any printer bytes, cut into any pieces: the drawer's status reader must not crash and
// must do the same as when fed the whole input at once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "printer/drawer/drawer_status.h"

namespace {

class Recorder : public printer::DrawerStatusSink {
  public:
    std::map<DrawerFlag, LONG> shared;
    std::string log;
    bool claimed = false;
    LONG Shared(DrawerFlag flag) override { return shared[flag]; }
    void SetShared(DrawerFlag flag, LONG value) override {
        shared[flag] = value;
        log += "s" + std::to_string(static_cast<int>(flag)) + std::to_string(value);
    }
    bool ClaimedAnywhere() override { return claimed; }
    bool Reporting() override { return true; }
    void StatusEvent(bool open) override { log += open ? "E1" : "E0"; }
    void TellOthers(bool open) override { log += open ? "T1" : "T0"; }
    void OpenSeen() override { log += "O"; }
    void StatusArrived() override { log += "A"; }
    void UnregisterWhenIdle() override { log += "U"; }
    void ReEnableStatus() override { log += "R"; }
};

}  // namespace

// Input: one byte of settings (phase, claimed, cut seed), then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto phase =
        (data[0] & 1) ? printer::ClosedStatusPhase::kLow : printer::ClosedStatusPhase::kHigh;
    const bool claimed = (data[0] & 2) != 0;
    uint32_t seed = data[0] * 2654435761u + 1;
    const BYTE* stream = data + 1;
    const size_t length = size - 1;

    Recorder whole;
    whole.claimed = claimed;
    printer::DrawerStatus a(whole);
    a.Configure(true, phase, false);
    a.Input(stream, static_cast<LONG>(length));

    Recorder cut;
    cut.claimed = claimed;
    printer::DrawerStatus b(cut);
    b.Configure(true, phase, false);
    for (size_t pos = 0; pos < length;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (seed >> 16) % 40, length - pos);
        b.Input(stream + pos, static_cast<LONG>(n));
        pos += n;
    }
    if (whole.log != cut.log || whole.shared != cut.shared || a.Opened() != b.Opened())
        __builtin_trap();
    return 0;
}
