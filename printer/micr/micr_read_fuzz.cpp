// Any frame bytes: taking the reply out of its frame and judging it must not crash, and
// what the service is told to do must stay within what it can do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "printer/micr/micr_read.h"

namespace {

class AnyStore : public micr::ReadStore {
  public:
    int adds = 0;
    bool Add(std::string, bool, bool checkDigits) override {
        ++adds;
        return !checkDigits || (adds & 1);
    }
};

}  // namespace

// Input: one byte of settings and sensors, then the frame; bit 7 picks the '7' form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t b = data[0];
    const micr::ReadSettings settings{(b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0,
                                      (b & 16) != 0};
    const micr::PathSensors sensors{(b & 32) != 0, (b & 64) != 0};
    const std::string_view frame(reinterpret_cast<const char*>(data + 1), size - 1);

    micr::Reply reply;
    if (!micr::ReplyFromFrame((b & 128) ? '7' : '_', frame, &reply)) return 0;
    if (reply.status.empty() || reply.status.size() + reply.characters.size() + 3 > size)
        __builtin_trap();

    AnyStore store;
    const micr::ReadResult r = micr::ProcessRead(reply, settings, sensors, store);
    if (r.afterRead < -1 || r.afterRead > 2) __builtin_trap();
    if (r.signal < micr::ReadEnd::kNone || r.signal > micr::ReadEnd::kInsertionFailed)
        __builtin_trap();
    if (r.stored != store.adds || r.stored > 1) __builtin_trap();
    int data_events = 0;
    for (const micr::QueuedEvent& e : r.events) {
        if (e.kind == micr::QueuedEvent::kData) {
            if (e.status != 0 && e.status != 1) __builtin_trap();
            ++data_events;
        } else if (e.kind != micr::QueuedEvent::kError || e.rc == 0 ||
                   (e.locus != 2 && e.locus != 3)) {
            __builtin_trap();
        }
    }
    // Every data event delivers a stored read.
    if (data_events != r.stored) __builtin_trap();
    return 0;
}
