// The output thread's loop, common to the drivers: take the next block, write it in
// pieces through the driver's transport, check after each piece whether to abandon it,
// retry a piece that moved nothing by the driver's retry schedule, then report completion
// (or, after repeated failure, the error once) through the callback gate, so that no
// driver lock is held during the callback.
//
// Extension points: the policy's retry schedule (attempts per round, the pause after a
// round, the exhaustion step that ends a cycle of rounds, the attempt that reports
// PortError) and the transport's Stuck hook, which sees the queue after each failed
// attempt and may change the blocks waiting (a bypass rule) or let output go.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"
#include "ports/callback_gate.h"
#include "ports/output_queue.h"

namespace ports {

// Where a block that moves nothing stands, for the Stuck hook.
struct StuckBlock {
    OutputBlock& block;  // the block being written (the hook may change its flowMode)
    size_t offset;       // bytes of it written so far
    int failures;        // failed attempts in a row since it last moved
    bool errorDue;       // the schedule's error attempt has been reached
    bool exhausted;      // this attempt is a cycle's exhaustion step (no pause follows)
    bool afterPause;     // called after the pause that followed a round, not an attempt
    bool errorReported;  // its PortError has been made
};

// What the loop does with it. Several may be set: the error is reported first.
struct StuckAction {
    bool reportError = false;  // PortError once (never a second time for the block)
    bool abandon = false;      // drop the block without completion
    bool purge = false;        // with abandon: purge what the device holds of it
};

// What a driver gives the loop. Each call is made on the output thread, without any
// lock of the gate held; Stuck runs under the queue's lock.
class OutputTransport {
  public:
    virtual ~OutputTransport() = default;
    // Writes up to `length` bytes of `block`; returns how many were written, 0 when none
    // could be (no progress), or -1 when the write failed.
    virtual long WritePiece(const OutputBlock& block, const char* data, size_t length) = 0;
    // Drops what the device still holds of an abandoned block (ClearOutputBuffer with
    // purge).
    virtual void Purge() {}
    // A count of input deliveries from the device so far, and a wait until the count
    // passes `since` (awaitReply), the driver stops, or `ms` pass.
    virtual uint64_t InputCount() = 0;
    virtual void AwaitInput(uint64_t since, DWORD ms) = 0;
    // After each failed attempt at an owned block (and after each pause): the driver's
    // rule. The default reports the error when it is due and gives the block up when its
    // owner cleared its output. Under the queue's lock: no waiting, no callbacks; the
    // gate may be asked (IsOpen, OpenCount).
    virtual StuckAction Stuck(QueueEditor& queue, const StuckBlock& stuck);
};

// When a block that moves nothing is tried again.
struct RetrySchedule {
    int attemptsPerRound = 1;  // failed attempts in a row that make a round
    DWORD pauseMs = 100;       // the pause after a round (platform clock)
    // Rounds in a cycle; the last attempt of a cycle is its exhaustion step, with no pause
    // after it, and the count starts again. 0: no cycles, every round is paused.
    int roundsPerCycle = 0;
    int errorAtAttempt = 3;  // the failed attempt in a row at which PortError is due
};

struct OutputPolicy {
    size_t pieceSize = 512;  // bytes per WritePiece call
    RetrySchedule retry;
    DWORD awaitReplyMs = 1000;  // awaitReply: the longest wait for input
    // A block whose PortError was reported completes with tag 0 once it got through
    // (the service object has already been told about it).
    bool zeroTagAfterError = false;
};

// Writes blocks until queue.Take returns false (after queue.Stop).
void RunOutputLoop(OutputQueue& queue, CallbackGate& gate, OutputTransport& transport,
                   const OutputPolicy& policy);

}  // namespace ports
