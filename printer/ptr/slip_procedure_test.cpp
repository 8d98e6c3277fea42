// The slip procedures against scripted sensor timelines on a host with virtual time: what
// each answers and exactly which commands it sent.
#include "printer/ptr/slip_procedure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "include/opos_ptr.h"
#include "printer/shared/shared_port.h"
#include "printer/shared/slip_sensor.h"

namespace printer {
// Outcomes compare equal on both codes, so EXPECT_EQ can check a procedure's result against the
// expected pair.
bool operator==(const Outcome& a, const Outcome& b) {
    return a.rc == b.rc && a.rcx == b.rcx;
}
// gtest finds this printer by argument-dependent lookup in the namespace of Outcome, so a failed
// expectation shows "rc/rcx" rather than raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.rc << "/" << o.rcx;
}
}  // namespace printer

namespace {

using printer::Outcome;
using printer::SlipJob;
using printer::SlipModel;

// What the station holds, as sensors s0 (the printer waits for a form), s1 and s2 (a form
// at the entrance), s3 (a form pulled in).
struct Sensors {
    // A true field means that sensor detects something; Frame turns each one into a cleared bit.
    bool s0, s1, s2, s3;
};
// The four states the scripts use: nothing, a form at the entrance (s1 and s2), a form pulled in
// (s1 to s3), and the printer waiting (s0 alone).
constexpr Sensors kIdle{false, false, false, false};
constexpr Sensors kEntrance{false, true, true, false};
constexpr Sensors kLoaded{false, true, true, true};
constexpr Sensors kWaiting{true, false, false, false};

// The sensors in an automatic status frame (active-low, set A).
std::string Frame(Sensors s) {
    // Only bytes 2 and 3 carry sensor bits; bytes 0 and 1 stay zero. For example, kIdle gives byte
    // 2 = 0x60 and byte 3 = 0x03, kLoaded gives 0x00 and 0x01, and kWaiting gives 0x60 and 0x02.
    std::string f(4, '\0');
    f[2] = static_cast<char>((s.s1 ? 0 : 0x20) | (s.s2 ? 0 : 0x40));
    f[3] = static_cast<char>((s.s0 ? 0 : 0x01) | (s.s3 ? 0 : 0x02));
    return f;
}

// A scripted change of the sensors; Pause applies it once the elapsed time reaches `at`.
struct Step {
    uint64_t at;  // ms after the call began
    Sensors sensors;
};
// The printer's answer to a command: the sensors `delay` ms after it went out.
struct Reaction {
    // Matched against the kind passed to SendSlipJob; every matching reaction schedules one step,
    // so a reaction whose kind is never sent has no effect.
    SlipJob kind;
    uint64_t delay;
    Sensors sensors;
};

// A SlipHost whose clock moves only in Pause, whose sensors follow scripted and reactive steps,
// and which records every job as text for comparison.
class FakeHost : public printer::SlipHost {
  public:
    // The initial sensors go through the same status path as every later change, so the procedures
    // see them as a received frame.
    FakeHost(LONG slipType, Sensors initial) : sensors_(CreateSlipSensorState(slipType)) {
        Set(initial);
    }

