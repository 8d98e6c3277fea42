// The output worker alone, against a scripted host: the order of jobs and their events,
// an error holding the queue until its answer, a clear dropping the result of the job on
// its way, and the extended queue's confirmations.
#include "printer/ptr/output_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/kavro_codes.h"
#include "include/opos.h"
#include "platform/clock/clock.h"

namespace printer {
namespace {

class ScriptedHost : public OutputHost {
  public:
    // What SendJob answers, in order; success once the script is used up.
    std::deque<Outcome> script;
    // Called inside SendJob before it answers (without the host's lock).
    std::function<void(const QueuedJob&)> duringSend;
    bool assumeComplete = false;

    Outcome SendJob(const QueuedJob& job, uint64_t) override {
        Outcome o;
        {
            std::lock_guard<std::mutex> g(m_);
            sent_.push_back(job.data);
            if (!script.empty()) {
                o = script.front();
                script.pop_front();
            }
            cv_.notify_all();
        }
        if (duringSend) duringSend(job);
        return o;
    }
    bool PortClosing(const Outcome&) const override { return false; }
    LONG State() const override { return state_; }
    void SetState(LONG s) override {
        state_ = s;
        if (s == OPOS_S_BUSY) idleReported_ = false;
    }
    // Once per busy spell, as FlagWhenIdle reports it.
    void ReportIdle() override {
        if (!idleReported_.exchange(true)) Log("idle");
    }
    bool AssumeComplete() const override { return assumeComplete; }
    void LineLeft(bool hasContent) override { lineHasContent_ = hasContent; }
    void Completed(LONG id, bool confirmed) override {
        Log((confirmed ? "confirmed " : "complete ") + std::to_string(id));
    }
    void Failed(const Outcome& o, int station) override {
        Log("error " + std::to_string(o.rcx) + " station " + std::to_string(station));
    }

    // Waits until the log has `n` entries; the log so far.
    std::vector<std::string> WaitLog(size_t n) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return log_.size() >= n; });
        return log_;
    }
    std::vector<std::string> WaitSent(size_t n) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return sent_.size() >= n; });
        return sent_;
    }
    LONG state() const { return state_; }
    bool lineHasContent() const { return lineHasContent_; }

  private:
    void Log(const std::string& s) {
        std::lock_guard<std::mutex> g(m_);
        log_.push_back(s);
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> log_, sent_;
    std::atomic<LONG> state_{OPOS_S_IDLE};
    std::atomic<bool> lineHasContent_{false};
    std::atomic<bool> idleReported_{true};
};

QueuedJob Job(const std::string& data, int station = PTR_S_RECEIPT, bool content = false) {
    QueuedJob j;
    j.data = data;
    j.station = station;
    j.lineHasContent = content;
    return j;
}

using Log = std::vector<std::string>;

TEST(OutputWorker, JobsGoOutInOrderEachWithItsCompletionThenIdle) {
    ScriptedHost host;
    OutputWorker w(host);
    EXPECT_EQ(w.Enqueue(Job("a")), 1);
    EXPECT_EQ(w.Enqueue(Job("b", PTR_S_RECEIPT, true)), 2);
    EXPECT_EQ(host.state(), OPOS_S_BUSY);
    w.Start();
    EXPECT_EQ(host.WaitLog(3), (Log{"complete 1", "complete 2", "idle"}));
    EXPECT_EQ(host.WaitSent(2), (Log{"a", "b"}));
    EXPECT_EQ(host.state(), OPOS_S_IDLE);
    EXPECT_TRUE(host.lineHasContent());
    EXPECT_EQ(w.LastOutputId(), 2);
}

