// The common output loop against a scripted transport: retries and the one PortError,
// anonymous blocks, abandoning on purge, close and clear, awaitReply.
#include "ports/output_pump.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "include/portdrv_codes.h"
#include "ports/conformance/fake_svc.h"

namespace {

using portconf::Eventually;
using portconf::FakeSvc;
using portconf::Svc;
using ports::OutputBlock;

// Each WritePiece takes the next scripted result (-1 failed, 0 nothing, n bytes);
// with none left it writes the whole piece.
class ScriptedTransport : public ports::OutputTransport {
  public:
    // Takes the scripted result and records the bytes under the lock, then runs the onWrite hook
    // after the lock is released. The mutex is not recursive, so a hook that reads Written(), or
    // the test thread reading the lists, never deadlocks against this call.
    long WritePiece(const OutputBlock&, const char* data, size_t length) override {
        long r;
        std::function<void(size_t)> hook;
        size_t call;
        {
            std::lock_guard<std::mutex> g(lock);
            // Calls are numbered from 0, so a hook that tests for call 0 acts during the first
            // piece of the first block.
            call = calls++;
            r = script.empty() ? static_cast<long>(length) : script.front();
            if (!script.empty()) script.pop_front();
            // A result larger than the piece still records only `length` bytes; 0 and -1 record
            // nothing, so Written() holds exactly what the loop was told got through.
            if (r > 0) written.append(data, std::min(static_cast<size_t>(r), length));
            hook = onWrite;
        }
        if (hook) hook(call);
        return r;
    }
    void Purge() override { ++purges; }
    uint64_t InputCount() override { return 0; }
    // Returns at once and only records the requested wait, so the awaitReply test can count which
    // waits the loop asked for and with what length.
    void AwaitInput(uint64_t, DWORD ms) override {
        std::lock_guard<std::mutex> g(lock);
        awaits.push_back(ms);
    }

    // Records what the loop tells the hook, then applies the default rule.
    ports::StuckAction Stuck(ports::QueueEditor& q, const ports::StuckBlock& s) override {
        {
            std::lock_guard<std::mutex> g(lock);
            (s.afterPause ? paused : s.exhausted ? exhausted : attempts).push_back(s.failures);
        }
        // The default rule is kept, so the tests see the shipped behaviour: the error when due,
        // and giving up on a clear.
        return OutputTransport::Stuck(q, s);
    }

    std::string Written() {
        std::lock_guard<std::mutex> g(lock);
        return written;
    }

    std::mutex lock;
    std::deque<long> script;
    std::function<void(size_t call)> onWrite;
    size_t calls = 0;
    std::string written;
    // Atomic because the test thread reads it without taking `lock`.
    std::atomic<int> purges{0};
    std::vector<DWORD> awaits;
    std::vector<int> attempts, exhausted, paused;  // failures in a row at each Stuck call
};

// One output loop with two registered owners, `a` and `b`.
struct Rig {
    Rig() {
        gate.Add(a.get(), 31);
        gate.Add(b.get(), 31);
        // With 4-byte pieces, "0123456789" takes pieces of 4, 4 and 2 bytes when nothing is
        // scripted. A pause of 0 keeps the retry rounds from sleeping.
        policy.pieceSize = 4;
        policy.retry.errorAtAttempt = 3;
        policy.retry.pauseMs = 0;
    }
    ~Rig() {
        // Stop comes before join: the loop only returns once Take answers false.
        queue.Stop();
        if (loop.joinable()) loop.join();
    }
    void Start() {
        loop = std::thread([this] { ports::RunOutputLoop(queue, gate, transport, policy); });
    }
    void Push(const std::string& data, CSvcBase* owner, LONG tag, bool awaitReply = false) {
        OutputBlock blk;
        blk.data = data;
        blk.owner = owner;
        // A PortError for tag 1 therefore shows up as -1 in Errors().
        blk.errorTag = -tag;
        blk.completionTag = tag;
        blk.awaitReply = awaitReply;
        queue.Push(std::move(blk));
    }
    // b's block with tag 99, the last one pushed, is through.
    bool Finished() {
        // The queue is oldest first and b's block is pushed last, so by then a's block has been
        // finished or dropped.
        return Eventually(
            [&] { return !b->Completions().empty() && b->Completions().back() == 99; });
    }