    const SlipSensorState& SlipSensors() const override { return *sensors_; }
    // errorFrom is compared with the absolute clock, which starts at 5000, so tests set it to 5000
    // plus an offset; the default UINT64_MAX is never reached.
    Outcome PrinterErrors() override { return now_ >= errorFrom ? error : Outcome{}; }
    // Records every station the procedure asks about; only the slip station can report a failure,
    // through slipCheck.
    Outcome StationCheck(LONG station) override {
        stationsChecked.push_back(station);
        return station == PTR_S_SLIP ? slipCheck : Outcome{};
    }
    bool CoverOpen() override { return now_ >= coverFrom; }
    bool SlipModeSet() override { return slipMode; }
    bool Busy() override { return busy; }
    bool PowerRecoveryDue() override { return powerRecovery; }
    // The set-up result counts only while a power recovery is due; otherwise the set-up succeeds.
    Outcome SetUpIfDue() override { return powerRecovery ? setUp : Outcome{}; }
    int ModeCheckState() override { return modeState; }
    bool RecoveryPending() override { return false; }
    // Each job appends "name:hex", joined by " | ". Matching reactions are scheduled at the send's
    // elapsed time plus their delay: a select sent at 20 ms with a delay of 100 adds a step at
    // 120. The sensors do not change until a later Pause reaches that step.
    Outcome SendSlipJob(SlipJob kind, const std::string& bytes) override {
        jobs += (jobs.empty() ? "" : " | ") + Name(kind) + ":" + Hex(bytes);
        for (const Reaction& r : reactions)
            if (r.kind == kind) timeline.push_back({now_ - start_ + r.delay, r.sensors});
        return Outcome{};
    }
    void LineEmptied() override { lineEmptied = true; }
    // Clearing the latch here, together with the frame that every Pause re-feeds, lets the tests
    // observe whether a later status sets it again.
    void SlipSelected() override { sensors_->SetLatch(FALSE); }
    // Time passes; the sensors are those of the latest step reached.
    void Pause(DWORD ms) override {
        now_ += ms;
        const Step* latest = nullptr;
        for (const Step& s : timeline)
            if (s.at <= Elapsed() && (!latest || s.at >= latest->at)) latest = &s;
        // Before any step is reached, the sensors keep their earlier state. After that, every
        // Pause re-feeds the latest step's frame, even when it has not changed.
        if (latest) Set(latest->sensors);
    }
    uint64_t NowMs() override { return now_; }
    // The session never changes here, so Interrupted can check that the procedure passes back the
    // value it read.
    uint64_t Session() override { return 7; }
    Outcome Interrupted(uint64_t session) override {
        EXPECT_EQ(session, 7u);
        // Reports the service closed once the absolute clock reaches closedFrom, which is again
        // 5000 plus an offset.
        return now_ >= closedFrom ? Outcome{OPOS_E_CLOSED, 0} : Outcome{};
    }

    // Virtual milliseconds since the procedure began; the timeline and the bounds in the tests use
    // this scale.
    uint64_t Elapsed() const { return now_ - start_; }

    std::vector<Step> timeline;
    std::vector<Reaction> reactions;
    // Used only once errorFrom is reached; tests replace it to check which failures a procedure
    // passes on.
    Outcome error{OPOS_E_FAILURE, KAVRO_E_MECHANICAL};
    // UINT64_MAX means the error, cover or close never happens.
    uint64_t errorFrom = UINT64_MAX;
    uint64_t coverFrom = UINT64_MAX;
    uint64_t closedFrom = UINT64_MAX;  // a handler closes the service
    Outcome slipCheck;
    bool slipMode = false, busy = false, powerRecovery = false;
    Outcome setUp;
    int modeState = 0;
    std::string jobs;
    bool lineEmptied = false;
    std::vector<LONG> stationsChecked;

  private:
    void Set(Sensors s) { sensors_->UpdateFromStatus(Frame(s), TRUE); }
    // The labels in the expected job strings; kCurrentPlain appears as "plain".
    static std::string Name(SlipJob k) {
        switch (k) {
            case SlipJob::kSlipSelect:
                return "select";
            case SlipJob::kSlipEject:
                return "eject";
            case SlipJob::kCurrent:
                return "current";
            case SlipJob::kCurrentPlain:
                return "plain";
            case SlipJob::kInternal:
                return "internal";
        }
        return "?";
    }
    // Uppercase two-digit bytes separated by single spaces, so "\x1b\x71" becomes "1B 71" and an
    // empty job gives "". The four-byte buffer holds a space, two digits and the terminator.
    static std::string Hex(const std::string& b) {
        std::string out;
        char buf[4];
        for (unsigned char c : b) {
            std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
            out += buf;
        }
        return out;
    }

