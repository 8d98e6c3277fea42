/*
 * Implements the key-stream framer, the US key-to-character table, the conversion of a burst into
 * a track record and the reassembly of raw input_event bytes. Feed takes every event. It calls
 * Expire first, so a late event closes what was held before the event itself is judged, and it
 * routes non-modifier presses to Press, which drives the idle, head and burst states. GiveBack and
 * EndBurst are the only paths back to idle: the first returns all held events as typing, the
 * second drops the burst's presses and reports the burst.
 */
#include "wedge/hookd/framing.h"

#include <linux/input.h>

#include <algorithm>
#include <cstring>

namespace wedge::hookd {
namespace {

using hook::KeyStroke;

bool IsModifier(uint16_t code) {
    switch (code) {
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT:
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL:
        case KEY_LEFTALT:
        case KEY_RIGHTALT:
            return true;
        default:
            return false;
    }
}

struct KeyChars {
    uint16_t code;
    char plain;
    char shifted;
};

// The US layout's printable keys.
constexpr KeyChars kUsMap[] = {
    {KEY_1, '1', '!'},          {KEY_2, '2', '@'},           {KEY_3, '3', '#'},
    {KEY_4, '4', '$'},          {KEY_5, '5', '%'},           {KEY_6, '6', '^'},
    {KEY_7, '7', '&'},          {KEY_8, '8', '*'},           {KEY_9, '9', '('},
    {KEY_0, '0', ')'},          {KEY_MINUS, '-', '_'},       {KEY_EQUAL, '=', '+'},
    {KEY_Q, 'q', 'Q'},          {KEY_W, 'w', 'W'},           {KEY_E, 'e', 'E'},
    {KEY_R, 'r', 'R'},          {KEY_T, 't', 'T'},           {KEY_Y, 'y', 'Y'},
    {KEY_U, 'u', 'U'},          {KEY_I, 'i', 'I'},           {KEY_O, 'o', 'O'},
    {KEY_P, 'p', 'P'},          {KEY_LEFTBRACE, '[', '{'},   {KEY_RIGHTBRACE, ']', '}'},
    {KEY_A, 'a', 'A'},          {KEY_S, 's', 'S'},           {KEY_D, 'd', 'D'},
    {KEY_F, 'f', 'F'},          {KEY_G, 'g', 'G'},           {KEY_H, 'h', 'H'},
    {KEY_J, 'j', 'J'},          {KEY_K, 'k', 'K'},           {KEY_L, 'l', 'L'},
    {KEY_SEMICOLON, ';', ':'},  {KEY_APOSTROPHE, '\'', '"'}, {KEY_GRAVE, '`', '~'},
    {KEY_BACKSLASH, '\\', '|'}, {KEY_Z, 'z', 'Z'},           {KEY_X, 'x', 'X'},
    {KEY_C, 'c', 'C'},          {KEY_V, 'v', 'V'},           {KEY_B, 'b', 'B'},
    {KEY_N, 'n', 'N'},          {KEY_M, 'm', 'M'},           {KEY_COMMA, ',', '<'},
    {KEY_DOT, '.', '>'},        {KEY_SLASH, '/', '?'},       {KEY_SPACE, ' ', ' '},
    {KEY_KP0, '0', '0'},        {KEY_KP1, '1', '1'},         {KEY_KP2, '2', '2'},
    {KEY_KP3, '3', '3'},        {KEY_KP4, '4', '4'},         {KEY_KP5, '5', '5'},
    {KEY_KP6, '6', '6'},        {KEY_KP7, '7', '7'},         {KEY_KP8, '8', '8'},
    {KEY_KP9, '9', '9'},        {KEY_KPMINUS, '-', '-'},     {KEY_KPPLUS, '+', '+'},
    {KEY_KPDOT, '.', '.'},      {KEY_KPSLASH, '/', '/'},     {KEY_KPASTERISK, '*', '*'},
};

}  // namespace

char KeyChar(uint16_t code, bool shift) {
    // Linear search. Codes missing from the table, such as Enter or function keys, give 0, and
    // keypad keys give the same character with or without shift.
    for (const KeyChars& k : kUsMap)
        if (k.code == code) return shift ? k.shifted : k.plain;
    return 0;
}

uint8_t Framer::Mods() const {
    uint8_t m = 0;
    // A key on either side counts, so left and right shift match the same table stroke.
    if (down_[KEY_LEFTSHIFT] || down_[KEY_RIGHTSHIFT]) m |= hook::kModShift;
    if (down_[KEY_LEFTCTRL] || down_[KEY_RIGHTCTRL]) m |= hook::kModCtrl;
    if (down_[KEY_LEFTALT] || down_[KEY_RIGHTALT]) m |= hook::kModAlt;
    return m;
}

bool Framer::Matches(const KeyStroke& k, uint16_t code) const {
    // Modifiers must match exactly, so a stroke with shift alone does not match while ctrl is also
    // held.
    return k.code == code && k.mods == Mods();
}

void Framer::SetProfiles(std::vector<Profile> profiles, FrameOutput* out) {
    // What is held is ended while the old profiles are still in place, because EndBurst reads
    // profiles_[profile_].
    Clear(out);
    profiles_ = std::move(profiles);
}

std::optional<uint64_t> Framer::DeadlineUs() const {
    uint64_t gapMs = 0;
    switch (state_) {
        case State::kHead:
            // In the head, the longest gap among the live candidates decides. With gaps of 50 and
            // 120 ms and the last press at 1000000 us, the deadline is 1120000 us.
            for (size_t p : alive_) gapMs = std::max<uint64_t>(gapMs, profiles_[p].keyGapMs);
            break;
        case State::kBurst:
            gapMs = profiles_[profile_].dataGapMs;
            break;
        case State::kIdle:
            return std::nullopt;
    }
    return lastPressUs_ + gapMs * 1000;
}

void Framer::Feed(const KeyEvent& e, FrameOutput* out) {
    if (e.code >= down_.size()) {  // no key the kernel reports; nothing to hold it for
        out->pass.push_back(e);
        return;
    }
    const bool mod = IsModifier(e.code);
    // With no profiles every event passes, but modifiers are still tracked so Mods is correct once
    // profiles arrive.
    if (profiles_.empty()) {
        if (mod) down_[e.code] = e.value != 0;
        out->pass.push_back(e);
        return;
    }
    Expire(e.timeUs, out);
    // Only a fresh non-modifier press can start or extend a head or burst; releases, repeats and
    // modifiers are held or passed below.
    if (e.value == 1 && !mod) {
        Press(e, out);
        return;
    }
    if (mod) down_[e.code] = e.value != 0;
    if (state_ == State::kIdle) {
        // Repeats and the release of a key whose press a burst swallowed are swallowed too, and
        // the release clears the key's mark.
        if (dropped_[e.code]) {
            if (e.value == 0) dropped_.reset(e.code);
            return;
        }
        out->pass.push_back(e);
        return;
    }
    held_.push_back(e);
    // A held key repeating is a person holding it, not a reader.
    if (state_ == State::kHead && e.value == 2) GiveBack(out);
}

void Framer::BeginBurst(size_t profile) {
    state_ = State::kBurst;
    profile_ = profile;
    // The head's keys are never put in presses_, so only data and foot strokes count toward the
    // foot match.
    presses_.clear();
}

void Framer::Press(const KeyEvent& e, FrameOutput* out) {
    // Codes above 255 do not fit a table stroke and become code 0.
    const KeyStroke stroke{static_cast<uint8_t>(e.code < 256 ? e.code : 0), Mods()};
    switch (state_) {
        case State::kIdle: {
            dropped_.reset(e.code);
            alive_.clear();
            std::optional<size_t> headless;
            for (size_t p = 0; p < profiles_.size(); ++p) {
                const auto& head = profiles_[p].tables.head;
                if (!head.empty() && Matches(head[0], e.code)) alive_.push_back(p);
                // Only the lowest-indexed headless profile is a candidate.
                if (head.empty() && !headless) headless = p;
            }
            const char c = KeyChar(e.code, (stroke.mods & hook::kModShift) != 0);
            const bool sentinel = c == '%' || c == ';' || c == '+';
            // A press that begins no head passes at once, unless a headless profile exists and the
            // press types a start sentinel.
            if (alive_.empty() && !(headless && sentinel)) {
                out->pass.push_back(e);
                return;
            }
            held_.assign(1, e);
            lastPressUs_ = e.timeUs;
            headMatched_ = 1;
            state_ = State::kHead;
            // A headless burst counts its sentinel as the first data stroke, so the sentinel is
            // decoded and takes part in the foot check.
            if (alive_.empty()) {
                BeginBurst(*headless);
                presses_.push_back(stroke);
                break;  // a one-key foot may end it at once
            }
            // When several profiles are alive, the first one in alive_ whose whole head has
            // matched takes the burst.
            for (size_t p : alive_)
                if (profiles_[p].tables.head.size() == 1) {
                    BeginBurst(p);
                    return;
                }
            return;
        }
        case State::kHead: {
            std::vector<size_t> still;
            for (size_t p : alive_) {
                const auto& head = profiles_[p].tables.head;
                if (headMatched_ < head.size() && Matches(head[headMatched_], e.code))
                    still.push_back(p);
            }
            // When no candidate matches, the held head is returned as typing and this press is
            // replayed from idle.
            if (still.empty()) {
                GiveBack(out);
                Press(e, out);  // it may begin a head of its own
                return;
            }
            alive_ = std::move(still);
            held_.push_back(e);
            lastPressUs_ = e.timeUs;
            ++headMatched_;
            for (size_t p : alive_)
                if (profiles_[p].tables.head.size() == headMatched_) {
                    BeginBurst(p);
                    return;
                }
            return;
        }
        case State::kBurst:
            held_.push_back(e);
            lastPressUs_ = e.timeUs;
            presses_.push_back(stroke);
            break;
    }
    const auto& foot = profiles_[profile_].tables.foot;
    // The foot is compared with the last presses. For example, with foot Enter, the presses ';'
    // '1' '?' Enter end the burst as complete.
    if (!foot.empty() && presses_.size() >= foot.size() &&
        std::equal(foot.begin(), foot.end(), presses_.end() - static_cast<long>(foot.size())))
        EndBurst(true, true, out);
}

void Framer::Expire(uint64_t nowUs, FrameOutput* out) {
    const auto deadline = DeadlineUs();
    // An event exactly at the deadline is still in time; only a strictly later time expires.
    if (!deadline || nowUs <= *deadline) return;
    if (state_ == State::kHead) {
        GiveBack(out);
        return;
    }
    // A pause ends a burst: the whole of it when there is no foot, else cuts it off.
    EndBurst(profiles_[profile_].tables.foot.empty(), true, out);
}

void Framer::Clear(FrameOutput* out) {
    if (state_ == State::kHead) GiveBack(out);
    // The burst is not reported, so even a headless burst with no '?' is swallowed rather than
    // typed.
    if (state_ == State::kBurst) EndBurst(false, false, out);
}

void Framer::GiveBack(FrameOutput* out) {
    // Held events are appended in their original order, after whatever is already in pass.
    out->pass.insert(out->pass.end(), held_.begin(), held_.end());
    held_.clear();
    presses_.clear();
    alive_.clear();
    headMatched_ = 0;
    state_ = State::kIdle;
}

void Framer::EndBurst(bool complete, bool report, FrameOutput* out) {
    const Profile& profile = profiles_[profile_];
    Burst b;
    b.profile = profile_;
    b.complete = complete;
    size_t data = presses_.size();
    // A complete footed burst leaves out its foot. For example, presses ';' '1' '?' Enter with
    // foot Enter give chars ";1?", and any non-printing key is skipped.
    if (complete && !profile.tables.foot.empty()) data -= profile.tables.foot.size();
    for (size_t i = 0; i < data; ++i) {
        const char c = KeyChar(presses_[i].code, (presses_[i].mods & hook::kModShift) != 0);
        if (c != 0) b.chars.push_back(c);
    }
    // Without a head only a swipe's end sentinel tells a burst from quick typing.
    if (report && profile.tables.head.empty() && b.chars.find('?') == std::string::npos) {
        GiveBack(out);
        return;
    }
    // Presses in the burst are marked dropped, so their releases are swallowed here or later in
    // Feed. Other held events, such as releases of keys pressed before the burst or modifier
    // changes, pass.
    for (const KeyEvent& e : held_) {
        if (e.value == 1) {
            dropped_.set(e.code);
        } else if (dropped_[e.code]) {
            if (e.value == 0) dropped_.reset(e.code);
        } else {
            out->pass.push_back(e);
        }
    }
    held_.clear();
    presses_.clear();
    alive_.clear();
    headMatched_ = 0;
    state_ = State::kIdle;
    if (report) out->bursts.push_back(std::move(b));
}

hook::TrackRecord BurstRecord(const Burst& burst) {
    hook::TrackRecord r;
    if (!burst.complete) {
        // A cut-off burst fails the first three fields and leaves every field's data empty.
        for (int i = 0; i < 3; ++i) r.failCode[i] = kCutOffCode;
        return r;
    }
    int track = -1;
    for (char c : burst.chars) {
        if (track < 0) {
            int start = -1;
            if (c == '%') start = 0;
            // A second ';' start goes to the third field once the second holds data. For example,
            // "%AB?;12?;34?" fills fields 0, 1 and 2 in turn.
            if (c == ';') start = r.data[1].empty() ? 1 : 2;
            if (c == '+') start = 2;
            // A track seen once keeps its first reading.
            if (start >= 0 && r.data[start].empty()) {
                track = start;
                r.data[track].push_back(c);
            }
            // Characters outside a track are left out, including a sentinel for a field that is
            // already filled.
            continue;
        }
        // Past the cap, characters are dropped but a '?' still ends the track. A burst that ends
        // without '?' keeps its partial track.
        if (r.data[track].size() < hook::kMaxFieldBytes) r.data[track].push_back(c);
        if (c == '?') track = -1;
    }
    return r;
}

void EventStream::Add(const uint8_t* data, size_t n, std::vector<KeyEvent>* out) {
    partial_.insert(partial_.end(), data, data + n);
    constexpr size_t kSize = sizeof(input_event);
    size_t at = 0;
    // Only whole records are decoded; the bytes after the last whole record stay in partial_ for
    // the next call.
    for (; partial_.size() - at >= kSize; at += kSize) {
        input_event ev;
        std::memcpy(&ev, partial_.data() + at, kSize);
        // Records that are not key events, such as SYN_REPORT, are consumed but give no event.
        if (ev.type != EV_KEY) continue;
        const uint64_t us = static_cast<uint64_t>(ev.input_event_sec) * 1000000u +
                            static_cast<uint64_t>(ev.input_event_usec);
        out->push_back(KeyEvent{us, ev.code, ev.value});
    }
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<long>(at));
}

}  // namespace wedge::hookd
