#include "ports/usb/usb_pipe.h"

#include <algorithm>

#include "include/portdrv_codes.h"
#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/trace/trace.h"
#include "ports/session_port.h"
#include "ports/usb/slot_table.h"
#include "posframe/svcbase.h"

namespace usb {

namespace {

constexpr DWORD kIdleWaitMs = 1000;  // bounds each sleep of the output thread
constexpr DWORD kAwaitReplyMs = 1000;
constexpr int kAttemptsPerRound = 4;
constexpr int kPausedRounds = 3;

bool Contains(const std::vector<CSvcBase*>& list, CSvcBase* svc) {
    return std::find(list.begin(), list.end(), svc) != list.end();
}

}  // namespace

PipeSession::PipeSession(Pipe pipe, const Settings& settings)
    : which(pipe),
      settings_(settings),
      work_(CreateEvent(FALSE, FALSE)),
      stop_(CreateEvent(TRUE, FALSE)),
      asked_(CreateEvent(FALSE, FALSE)),
      input_(CreateEvent(FALSE, FALSE)) {}

PipeSession::~PipeSession() {
    Shut();
    CloseHandle(work_);
    CloseHandle(stop_);
    CloseHandle(asked_);
    CloseHandle(input_);
}

bool PipeSession::TakeSlot() {
    std::lock_guard<std::mutex> g(slotLock_);
    if (!slotHeld_ && !stopping_ &&
        SlotTable::Reserve(which, settings_.device) == SlotTable::Result::kTaken)
        slotHeld_ = true;
    return slotHeld_;
}

void PipeSession::StopTakingSlot() {
    std::lock_guard<std::mutex> g(slotLock_);
    stopping_ = true;
}

void PipeSession::ReleaseSlot() {
    std::lock_guard<std::mutex> g(slotLock_);
    stopping_ = true;
    if (slotHeld_) SlotTable::Free(which, settings_.device);
    slotHeld_ = false;
}

LONG PipeSession::Open() {
    switch (SlotTable::Reserve(which, settings_.device)) {
        case SlotTable::Result::kTaken: {
            std::lock_guard<std::mutex> g(slotLock_);
            slotHeld_ = true;
            break;
        }
        case SlotTable::Result::kHeld:
            return PD_E_INUSE;
        case SlotTable::Result::kFull:
        case SlotTable::Result::kUnavailable:
            if (which == kDisplayPipe) return PD_E_OPEN;
            break;  // the printer pipe waits for a slot as for its device
    }
    PipePort::Hooks hooks;
    hooks.power = [this](int state) { ports::ReportPower(gate, state); };
    hooks.input = [this](const char* data, size_t n) { Deliver(data, n); };
    hooks.mayOpen = [this] { return TakeSlot(); };
    hooks.stopped = [this] { ReleaseSlot(); };
    port = std::make_unique<PipePort>(which, DevicePortName(settings_.device), settings_,
                                      std::move(hooks));
    OpenError error = OpenError::kNone;
    // A device open elsewhere is in use; the printer pipe waits only for a device that is
    // not there.
    if (!port->Open(&error, which == kPrinterPipe) &&
        (which == kDisplayPipe || error == OpenError::kBusy)) {
        port->Close();
        ReleaseSlot();
        return error == OpenError::kBusy ? PD_E_INUSE : PD_E_OPEN;
    }
    running = true;
    thread_ = std::thread([this] {
        threadId_ = std::this_thread::get_id();
        OutputThread();
        threadId_ = std::thread::id();  // an ended thread's id may be given to another
    });
    return PD_OK;
}

void PipeSession::BeginStop() {
    running = false;
    SetEvent(stop_);
    SetEvent(work_);
    StopTakingSlot();
}

void PipeSession::RequestStop() {
    BeginStop();
    if (port) port->RequestStop();
}

void PipeSession::Shut() {
    if (shut_) return;
    shut_ = true;
    RequestStop();
    if (thread_.joinable()) thread_.join();  // the thread drops the queue as it ends
    if (port) port->Close();
    ReleaseSlot();
}

bool PipeSession::OnOwnThread() const {
    return std::this_thread::get_id() == threadId_.load() || (port && port->OnStatusThread());
}

// Input of the printer pipe, to every registration in pieces of its read size (none for
// a read size of 0).
void PipeSession::Deliver(const char* data, size_t n) {
    ++inputs_;
    SetEvent(input_);
    if (which == kPrinterPipe) ports::DeliverInput(gate, reinterpret_cast<const BYTE*>(data), n);
}

// --- The queue ---

bool PipeSession::Push(OutputBlock block) {
    const bool bypass = block.flowMode == 0;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // Closed meanwhile: its close drops its blocks after the gate closed, under this lock.
        if (block.owner && !gate.IsOpen(block.owner)) return false;
        if (block.priority) {
            queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(priorityCount_),
                          std::move(block));
            ++priorityCount_;
        } else {
            queue_.push_back(std::move(block));
        }
        if (bypass) bypassActive_ = false;
    }
    SetEvent(work_);
    return true;
}

