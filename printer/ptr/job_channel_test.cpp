// The job channel alone: the send lock between threads, the port's callbacks finding their
// job by tag, and the completion ledger's rules for answers, voiding and owed requests.
#include "printer/ptr/job_channel.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/sync.h"

namespace printer {
namespace {

bool Signalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

TEST(JobChannel, TheSendLockIsRecursiveAndFreedOnlyByTheLastLeave) {
    JobChannel ch;
    ASSERT_TRUE(ch.TryEnterSend());
    ASSERT_TRUE(ch.TryEnterSend());  // a set-up sending its own jobs
    bool other = true;
    std::thread([&] { other = ch.TryEnterSend(); }).join();
    EXPECT_FALSE(other);
    ch.LeaveSend();
    std::thread([&] { other = ch.TryEnterSend(); }).join();
    EXPECT_FALSE(other);
    EXPECT_FALSE(Signalled(ch.SendFreed()));
    ch.LeaveSend();
    EXPECT_TRUE(Signalled(ch.SendFreed()));  // the thread that found it held is woken
    std::thread([&] {
        other = ch.TryEnterSend();
        ch.LeaveSend();
    }).join();
    EXPECT_TRUE(other);

    // A waiter on another thread gets it once the holder leaves.
    ASSERT_TRUE(ch.TryEnterSend());
    std::thread waiter([&] {
        while (!ch.TryEnterSend()) WaitForSingleObject(ch.SendFreed(), INFINITE);
        ch.LeaveSend();
    });
    ch.LeaveSend();
    waiter.join();
}

TEST(JobChannel, CallbacksMarkOnlyTheJobOfTheirTagWhileItIsOnTheWire) {
    JobChannel ch;
    LONG gone = 0;
    {
        JobChannel::WireJob a(ch);
        JobChannel::WireJob b(ch);
        EXPECT_EQ(a.tag(), -1);
        EXPECT_EQ(b.tag(), -2);
        gone = b.tag();

        EXPECT_FALSE(ch.MarkTransmitted(0));
        EXPECT_FALSE(ch.MarkTransmitted(7));
        EXPECT_FALSE(Signalled(ch.WireEvent()));

        EXPECT_TRUE(ch.MarkTransmitted(b.tag()));
        EXPECT_TRUE(b.transmitted());
        EXPECT_FALSE(a.transmitted());
        EXPECT_TRUE(Signalled(ch.WireEvent()));

        ResetEvent(ch.WireEvent());
        std::thread([&] { ch.MarkPortError(a.tag()); }).join();
        EXPECT_TRUE(a.portError());
        EXPECT_FALSE(a.transmitted());
        EXPECT_TRUE(Signalled(ch.WireEvent()));
    }
    // A late callback for a job that left the wire finds nothing.
    EXPECT_FALSE(ch.MarkTransmitted(gone));
    JobChannel::WireJob next(ch);
    EXPECT_EQ(next.tag(), -3);
}

TEST(JobChannel, AnswersMeetRequestsInOrderAndSyncAnswersCountApart) {
    JobChannel ch;
    ch.Answer(false);  // an answer nothing asked for is ignored
    const JobChannel::Ticket first = ch.Request(false);
    const JobChannel::Ticket second = ch.Request(false);
    const JobChannel::Ticket sync = ch.Request(true);
    EXPECT_FALSE(ch.Answered(first));

    ch.Answer(false);
    EXPECT_TRUE(ch.Answered(first));
    EXPECT_FALSE(ch.Answered(second));
    EXPECT_FALSE(ch.Answered(sync));
    EXPECT_TRUE(Signalled(ch.AnswerEvent()));

    ch.Answer(true);
    EXPECT_TRUE(ch.Answered(sync));
    EXPECT_FALSE(ch.Answered(second));
    ch.Answer(false);
    ch.Answer(false);  // more answers than requests count no further
    EXPECT_TRUE(ch.Answered(second));
    EXPECT_FALSE(ch.Answered(ch.Request(false)));
}

TEST(JobChannel, AVoidedRequestIsNeverAnsweredAndTheNextOneWaitsForItsOwnAnswer) {
    JobChannel ch;
    const JobChannel::Ticket lost = ch.Request(false);
    ResetEvent(ch.AnswerEvent());
    ch.VoidCompletions();
    EXPECT_TRUE(Signalled(ch.AnswerEvent()));  // a waiter gives up at once
    EXPECT_TRUE(ch.Voided(lost));
    EXPECT_FALSE(ch.Answered(lost));

    const JobChannel::Ticket next = ch.Request(false);
    EXPECT_FALSE(ch.Voided(next));
    EXPECT_FALSE(ch.Answered(next));
    ch.Answer(false);
    EXPECT_TRUE(ch.Answered(next));
    EXPECT_FALSE(ch.Answered(lost));
}

TEST(JobChannel, AnOwedRequestSettlesAsPrintedOrUnansweredOnce) {
    JobChannel ch;
    EXPECT_EQ(ch.SettleOwed(), JobChannel::Owed::kNone);

    ch.Owe(ch.Request(false));
    EXPECT_EQ(ch.SettleOwed(), JobChannel::Owed::kUnanswered);
    EXPECT_EQ(ch.SettleOwed(), JobChannel::Owed::kNone);

    ch.VoidCompletions();
    ch.Owe(ch.Request(false));
    ch.Answer(false);  // the printer printed the held job
    EXPECT_EQ(ch.SettleOwed(), JobChannel::Owed::kPrinted);

    // Voided while owed (the printer dropped what it held): not printed.
    ch.Owe(ch.Request(false));
    ch.VoidCompletions();
    EXPECT_EQ(ch.SettleOwed(), JobChannel::Owed::kUnanswered);

    ch.Owe(ch.Request(false));
    ch.ForgetOwed();
    EXPECT_EQ(ch.SettleOwed(), JobChannel::Owed::kNone);
}

}  // namespace
}  // namespace printer
