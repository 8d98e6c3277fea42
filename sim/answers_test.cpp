// What the printer answers to completion requests and queries, with and without the
// select prefix and however the request is cut; the memory switch write sequence and its
// restart; the second status stream; recovery; late answers and what drops them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/printer.h"
#include "sim/sim_test_util.h"

namespace sim {
namespace {

using test::Bytes;
using test::RecordingSink;
using Clock = std::chrono::steady_clock;

// Each case is fed in three ways that must give identical answers: whole, behind the select bytes
// 1B 3D 01, and one byte per Receive call, which checks that the parser keeps its state between
// calls.
enum class Feed { kWhole, kSelectPrefix, kByteByByte };

// Steps: "> HEX" is received, anything else is a control line that must answer "ok".
void Steps(Printer& p, const std::vector<std::string>& steps, Feed feed = Feed::kWhole) {
    // An ASSERT inside this helper returns only from Steps; the calling test carries on with
    // whatever steps were run.
    for (const std::string& step : steps) {
        if (step.rfind("> ", 0) != 0) {
            ASSERT_EQ(p.Control(step), "ok") << step;
            continue;
        }
        // The first two characters are the "> " marker, and the rest is hex text that Bytes turns
        // into raw bytes.
        std::string bytes = Bytes(step.substr(2));
        if (feed == Feed::kSelectPrefix) bytes = Bytes("1B 3D 01") + bytes;
        if (feed == Feed::kByteByByte) {
            // Each byte goes in its own Receive call, so any command split over calls must still
            // be recognised.
            for (char b : bytes) p.Receive(std::string_view(&b, 1));
        } else {
            p.Receive(bytes);
        }
    }
}

// Padding with spaces makes only whole words match, so "completions=1" does not match
// "completions=10".
bool StatusHas(Printer& p, const std::string& word) {
    return (" " + p.Control("status") + " ").find(" " + word + " ") != std::string::npos;
}

// Every case runs on a fresh printer and sink for each way of feeding it, so no state carries over
// between cases or feeds.
TEST(Answers, RequestsAndTheirExactAnswers) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        const char* answer;                    // every byte sent, in order
        std::vector<std::string> status = {};  // words the status line shows afterwards
    } cases[] = {
        {"transmit status", {"> 1D 72 01"}, "00", {"completions=1"}},
        {"paper status", {"> 1B 76"}, "80", {"completions=1"}},
        {"job completion", {"> 1D 28 48 06 00 30 30 30 41 31 46"}, "37 22 30 41 31 46 00"},
        {"sync completion", {"> 1D 28 48 06 00 30 30 53 59 4E 43"}, "37 22 53 59 4E 43 00"},
        {"completions after print data, in order",
         {"> 48 69 0A 1D 72 01 1B 76 1D 28 48 06 00 30 30 30 30 30 31 10 04 01"},
         "00 80 37 22 30 30 30 31 00 12",
         {"completions=3"}},
        {"a job number that would break the record is not answered",
         {"> 1D 28 48 06 00 30 30 30 00 30 31 1D 28 48 06 00 30 30 30 30 30 80 1D 72 01"},
         "00",
         {"completions=3"}},
        {"other transmit status functions", {"> 1D 72 02 1D 72 31"}, "", {"completions=0"}},
        // Nothing prints while the cover is open: the completions wait for it, in order,
        // and a query is answered meanwhile.
        {"completions wait while the printer is offline",
         {"cover open", "> 1D 72 01 1B 76 1D 49 03", "cover close"},
         "22 00 80",
         {"completions=2"}},
        {"completions wait for the paper",
         {"paper receipt empty", "> 1D 72 01"},
         "",
         {"completions=1"}},
        {"a power cycle drops what waits",
         {"cover open", "> 1D 72 01", "power off", "power on", "cover close"},
         "3B 30 00 3B 31 00",
         {"completions=1"}},
        {"process-ID mode set-up",
         {"> 1D 28 48 03 00 31 30 01 1D 28 4A 02 00 01 01 1D 28 4A 02 00 02 01"},
         "",
         {"process-id=on", "process-id-options=03"}},
        {"firmware, type, mode", {"> 1D 49 03 1D 49 02 1D 49 04"}, "22 02 00"},
        {"code page name", {"> 1D 49 45"}, "5F 4B 41 4E 4A 49 20 4A 41 50 41 4E 45 53 45 00"},
        {"code page name as set",
         {"id codepage THAI 3 PASS", "> 1D 49 45"},
         "5F 54 48 41 49 20 33 20 50 41 53 53 00",
         {"codepage=THAI_3_PASS"}},
        {"configuration value", {"> 1D 49 70"}, "5F 30 30 30 30 30 30 35 30 00"},
        {"configuration value: compatible, 58 mm",
         {"config compatible on", "config width 58", "> 1D 49 70"},
         "5F 30 30 30 30 30 38 33 41 00",
         {"config=0000083A"}},
        {"customised flag", {"> 1D 49 71"}, "5F 31 00"},
        {"customised flag cleared", {"config customised 0", "> 1D 49 71"}, "5F 30 00"},
        {"memory switch 1", {"> 1D 28 45 02 00 04 01"}, "37 21 30 30 30 30 30 30 30 31 00"},
        {"memory switch 8 as set",
         {"switch 8 10100101", "> 1D 28 45 02 00 04 08"},
         "37 21 31 30 31 30 30 31 30 31 00"},
        {"no memory switch 0 or 9", {"> 1D 28 45 02 00 04 00 1D 28 45 02 00 04 09"}, ""},
        {"customised value at 80 mm",
         {"> 1D 28 45 02 00 06 03"},
         "37 21 30 30 36 30 30 30 30 30 00"},
        {"customised value at 58 mm",
         {"config width 58", "> 1D 28 45 02 00 06 03"},
         "37 21 30 30 32 30 30 30 30 30 00"},
        {"customised value at a width without a code",
         {"config width 72", "> 1D 28 45 02 00 06 03"},
         "37 21 30 30 30 30 30 30 30 30 00"},
        {"customised byte after its prefix",
         {"> 1C 7C 7F 05 01 FE 80 00 00 1D 28 43 05 00 00 02 80 23 34"},
         "37 21 34 32 00"},
        {"customised byte written, then read",
         {"> 1D 28 43 06 00 00 01 80 23 34 A5 1C 7C 7F 00 01 FE 80 00 00 "
          "1D 28 43 05 00 00 02 80 23 34"},
         "37 21 41 35 00",
         {"custom-byte=A5"}},
        {"the prefix keeps the stream in step", {"> 1C 7C 7F 10 04 01 1D 49 03 00 1D 49 03"}, "22"},
        {"second status stream", {"> 1D 6A 03"}, "35 40 40 00", {"second=on"}},
        {"second status stream shows its state",
         {"second 0 on", "second 5 on", "> 1D 6A 03"},
         "35 61 40 00"},
        {"recovery command clears the error",
         {"error recoverable", "> 1D 61 FF 10 14 08 01 03 14 01 06 02 08 10 04 03"},
         "18 40 60 6F 10 00 60 6F 12"},
        {"recover and clear", {"error recoverable", "> 10 05 02 10 04 03"}, "12"},
        {"other real-time requests and buffer clears recover nothing",
         {"error recoverable", "> 10 05 01 10 05 03 10 14 08 01 03 14 01 06 02 07 10 04 03"},
         "52"},
        {"answer none: completions and queries unanswered, status still sent",
         {"answer none",
          "> 1D 72 01 1B 76 1D 49 03 1D 49 45 1D 28 45 02 00 04 01 10 04 01 1D 6A 03"},
         "12 35 40 40 00",
         {"completions=2", "answer=none"}},
        {"answer now again", {"answer none", "answer now", "> 1D 72 01"}, "00"},
        {"a deselected printer answers no completion request",
         {"> 1B 3D 02 1D 72 01 1D 49 03 1B 3D 01 1B 76"},
         "80"},
    };
    for (const Case& c : cases) {
        for (Feed feed : {Feed::kWhole, Feed::kSelectPrefix, Feed::kByteByByte}) {
            SCOPED_TRACE(std::string(c.name) + (feed == Feed::kWhole          ? ""
                                                : feed == Feed::kSelectPrefix ? " (select prefix)"
                                                                              : " (byte by byte)"));
            Printer p;
            RecordingSink s;
            // Attach reports failure through its result, and the test stops here if there is no
            // sink to record the answers.
            ASSERT_TRUE(p.Attach(&s));
            Steps(p, c.steps, feed);
            EXPECT_EQ(s.Hex(), c.answer);
            for (const std::string& word : c.status) EXPECT_TRUE(StatusHas(p, word)) << word;
            // The sink is detached before it and the printer go out of scope.
            p.Detach(&s);
        }
    }
}

