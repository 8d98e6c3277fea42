// The check reader's read: replies out of their frames, reads judged into events, the
// follow-up command and the read-ended signal, and the wait's decision per pass.
#include "printer/micr/micr_read.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hex_bytes.h"

namespace micr {
namespace {

using testhex::H;

// A case's name as a test name: letters and digits, the rest underscores.
std::string CaseName(const char* name) {
    std::string n;
    // Casting to unsigned char keeps isalnum defined for bytes above 0x7F; each other byte becomes
    // one underscore, so "7 not a read reply" turns into "7_not_a_read_reply", and two names
    // differing only in punctuation would come out the same.
    for (const char* p = name; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

// ---- ReplyFromFrame ----

struct FrameCase {
    const char* name;
    // The reply form passed to ReplyFromFrame, '_' or '7'; the ';' row shows that any other form
    // is refused.
    char kind;
    const char* frame;  // hex
    // The expected return; when it is false, the expected status and characters are not compared,
    // and the output must keep its earlier contents instead.
    bool ok;
    const char* status;      // hex
    const char* characters;  // hex
};

// The rows show the two layouts. A '_' frame is 5F, one status byte, the characters, then a
// closing 00 that must be the last byte. A '7' frame is 37 2A, a status running through its first
// 1F, the characters, then the closing 00. For "7 reply", 37 2A | 30 44 40 1F | 31 32 | 00 gives
// status 30 44 40 1F and characters 31 32.
const FrameCase kFrameCases[] = {
    {"underscore reply", '_', "5F 40 3A 31 32 3A 00", true, "40", "3A 31 32 3A"},
    {"underscore status only", '_', "5F 30 00", true, "30", ""},
    {"underscore without status", '_', "5F 00", false, "", ""},
    {"underscore without its 00", '_', "5F 40 31 32", false, "", ""},
    {"underscore with a byte after its 00", '_', "5F 40 31 00 32", false, "", ""},
    {"underscore holding two frames", '_', "5F 40 00 5F 40 00", false, "", ""},
    {"underscore kind on a 37 frame", '_', "37 2A 40 1F 00", false, "", ""},
    {"empty frame", '_', "", false, "", ""},
    {"7 reply", '7', "37 2A 30 44 40 1F 31 32 00", true, "30 44 40 1F", "31 32"},
    {"7 status only", '7', "37 2A 40 1F 00", true, "40 1F", ""},
    {"7 status ends at the first 1F", '7', "37 2A 40 1F 31 1F 32 00", true, "40 1F", "31 1F 32"},
    {"7 without status", '7', "37 2A 00", false, "", ""},
    {"7 without 1F", '7', "37 2A 40 31 32 00", false, "", ""},
    {"7 not a read reply", '7', "37 2B 40 1F 00", false, "", ""},
    {"7 opening alone", '7', "37", false, "", ""},
    {"7 without its 00", '7', "37 2A 40 1F 31", false, "", ""},
    {"7 with a byte after its 00", '7', "37 2A 40 1F 00 31", false, "", ""},
    {"other frame kind", ';', "3B 30 00", false, "", ""},
};

// Lets gtest name a failing parameter by its row name instead of printing the struct's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class MicrReadFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(MicrReadFrame, TakesReplyOrRefuses) {
    const FrameCase& c = GetParam();
    // Both fields start as "keep", so a refused frame can be seen to leave the output untouched
    // rather than half written.
    Reply out{"keep", "keep"};
    EXPECT_EQ(ReplyFromFrame(c.kind, H(c.frame), &out), c.ok);
    if (c.ok) {
        EXPECT_EQ(out.status, H(c.status));
        EXPECT_EQ(out.characters, H(c.characters));
    } else {
        EXPECT_EQ(out.status, "keep");
        EXPECT_EQ(out.characters, "keep");
    }
}

// The generator turns each row name into the test name; gtest needs these to be unique, so row
// names must still differ after CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, MicrReadFrame, testing::ValuesIn(kFrameCases),
                         [](const auto& param) { return CaseName(param.param.name); });

// ---- ProcessRead ----

// Records each Add as "characters e13b|cmc7[+cd]" and answers the check-digit test.
class FakeStore : public ReadStore {
  public:
    // Consulted only when Add is asked for the check-digit test; every other add reports success.
    bool checkResult = true;
    std::vector<std::string> adds;
    // Each call is logged whatever it returns, so an add that fails the check-digit test still
    // shows up in adds and is expected in the stored count.
    bool Add(std::string characters, bool e13b, bool checkDigits) override {
        adds.push_back(characters + (e13b ? " e13b" : " cmc7") + (checkDigits ? "+cd" : ""));
        return checkDigits ? checkResult : true;
    }
};

// Separates entries with ", " and gives an empty string for no entries, which matches the empty
// expectations in the tables.
std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Renders a data event as D and its status, and an error as E rc/rcx@locus; so "E106/70007@3, D0"
// is an error at locus 3 followed by a data event with status 0.
std::string Events(const std::vector<QueuedEvent>& events) {
    std::vector<std::string> v;
    for (const QueuedEvent& e : events) {
        if (e.kind == QueuedEvent::kData)
            v.push_back("D" + std::to_string(e.status));
        else
            v.push_back("E" + std::to_string(e.rc) + "/" + std::to_string(e.rcx) + "@" +
                        std::to_string(e.locus));
    }
    return Join(v);
}

const char* SignalName(ReadEnd s) {
    switch (s) {
        case ReadEnd::kNone:
            return "none";
        case ReadEnd::kDataRead:
            return "data";
        case ReadEnd::kReadFailed:
            return "failed";
        case ReadEnd::kNothingRead:
            return "nothing";
        case ReadEnd::kInsertionFailed:
            return "insertion";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}

// "Settings" masks as the device entry holds them, plus special handling.
constexpr int kAuto = 1, kInsErr = 2, kDigits = 4, kCmc7 = 16, kSpecial = 0x100;

// Each mask bit lands on one ReadSettings field in aggregate order; kCmc7 | kDigits (20) sets the
// third and fourth fields and leaves the other three false.
ReadSettings SettingsOf(int m) {
    return {(m & kAuto) != 0, (m & kInsErr) != 0, (m & kDigits) != 0, (m & kCmc7) != 0,
            (m & kSpecial) != 0};
}

struct ReadCase {
    const char* name;
    const char* status;  // hex
    // Plain text, not hex, unlike status.
    const char* characters;
    int settings;
    bool checkGone;  // Present false and SlipEmpty true; else the check is in the path
    bool checkResult;
    // Expected: events, afterRead, signal, store calls.
    const char* events;
    // The rows use -1, 0, 1 and 2, the same range the fuzzer holds ProcessRead to.
    int afterRead;
    const char* signal;
    const char* adds;
};

// The first status byte picks the kind: 0x20 clear is a completed read, 0x20 alone is a retracted
// read, and 0x20 with 0x10 is a failed read whose detail comes from the second byte. For "path
// problem", 30 05 40 with insertion errors on gives 106/70006 at locus 2 and the failed signal,
// and nothing is stored.
const ReadCase kReadCases[] = {
    // Completed reads (bit 5 clear).
    {"e13b read", "40", ":123:456;", 0, false, true, "D0", 2, "none", ":123:456; e13b"},
    {"cmc7 read", "40", "<123>456", kCmc7, false, true, "D0", 2, "none", "<123>456 cmc7"},
    {"check digits pass", "40", ":123:", kDigits, false, true, "D0", 2, "none", ":123: e13b+cd"},
    {"check digits fail", "40", ":123:", kDigits, false, false, "E106/70007@3, D0", 2, "none",
     ":123: e13b+cd"},
    {"cmc7 skips the check digits", "40", "<1>", kCmc7 | kDigits, false, false, "D0", 2, "none",
     "<1> cmc7"},
    {"unreadable character", "40", ":1?3:", 0, false, true, "E111/70002@3, D1", 2, "none",
     ":1?3: e13b"},
    {"unreadable with check digits: error alone", "40", ":1?3:", kDigits, false, true,
     "E111/70002@3", 2, "none", ""},
    {"unreadable cmc7 with check digits", "40", "<1?3>", kCmc7 | kDigits, false, true,
     "E111/70002@3, D1", 2, "none", "<1?3> cmc7"},
    {"bit 4 alone is a completed read", "50", ":1:", 0, false, true, "D0", 2, "none", ":1: e13b"},
    // Retracted read (bit 5 set, bit 4 clear).
    {"bit 5 alone retracts", "20", ":1:", kInsErr, false, true, "", 0, "none", ""},
    // Failed reads (bits 5 and 4 set), with insertion errors.
    {"insertion problem", "30 04 40", "", kInsErr, false, true, "E106/70005@2", 2, "insertion", ""},
    {"detail masked to 6 bits", "30 C4 40", ":1:", kInsErr, false, true, "E106/70005@2", 2,
     "insertion", ""},
    {"path problem", "30 05 40", ":1:", kInsErr, false, true, "E106/70006@2", 2, "failed", ""},
    {"nothing read, check in path", "30 08 40", "", kInsErr, false, true, "E106/70006@2", 2,
     "failed", ""},
    {"nothing read, check gone", "30 08 40", "", kInsErr, true, true, "", -1, "nothing", ""},
    {"blank line with insertion errors", "30 06 40", "  ? ", kInsErr, false, true, "E106/70006@2",
     2, "failed", ""},
    {"read problem with characters", "30 08 40", ":1?:", kInsErr, false, true, "E111/70002@2", 2,
     "data", ""},
    // Failed reads without insertion errors.
    {"insertion detail ignored: partial read kept", "30 04 40", ":1?:", 0, false, true,
     "E111/70002@3, D1", 2, "data", ":1?: cmc7"},
    {"blank line", "30 05 40", " ? ", 0, false, true, "", 2, "failed", ""},
    {"blank line ejected", "30 05 40", "   ", kAuto | kSpecial, false, true, "", 1, "failed", ""},
    {"read problem", "30 08 40", ":1:", 0, false, true, "E111/70002@2", 2, "data", ""},
    {"no characters, check gone", "30 04 40", "", kSpecial, true, true, "", -1, "nothing", ""},
    {"no characters, special handling", "30 04 40", "", kSpecial, false, true, "", 2, "nothing",
     ""},
    {"no characters, special handling ejects", "30 04 40", "", kSpecial | kAuto, false, true, "", 1,
     "nothing", ""},
    {"no characters, plain", "30 04 40", "", 0, false, true, "", 1, "nothing", ""},
    // A status shorter than three bytes counts as every detail: the first rule wins.
    {"short status: insertion first", "30 05", ":1:", kInsErr, false, true, "E106/70005@2", 2,
     "insertion", ""},
    {"short status with characters: read problem", "30", ":1:", 0, false, true, "E111/70002@2", 2,
     "data", ""},
    {"short status, no characters", "30", "", kSpecial, false, true, "", 2, "nothing", ""},
    {"no status", "", ":1:", 0, false, true, "", -1, "none", ""},
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class MicrReadProcess : public testing::TestWithParam<ReadCase> {};

TEST_P(MicrReadProcess, JudgesRead) {
    const ReadCase& c = GetParam();
    FakeStore store;
    store.checkResult = c.checkResult;
    // PathSensors is given as {present, slipEmpty}: a gone check is {false, true}, and a check in
    // the path is {true, false}.
    const PathSensors sensors = c.checkGone ? PathSensors{false, true} : PathSensors{true, false};
    const ReadResult r =
        ProcessRead({H(c.status), c.characters}, SettingsOf(c.settings), sensors, store);
    EXPECT_EQ(Events(r.events), c.events);
    EXPECT_EQ(r.afterRead, c.afterRead);
    EXPECT_STREQ(SignalName(r.signal), c.signal);
    EXPECT_EQ(Join(store.adds), c.adds);
    // stored must equal the number of Add calls, whether or not they succeeded.
    EXPECT_EQ(r.stored, static_cast<int>(store.adds.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrReadProcess, testing::ValuesIn(kReadCases),
                         [](const auto& param) { return CaseName(param.param.name); });

// Both reply forms as the service gets them, framed and judged.
TEST(MicrReadFramed, BothFormsJudged) {
    struct {
        char kind;
        const char* frame;
        int settings;
        const char* events;
        const char* signal;
        const char* adds;
    } const cases[] = {
        {'_', "5F 40 3A 31 32 3A 00", 0, "D0", "none", ":12: e13b"},
        {'7', "37 2A 40 40 40 1F 3C 31 3E 00", kCmc7, "D0", "none", "<1> cmc7"},
        {'7', "37 2A 30 44 40 1F 00", kInsErr, "E106/70005@2", "insertion", ""},
        {'_', "5F 70 3F 3F 00", 0, "E111/70002@2", "data", ""},
    };
    for (const auto& c : cases) {
        // Tags any failure with the frame being tried, since these rows have no names.
        SCOPED_TRACE(c.frame);
        Reply reply;
        // ASSERT returns from the whole test, so a refused frame also skips every row after it.
        ASSERT_TRUE(ReplyFromFrame(c.kind, H(c.frame), &reply));
        FakeStore store;
        const ReadResult r = ProcessRead(reply, SettingsOf(c.settings), {true, false}, store);
        EXPECT_EQ(Events(r.events), c.events);
        EXPECT_STREQ(SignalName(r.signal), c.signal);
        EXPECT_EQ(Join(store.adds), c.adds);
    }
}

// ---- WaitStep ----

struct WaitCase {
    const char* name;
    WaitState w;
    WaitDecision::Action action;
    // Compared only for actions other than kContinue and kEndWaiting.
    LONG rc, rcx;
    // Whether the decision asks to settle; only the print-position rows expect it.
    bool settle;
};

// The check in the path before a read ends: present, not yet at the print position.
constexpr WaitState InPath(WaitState w) {
    w.present = true;
    w.slipEmpty = true;
    return w;
}
// The check gone: not present, slip empty.
constexpr WaitState Gone(WaitState w) {
    w.present = false;
    w.slipEmpty = true;
    return w;
}
// At the print position: slip not empty.
constexpr WaitState AtPrint(WaitState w) {
    w.present = true;
    w.slipEmpty = false;
    return w;
}

using A = WaitDecision::Action;

// The rows show a precedence. Setup needed beats offline, and offline beats any read outcome. A
// check at the print position ends the wait with settle. A failed or empty read ends at once
// without special handling (114/201) or with auto removal (106/70006). Otherwise the wait goes on
// while the check stays, and it refreshes with 114/201 once the data wait has passed.
const WaitCase kWaitCases[] = {
    {"reading", InPath({.specialHandling = true}), A::kContinue, 0, 0, false},
    {"setup lost comes first",
     AtPrint({.setupNeeded = true, .offlineOrStatusError = true, .readFailed = true}),
     A::kSetupLost, 106, 10019, false},
    {"offline", AtPrint({.offlineOrStatusError = true, .insertionFailed = true}), A::kOffline, 108,
     0, false},
    {"at print position", AtPrint({.dataRead = true}), A::kEnd, 0, 0, true},
    {"at print position after insertion failure", AtPrint({.insertionFailed = true}), A::kEnd, 106,
     70005, true},
    {"at print position after insertion failure, insertion errors",
     AtPrint({.insertionFailed = true, .insertionErrors = true}), A::kEnd, 106, 70005, true},
    {"at print position after read failure, insertion errors",
     AtPrint({.readFailed = true, .insertionErrors = true}), A::kEnd, 106, 70006, true},
    {"at print position after nothing read", AtPrint({.nothingRead = true}), A::kEnd, 106, 70006,
     true},
    {"read failed, insertion errors first",
     InPath({.readFailed = true, .specialHandling = false, .insertionErrors = true}), A::kEnd, 106,
     70006, false},
    {"read failed without special handling", InPath({.readFailed = true}), A::kEnd, 114, 201,
     false},
    {"read failed, ejecting",
     InPath({.readFailed = true, .specialHandling = true, .autoRemoval = true}), A::kEnd, 106,
     70006, false},
    {"read failed, check gone", Gone({.readFailed = true, .specialHandling = true}), A::kEnd, 114,
     201, false},
    {"read failed, check kept", InPath({.readFailed = true, .specialHandling = true}), A::kContinue,
     0, 0, false},
    {"read failed, check kept, time up",
     InPath({.readFailed = true, .specialHandling = true, .dataWaitPassed = true}), A::kRefresh,
     114, 201, false},
    {"insertion failed, insertion errors",
     InPath({.insertionFailed = true, .specialHandling = true, .insertionErrors = true}), A::kEnd,
     106, 70005, false},
    {"insertion failed, check gone: no end of waiting",
     Gone({.insertionFailed = true, .specialHandling = true}), A::kContinue, 0, 0, false},
    {"nothing read without special handling", InPath({.nothingRead = true}), A::kEnd, 114, 201,
     false},
    {"nothing read, check gone", Gone({.nothingRead = true, .specialHandling = true}), A::kEnd, 114,
     201, false},
    {"nothing read, ejecting",
     InPath({.nothingRead = true, .specialHandling = true, .autoRemoval = true}), A::kEnd, 106,
     70006, false},
    {"nothing read, check kept", InPath({.nothingRead = true, .specialHandling = true}),
     A::kContinue, 0, 0, false},
    {"check gone without a read: end waiting", Gone({.specialHandling = true}), A::kEndWaiting, 0,
     0, false},
    {"end waiting goes out once", Gone({.specialHandling = true, .endWaitingSent = true}),
     A::kContinue, 0, 0, false},
    {"check gone after data", Gone({.dataRead = true, .specialHandling = true}), A::kContinue, 0, 0,
     false},
    {"time up", InPath({.specialHandling = true, .dataWaitPassed = true}), A::kRefresh, 114, 201,
     false},
    {"time up after end waiting",
     Gone({.specialHandling = true, .endWaitingSent = true, .dataWaitPassed = true}), A::kRefresh,
     114, 201, false},
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class MicrReadWait : public testing::TestWithParam<WaitCase> {};

TEST_P(MicrReadWait, Decides) {
    const WaitCase& c = GetParam();
    // WaitStep is judged from the given state alone, and nothing is carried from one row to the
    // next.
    const WaitDecision d = WaitStep(c.w);
    EXPECT_EQ(d.action, c.action);
    // kContinue and kEndWaiting carry no result, so the codes are compared only for the other
    // actions.
    if (c.action != A::kContinue && c.action != A::kEndWaiting) {
        EXPECT_EQ(d.result.rc, c.rc);
        EXPECT_EQ(d.result.rcx, c.rcx);
    }
    EXPECT_EQ(d.settle, c.settle);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrReadWait, testing::ValuesIn(kWaitCases),
                         [](const auto& param) { return CaseName(param.param.name); });

// The post-read commands: a script of additions and status frames against a port that
// answers each send attempt as the step says; what the printer gets, in order, and what
// stays pending.
TEST(MicrPostRead, RefusedCommandsGoOutInOrder) {
    struct Step {
        int add;              // command added, or -1 for a status frame (resend)
        const char* answers;  // the port's answer to each attempt: 'n' refused; then accepted
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string sent;  // the commands that went through, in order
        // In these rows Pending() reads as one bit per command number: 4 is command 2 alone, and 5
        // is commands 0 and 2.
        unsigned pending;
    } cases[] = {
        {"accepted at once", {{2, ""}}, "2", 0},
        {"refused, resent on the status frame", {{2, "n"}, {-1, ""}}, "2", 0},
        {"refused twice", {{2, "n"}, {-1, "n"}}, "", 4},
        {"a new command waits behind a refused one", {{0, "n"}, {2, ""}}, "02", 0},
        {"a new command is held while the earlier is refused again", {{0, "n"}, {2, "n"}}, "", 5},
        {"both resent in order", {{0, "n"}, {2, "n"}, {-1, ""}}, "02", 0},
        {"the first resent, the second refused again", {{0, "n"}, {2, "n"}, {-1, "yn"}}, "0", 4},
        {"the same command twice goes out once", {{2, "n"}, {2, "n"}, {-1, ""}}, "2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostReadQueue queue;
        std::string sent;
        std::string_view answers;
        // Each attempt uses up one answer; once the step's answers run out, every attempt is
        // accepted. Only accepted commands are recorded, as digits.
        const PostReadQueue::Sender send = [&](int k) {
            const bool accepted = answers.empty() || answers[0] != 'n';
            if (!answers.empty()) answers.remove_prefix(1);
            if (accepted) sent += static_cast<char>('0' + k);
            return accepted;
        };
        for (const Step& step : c.steps) {
            // The sender captures answers by reference, so resetting the view here gives each step
            // its own script.
            answers = step.answers;
            if (step.add >= 0) {
                queue.Add(step.add, send);
            } else {
                // A -1 step calls Resend. In "the first resent, the second refused again", Resend
                // gets 'y' for command 0 and 'n' for command 2, which leaves sent "0" and pending
                // 4.
                queue.Resend(send);
            }
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(queue.Pending(), c.pending);
    }
}

}  // namespace
}  // namespace micr