void PipeSession::DropQueued(CSvcBase* svc) {
    std::lock_guard<std::mutex> g(queueLock_);
    DropOwnerLocked(svc);
    if (writing_ && currentOwner_ == svc) giveUpCurrent_ = true;
}

void PipeSession::DropOwnerLocked(CSvcBase* owner) {
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->owner == owner) {
            const bool leading = static_cast<size_t>(it - queue_.begin()) < priorityCount_;
            if (leading) --priorityCount_;
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

void PipeSession::Clear(CSvcBase* svc, bool purge) {
    {
        std::lock_guard<std::mutex> g(queueLock_);
        DropOwnerLocked(svc);
        clearRequests_.emplace_back(svc, purge);
        if (purge && writing_ && currentOwner_ == svc) giveUpCurrent_ = true;
    }
    SetEvent(asked_);
}

bool PipeSession::ReleaseOutput(CSvcBase* svc, bool hadCompletion) {
    bool released;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (hadCompletion) {
            const bool owns = (writing_ && currentOwner_ == svc) ||
                              std::any_of(queue_.begin(), queue_.end(),
                                          [&](const OutputBlock& b) { return b.owner == svc; });
            if (!owns) return true;
            if (!port->FlowCapable() && !Contains(closeBusy_, svc)) closeBusy_.push_back(svc);
            released = false;
        } else {
            DropOwnerLocked(svc);
            closedMeanwhile_.push_back(svc);
            if (writing_ && currentOwner_ == svc) giveUpCurrent_ = true;
            released = true;
        }
    }
    // A block paused between rounds of attempts learns of it now, not after the pause.
    SetEvent(asked_);
    return released;
}

void PipeSession::WithdrawCloseBusy(CSvcBase* svc) {
    std::lock_guard<std::mutex> g(queueLock_);
    closeBusy_.erase(std::remove(closeBusy_.begin(), closeBusy_.end(), svc), closeBusy_.end());
}

bool PipeSession::ClearAskedLocked(CSvcBase* owner, bool* purge) const {
    bool asked = false;
    *purge = false;
    for (const auto& [svc, p] : clearRequests_) {
        if (svc != owner) continue;
        asked = true;
        *purge = *purge || p;
    }
    return asked;
}

bool PipeSession::PurgeAskedLocked(CSvcBase* owner) const {
    bool purge = false;
    return ClearAskedLocked(owner, &purge) && purge;
}

bool PipeSession::RealtimeQueuedLocked() const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [](const OutputBlock& b) { return b.realtime; });
}

// The block being written and every queued block ahead of the first real-time one go out
// with flow control off, so that the real-time request gets through to a busy printer.
void PipeSession::BypassLocked(OutputBlock& current) {
    current.flowMode = 0;
    for (OutputBlock& b : queue_) {
        if (b.realtime) break;
        b.flowMode = 0;
    }
    bypassActive_ = true;
}

// Drops the output of the objects whose close was refused (a device that cannot switch
// flow control; the block being written, `b`, is stuck): all of it with one registration
// left. True when `b` goes as well.
bool PipeSession::DropRefusedClosesLocked(const OutputBlock& b) {
    if (gate.OpenCount() <= 1) {
        queue_.clear();
        priorityCount_ = 0;
        return true;
    }
    for (CSvcBase* svc : closeBusy_) DropOwnerLocked(svc);
    return Contains(closeBusy_, b.owner);
}

// The pause between rounds of attempts at `b`: `ms`, or until the pipe stops (false), or
// until its owner clears it with purge, closes, or has its close refused.
bool PipeSession::Pause(DWORD ms, const OutputBlock& b) {
    const uint64_t deadline = plat::Clock().NowMs() + ms;
    const HANDLE both[2] = {stop_, asked_};
    for (;;) {
        const uint64_t now = plat::Clock().NowMs();
        if (now >= deadline) return true;
        const DWORD r = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(deadline - now));
        if (r == WAIT_OBJECT_0) return false;
        if (r != WAIT_OBJECT_0 + 1) return true;
        std::lock_guard<std::mutex> g(queueLock_);
        if (PurgeAskedLocked(b.owner) || Contains(closedMeanwhile_, b.owner) ||
            Contains(closeBusy_, b.owner))
            return true;
    }
}

// --- The output thread ---

