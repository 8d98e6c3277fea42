// The slip station as a form moves through it: the operator places a form at the entrance
// (and may hold it there), the printer pulls it in to the print position and ejects it.
// Its state gives the slip sensor values of both sensor sets.
#pragma once

#include <cstdint>

#include "sim/status.h"

namespace sim {

enum class SlipForm : uint8_t {
    kNone,
    kEntrance,  // placed at the sensors, not pulled in
    kLoaded,    // pulled in, in print position
};

inline const char* SlipFormName(SlipForm form) {
    switch (form) {
        case SlipForm::kNone:
            return "none";
        case SlipForm::kEntrance:
            return "entrance";
        case SlipForm::kLoaded:
            return "loaded";
    }
    return "?";
}

struct SlipStation {
    SlipForm form = SlipForm::kNone;
    bool waiting = false;  // the printer waits for a form to pull in (after a slip select)
    // The operator holds the form: it is not pulled in, and an eject stops at the entrance.
    bool hold = false;

    // s0: waiting; s1, s2: a form at the sensors (at the entrance or pulled in); s3: pulled in.
    SlipSensors Sensors() const {
        const bool present = form != SlipForm::kNone;
        return SlipSensors{waiting, present, present, form == SlipForm::kLoaded};
    }
    bool operator==(const SlipStation&) const = default;
};

}  // namespace sim
