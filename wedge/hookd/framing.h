// The hook daemon's framing: which key events of a keyboard stream are a wedge reader's
// burst and which are typing, and what a burst says. Pure: it sees only timestamped key
// events and gives decisions, so any recorded stream tests it.
//
// A burst is a profile's head sequence, data keys, then its foot sequence (a profile is
// one device entry's tables, see wedge/hook/devinf.h, and gaps; several open hooks with
// different entries, say a keyboard's reader and its keylock, give several profiles on
// one stream), each key pressed within the gap of the one before:
// TimeCharToChar between the keys of the head, TimeCharToCharByMSR from there on. While
// the keys so far could still be the head, the framer holds them; if the head does not
// come in time they are given back, in order, as typing. A head followed by a pause
// longer than the data gap before the foot is a cut-off burst (reported, never typed).
// With an empty foot the pause ends the burst. With an empty head a burst is recognised
// by its first character, a track's start sentinel, and lasts until the foot or pause.
//
// Keys whose press belongs to a burst are dropped, their later releases too; every other
// event held during a burst (a release of a key pressed before it, a modifier let go) is
// given back at its end, so the typing side never sees a key stuck down. Modifier
// presses that come while nothing is held pass at once.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wedge/hook/devinf.h"
#include "wedge/hook/wire.h"

namespace wedge::hookd {

// One key event: microseconds on the monotonic clock, Linux key code, 0 up / 1 down /
// 2 auto-repeat.
struct KeyEvent {
    uint64_t timeUs = 0;
    uint16_t code = 0;
    int32_t value = 0;
    bool operator==(const KeyEvent&) const = default;
};

struct Burst {
    size_t profile = 0;     // whose head and foot framed it
    std::string chars;      // the data keys as characters (head and foot left out)
    bool complete = false;  // false: cut off before its foot
};

struct Profile {
    hook::KeyTables tables;
    uint32_t keyGapMs = 100;   // TimeCharToChar
    uint32_t dataGapMs = 100;  // TimeCharToCharByMSR
};

// What one step decided.
struct FrameOutput {
    std::vector<KeyEvent> pass;  // give to the typing side, in this order
    std::vector<Burst> bursts;
};

class Framer {
  public:
    // Frames by these profiles; with none every event passes at once. A burst being
    // collected is dropped, held typing given back.
    void SetProfiles(std::vector<Profile> profiles, FrameOutput* out);
    bool Active() const { return !profiles_.empty(); }
    // Feeds one key event; events come in time order.
    void Feed(const KeyEvent& e, FrameOutput* out);
    // Ends what is held when `nowUs` is past its gap; call at Deadline().
    void Expire(uint64_t nowUs, FrameOutput* out);
    // When the held keys run out of time, if any are held.
    std::optional<uint64_t> DeadlineUs() const;
    // Drops a burst being collected (swallowed, not reported) and gives back held typing.
    void Clear(FrameOutput* out);

  private:
    enum class State { kIdle, kHead, kBurst };

    void Press(const KeyEvent& e, FrameOutput* out);
    void GiveBack(FrameOutput* out);
    void EndBurst(bool complete, bool report, FrameOutput* out);
    uint8_t Mods() const;
    bool Matches(const hook::KeyStroke& k, uint16_t code) const;
    void BeginBurst(size_t profile);

    std::vector<Profile> profiles_;
    State state_ = State::kIdle;
    std::vector<size_t> alive_;  // profiles whose head the held keys still match
    size_t profile_ = 0;         // the burst's profile
    std::vector<KeyEvent> held_;
    std::vector<hook::KeyStroke> presses_;  // in the burst, after the head
    std::vector<uint16_t> pressCodes_;      // the same keys' codes, for decoding
    std::vector<uint8_t> pressMods_;
    size_t headMatched_ = 0;
    uint64_t lastPressUs_ = 0;
    std::bitset<768> down_;     // keys down (modifier state)
    std::bitset<768> dropped_;  // keys whose press went into a burst and are still down
};

// The character a key gives on a US keyboard with `shift`, or 0 for none.
char KeyChar(uint16_t code, bool shift);

// The record of a burst: a complete one split into tracks at their start sentinels
// ('%' track 1, ';' track 2, then track 3, '+' track 3), each ending after its '?';
// characters outside a track are left out. A cut-off burst fails tracks 1 to 3 with
// kCutOffCode.
inline constexpr uint8_t kCutOffCode = 1;
hook::TrackRecord BurstRecord(const Burst& burst);

// Reassembles struct input_event records from a byte stream read in pieces of any size.
class EventStream {
  public:
    // Adds bytes; complete EV_KEY events are appended to `out`, other types skipped.
    void Add(const uint8_t* data, size_t n, std::vector<KeyEvent>* out);

  private:
    std::vector<uint8_t> partial_;
};

}  // namespace wedge::hookd
