// Event lines: "event NAME ARG..." in the order of the event's arguments.
#include "tools/posctl/events.h"

#include <string>

#include "names/names.h"
#include "platform/ascii.h"
#include "platform/sync/mutex.h"
#include "tools/posctl/codes.h"
#include "tools/posctl/script.h"
#include "tools/posctl/value.h"

namespace posctl {

namespace {

// Event ids follow the standard order 1..5 that kEventNames and kArgCounts are indexed by;
// kErrorResponseArg is the fourth ErrorEvent argument, the by-reference response.
constexpr DISPID kErrorEvent = 3;
constexpr DISPID kStatusUpdateEvent = 5;
constexpr size_t kErrorResponseArg = 3;

// The argument count each event has; a control sending fewer prints "?" for the rest.
constexpr size_t kArgCounts[] = {1, 3, 4, 1, 1};

}  // namespace

// The lock spans write, newline and flush, so two threads never interleave parts of their lines,
// and each line is visible once Line returns.
void Output::Line(std::string_view text) {
    plat::MutexLock lock(mu_);
    fwrite(text.data(), 1, text.size(), f_);
    fputc('\n', f_);
    fflush(f_);
}

// Only StatusUpdateEvent's first argument and ErrorEvent's four arguments can get names; any
// argument is nameless when names are off or when it does not hold a number.
std::string_view EventPrinter::ArgumentName(std::string_view deviceClass, DISPID id, size_t i,
                                            const plat::DispParams& args) const {
    int32_t value = 0;
    if (!names_ || !NumberOf(args[i], &value)) return {};
    if (id == kStatusUpdateEvent && i == 0) return kavro::StatusUpdateName(deviceClass, value);
    if (id != kErrorEvent) return {};
    switch (i) {
        case 0:
            return kavro::ResultCodeName(value);
        // The extended code's name depends on the result code in argument 0, so both must be
        // numbers.
        case 1: {
            int32_t rc = 0;
            return NumberOf(args[0], &rc) ? kavro::ExtendedCodeName(deviceClass, rc, value)
                                          : std::string_view();
        }
        case 2:
            return kavro::ErrorLocusName(value);
        case kErrorResponseArg:
            return kavro::ErrorResponseName(value);
    }
    return {};
}

// Known ids take their name and argument count from the tables; other ids print as a number with
// as many arguments as arrived.
HRESULT EventPrinter::OnEvent(std::string_view deviceClass, DISPID id, plat::DispParams& args) {
    std::string line = "event ";
    size_t expected = args.size();
    if (id >= 1 && id <= 5) {
        line += kEventNames[id - 1];
        expected = kArgCounts[id - 1];
    } else {
        line += std::to_string(id);
    }
    {
        plat::MutexLock lock(mu_);
        if (id == kErrorEvent) {
            // Only a by-reference long can take the response; the pending response is cleared on
            // every ErrorEvent even when it could not be written, so it never carries over to a
            // later one.
            int32_t* response =
                args.size() > kErrorResponseArg ? args[kErrorResponseArg].GetLongRef() : nullptr;
            if (response && response_) *response = *response_;
            response_.reset();
        }
        // Counted for Take; ids outside 1..5 are printed but never counted.
        if (id >= 1 && id <= 5) ++arrived_[id - 1];
    }
    // Runs to the larger of the expected and actual counts: an ErrorEvent with two arguments
    // prints two values then " ? ?", and extra arguments are still printed.
    for (size_t i = 0; i < expected || i < args.size(); ++i) {
        if (i >= args.size()) {
            line += " ?";
            continue;
        }
        line += " " + FormatVariant(args[i]) + NameSuffix(ArgumentName(deviceClass, id, i, args));
    }
    // Written outside mu_; Output has a mutex of its own.
    out_.Line(line);
    return S_OK;
}

void EventPrinter::SetResponse(int32_t response) {
    plat::MutexLock lock(mu_);
    response_ = response;
}

// Each arrival can be taken once: after two arrivals of an id, three Takes give true, true, false.
bool EventPrinter::Take(DISPID id) {
    if (id < 1 || id > 5) return false;
    plat::MutexLock lock(mu_);
    if (taken_[id - 1] == arrived_[id - 1]) return false;
    ++taken_[id - 1];
    return true;
}

namespace {

// Controls whose event interface lists only their class's events: each of their event ids
// (from 1) as the id of the same event in the standard order (1 DataEvent .. 5
// StatusUpdateEvent).
struct ControlEvents {
    const char* progId;
    DISPID standard[5];
};
// A zero means the control has no event at that position; for example OPOS.Keylock's id 2 becomes
// 5.
constexpr ControlEvents kControlEvents[] = {
    {"OPOS.Totals", {2, 5, 0, 0, 0}},   // DirectIOEvent, StatusUpdateEvent
    {"OPOS.Keylock", {2, 5, 0, 0, 0}},  // DirectIOEvent, StatusUpdateEvent
    {"OPOS.MSR", {1, 2, 3, 5, 0}},      // DataEvent, DirectIOEvent, ErrorEvent, StatusUpdateEvent
};

}  // namespace

// Control names compare case-insensitively and the first match decides; ids of controls not listed
// pass through unchanged.
DISPID StandardEventId(std::string_view progId, DISPID id) {
    for (const ControlEvents& c : kControlEvents) {
        if (!plat::EqualsNoCase(progId, c.progId)) continue;
        // An id the control's interface does not have is printed as a number.
        return (id >= 1 && id <= 5 && c.standard[id - 1] != 0) ? c.standard[id - 1]
                                                               : plat::DISPID_UNKNOWN;
    }
    return id;
}

// The lambda holds copies of the shared printer and both strings, so every call can still reach
// them; each call maps the control's id before OnEvent sees it.
plat::ComPtr<> CreateSink(std::shared_ptr<EventPrinter> printer, std::string deviceClass,
                          std::string progId) {
    std::vector<std::string> names(std::begin(kEventNames), std::end(kEventNames));
    return plat::LambdaDispatch::Create(
        [printer, deviceClass, progId](DISPID id, uint16_t, plat::DispParams& args,
                                       plat::Variant*) {
            return printer->OnEvent(deviceClass, StandardEventId(progId, id), args);
        },
        std::move(names));
}

}  // namespace posctl
