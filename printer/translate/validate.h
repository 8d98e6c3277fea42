// Whether print data can be printed on a station, answered without translating it: the
// escape sequences and control bytes are walked and each is checked against the station's
// capabilities and limits. A pure function of the model and the call.
//
// Readings taken where a rule allows two:
// - ESC|#hC (ESC|#vC alike) is refused with 106 when the factor is above the station's
//   scale limit AND beyond what the double-wide (double-high) font gives: 3 and more with
//   that capability, 2 and more without it. 0 is 106, no factor at all 111.
// - A lone 0D (no 0A before or after it) is accepted on the two-feed models whatever the
//   station's minimum line spacing; elsewhere when that spacing is 0. With a spacing, a
//   station that can feed backwards gives 106, any other 111.
// - A cut without a number (ESC|P, ESC|#fP, ESC|#sP) is the full cut, 100.
// - A logo's data is walked once: a logo escape inside a logo is accepted as it stands
//   (the translator consumes it), and a STOP inside a logo ends the whole walk.
// - A station code other than 1, 2 or 4 is 106.
#pragma once

#include <string_view>

#include "platform/wintypes.h"
#include "printer/translate/translator.h"

namespace printer {

struct ValidateRequest {
    int station = 2;        // 1 journal, 2 receipt, 4 slip
    bool sideways = false;  // the station prints sideways: feeds are converted across the line
    LONG mapMode = 1;
};

// OPOS_SUCCESS when every part of `data` (decoded print data) prints as asked,
// OPOS_E_ILLEGAL when some part cannot be printed as asked, OPOS_E_FAILURE when the
// station cannot do something the data asks for at all.
LONG ValidatePrintData(const TranslateModel& tm, const ValidateRequest& rq, std::string_view data);

}  // namespace printer
