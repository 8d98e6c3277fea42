// The extended queue's confirmations: in order, across the wrap of the job numbers, and
// never for a job that was not sent or a number no job carries; OutputIDs and job numbers
// wrapping.
#include "printer/ptr/job_queue.h"

#include <gtest/gtest.h>

#include "printer/translate/commands.h"

namespace printer {
namespace {

// OutputIDs start at 100. `sent-- > 0` compares before it decrements, so sent 2 over three jobs
// marks them sent, sent, unsent.
JobQueue Jobs(std::initializer_list<unsigned> numbers, size_t sent) {
    JobQueue q;
    LONG id = 100;
    for (unsigned n : numbers) {
        QueuedJob j;
        j.number = n;
        j.outputId = id++;
        j.sent = sent-- > 0;
        q.Append(j);
    }
    return q;
}

// "across the wrap" pops all three jobs because Confirm goes by position in the queue, not by
// numeric order. "a number already confirmed" asks for 3, which no job carries any more.
TEST(JobQueue, ConfirmationsTakeTheSentJobsUpToTheNumberInOrder) {
    struct Case {
        const char* name;
        std::initializer_list<unsigned> numbers;
        size_t sent;
        unsigned confirm;
        std::vector<LONG> done;
        size_t left;
    } cases[] = {
        {"one of three", {3, 4, 5}, 3, 3, {100}, 2},
        {"all three", {3, 4, 5}, 3, 5, {100, 101, 102}, 0},
        {"across the wrap", {0xFFFE, 0xFFFF, 1}, 3, 1, {100, 101, 102}, 0},
        {"an unknown number", {3, 4, 5}, 3, 9, {}, 3},
        {"a job not sent yet", {3, 4, 5}, 2, 5, {}, 3},
        {"a number already confirmed", {4, 5}, 2, 3, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobQueue q = Jobs(c.numbers, c.sent);
        EXPECT_EQ(q.Confirm(c.confirm), c.done);
        EXPECT_EQ(q.Count(), c.left);
    }
}

TEST(JobQueue, AnErrorAnsweredWithRetrySendsEveryJobAgain) {
    JobQueue q = Jobs({7, 8}, 2);
    EXPECT_EQ(q.NextUnsent(), nullptr);
    q.ResendAll();
    ASSERT_NE(q.NextUnsent(), nullptr);
    EXPECT_EQ(q.NextUnsent()->number, 7u);
    // After ResendAll job 7 is unsent again, so a confirmation of 7 takes nothing until it goes
    // out once more.
    EXPECT_TRUE(q.Confirm(7).empty()) << "not sent again yet";
}

TEST(JobQueue, OutputIdsStartAgainAtOneAfterTheLargest) {
    EXPECT_EQ(NextOutputId(0), 1);
    EXPECT_EQ(NextOutputId(41), 42);
    EXPECT_EQ(NextOutputId(0x7FFFFFFE), 0x7FFFFFFF);
    // The largest LONG wraps to 1, as 0 does, since neither is followed by a positive successor.
    EXPECT_EQ(NextOutputId(0x7FFFFFFF), 1);
}

TEST(JobQueue, JobNumbersNeverUseZero) {
    unsigned n = 0;
    // 0x1FFFF steps pass the 1..65535 range of job numbers twice, so every wrap is exercised.
    for (int i = 0; i < 0x1FFFF; ++i) {
        n = NextJobNumber(n);
        ASSERT_NE(n, 0u);
        ASSERT_LE(n, kMaxJobNumber);
    }
}

}  // namespace
}  // namespace printer
