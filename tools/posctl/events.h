// The event side of posctl: the sink advised to every control, one printed line per
// event, the arrivals `wait` looks for and the response `respond` gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/automation.h"
#include "platform/sync/mutex.h"

namespace posctl {

// Writes whole lines to a stream and flushes each, so output can be followed live.
class Output {
  public:
    explicit Output(FILE* f) : f_(f) {}
    void Line(std::string_view text);

  private:
    FILE* f_;
    plat::Mutex mu_;  // events from a stray thread never tear a line
};

class EventPrinter {
  public:
    // `out` lives as long as the program. With `names`, the codes in event lines get the
    // names of their constants beside them.
    EventPrinter(Output& out, bool names) : out_(out), names_(names) {}

    // The sink's Invoke for a device of deviceClass: prints the event, applies a pending
    // response to ErrorEvent.
    HRESULT OnEvent(std::string_view deviceClass, DISPID id, plat::DispParams& args);

    // ErrorResponse written into the next ErrorEvent (one event only).
    void SetResponse(int32_t response);
    // True, consuming it, when an event with dispatch id `id` (1..5) arrived that no
    // earlier Take took.
    bool Take(DISPID id);

  private:
    // The name of event argument `i` in its context; "" when it has none.
    std::string_view ArgumentName(std::string_view deviceClass, DISPID id, size_t i,
                                  const plat::DispParams& args) const;

    Output& out_;
    const bool names_;
    plat::Mutex mu_;
    std::optional<int32_t> response_ GUARDED_BY(mu_);
    uint64_t arrived_[5] GUARDED_BY(mu_) = {};
    uint64_t taken_[5] GUARDED_BY(mu_) = {};
};

// The id in the standard order (1 DataEvent .. 5 StatusUpdateEvent) of event `id` of the
// control `progId`: the same id for controls that number their events that way.
DISPID StandardEventId(std::string_view progId, DISPID id);

// A sink object for OleAdvise on a device of deviceClass, whose control is `progId`, that
// forwards to `printer`; it keeps the printer alive for as long as a control holds it.
plat::ComPtr<> CreateSink(std::shared_ptr<EventPrinter> printer, std::string deviceClass,
                          std::string progId);

}  // namespace posctl