TEST(Answers, RecoveryDropsTheTextNotPrintedYet) {
    // No sink is attached, so only the printout is checked: exactly two receipt lines must remain
    // after the recovery request and the buffer clear.
    Printer p;
    Steps(p, {"> 48 65 6C 10 05 02 6C 6F 0A 41 42 10 14 08 01 03 14 01 06 02 08 43 0A"});
    const Printout printed = p.Printed();
    const auto& lines = printed.Lines(Station::kReceipt).lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text(), "lo");
    EXPECT_EQ(lines[1].Text(), "C");
}

// Switches are written in user setting mode only ('2' keeps a position); leaving it
// restarts the printer (automatic status, the second stream and the print state reset)
// without power notices; the switches stay, also over a power cycle.
TEST(Answers, MemorySwitchWriteAndRestart) {
    Printer p;
    RecordingSink s;
    ASSERT_TRUE(p.Attach(&s));
    const std::string writeSwitch2 = "> 1D 28 45 0A 00 03 02 31 31 30 30 31 31 30 30";
    const std::string leave = "> 1D 28 45 04 00 02 4F 55 54";
    // The leading request turns automatic status on, so AutoStatusEnabled still being true shows
    // that the leave outside user setting mode restarted nothing.
    Steps(p, {"> 1D 61 FF 1D 6A 03", writeSwitch2, leave});
    EXPECT_EQ(p.Control("switch 2"), "00000000") << "written outside user setting mode";
    EXPECT_TRUE(p.AutoStatusEnabled()) << "leaving outside user setting mode restarts nothing";

    // Of these writes, the one to switch 9 and the one with a 3 are rejected, leaving
    // switch-writes=2; the trailing text stays unprinted so the restart can drop it.
    Steps(p, {"> 1D 28 45 03 00 01 49 4E", writeSwitch2,
              "> 1D 28 45 0A 00 03 02 32 31 32 32 30 32 32 32",  // '2' keeps a position
              "> 1D 28 45 0A 00 03 09 31 31 31 31 31 31 31 31",  // no switch 9
              "> 1D 28 45 0A 00 03 03 31 31 31 31 31 31 31 33",  // not 0/1/2
              "> 48 69"});
    EXPECT_TRUE(StatusHas(p, "user-setting=on"));
    // Cleared so that only what leaving the mode and the two control lines send is compared.
    s.Clear();
    // A cover change and a second-stream change would normally send status, so an empty record
    // shows that the restart switched both streams off.
    Steps(p, {leave, "cover open", "second 0 on"});
    EXPECT_EQ(s.Hex(), "") << "no notices, and status off after the restart";
    EXPECT_TRUE(s.Powers().empty());
    for (const char* word :
         {"auto-status=off", "second=off", "user-setting=off", "switch-writes=2"}) {
        EXPECT_TRUE(StatusHas(p, word)) << word;
    }
    EXPECT_EQ(p.Printed().Pending(), 0u) << "text not printed yet is dropped";
    // Switch 3 keeps its default because its write held a character other than 0, 1 or 2.
    EXPECT_EQ(p.Control("switch 3"), "00000000");

    // The power cycle is there to show the switches outlive it.
    Steps(p, {"power off", "power on"});
    s.Clear();
    Steps(p, {"> 1D 28 45 02 00 04 02"});
    // The first write's 11001100, merged with 21220222, where each '2' keeps a position and the
    // fifth takes 0, reads back as 11000100.
    EXPECT_EQ(s.Hex(), "37 21 31 31 30 30 30 31 30 30 00");
    p.Detach(&s);
}

