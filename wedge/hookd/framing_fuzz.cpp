// Fuzzes the hook daemon's untrusted input: a client's open packet (its DevInf tables),
// a track record packet, and a key event stream framed by the client's tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wedge/hook/devinf.h"
#include "wedge/hook/wire.h"
#include "wedge/hookd/framing.h"

using namespace wedge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hook::TrackRecord any;
    if (hook::DecodeRecord(data, size, &any)) {
        std::string again;
        hook::EncodeRecord(any, &again);
        if (again.size() != size) std::abort();
    }
    hook::OpenArgs args;
    (void)hook::DecodeOpen(data, size, &args);

    if (size < sizeof(DevInf) + 8) return 0;
    DevInf devInf;
    std::memcpy(&devInf, data, sizeof devInf);
    hookd::Profile profile;
    if (!hook::ParseDevInf(devInf, &profile.tables)) return 0;
    profile.keyGapMs = data[sizeof devInf];
    profile.dataGapMs = data[sizeof devInf + 1];
    hookd::Framer framer;
    hookd::FrameOutput out;
    framer.SetProfiles({profile, hookd::Profile{}}, &out);
    hookd::EventStream stream;
    std::vector<hookd::KeyEvent> events;
    stream.Add(data + sizeof devInf + 8, size - sizeof devInf - 8, &events);
    for (const auto& e : events) framer.Feed(e, &out);
    framer.Expire(UINT64_MAX, &out);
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
