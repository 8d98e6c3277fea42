#include "ports/output_pump.h"

#include <algorithm>

#include "posframe/svcbase.h"

namespace ports {

StuckAction OutputTransport::Stuck(QueueEditor& queue, const StuckBlock& stuck) {
    StuckAction a;
    if (stuck.afterPause) return a;
    a.reportError = stuck.errorDue;
    bool purge;
    a.abandon = queue.ClearAsked(&purge);  // retried until written, cleared, or its owner is gone
    return a;
}

namespace {

class BlockWriter {
  public:
    BlockWriter(OutputBlock& block, OutputQueue& queue, CallbackGate& gate,
                OutputTransport& transport, const OutputPolicy& policy)
        : block_(block), queue_(queue), gate_(gate), transport_(transport), policy_(policy) {}

    // Writes the block; true when it was written whole.
    bool Write() {
        const size_t piece = std::max<size_t>(policy_.pieceSize, 1);
        const RetrySchedule& r = policy_.retry;
        const int perRound = std::max(r.attemptsPerRound, 1);
        int failures = 0;
        while (offset_ < block_.data.size()) {
            const size_t n = std::min(piece, block_.data.size() - offset_);
            const long written = transport_.WritePiece(block_, block_.data.data() + offset_, n);
            if (written > 0) {
                offset_ += std::min(static_cast<size_t>(written), n);
                failures = 0;
            }
            if (Abandoned()) return false;
            if (written > 0) continue;
            // An anonymous block is tried once and dropped whatever the outcome.
            if (!block_.owner || !gate_.IsOpen(block_.owner)) return false;
            ++failures;
            const bool roundEnds = failures % perRound == 0;
            const int round = failures / perRound;
            const bool exhausted =
                roundEnds && r.roundsPerCycle > 0 && round % r.roundsPerCycle == 0;
            if (!Act({block_, offset_, failures, failures >= r.errorAtAttempt, exhausted, false,
                      errorReported_}))
                return false;
            if (!roundEnds || exhausted) continue;
            if (!queue_.Pause(r.pauseMs) || Abandoned() || !gate_.IsOpen(block_.owner))
                return false;
            if (!Act({block_, offset_, failures, false, false, true, errorReported_})) return false;
        }
        return true;
    }

    bool ErrorReported() const { return errorReported_; }

  private:
    // The queue's requests for the block: false when it is to go (purged if asked).
    bool Abandoned() {
        switch (queue_.Check()) {
            case OutputQueue::Verdict::kContinue:
                return false;
            case OutputQueue::Verdict::kAbandonPurge:
                transport_.Purge();
                return true;
            case OutputQueue::Verdict::kAbandon:
                return true;
        }
        return true;
    }

    // The driver's rule for the stuck block; false when the block goes.
    bool Act(const StuckBlock& stuck) {
        const StuckAction a =
            queue_.Edit([&](QueueEditor& e) { return transport_.Stuck(e, stuck); });
        if (a.reportError && !errorReported_) {
            errorReported_ = true;
            const LONG tag = block_.errorTag;
            gate_.Call(block_.owner, [&](CSvcBase* svc, LONG) { svc->PortError(tag); });
        }
        if (!a.abandon) return true;
        if (a.purge) transport_.Purge();
        return false;
    }

    OutputBlock& block_;
    OutputQueue& queue_;
    CallbackGate& gate_;
    OutputTransport& transport_;
    const OutputPolicy& policy_;
    size_t offset_ = 0;
    bool errorReported_ = false;
};

}  // namespace

void RunOutputLoop(OutputQueue& queue, CallbackGate& gate, OutputTransport& transport,
                   const OutputPolicy& policy) {
    OutputBlock block;
    while (queue.Take(&block)) {
        const uint64_t inputMark = transport.InputCount();
        BlockWriter writer(block, queue, gate, transport, policy);
        const bool written = writer.Write();
        // The block is no longer current when its owner hears of it (a close from the
        // callback must not find it still being written).
        queue.Done();
        if (written) {
            if (block.owner) {
                const LONG tag =
                    writer.ErrorReported() && policy.zeroTagAfterError ? 0 : block.completionTag;
                gate.MarkCompleted(block.owner);
                gate.Call(block.owner, [&](CSvcBase* svc, LONG) { svc->OutputDataComplete(tag); });
            }
            if (block.awaitReply && !block.data.empty()) {
                transport.AwaitInput(inputMark, policy.awaitReplyMs);
            }
        }
    }
}

}  // namespace ports
