// Test helper: key event streams as a wedge reader or a person types them.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

#include "wedge/hookd/framing.h"

namespace wedge::hookd::testing {

// The key and shift for a character on a US keyboard.
inline bool KeyFor(char c, uint16_t* code, bool* shift) {
    for (uint16_t k = 1; k < 256; ++k)
        for (bool s : {false, true})
            if (KeyChar(k, s) == c && !(k >= KEY_KP7 && k <= KEY_KPDOT) && k != KEY_KPASTERISK &&
                k != KEY_KPSLASH) {
                *code = k;
                *shift = s;
                return true;
            }
    return false;
}

// Builds a stream: each stroke pressed `gapUs` after the one before, released 1 ms later.
class Script {
  public:
    explicit Script(uint64_t startUs) : t_(startUs) {}
    Script& Gap(uint64_t us) {
        gap_ = us;
        return *this;
    }
    Script& Wait(uint64_t us) {
        t_ += us;
        return *this;
    }
    Script& Key(uint16_t code, bool shift = false) {
        if (shift) Add(KEY_LEFTSHIFT, 1);
        Add(code, 1);
        t_ += 500;
        Add(code, 0);
        if (shift) Add(KEY_LEFTSHIFT, 0);
        t_ += gap_ - 500;
        return *this;
    }
    Script& Text(const std::string& text) {
        for (char c : text) {
            uint16_t code = 0;
            bool shift = false;
            if (KeyFor(c, &code, &shift)) Key(code, shift);
        }
        return *this;
    }
    Script& Raw(uint16_t code, int32_t value) {
        Add(code, value);
        return *this;
    }
    const std::vector<KeyEvent>& Events() const { return events_; }
    uint64_t Now() const { return t_; }

  private:
    void Add(uint16_t code, int32_t value) { events_.push_back(KeyEvent{t_, code, value}); }
    uint64_t t_;
    uint64_t gap_ = 2000;
    std::vector<KeyEvent> events_;
};

// The raw bytes of struct input_event records, a SYN_REPORT after each key event.
inline std::string RawEvents(const std::vector<KeyEvent>& events) {
    std::string out;
    for (const KeyEvent& e : events) {
        input_event ev{};
        ev.input_event_sec = static_cast<decltype(ev.input_event_sec)>(e.timeUs / 1000000);
        ev.input_event_usec = static_cast<decltype(ev.input_event_usec)>(e.timeUs % 1000000);
        ev.type = EV_KEY;
        ev.code = e.code;
        ev.value = e.value;
        out.append(reinterpret_cast<const char*>(&ev), sizeof ev);
        ev.type = EV_SYN;
        ev.code = SYN_REPORT;
        ev.value = 0;
        out.append(reinterpret_cast<const char*>(&ev), sizeof ev);
    }
    return out;
}

}  // namespace wedge::hookd::testing