void PipeSession::OutputThread() {
    while (running) {
        OutputBlock block;
        bool have = false;
        {
            std::lock_guard<std::mutex> g(queueLock_);
            if (!queue_.empty()) {
                block = std::move(queue_.front());
                queue_.pop_front();
                if (priorityCount_ > 0) --priorityCount_;
                have = true;
                writing_ = true;
                currentOwner_ = block.owner;
                giveUpCurrent_ = false;
            }
            clearRequests_.clear();
            closedMeanwhile_.clear();
        }
        if (!have) {
            WaitForSingleObject(work_, kIdleWaitMs);
            continue;
        }
        const uint64_t inputMark = inputs_;
        bool errorReported = false;
        const Outcome outcome = WriteBlock(block, &errorReported);
        {
            std::lock_guard<std::mutex> g(queueLock_);
            writing_ = false;
            currentOwner_ = nullptr;
        }
        if (outcome != Outcome::kWritten) continue;
        if (block.owner) {
            if (block.completed) *block.completed = true;
            const LONG tag = block.completionTag;
            gate.Call(block.owner, [&](CSvcBase* svc, LONG) { svc->OutputDataComplete(tag); });
        }
        // A request that expects an answer (a status request, usually anonymous) holds the
        // next block until input came or the wait ended.
        if (block.awaitReply) {
            const HANDLE both[2] = {input_, stop_};
            while (inputs_ == inputMark && running) {
                if (WaitForMultipleObjects(2, both, FALSE, kAwaitReplyMs) != WAIT_OBJECT_0) break;
            }
        }
        if (!block.owner) continue;
        bool purge = false;
        {
            std::lock_guard<std::mutex> g(queueLock_);
            ClearAskedLocked(block.owner, &purge);
        }
        if (purge) port->PurgeOutput();
    }
    std::lock_guard<std::mutex> g(queueLock_);
    queue_.clear();
    priorityCount_ = 0;
}

// Writes `b` until it is written whole, abandoned (cleared with purge, its owner closed,
// the pipe closing) or dropped after its owner's close was refused. An anonymous block is
// tried once.
PipeSession::Outcome PipeSession::WriteBlock(OutputBlock& b, bool* errorReported) {
    size_t offset = 0;
    int rounds = 0, attempts = 0;
    while (running) {
        size_t written = 0;
        // The port holds its handle lock while it asks: the answer is a flag, so that the
        // queue lock is never taken under the handle lock.
        port->Write(b.data.data() + offset, b.data.size() - offset, &written, b.flowMode,
                    b.realtime, [this] { return giveUpCurrent_.load(); });
        bool reportError = false, pause = false, abandon = false;
        {
            std::lock_guard<std::mutex> g(queueLock_);
            if (!b.owner)
                return offset + written == b.data.size() ? Outcome::kWritten : Outcome::kAbandoned;
            if (Contains(closedMeanwhile_, b.owner) || !gate.IsOpen(b.owner))
                return Outcome::kAbandoned;
            bool purge = false;
            const bool clearAsked = ClearAskedLocked(b.owner, &purge);
            if (offset + written == b.data.size()) return Outcome::kWritten;
            if (clearAsked && purge) {
                port->PurgeOutput();
                return Outcome::kAbandoned;
            }
            offset += written;
            if (written > 0) {
                rounds = attempts = 0;
                continue;
            }
            // Nothing went: a real-time request waiting behind a block under flow control
            // takes it past the busy printer.
            if (which == kPrinterPipe && port->FlowCapable() && b.flowMode == 1 &&
                RealtimeQueuedLocked())
                BypassLocked(b);
            bool exhausted = false;
            if (++attempts >= kAttemptsPerRound) {
                attempts = 0;
                if (rounds < kPausedRounds) {
                    ++rounds;
                    pause = true;
                } else {
                    rounds = 0;
                    exhausted = true;
                }
            }
            if (exhausted && port->FlowCapable()) {
                if (clearAsked && !*errorReported) {
                    if (b.flowMode == 1 && port->RawPower() != PD_PS_ONLINE && !bypassActive_ &&
                        RealtimeQueuedLocked())
                        BypassLocked(b);
                    clearRequests_.clear();
                } else if (bypassActive_) {
                    // Also a block already switched to bypass: its owner learns it is stuck.
                    reportError = !*errorReported;
                } else if (RealtimeQueuedLocked() || b.realtime || *errorReported) {
                    BypassLocked(b);
                } else {
                    reportError = true;
                    bypassActive_ = true;
                }
            } else if (exhausted) {
                if (clearAsked) {
                    port->PurgeOutput();
                    return Outcome::kAbandoned;
                }
                reportError = !*errorReported;
                // Closes wait for output: it goes (all of it with one registration left;
                // else the output of the objects whose close was refused).
                if (!closeBusy_.empty()) abandon = DropRefusedClosesLocked(b);
            }
        }
        if (reportError) {
            KAVRO_TRACE_LINE(kUsb, "pipe %d: a block is stuck after %zu of %zu bytes: PortError",
                             static_cast<int>(which), offset, b.data.size());
            *errorReported = true;
            const LONG tag = b.errorTag;
            gate.Call(b.owner, [&](CSvcBase* svc, LONG) { svc->PortError(tag); });
        }
        if (abandon) return Outcome::kAbandoned;
        if (pause) {
            if (!Pause(settings_.timeout, b)) return Outcome::kAbandoned;
            std::lock_guard<std::mutex> g(queueLock_);
            if (PurgeAskedLocked(b.owner)) {
                port->PurgeOutput();
                return Outcome::kAbandoned;
            }
            if (Contains(closedMeanwhile_, b.owner) || !gate.IsOpen(b.owner))
                return Outcome::kAbandoned;
            // Its owner wants to close and the block is stuck: what the next exhaustion
            // would drop goes now.
            if (!port->FlowCapable() && Contains(closeBusy_, b.owner) && DropRefusedClosesLocked(b))
                return Outcome::kAbandoned;
        }
    }
    return Outcome::kAbandoned;
}

}  // namespace usb
