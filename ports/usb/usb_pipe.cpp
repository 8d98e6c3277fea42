#include "ports/usb/usb_pipe.h"

#include <algorithm>
#include <limits>

#include "include/portdrv_codes.h"
#include "platform/trace/trace.h"
#include "ports/usb/dle_scan.h"
#include "ports/usb/slot_table.h"
#include "ports/usb/usb.h"
#include "posframe/svcbase.h"

namespace usb {

namespace {

constexpr DWORD kAwaitReplyMs = 1000;
constexpr int kAttemptsPerRound = 4;
constexpr int kRoundsPerCycle = 4;  // three paused rounds, then the exhaustion step

bool Contains(const std::vector<CSvcBase*>& list, CSvcBase* svc) {
    return std::find(list.begin(), list.end(), svc) != list.end();
}

}  // namespace

PipeSession::PipeSession(Pipe pipe, const Settings& settings, ports::CallbackGate& gate)
    : which(pipe), settings_(settings), gate_(gate) {}

PipeSession::~PipeSession() {
    Stop();
    JoinThreads();
    if (port_) port_->Close();
    ReleaseSlot();
}

bool PipeSession::TakeSlot() {
    plat::MutexLock g(slotLock_);
    if (!slotHeld_ && !stopping_ &&
        SlotTable::Reserve(which, settings_.device) == SlotTable::Result::kTaken)
        slotHeld_ = true;
    return slotHeld_;
}

void PipeSession::StopTakingSlot() {
    plat::MutexLock g(slotLock_);
    stopping_ = true;
}

void PipeSession::ReleaseSlot() {
    plat::MutexLock g(slotLock_);
    stopping_ = true;
    if (slotHeld_) SlotTable::Free(which, settings_.device);
    slotHeld_ = false;
}

ports::OutputPolicy PipeSession::Policy() const {
    ports::OutputPolicy p;
    // The whole rest of the block in one call: the port writes its own pieces, because a
    // block's flow-control switch and the device's handle lock span all of them.
    p.pieceSize = std::numeric_limits<size_t>::max();
    p.retry.attemptsPerRound = kAttemptsPerRound;
    p.retry.pauseMs = settings_.timeout;
    p.retry.roundsPerCycle = kRoundsPerCycle;
    p.retry.errorAtAttempt = kAttemptsPerRound * kRoundsPerCycle;
    p.awaitReplyMs = kAwaitReplyMs;
    return p;
}

LONG PipeSession::Open() {
    switch (SlotTable::Reserve(which, settings_.device)) {
        case SlotTable::Result::kTaken: {
            plat::MutexLock g(slotLock_);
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
    hooks.power = [this](int state) {
        NotifyClockWaiters();  // an output waiting for the device
        ports::ReportPower(gate_, state);
    };
    hooks.input = [this](const char* data, size_t n) { Deliver(data, n); };
    hooks.mayOpen = [this] { return TakeSlot(); };
    hooks.stopped = [this] { ReleaseSlot(); };
    port_ = std::make_unique<PipePort>(which, DevicePortName(settings_.device), settings_,
                                       std::move(hooks));
    OpenError error = OpenError::kNone;
    // A device open elsewhere is in use; the printer pipe waits only for a device that is
    // not there.
    if (!port_->Open(&error, which == kPrinterPipe) &&
        (which == kDisplayPipe || error == OpenError::kBusy)) {
        port_->Close();
        ReleaseSlot();
        return error == OpenError::kBusy ? PD_E_INUSE : PD_E_OPEN;
    }
    StartThread([this] { port_->RunStatus(); });
    StartThread([this] { ports::RunOutputLoop(queue, gate_, *this, Policy()); });
    return PD_OK;
}

void PipeSession::Stop() {
    {
        plat::MutexLock g(lock_);
        if (stop_) return;
        stop_ = true;
    }
    queue.Stop();
    NotifyClockWaiters(true);
    StopTakingSlot();
    if (port_) port_->RequestStop();
    JoinThreads();
    if (!Joined()) return;  // a close from one of the threads: the destructor finishes
    if (port_) port_->Close();
    ReleaseSlot();
}

LONG PipeSession::OutputAllowed(const char*, size_t) {
    if (which != kPrinterPipe || port_->RawPower() != PD_PS_OFF) return PD_OK;
    // Inside a callback the wait would hold up the pipe's own threads.
    if (OnOwnThread()) return PD_E_NOPOWER;
    WaitOnClock(lock_, CUsb::kNoPowerWaitMs,
                [&]() REQUIRES(lock_) { return stop_ || port_->RawPower() != PD_PS_OFF; });
    plat::MutexLock g(lock_);
    return stop_ || port_->RawPower() == PD_PS_OFF ? PD_E_NOPOWER : PD_OK;
}

void PipeSession::Prepare(ports::OutputBlock& b) {
    b.flowMode = b.flowMode > 0 ? 1 : 0;
    b.realtime = b.flowMode == 0 && HoldsRealtimeRequest(b.data.data(), b.data.size());
    if (b.flowMode == 0) bypassActive_ = false;
}

// Input of the printer pipe, to every registration in pieces of its read size (none for
// a read size of 0).
void PipeSession::Deliver(const char* data, size_t n) {
    {
        plat::MutexLock g(lock_);
        ++inputs_;
    }
    NotifyClockWaiters();
    if (which == kPrinterPipe) ports::DeliverInput(gate_, reinterpret_cast<const BYTE*>(data), n);
}

long PipeSession::WritePiece(const ports::OutputBlock& block, const char* data, size_t length) {
    size_t written = 0;
    // The port holds its handle lock while it asks: the answer is the queue's flag.
    port_->Write(data, length, &written, block.flowMode, block.realtime,
                 [this] { return queue.AbandonAsked(); });
    return static_cast<long>(written);
}

void PipeSession::Purge() {
    port_->PurgeOutput();
}

uint64_t PipeSession::InputCount() {
    plat::MutexLock g(lock_);
    return inputs_;
}

void PipeSession::AwaitInput(uint64_t since, DWORD ms) {
    WaitOnClock(lock_, ms, [&]() REQUIRES(lock_) { return stop_ || inputs_ > since; });
}

// The block being written and every queued block ahead of the first real-time one go out
// with flow control off, so that the real-time request gets through to a busy printer.
void PipeSession::Bypass(ports::QueueEditor& waiting, ports::OutputBlock& current) {
    current.flowMode = 0;
    waiting.ForEachWaiting([](ports::OutputBlock& b) {
        if (b.realtime) return false;
        b.flowMode = 0;
        return true;
    });
    bypassActive_ = true;
}

// Drops the output of the objects whose close was refused (a device that cannot switch
// flow control; the block being written is stuck): all of it with one registration
// left. True when the current block goes as well.
bool PipeSession::DropRefusedCloses(ports::QueueEditor& waiting,
                                    const ports::OutputBlock& current) {
    if (gate_.OpenCount() <= 1) {
        waiting.DropAll();
        return true;
    }
    for (CSvcBase* svc : waiting.RefusedCloses()) waiting.DropOwner(svc);
    return Contains(waiting.RefusedCloses(), current.owner);
}

ports::StuckAction PipeSession::Stuck(ports::QueueEditor& waiting, const ports::StuckBlock& s) {
    ports::StuckAction a;
    ports::OutputBlock& b = s.block;
    const bool flowCapable = port_->FlowCapable();
    if (s.afterPause) {
        // Its owner wants to close and the block is stuck: what the next exhaustion would
        // drop goes now.
        if (!flowCapable && Contains(waiting.RefusedCloses(), b.owner))
            a.abandon = DropRefusedCloses(waiting, b);
        return a;
    }
    const bool realtimeQueued =
        waiting.AnyWaiting([](const ports::OutputBlock& w) { return w.realtime; });
    // Nothing went: a real-time request waiting behind a block under flow control takes it
    // past the busy printer.
    if (which == kPrinterPipe && flowCapable && b.flowMode == 1 && realtimeQueued)
        Bypass(waiting, b);
    if (!s.exhausted) return a;
    bool purge = false;
    const bool clearAsked = waiting.ClearAsked(&purge);
    if (flowCapable) {
        if (clearAsked && !s.errorReported) {
            if (b.flowMode == 1 && port_->RawPower() != PD_PS_ONLINE && !bypassActive_ &&
                realtimeQueued)
                Bypass(waiting, b);
            waiting.ForgetClears();
        } else if (bypassActive_) {
            // Also a block already switched to bypass: its owner learns it is stuck.
            a.reportError = true;
        } else if (realtimeQueued || b.realtime || s.errorReported) {
            Bypass(waiting, b);
        } else {
            a.reportError = true;
            bypassActive_ = true;
        }
    } else if (clearAsked) {
        a.abandon = a.purge = true;
        return a;
    } else {
        a.reportError = true;
        // Closes wait for output: it goes (all of it with one registration left; else the
        // output of the objects whose close was refused).
        if (!waiting.RefusedCloses().empty()) a.abandon = DropRefusedCloses(waiting, b);
    }
    if (a.reportError && !s.errorReported)
        KAVRO_TRACE_LINE(kUsb, "pipe %d: a block is stuck after %zu of %zu bytes: PortError",
                         static_cast<int>(which), s.offset, b.data.size());
    return a;
}

// --- PipeDriver ---

PipeDriver::~PipeDriver() {
    Shutdown();
}

std::shared_ptr<PipeSession> PipeDriver::Session() const {
    return std::static_pointer_cast<PipeSession>(Current());
}

LONG PipeDriver::OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions&,
                             std::shared_ptr<ports::PortSession>* session) {
    Settings settings;
    if (LONG rc = ReadSettings(deviceName, svc, &settings); rc != PD_OK) return rc;
    auto s = std::make_shared<PipeSession>(which_, settings, gate_);
    if (LONG rc = s->Open(); rc != PD_OK) return rc;
    *session = std::move(s);
    return PD_OK;
}

// The USB close rule. A registration that has had a completion keeps its output: the
// close is refused while it has output queued or being written (on a device that cannot
// switch flow control the refusal is remembered, so that the output thread lets that
// output go when it is stuck). One without a completion drops its output at once.
LONG PipeDriver::ReleaseOutput(ports::PortSession& session, CSvcBase* svc, bool* abandonCurrent) {
    *abandonCurrent = true;
    if (gate_.HadCompletion(svc)) {
        const bool remember = !static_cast<PipeSession&>(session).Port().FlowCapable();
        return session.queue.HoldClose(svc, remember) ? PD_E_BUSY : PD_OK;
    }
    session.queue.DropOwner(svc, true);
    return PD_OK;
}

}  // namespace usb