// Each step's sends are compared on their own: repeating a state sends nothing, after 1D 6A 00 or
// 1B 40 changes send nothing until 1D 6A 03, and a change made while muted is not replayed on
// unmuting.
TEST(Answers, SecondStatusStream) {
    struct Step {
        const char* step;
        const char* sent;
    } steps[] = {
        {"> 1D 6A 03", "35 40 40 00"},
        {"second 0 on", "35 41 40 00"},
        {"second 0 on", ""},
        {"second 2 on", "35 45 40 00"},
        {"> 1D 6A 03", "35 45 40 00"},
        {"> 1D 6A 00", ""},
        {"second 1 on", ""},
        {"> 1D 6A 03", "35 47 40 00"},
        {"> 1B 40", ""},
        {"second 1 off", ""},
        {"> 1D 6A 03", "35 45 40 00"},
        {"mute on", ""},
        {"second 5 on", ""},
        {"mute off", ""},
        {"second 5 off", "35 45 40 00"},
        {"notice off", ""},
        {"power off", ""},
        {"power on", ""},
        {"second 0 off", ""},
    };
    Printer p;
    RecordingSink s;
    ASSERT_TRUE(p.Attach(&s));
    for (const Step& st : steps) {
        SCOPED_TRACE(st.step);
        // Cleared before every step, so each expectation covers that step alone.
        s.Clear();
        Steps(p, {st.step});
        EXPECT_EQ(s.Hex(), st.sent);
    }
    p.Detach(&s);
}