    Svc a = Svc::Adopt(new FakeSvc), b = Svc::Adopt(new FakeSvc);
    ports::CallbackGate gate;
    ports::OutputQueue queue;
    ports::OutputPolicy policy;
    ScriptedTransport transport;
    std::thread loop;
};

// The third failure in a row reaches errorAtAttempt 3. In the second case -1, 0, -1 reports -1,
// and the next two failures add nothing. In the third, the 2-byte write resets the count, so -1,
// -1, 0 reaches three again. Partial writes of 1, 1, 3 and 2 bytes still append "0123456789" in
// order.
TEST(Pump, FailedPiecesAreRetriedWithOnePortErrorPerBlock) {
    struct Case {
        const char* name;
        std::deque<long> script;
        std::vector<LONG> errors;
    } cases[] = {
        {"two failures", {-1, -1}, {}},
        {"failures until the bound, and after", {-1, 0, -1, -1, 0}, {-1}},
        {"progress resets the count", {-1, -1, 2, -1, -1, 0, -1}, {-1}},
        {"partial writes", {1, 1, 3, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.transport.script = c.script;
        rig.Push("0123456789", rig.a.get(), 1);
        rig.Push("b", rig.b.get(), 99);
        rig.Start();
        ASSERT_TRUE(rig.Finished());
        EXPECT_EQ(rig.a->Errors(), c.errors);
        EXPECT_EQ(rig.a->Completions(), (std::vector<LONG>{1}));
        EXPECT_EQ(rig.transport.Written(), "0123456789b");
    }
}

// Rounds of four failed attempts, three of them followed by a pause, the sixteenth
// attempt the exhaustion step of a cycle; the error once, when due.
TEST(Pump, TheRetryScheduleRunsInRoundsAndCycles) {
    Rig rig;
    rig.policy.retry = {
        .attemptsPerRound = 4, .pauseMs = 0, .roundsPerCycle = 4, .errorAtAttempt = 16};
    // 33 attempts that move nothing. Each one reaches Stuck, as the size check below shows, before
    // the empty script lets the block through.
    rig.transport.script = std::deque<long>(33, 0);
    rig.Push("0123", rig.a.get(), 1);
    rig.Push("b", rig.b.get(), 99);
    rig.Start();
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.a->Errors(), std::vector<LONG>{-1});
    EXPECT_EQ(rig.a->Completions(), std::vector<LONG>{1});
    std::lock_guard<std::mutex> g(rig.transport.lock);
    EXPECT_EQ(rig.transport.exhausted, (std::vector<int>{16, 32}));
    // The failure count keeps growing across cycles: pauses follow 4, 8 and 12, 16 is the
    // exhaustion step with no pause, then 20, 24, 28 and 32 repeat the pattern. The error is due
    // at 16 and is not repeated at 32.
    EXPECT_EQ(rig.transport.paused, (std::vector<int>{4, 8, 12, 20, 24, 28}));
    EXPECT_EQ(rig.transport.attempts.size() + rig.transport.exhausted.size(), 33u);
}

TEST(Pump, AnAnonymousBlockIsTriedOnceAndDropped) {
    Rig rig;
    // The single failure drops the owner-less block: nothing of "anon" is written and no owner
    // hears an error.
    rig.transport.script = {-1};
    rig.Push("anon", nullptr, 1);
    rig.Push("b", rig.b.get(), 99);
    rig.Start();
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.transport.Written(), "b");
    EXPECT_TRUE(rig.a->Errors().empty());
    EXPECT_TRUE(rig.b->Errors().empty());
}

TEST(Pump, TheCurrentBlockIsGivenUp) {
    struct Case {
        const char* name;
        std::deque<long> script;
        std::function<void(Rig&)> act;  // during the first piece
        int purges;
    } cases[] = {
        {"on a clear with purge", {}, [](Rig& r) { r.queue.Clear(r.a.get(), true); }, 1},
        {"on a close that abandons it", {}, [](Rig& r) { r.queue.DropOwner(r.a.get(), true); }, 0},
        {"when its owner is gone while it fails",
         {-1, -1, -1, -1},
         [](Rig& r) { EXPECT_EQ(r.gate.Remove(r.a.get()), PD_OK); },
         0},
        {"on a clear while it fails",
         {-1, -1, -1, -1},
         [](Rig& r) { r.queue.Clear(r.a.get(), false); },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.transport.script = c.script;
        // `c` is captured by reference, and the loop variable lives until the rig is destroyed at
        // the end of the iteration.
        rig.transport.onWrite = [&](size_t call) {
            if (call == 0) c.act(rig);
        };
        rig.Push("aaaaaaaaaaaa", rig.a.get(), 1);
        rig.Push("b", rig.b.get(), 99);
        rig.Start();
        ASSERT_TRUE(rig.Finished());
        EXPECT_TRUE(rig.a->Completions().empty());
        EXPECT_EQ(rig.transport.purges, c.purges);
        EXPECT_EQ(rig.transport.Written(), c.script.empty() ? "aaaab" : "b")
            << "written on after it was given up";
    }
}

TEST(Pump, AwaitReplyWaitsOnlyAfterAWrittenBlock) {
    Rig rig;
    rig.policy.awaitReplyMs = 1234;
    // The empty block completes without a write and without waiting. Only "q" is both written and
    // marked awaitReply, so exactly one wait of 1234 is asked for.
    rig.Push("", rig.a.get(), 1, true);
    rig.Push("q", rig.a.get(), 2, true);
    rig.Push("r", rig.a.get(), 3, false);
    rig.Push("b", rig.b.get(), 99);
    rig.Start();
    ASSERT_TRUE(rig.Finished());
    EXPECT_EQ(rig.a->Completions(), (std::vector<LONG>{1, 2, 3}));
    std::lock_guard<std::mutex> g(rig.transport.lock);
    EXPECT_EQ(rig.transport.awaits, (std::vector<DWORD>{1234}));
}

}  // namespace
