// What printer input does to a drawer object: fed whole and cut at every byte, the same
// view, shared state, events and messages come out.
#include "printer/drawer/drawer_status.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/hex_bytes.h"

namespace printer {
namespace {

using testhex::H;

// Records what the drawer object was told to do, in order.
class RecordingSink : public DrawerStatusSink {
  public:
    std::map<DrawerFlag, LONG> shared;
    bool claimed = false;
    bool reporting = true;
    std::vector<std::string> log;

    LONG Shared(DrawerFlag flag) override { return shared[flag]; }
    void SetShared(DrawerFlag flag, LONG value) override { shared[flag] = value; }
    bool ClaimedAnywhere() override { return claimed; }
    bool Reporting() override { return reporting; }
    void StatusEvent(bool open) override { log.push_back(open ? "event 1" : "event 0"); }
    void TellOthers(bool open) override { log.push_back(open ? "tell 1" : "tell 0"); }
    void OpenSeen() override {}
    void StatusArrived() override {}
    void UnregisterWhenIdle() override { log.push_back("unregister"); }
    void ReEnableStatus() override { log.push_back("re-enable"); }
};

std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

struct Case {
    const char* name;
    const char* input;  // hex
    ClosedStatusPhase phase = ClosedStatusPhase::kHigh;
    bool opened = false;  // the view before
    bool claimed = false;
    bool reporting = true;
    bool capStatus = true;
    // After: the view, shared Opened, StatusLost, ReEnable, StatusActive, and the log.
    bool viewAfter;
    LONG opened_, lost, reEnable, active;
    const char* log;
};

// A status frame with the drawer bit (bit 2 of b0) set: 14 00 00 00; clear: 10 00 00 00.
// Bit 5 of the second byte (unrecoverable error) makes the status unreliable.
const Case kCases[] = {
    {"open seen", "14 00 00 00", ClosedStatusPhase::kHigh, false, false, true, true, true, 1, 0, 0,
     1, "event 1, tell 1"},
    {"closed stays closed: idle port let go", "10 00 00 00", ClosedStatusPhase::kHigh, false, false,
     true, true, false, -1, 0, 0, 1, "unregister"},
    {"closed seen while claimed: the port stays", "10 00 00 00", ClosedStatusPhase::kHigh, true,
     true, true, true, false, 0, 0, 0, 1, "event 0, tell 0"},
    {"closing unclaimed: event and unregister", "10 00 00 00", ClosedStatusPhase::kHigh, true,
     false, true, true, false, 0, 0, 0, 1, "event 0, tell 0, unregister"},
    {"low phase: bit 2 clear reads open", "10 00 00 00", ClosedStatusPhase::kLow, false, false,
     true, true, true, 1, 0, 0, 1, "event 1, tell 1"},
    {"low phase: bit 2 set reads closed", "14 00 00 00", ClosedStatusPhase::kLow, true, true, true,
     true, false, 0, 0, 0, 1, "event 0, tell 0"},
    {"disabled: no event, the others still told", "14 00 00 00", ClosedStatusPhase::kHigh, false,
     false, false, true, true, 1, 0, 0, 1, "tell 1"},
    {"unchanged: nothing but the flags", "14 00 00 00", ClosedStatusPhase::kHigh, true, true, true,
     true, true, -1, 0, 0, 1, ""},
    {"unrecoverable bit: status lost", "14 20 00 00", ClosedStatusPhase::kHigh, false, true, true,
     true, true, 1, 1, 0, 0, "event 1, tell 1"},
    {"two frames: open then closed", "14 00 00 00 10 00 00 00", ClosedStatusPhase::kHigh, false,
     false, true, true, false, 0, 0, 0, 1, "event 1, tell 1, event 0, tell 0, unregister"},
    {"power off notice", "3B 30 00", ClosedStatusPhase::kHigh, false, false, true, true, false, -1,
     1, -1, 0, ""},
    {"power on notice", "3B 31 00", ClosedStatusPhase::kHigh, false, false, true, true, false, -1,
     1, 1, -1, "re-enable"},
    {"power on then a frame", "3B 31 00 14 00 00 00", ClosedStatusPhase::kHigh, false, true, true,
     true, true, 1, 0, 0, 1, "re-enable, event 1, tell 1"},
    {"a frame, then power off: the status stays lost", "14 00 00 00 3B 30 00",
     ClosedStatusPhase::kHigh, false, true, true, true, true, 1, 1, 0, 0, "event 1, tell 1"},
    {"other frames and noise are ignored", "37 22 00 5F 41 00 FF 3B 39 00",
     ClosedStatusPhase::kHigh, false, false, true, true, false, -1, -1, -1, -1, ""},
    {"no status capability: nothing", "14 00 00 00 3B 31 00", ClosedStatusPhase::kHigh, false,
     false, true, false, false, -1, -1, -1, -1, ""},
};

void Check(const Case& c, const std::vector<std::string>& pieces, const std::string& how) {
    RecordingSink sink;
    sink.claimed = c.claimed;
    sink.reporting = c.reporting;
    DrawerStatus status(sink);
    status.Configure(c.capStatus, c.phase, c.opened);
    for (const std::string& p : pieces)
        status.Input(reinterpret_cast<const BYTE*>(p.data()), static_cast<LONG>(p.size()));
    SCOPED_TRACE(std::string(c.name) + " " + how);
    EXPECT_EQ(status.Opened(), c.viewAfter);
    const auto flag = [&](DrawerFlag f) {
        return sink.shared.count(f) ? sink.shared[f] : -1;  // -1: never written
    };
    EXPECT_EQ(flag(DrawerFlag::Opened), c.opened_);
    EXPECT_EQ(flag(DrawerFlag::StatusLost), c.lost);
    EXPECT_EQ(flag(DrawerFlag::ReEnable), c.reEnable);
    EXPECT_EQ(flag(DrawerFlag::StatusActive), c.active);
    EXPECT_EQ(Join(sink.log), c.log);
}

TEST(DrawerStatusTable, WholeAndCutAtEveryByte) {
    for (const Case& c : kCases) {
        const std::string bytes = H(c.input);
        Check(c, {bytes}, "whole");
        for (size_t cut = 1; cut < bytes.size(); ++cut)
            Check(c, {bytes.substr(0, cut), bytes.substr(cut)}, "cut at " + std::to_string(cut));
        std::vector<std::string> single;
        for (char b : bytes) single.emplace_back(1, b);
        Check(c, single, "byte by byte");
    }
}

// While a command waits for its first frame (the object is unsettled), a closed frame
// that shows no change does not let the port go: the drawer may be about to open. The
// frame settles the object, and the next closed frame lets the idle port go.
TEST(DrawerStatusTable, AnUnsettledObjectKeepsThePortForOneFrame) {
    RecordingSink sink;
    DrawerStatus status(sink);
    status.Configure(true, ClosedStatusPhase::kHigh, false);
    const std::string closed = H("10 00 00 00");
    const auto feed = [&] { status.Input(reinterpret_cast<const BYTE*>(closed.data()), 4); };
    status.Unsettle();
    feed();
    EXPECT_EQ(Join(sink.log), "");
    feed();
    EXPECT_EQ(Join(sink.log), "unregister");
}

}  // namespace
}  // namespace printer