// Late answers come on the engine's timer thread: Receive returns at once, real-time
// replies are not held back, the late ones keep their order.
TEST(LateAnswers, ComeLateInOrderWithoutHoldingTheCaller) {
    // Matches the "answer slow 300" set below.
    constexpr auto kDelay = std::chrono::milliseconds(300);
    Printer p;
    RecordingSink s;
    ASSERT_TRUE(p.Attach(&s));
    ASSERT_EQ(p.Control("answer slow 300"), "ok");
    const auto start = Clock::now();
    // Three requests get late answers and one real-time request is answered at once.
    p.Receive(Bytes("1D 72 01 1B 76 1D 49 03 10 04 01"));
    const std::string sent = s.Hex();
    const bool pending = StatusHas(p, "late=3");
    if (Clock::now() - start < kDelay) {  // else this thread was held up: nothing to tell
        EXPECT_EQ(sent, "12");
        EXPECT_TRUE(pending);
    }
    // Waits for the real-time reply plus the three late answers, and stops the test if they never
    // arrive.
    ASSERT_TRUE(s.WaitSends(4));
    EXPECT_GE(Clock::now() - start, kDelay);
    // The real-time reply comes first, then the late answers in the order of their requests.
    EXPECT_EQ(s.Hex(), "12 00 80 22");
    EXPECT_TRUE(StatusHas(p, "late=0"));
    EXPECT_TRUE(StatusHas(p, "answer=slow:300"));
    p.Detach(&s);
}

// A late answer is not sent after a power cycle or restart, nor while muted when due.
TEST(LateAnswers, DroppedByPowerOffRestartAndMute) {
    // Each case makes a request whose answer is due after 100 ms, runs its steps, and then waits
    // long enough for that answer to have been sent.
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // after the request
        const char* sent;
    } cases[] = {
        {"power off", {"power off", "power on"}, "3B 30 00 3B 31 00"},
        {"restart", {"> 1D 28 45 03 00 01 49 4E 1D 28 45 04 00 02 4F 55 54"}, ""},
        {"muted when due", {"mute on"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer p;
        RecordingSink s;
        ASSERT_TRUE(p.Attach(&s));
        Steps(p, {"answer slow 100", "> 1D 72 01"});
        Steps(p, c.steps);
        // Three times the 100 ms delay, so a late answer that was not dropped would already be in
        // the sink.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(s.Hex(), c.sent);
        p.Detach(&s);
    }
    // A printer destroyed with an answer pending does not wait for it.
    const auto start = Clock::now();
    {
        Printer p;
        Steps(p, {"answer slow 60000", "> 1D 72 01"});
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace sim
