// The query channel alone: which answers a question takes, that a late one is dropped,
// a refusal, and an answer from another thread waking the asker.
#include "printer/ptr/query_channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/sync.h"

namespace printer {
namespace {

using Kind = QueryChannel::Kind;
using Answer = QueryChannel::Answer;

// Polls the event with a zero timeout, so it tells whether the event is set right now without
// blocking.
bool Signalled(const QueryChannel& q) {
    return WaitForSingleObject(q.Event(), 0) == WAIT_OBJECT_0;
}

TEST(QueryChannel, AnAnswerEndsOnlyTheQuestionOfItsKind) {
    // A delivery is taken only when the armed kind is in its list: kInfo against {kFirmware,
    // kType} stays armed and unsignalled, and an unarmed channel (kNone) takes nothing.
    struct Case {
        Kind armed;
        std::initializer_list<Kind> answers;
        bool taken;
    } cases[] = {
        {Kind::kFirmware, {Kind::kFirmware, Kind::kType}, true},
        {Kind::kType, {Kind::kFirmware, Kind::kType}, true},
        {Kind::kInfo, {Kind::kFirmware, Kind::kType}, false},
        {Kind::kRecord, {Kind::kInfo, Kind::kCodePage, Kind::kRecord}, true},
        {Kind::kNone, {Kind::kInfo, Kind::kCodePage, Kind::kRecord}, false},
    };
    for (const Case& c : cases) {
        QueryChannel q;
        q.Arm(c.armed);
        Kind seen = Kind::kNone;
        EXPECT_EQ(q.Deliver(c.answers,
                            [&](Kind k, Answer* a) {
                                seen = k;
                                a->byte = 0x42;
                            }),
                  c.taken);
        EXPECT_EQ(Signalled(q), c.taken);
        EXPECT_EQ(seen, c.taken ? c.armed : Kind::kNone);
        EXPECT_EQ(q.Awaiting(), !c.taken && c.armed != Kind::kNone) << "another kind waits on";
        Answer a;
        q.Disarm(&a);
        // An untaken delivery never ran fill, so the answer keeps the zero that Arm set.
        EXPECT_EQ(a.byte, c.taken ? 0x42 : 0);
    }
}

TEST(QueryChannel, ALateAnswerIsDroppedAndTheNextQuestionStartsClean) {
    QueryChannel q;
    q.Arm(Kind::kInfo);
    // Disarm leaves the kind kNone, so the late delivery below returns false and its text never
    // reaches the answer.
    q.Disarm(nullptr);  // the wait timed out
    EXPECT_FALSE(q.Deliver({Kind::kInfo}, [](Kind, Answer* a) { a->text = "late"; }));
    // Re-arming resets the event, so only the delivery of this question can signal it.
    q.Arm(Kind::kInfo);
    EXPECT_FALSE(Signalled(q));
    EXPECT_TRUE(q.Deliver({Kind::kInfo}, [](Kind, Answer* a) { a->text = "own"; }));
    Answer a;
    q.Disarm(&a);
    EXPECT_EQ(a.text, "own");
}

TEST(QueryChannel, ARefusalEndsTheQuestionWithoutAnAnswer) {
    QueryChannel q;
    q.Arm(Kind::kRecord);
    q.Refuse();
    EXPECT_TRUE(Signalled(q));
    EXPECT_FALSE(q.Awaiting());
    Answer a;
    a.text = "stale";
    q.Disarm(&a);
    // Arm cleared the answer and Refuse writes none, so Disarm replaces the caller's stale text
    // with an empty one.
    EXPECT_EQ(a.text, "");
}

TEST(QueryChannel, AnAnswerFromTheReaderThreadWakesTheAsker) {
    QueryChannel q;
    q.Arm(Kind::kType);
    // Deliver fills the answer under the lock before it sets the event, so once the wait returns
    // the byte is already in place; the join only ends the thread.
    std::thread reader([&] { q.Deliver({Kind::kType}, [](Kind, Answer* a) { a->byte = 7; }); });
    EXPECT_EQ(WaitForSingleObject(q.Event(), 10000), WAIT_OBJECT_0);
    reader.join();
    Answer a;
    q.Disarm(&a);
    EXPECT_EQ(a.byte, 7);
}

}  // namespace
}  // namespace printer