TEST(OutputWorker, AFailedJobHoldsTheQueueUntilTheAnswer) {
    plat::ScaledClock fast(0.01);  // the pause before a retry
    plat::ScopedClock use(fast);
    struct Case {
        const char* name;
        LONG response;
        bool printedMeanwhile;
        Log events;  // after the error
        Log sent;    // after the first try of "a"
    } cases[] = {
        {"retry", OPOS_ER_RETRY, false, {"complete 1", "complete 2", "idle"}, {"a", "b"}},
        {"printed meanwhile", OPOS_ER_RETRY, true, {"complete 1", "complete 2", "idle"}, {"b"}},
        {"clear", OPOS_ER_CLEAR, false, {"idle"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.script = {{OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN}};
        OutputWorker w(host);
        w.Enqueue(Job("a", PTR_S_SLIP));
        w.Enqueue(Job("b"));
        w.Start();
        ASSERT_EQ(host.WaitLog(1)[0], "error " + std::to_string(OPOS_EPTR_COVER_OPEN) +
                                          " station " + std::to_string(PTR_S_SLIP));
        EXPECT_EQ(host.state(), OPOS_S_ERROR);
        // Nothing else goes while the event waits; a status record does not end ERROR.
        w.FollowQueue();
        EXPECT_EQ(host.state(), OPOS_S_ERROR);
        EXPECT_EQ(host.WaitSent(1), Log{"a"});

        w.AnswerError(c.response, c.printedMeanwhile);
        Log want{"error " + std::to_string(OPOS_EPTR_COVER_OPEN) + " station " +
                 std::to_string(PTR_S_SLIP)};
        want.insert(want.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(host.WaitLog(want.size()), want);
        Log sent{"a"};
        sent.insert(sent.end(), c.sent.begin(), c.sent.end());
        w.Stop();
        EXPECT_EQ(host.WaitSent(sent.size()), sent);
        EXPECT_EQ(host.state(), OPOS_S_IDLE);
    }
}

TEST(OutputWorker, AClearWhileAJobIsOnItsWayDropsItsResult) {
    ScriptedHost host;
    OutputWorker w(host);
    uint64_t before = 0;
    host.script = {{OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY}};
    host.duringSend = [&](const QueuedJob& j) {
        if (j.data != "a") return;
        before = w.Generation();
        w.Clear();  // ClearOutput while the job waits at the printer
    };
    w.Enqueue(Job("a"));
    w.Start();
    // The clear reports idle at once; the job's failure brings no ErrorEvent.
    EXPECT_EQ(host.WaitLog(1), Log{"idle"});
    EXPECT_EQ(w.Generation(), before + 1);
    w.Enqueue(Job("b"));
    EXPECT_EQ(host.WaitLog(3), (Log{"idle", "complete 2", "idle"}));
    EXPECT_EQ(host.WaitSent(2), (Log{"a", "b"}));
}

TEST(OutputWorker, TheExtendedQueueSendsAheadAndCompletesByConfirmation) {
    ScriptedHost host;
    OutputWorker w(host);
    w.Reset(true);
    for (const char* d : {"a", "b", "c"}) w.Enqueue(Job(d));
    w.Start();
    EXPECT_EQ(host.WaitSent(3), (Log{"a", "b", "c"}));  // none waits for its print
    w.Confirm(2);                                       // job numbers count from 1 after a reset
    EXPECT_EQ(host.WaitLog(2), (Log{"confirmed 1", "confirmed 2"}));
    EXPECT_EQ(host.state(), OPOS_S_BUSY);
    w.Confirm(7);  // no sent job carries it: confirms nothing
    w.Confirm(3);
    EXPECT_EQ(host.WaitLog(4), (Log{"confirmed 1", "confirmed 2", "confirmed 3", "idle"}));
}

TEST(OutputWorker, SentJobsNeverConfirmedFailAsLost) {
    plat::ScaledClock fast(0.0001);  // the confirmation wait in a few milliseconds
    plat::ScopedClock use(fast);
    ScriptedHost host;
    OutputWorker w(host);
    w.Reset(true);
    w.Enqueue(Job("a"));
    w.Start();
    EXPECT_EQ(host.WaitSent(1), Log{"a"});
    // The worker looks again within its idle wait.
    EXPECT_EQ(host.WaitLog(1), Log{"error " + std::to_string(KAVRO_E_NOTCOMPLETED) + " station " +
                                   std::to_string(PTR_S_RECEIPT)});
    EXPECT_EQ(host.WaitSent(1), Log{"a"});  // not sent: the printer had it
}

}  // namespace
}  // namespace printer
