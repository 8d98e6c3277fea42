// One open pipe of the USB driver (usb.h): its registrations' callback gate, its output
// queue and output thread, and its PipePort (device handle and status thread).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ports/callback_gate.h"
#include "ports/usb/pipe_port.h"

class CSvcBase;

namespace usb {

struct OutputBlock {
    std::string data;                              // a private copy
    CSvcBase* owner = nullptr;                     // null: anonymous, tried once, no callbacks
    std::shared_ptr<std::atomic<bool>> completed;  // the owner has had a completion
    LONG errorTag = 0;
    LONG completionTag = 0;
    bool priority = false;
    bool awaitReply = false;
    bool realtime = false;  // holds a real-time request (dle_scan.h)
    int flowMode = 1;       // 1 under flow control, 0 bypass
};

class PipeSession {
  public:
    PipeSession(Pipe which, const Settings& settings);
    ~PipeSession();
    PipeSession(const PipeSession&) = delete;
    PipeSession& operator=(const PipeSession&) = delete;

    // Takes the pipe's slot of the machine's table, opens the device and starts the
    // threads. PD_OK (the printer pipe also without its device: it keeps looking),
    // PD_E_INUSE (another process has the pipe, or the device is open elsewhere),
    // PD_E_OPEN (the display pipe without its device or a slot).
    LONG Open();
    // Stops and joins the threads, drops the queue, closes the device, frees the slot.
    void Shut();
    // Tells the threads to end without waiting (a close from one of them); Shut later.
    void RequestStop();
    // The part of RequestStop that never waits: the output thread told to end, the
    // slot no longer taken again (it is freed once the device is closed).
    void BeginStop();
    // The caller is the pipe's output thread or status thread.
    bool OnOwnThread() const;

    // Queues `block`; false when its owner is no longer registered at the gate.
    bool Push(OutputBlock block);
    // Drops `svc`'s queued blocks after its registration closed at the gate (a block
    // queued by another of its threads during the close).
    void DropQueued(CSvcBase* svc);
    // Drops `svc`'s queued blocks; its block being written is abandoned when `purge`
    // (and the device purged), else finished.
    void Clear(CSvcBase* svc, bool purge);
    // The close rule for `svc`: false (busy) when it has had a completion and still has
    // output queued or being written; else its queued output is dropped (and with no
    // completion yet, its block being written is abandoned) and true.
    bool ReleaseOutput(CSvcBase* svc, bool hadCompletion);
    void WithdrawCloseBusy(CSvcBase* svc);

    const Pipe which;
    ports::CallbackGate gate;
    std::unique_ptr<PipePort> port;
    std::atomic<bool> running{false};

  private:
    enum class Outcome { kWritten, kAbandoned };

    void OutputThread();
    Outcome WriteBlock(OutputBlock& b, bool* errorReported);
    // Under queueLock_.
    bool ClearAskedLocked(CSvcBase* owner, bool* purge) const;
    bool PurgeAskedLocked(CSvcBase* owner) const;  // a clear with purge
    bool RealtimeQueuedLocked() const;
    void BypassLocked(OutputBlock& current);
    void DropOwnerLocked(CSvcBase* owner);
    bool DropRefusedClosesLocked(const OutputBlock& b);
    void Deliver(const char* data, size_t n);
    bool Pause(DWORD ms, const OutputBlock& b);

    // The pipe's slot of the machine's table. A pipe that was asked to stop never takes
    // it again (the status thread asks for it while it looks for the device).
    bool TakeSlot();
    void StopTakingSlot();
    void ReleaseSlot();  // for good

    const Settings settings_;
    std::mutex slotLock_;
    bool slotHeld_ = false;
    bool stopping_ = false;

    mutable std::mutex queueLock_;  // the queue and the request lists
    std::deque<OutputBlock> queue_;
    size_t priorityCount_ = 0;  // leading priority blocks
    bool writing_ = false;
    CSvcBase* currentOwner_ = nullptr;
    // The block being written is to end between pieces (its owner cleared it with purge
    // or closed). Set under queueLock_, read by the port's Write without it.
    std::atomic<bool> giveUpCurrent_{false};
    // Requests for the block being written, emptied when the next block is taken.
    std::vector<std::pair<CSvcBase*, bool>> clearRequests_;  // (svc, purge)
    std::vector<CSvcBase*> closedMeanwhile_;
    std::vector<CSvcBase*> closeBusy_;  // closes refused while their output waits
    bool bypassActive_ = false;

    HANDLE work_;   // a block was queued (auto-reset)
    HANDLE stop_;   // the pipe is closing (manual-reset)
    HANDLE asked_;  // a clear or a close came (auto-reset; wakes a pause)
    std::atomic<uint64_t> inputs_{0};
    HANDLE input_;  // input came (auto-reset)
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    bool shut_ = false;
};

}  // namespace usb
