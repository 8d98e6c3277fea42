// Fuzzes the hook daemon's untrusted input: a client's open packet and its DevInf tables,
// a track record packet, a raw input_event stream, and the framing of a key stream by
// tables drawn from the input.
#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wedge/hook/devinf.h"
#include "wedge/hook/wire.h"
#include "wedge/hookd/framing.h"

using namespace wedge;

namespace {

// Keys that tables and swipes use, so short inputs reach every state of the framer.
constexpr uint16_t kKeys[] = {KEY_F11,   KEY_F12,       KEY_ENTER,    KEY_5,        KEY_SEMICOLON,
                              KEY_EQUAL, KEY_SLASH,     KEY_1,        KEY_B,        KEY_6,
                              KEY_A,     KEY_LEFTSHIFT, KEY_LEFTCTRL, KEY_RIGHTALT, 700};

hook::KeyStroke Stroke(uint8_t b) {
    return {static_cast<uint8_t>(kKeys[b % 11]), static_cast<uint8_t>((b >> 4) & hook::kModAll)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hook::TrackRecord any;
    if (hook::DecodeRecord(data, size, &any)) {
        std::string again;
        hook::EncodeRecord(any, &again);
        if (again.size() != size) std::abort();
    }
    hook::OpenArgs args;
    hook::KeyTables tables;
    if (hook::DecodeOpen(data, size, &args)) (void)hook::ParseDevInf(args.devInf, &tables);
    hookd::EventStream raw;
    std::vector<hookd::KeyEvent> rawEvents;
    raw.Add(data, size / 2, &rawEvents);
    raw.Add(data + size / 2, size - size / 2, &rawEvents);

    // Header: head length, foot length, gaps, the keys; then 3 bytes an event.
    if (size < 4) return 0;
    hookd::Profile profile;
    const size_t headLen = data[0] % 4, footLen = data[1] % 3;
    profile.keyGapMs = data[2] % 8;
    profile.dataGapMs = data[3] % 8;
    size_t at = 4;
    for (size_t i = 0; i < headLen && at < size; ++i)
        profile.tables.head.push_back(Stroke(data[at++]));
    for (size_t i = 0; i < footLen && at < size; ++i)
        profile.tables.foot.push_back(Stroke(data[at++]));
    hookd::Profile headless;
    headless.tables.foot = {{KEY_ENTER, 0}};
    hookd::Framer framer;
    hookd::FrameOutput out;
    framer.SetProfiles({profile, headless}, &out);
    uint64_t t = 0;
    size_t held = 0;  // events fed and not yet given back or dropped, at most all of them
    for (; at + 3 <= size; at += 3) {
        t += data[at + 2] * 500u;
        const hookd::KeyEvent e{t, kKeys[data[at] % (sizeof kKeys / sizeof kKeys[0])],
                                static_cast<int32_t>(data[at + 1] % 3)};
        if (data[at + 1] == 0xFF) {
            framer.Clear(&out);
            continue;
        }
        framer.Feed(e, &out);
        ++held;
    }
    framer.Expire(UINT64_MAX, &out);
    if (framer.DeadlineUs().has_value() || out.pass.size() > held) std::abort();
    for (const auto& b : out.bursts) {
        std::string packet;
        hook::EncodeRecord(hookd::BurstRecord(b), &packet);
        hook::TrackRecord back;
        if (!hook::DecodeRecord(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(),
                                &back))
            std::abort();
    }
    return 0;
}