    std::unique_ptr<SlipSensorState> sensors_;
    // The nonzero start shows that the procedures measure time from NowMs at the call rather than
    // from zero. It must be declared before now_, which is initialised from it.
    const uint64_t start_ = 5000;
    uint64_t now_ = start_;
};

// A slip-capable model with automatic status, rolls, slip release and an empty sensor; its slip
// select shows in the job strings as "select:1B 63 30 04".
SlipModel Model() {
    SlipModel m;
    m.slipPresent = true;
    m.autoStatus = true;
    m.slipRelease = true;
    m.rolls = true;
    m.emptySensor = true;
    m.slipType = 1;
    m.slipSelect = std::string("\x1b\x63\x30\x04", 4);
    return m;
}

enum class Method { kBeginInsertion, kEndInsertion, kBeginRemoval, kEndRemoval };

// The end methods take no time-out, so the case's timeout reaches only the begin methods.
Outcome RunMethod(Method method, FakeHost& host, const SlipModel& m, LONG timeout) {
    switch (method) {
        case Method::kBeginInsertion:
            return printer::BeginInsertion(host, m, timeout);
        case Method::kEndInsertion:
            return printer::EndInsertion(host, m);
        case Method::kBeginRemoval:
            return printer::BeginRemoval(host, m, timeout);
        case Method::kEndRemoval:
            return printer::EndRemoval(host, m);
    }
    return {};
}

// One scripted run. A missing timeline or reactions entry means the sensors never change, and jobs
// is the whole expected job text ("" means nothing was sent).
struct Case {
    const char* name;
    Method method;
    Sensors initial;
    std::vector<Step> timeline;
    std::vector<Reaction> reactions;
    Outcome expected;
    const char* jobs;
    LONG timeout = 1000;
    // Applied to the model before the host is built, so a slipType change reaches
    // CreateSlipSensorState; hostTweak runs after construction.
    void (*tweak)(SlipModel&) = nullptr;
    void (*hostTweak)(FakeHost&) = nullptr;
};

const Outcome kOk{};
const Outcome kWrongMode{OPOS_E_ILLEGAL, KAVRO_E_WRONGMODE};
const Outcome kTimedOut{OPOS_E_TIMEOUT, 0};
const Outcome kNoForm{OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY};
const Outcome kFormLeft{OPOS_E_EXTENDED, OPOS_EPTR_SLP_FORM};

// Switches the model to the earlier insertion procedure, which selects the slip first.
void Legacy(SlipModel& m) {
    m.legacy = true;
}

// Each case runs one method against a fresh model and host and checks both the outcome and the
// exact jobs sent.
TEST(SlipProcedure, SensorTimelines) {
    const std::vector<Case> cases = {
        // BeginInsertion: the guide is released, then the form is awaited at the entrance.
        {"insert/in time",
         Method::kBeginInsertion,
         kIdle,
         {{300, kEntrance}},
         {},
         kOk,
         "current:1B 71"},
        {"insert/never", Method::kBeginInsertion, kIdle, {}, {}, kTimedOut, "current:1B 71"},
        {"insert/printer waiting", Method::kBeginInsertion, kWaiting, {}, {}, kWrongMode, ""},
        {"insert/already there", Method::kBeginInsertion, kEntrance, {}, {}, kOk, "current:1B 71"},
        {"insert/led blinks",
         Method::kBeginInsertion,
         kEntrance,
         {},
         {},
         kOk,
         "current:1B 71 | current:1D 73 00 00 02",
         1000,
         [](SlipModel& m) { m.ledBlink = true; }},
        // EndInsertion: the slip select pulls the form in.
        {"end insert/in time",
         Method::kEndInsertion,
         kEntrance,
         {},
         {{SlipJob::kSlipSelect, 100, kLoaded}},
         kOk,
         "select:1B 63 30 04"},
        {"end insert/never pulled in",
         Method::kEndInsertion,
         kEntrance,
         {},
         {},
         kWrongMode,
         "select:1B 63 30 04"},
        {"end insert/form taken away",
         Method::kEndInsertion,
         kEntrance,
         {},
         {{SlipJob::kSlipSelect, 40, kWaiting}, {SlipJob::kInternal, 300, kIdle}},
         kNoForm,
         "select:1B 63 30 04 | internal:10 05 03"},
        {"end insert/printer waiting",
         Method::kEndInsertion,
         kWaiting,
         {},
         {},
         kNoForm,
         "internal:10 05 03"},
        {"end insert/already loaded", Method::kEndInsertion, kLoaded, {}, {}, kWrongMode, ""},
        {"end insert/no form", Method::kEndInsertion, kIdle, {}, {}, kNoForm, ""},
        {"end insert/no form, led off",
         Method::kEndInsertion,
         kIdle,
         {},
         {},
         kNoForm,
         "plain:1B 3D 01 1D 73 00 00 00",
         1000,
         [](SlipModel& m) { m.ledBlink = true; }},
        // BeginRemoval: a form feed ejects the form, which the operator takes.
        {"remove/in time",
         Method::kBeginRemoval,
         kLoaded,
         {},
         {{SlipJob::kSlipEject, 300, kIdle}},
         kOk,
         "eject:0C"},
        {"remove/never taken",
         Method::kBeginRemoval,
         kLoaded,
         {},
         {{SlipJob::kSlipEject, 30, kEntrance}},
         kTimedOut,
         "eject:0C"},
        {"remove/printer waiting", Method::kBeginRemoval, kWaiting, {}, {}, kNoForm, ""},
        {"remove/already out", Method::kBeginRemoval, kIdle, {}, {}, kOk, "eject:0C"},
        {"remove/slip-only printer",
         Method::kBeginRemoval,
         kIdle,
         {},
         {},
         kOk,
         "eject:0C 1B 71",
         1000,
         [](SlipModel& m) { m.rolls = false; }},
        // EndRemoval: the sensors alone tell.
        {"end remove/taken", Method::kEndRemoval, kIdle, {}, {}, kOk, ""},
        {"end remove/still held", Method::kEndRemoval, kEntrance, {}, {}, kFormLeft, ""},
        {"end remove/printer waiting", Method::kEndRemoval, kWaiting, {}, {}, kWrongMode, ""},
        {"end remove/still loaded", Method::kEndRemoval, kLoaded, {}, {}, kFormLeft, ""},
        // The earlier insertion procedure selects the slip first and waits for the form to
        // be pulled in.
        {"legacy insert/in time",
         Method::kBeginInsertion,
         kIdle,
         {{200, kLoaded}},
         {{SlipJob::kSlipSelect, 20, kWaiting}},
         kOk,
         "select:1B 63 30 04",
         1000,
         Legacy},
        {"legacy insert/never",
         Method::kBeginInsertion,
         kIdle,
         {},
         {{SlipJob::kSlipSelect, 20, kWaiting}},
         kTimedOut,
         "select:1B 63 30 04",
         1000,
         Legacy},
        {"legacy insert/printer waiting",
         Method::kBeginInsertion,
         kWaiting,
         {},
         {},
         kWrongMode,
         "",
         1000,
         Legacy},
        {"legacy insert/already loaded",
         Method::kBeginInsertion,
         kLoaded,
         {},
         {},
         kWrongMode,
         "",
         1000,
         Legacy},
        {"legacy insert/slip mode set",
         Method::kBeginInsertion,
         kIdle,
         {{100, kLoaded}},
         {},
         kOk,
         "",
         1000,
         Legacy,
         [](FakeHost& h) { h.slipMode = true; }},
        {"legacy insert/type 11 waits for sensor 3",
         Method::kBeginInsertion,
         kIdle,
         {{100, kEntrance}, {400, kLoaded}},
         {},
         kOk,
         "select:1B 63 30 04",
         1000,
         [](SlipModel& m) {
             // With type 11 the form reaching the entrance at 100 ms is not enough; the procedure
             // answers Ok only after s3 reports the form pulled in at 400 ms.
             m.legacy = true;
             m.slipType = 11;
         }},
        {"legacy end insert/loaded", Method::kEndInsertion, kLoaded, {}, {}, kOk, "", 1000, Legacy},
        {"legacy end insert/no form",
         Method::kEndInsertion,
         kWaiting,
         {},
         {},
         kNoForm,
         "internal:1B 3D 01 10 05 03",
         1000,
         Legacy,
         [](FakeHost& h) {
             // The slip station check reports an empty slip, and the legacy end insertion returns
             // that as kNoForm after its internal job.
             h.slipCheck = {OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlipModel m = Model();
        if (c.tweak) c.tweak(m);
        // The host uses the tweaked slip type, so the tweak must run first.
        FakeHost host(m.slipType, c.initial);
        if (c.hostTweak) c.hostTweak(host);
        // Set after construction, so the sensors at the call come from c.initial until a Pause
        // reaches a step.
        host.timeline = c.timeline;
        host.reactions = c.reactions;
        EXPECT_EQ(RunMethod(c.method, host, m, c.timeout), c.expected);
        EXPECT_EQ(host.jobs, c.jobs);
    }
}

// With automatic status off, each method answers Ok without sending a job or checking a station,
// even with a form at the entrance.
TEST(SlipProcedure, WithoutAutomaticStatusNothingIsSentAndEveryMethodSucceeds) {
    for (Method method : {Method::kBeginInsertion, Method::kEndInsertion, Method::kBeginRemoval,
                          Method::kEndRemoval}) {
        SlipModel m = Model();
        m.autoStatus = false;
        // Sensors never refreshed say nothing: a form "present" is not trusted.
        FakeHost host(1, kEntrance);
        EXPECT_EQ(RunMethod(method, host, m, 1000), kOk);
        EXPECT_EQ(host.jobs, "");
        EXPECT_TRUE(host.stationsChecked.empty());
    }
}

TEST(SlipProcedure, ArgumentAndStateRefusalsInTheirOrder) {
    const Outcome noSlip{OPOS_E_ILLEGAL, KAVRO_E_NOSTATION};
    const Outcome badTimeout{OPOS_E_ILLEGAL, KAVRO_E_ARG1};
    SlipModel none = Model();
    none.slipPresent = false;
    SlipModel noStatus = Model();
    noStatus.autoStatus = false;
    FakeHost host(1, kIdle);
    // The station first, then the time-out, then automatic status.
    EXPECT_EQ(printer::BeginInsertion(host, none, -2), noSlip);
    EXPECT_EQ(printer::BeginRemoval(host, none, -2), noSlip);
    EXPECT_EQ(printer::EndRemoval(host, none), noSlip);
    // With the station present, the time-out is checked before automatic status: -2 and -5 are
    // refused although status is off.
    EXPECT_EQ(printer::BeginInsertion(host, noStatus, -2), badTimeout);
    EXPECT_EQ(printer::BeginRemoval(host, noStatus, -5), badTimeout);
    host.busy = true;
    // A time-out of 0 passes the argument check, so the busy state is what refuses the call.
    EXPECT_EQ(printer::BeginInsertion(host, Model(), 0), (Outcome{OPOS_E_BUSY, 0}));
    EXPECT_EQ(printer::EndInsertion(host, Model()), (Outcome{OPOS_E_BUSY, 0}));
    EXPECT_EQ(printer::BeginRemoval(host, Model(), 0), (Outcome{OPOS_E_BUSY, 0}));
    // None of the refusals sent a job.
    EXPECT_EQ(host.jobs, "");
}

TEST(SlipProcedure, APrinterErrorOrTheCoverEndsAWaitWithoutEnd) {
    const Outcome mechanical{OPOS_E_FAILURE, KAVRO_E_MECHANICAL};
    const Outcome cover{OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN};
    struct Row {
        Method method;
        Sensors initial;
        bool legacy;
    } rows[] = {{Method::kBeginInsertion, kIdle, false},
                {Method::kBeginInsertion, kIdle, true},
                {Method::kEndInsertion, kEntrance, false},
                {Method::kBeginRemoval, kLoaded, false}};
    for (const Row& r : rows)
        for (bool byCover : {false, true}) {
            // A distinct trace number per row, for example 1 for legacy BeginInsertion and 20 for
            // BeginRemoval.
            SCOPED_TRACE(static_cast<int>(r.method) * 10 + r.legacy);
            SlipModel m = Model();
            m.legacy = r.legacy;
            FakeHost host(1, r.initial);
            // Keeps the form held at the entrance after an eject, so removal never completes; the
            // other methods send no eject and are unaffected.
            host.reactions = {{SlipJob::kSlipEject, 10, kEntrance}};  // held by the operator
            (byCover ? host.coverFrom : host.errorFrom) = 5000 + 700;
            host.error = mechanical;
            EXPECT_EQ(RunMethod(r.method, host, m, OPOS_FOREVER), byCover ? cover : mechanical);
            // An endless wait must end between 700 and 800 ms elapsed, within 100 ms of the cause.
            EXPECT_GE(host.Elapsed(), 700u);
            EXPECT_LT(host.Elapsed(), 800u);
        }
}

TEST(SlipProcedure, TheTimeOutCountsFromTheStartOfTheWait) {
    FakeHost host(1, kIdle);
    EXPECT_EQ(printer::BeginInsertion(host, Model(), 0), kTimedOut);
    // With a time-out of 0, exactly one 20 ms pause passes before the time-out is returned.
    EXPECT_EQ(host.Elapsed(), 20u);  // one look at the sensors first
    SlipModel legacy = Model();
    legacy.legacy = true;
    FakeHost old(1, kIdle);
    EXPECT_EQ(printer::BeginInsertion(old, legacy, 250), kTimedOut);
    // The legacy time-out of 250 is counted from the start of the wait, after the select, and a
    // settling pause follows, so at least 350 ms pass.
    EXPECT_GE(old.Elapsed(), 350u);  // and a settling pause before the answer
}

TEST(SlipProcedure, EndInsertionAfterAPowerLoss) {
    const Outcome failed{OPOS_E_ILLEGAL, KAVRO_E_NOANSWER};
    struct Row {
        int modeState;
        Sensors sensors;
        Outcome expected;
        const char* jobs;
    } rows[] = {
        // The set-up failed, but a printer not in another mode with an empty station gets
        // its waiting ended.
        {0, kWaiting, kNoForm, "internal:10 05 03"},
        {2, kWaiting, kNoForm, "internal:10 05 03"},
        {1, kWaiting, failed, ""},
        {0, kEntrance, failed, ""},
    };
    // Each row starts with a due power recovery whose set-up fails. Only mode states 0 and 2 with
    // the printer waiting still send the internal job and answer kNoForm; otherwise the set-up
    // failure is returned and nothing is sent.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.modeState);
        FakeHost host(1, r.sensors);
        host.powerRecovery = true;
        host.setUp = failed;
        host.modeState = r.modeState;
        EXPECT_EQ(printer::EndInsertion(host, Model()), r.expected);
        EXPECT_EQ(host.jobs, r.jobs);
    }
}

// Only the no-answer failure is passed on; an empty slip and a mechanical error are both passed
// over with Ok.
TEST(SlipProcedure, EndRemovalPassesOverEveryFailureButNoAnswer) {
    FakeHost host(1, kIdle);
    host.slipCheck = {OPOS_E_EXTENDED, OPOS_EPTR_SLP_EMPTY};
    EXPECT_EQ(printer::EndRemoval(host, Model()), kOk);
    // Zero is below any clock value, so the error holds from the first call.
    host.errorFrom = 0;
    host.error = {OPOS_E_ILLEGAL, KAVRO_E_NOANSWER};
    EXPECT_EQ(printer::EndRemoval(host, Model()), host.error);
    host.error = {OPOS_E_FAILURE, KAVRO_E_MECHANICAL};
    EXPECT_EQ(printer::EndRemoval(host, Model()), kOk);
}

TEST(SlipProcedure, ASlipSelectLeftWaitingIsMarkedForRecovery) {
    // The latch is cleared by the select and set again by the first status that finds the
    // printer not waiting.
    FakeHost pulled(1, kEntrance);
    // The form is pulled in 20 ms after the select, so a later status finds the printer not
    // waiting and sets the latch again.
    pulled.reactions = {{SlipJob::kSlipSelect, 20, kLoaded}};
    EXPECT_EQ(printer::EndInsertion(pulled, Model()), kOk);
    EXPECT_TRUE(pulled.SlipSensors().GetLatch());
    EXPECT_TRUE(pulled.lineEmptied);

    SlipModel legacy = Model();
    legacy.legacy = true;
    FakeHost waiting(1, kIdle);
    // The printer stays waiting after the select, so the latch the select cleared stays clear
    // through the legacy time-out.
    waiting.reactions = {{SlipJob::kSlipSelect, 20, kWaiting}};
    EXPECT_EQ(printer::BeginInsertion(waiting, legacy, 100), kTimedOut);
    EXPECT_FALSE(waiting.SlipSensors().GetLatch());
}

TEST(SlipProcedure, ASlipOnlyPrinterFeedsToSelect) {
    for (bool zero : {true, false}) {
        SlipModel m = Model();
        m.rolls = false;
        // With zero minimum spacing the select becomes "1B 64 00"; otherwise an empty select job
        // is sent, which shows as "select:".
        m.minSpacingZero = zero;
        FakeHost host(1, kEntrance);
        host.reactions = {{SlipJob::kSlipSelect, 20, kLoaded}};
        EXPECT_EQ(printer::EndInsertion(host, m), kOk);
        EXPECT_EQ(host.jobs, zero ? "select:1B 64 00" : "select:");
    }
}

TEST(SlipProcedure, AServiceClosedDuringAWaitEndsItWithoutLookingAgain) {
    for (Method method : {Method::kBeginInsertion, Method::kEndInsertion, Method::kBeginRemoval}) {
        SCOPED_TRACE(static_cast<int>(method));
        // Each waits: for a form, for it to be pulled in, for it to be taken.
        const Sensors initial = method == Method::kBeginInsertion ? kIdle
                                : method == Method::kEndInsertion ? kEntrance
                                                                  : kLoaded;
        FakeHost host(1, initial);
        host.reactions = {{SlipJob::kSlipEject, 10, kEntrance}};
        // The close arrives at 300 ms elapsed, and the wait must end before 400 ms with the closed
        // outcome.
        host.closedFrom = 5000 + 300;
        EXPECT_EQ(RunMethod(method, host, Model(), OPOS_FOREVER), (Outcome{OPOS_E_CLOSED, 0}));
        EXPECT_LT(host.Elapsed(), 400u);
    }
}

}  // namespace
