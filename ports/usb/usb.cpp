#include "ports/usb/usb.h"

#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "ports/usb/dle_scan.h"
#include "ports/usb/usb_pipe.h"
#include "posframe/svcbase.h"

CUsb::CUsb() = default;

CUsb::~CUsb() {
    std::shared_ptr<usb::PipeSession> open[2];
    {
        std::lock_guard<std::mutex> g(regLock_);
        open[0] = std::move(pipes_[0]);
        open[1] = std::move(pipes_[1]);
        regs_.clear();
    }
    for (auto& p : open)
        if (p) p->Shut();
    for (auto& p : retired_) p->Shut();
}

const CUsb::Registration* CUsb::FindLocked(CSvcBase* svc) const {
    for (const Registration& r : regs_)
        if (r.svc == svc) return &r;
    return nullptr;
}

std::shared_ptr<usb::PipeSession> CUsb::PipeOf(CSvcBase* svc) const {
    std::lock_guard<std::mutex> g(regLock_);
    const Registration* r = FindLocked(svc);
    return r ? pipes_[r->pipe] : nullptr;
}

bool CUsb::OnDriverThreadLocked() const {
    for (const auto& p : pipes_)
        if (p && p->OnOwnThread()) return true;
    for (const auto& p : shutting_)
        if (p->OnOwnThread()) return true;
    for (const auto& p : retired_)
        if (p->OnOwnThread()) return true;
    return false;
}

// Pipes closed from one of their own threads are finished by the next caller that is no
// thread of the driver (a driver thread joining another pipe's threads could wait for a
// thread that waits for it).
void CUsb::ReapRetired() {
    std::vector<std::shared_ptr<usb::PipeSession>> done;
    {
        std::lock_guard<std::mutex> g(regLock_);
        if (OnDriverThreadLocked()) return;
        done = std::move(retired_);
        retired_.clear();
        shutting_.insert(shutting_.end(), done.begin(), done.end());
    }
    for (auto& p : done) Shut(p);
}

// Shuts a pipe listed in shutting_, then lets openings waiting for it go on.
void CUsb::Shut(const std::shared_ptr<usb::PipeSession>& p) {
    p->Shut();
    {
        std::lock_guard<std::mutex> g(regLock_);
        shutting_.erase(std::remove(shutting_.begin(), shutting_.end(), p), shutting_.end());
    }
    closed_.notify_all();
}

// Waits (under `g`) until no close of pipe `which` is under way, so that a new opening
// finds the device free. False: a pipe closed from its own thread is to be finished
// first. A driver thread waits for no retired pipe, and no thread for its own pipe.
bool CUsb::AwaitClosedLocked(std::unique_lock<std::mutex>& g, usb::Pipe which) {
    if (!OnDriverThreadLocked()) {
        for (const auto& p : retired_)
            if (p->which == which) return false;
    }
    const auto closing = [&] {
        return std::any_of(shutting_.begin(), shutting_.end(),
                           [&](const auto& p) { return p->which == which && !p->OnOwnThread(); });
    };
    while (closing()) closed_.wait(g);
    return true;
}

LONG CUsb::PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) {
    if (!deviceName || !svc || options.pipe > 1 || options.readSize < 0) return PD_E_PARAM;
    ReapRetired();
    const auto which = static_cast<usb::Pipe>(options.pipe);
    {
        std::lock_guard<std::mutex> g(regLock_);
        if (const Registration* r = FindLocked(svc)) {
            usb::PipeSession& p = *pipes_[r->pipe];
            p.WithdrawCloseBusy(svc);
            // A close that timed out waiting for a callback left it closed at the gate.
            if (!p.gate.IsOpen(svc)) p.gate.Add(svc, options.readSize);
            return PD_OK;
        }
    }
    usb::Settings settings;
    if (LONG rc = usb::ReadSettings(deviceName, svc, &settings); rc != PD_OK) return rc;
    std::unique_lock<std::mutex> g(regLock_);
    while (!AwaitClosedLocked(g, which)) {
        g.unlock();
        ReapRetired();
        g.lock();
    }
    if (device_ != 0 && device_ != settings.device) return PD_E_OPEN;
    if (!pipes_[which]) {
        auto p = std::make_shared<usb::PipeSession>(which, settings);
        // Registered first: the pipe's first power report reaches it.
        p->gate.Add(svc, options.readSize);
        if (LONG rc = p->Open(); rc != PD_OK) {
            p->gate.Remove(svc);
            return rc;
        }
        pipes_[which] = std::move(p);
        device_ = settings.device;
    } else {
        pipes_[which]->gate.Add(svc, options.readSize);
    }
    regs_.push_back({svc, which, std::make_shared<std::atomic<bool>>(false)});
    return PD_OK;
}

LONG CUsb::PortClose(CSvcBase* svc) {
    ReapRetired();
    std::shared_ptr<usb::PipeSession> p;
    Registration reg{};
    std::vector<std::shared_ptr<usb::PipeSession>> elsewhere;
    {
        std::lock_guard<std::mutex> g(regLock_);
        const Registration* r = FindLocked(svc);
        if (r) {
            reg = *r;
            p = pipes_[r->pipe];
        } else {
            for (const auto& q : pipes_)
                if (q) elsewhere.push_back(q);
            elsewhere.insert(elsewhere.end(), shutting_.begin(), shutting_.end());
            elsewhere.insert(elsewhere.end(), retired_.begin(), retired_.end());
        }
    }
    if (!p) {
        // Not registered: a close of it from one of its callbacks may be under way; it
        // returns only after that callback ended.
        for (const auto& q : elsewhere) q->gate.Remove(svc);
        return PD_E_NOTOPEN;
    }
    if (!p->ReleaseOutput(svc, reg.completed->load())) return PD_E_BUSY;
    if (LONG rc = p->gate.Remove(svc); rc != PD_OK) return rc;
    // A block another thread of `svc` queued while it closed goes as well.
    p->DropQueued(svc);
    std::shared_ptr<usb::PipeSession> last;
    {
        std::lock_guard<std::mutex> g(regLock_);
        // Another close of `svc` (from one of its callbacks) may have finished meanwhile.
        if (!FindLocked(svc)) return PD_E_NOTOPEN;
        regs_.erase(std::remove_if(regs_.begin(), regs_.end(),
                                   [&](const Registration& r) { return r.svc == svc; }),
                    regs_.end());
        p->WithdrawCloseBusy(svc);
        const bool others = std::any_of(regs_.begin(), regs_.end(),
                                        [&](const Registration& r) { return r.pipe == reg.pipe; });
        if (others) return PD_OK;
        last = std::move(pipes_[reg.pipe]);
        if (!pipes_[0] && !pipes_[1]) device_ = 0;
        last->BeginStop();
        if (!last->OnOwnThread()) {
            shutting_.push_back(last);
        } else {
            // A close from inside one of the pipe's own callbacks: it cannot wait for
            // itself; a later call finishes it.
            retired_.push_back(last);
        }
    }
    if (last->OnOwnThread()) {
        last->RequestStop();
        return PD_OK;
    }
    Shut(last);
    return PD_OK;
}

LONG CUsb::PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc,
                          int priority, int flowMode, LONG completionTag, int awaitReply) {
    if (!data && length > 0) return PD_E_PARAM;
    std::shared_ptr<usb::PipeSession> p;
    std::shared_ptr<std::atomic<bool>> completed;
    {
        std::lock_guard<std::mutex> g(regLock_);
        if (svc) {
            const Registration* r = FindLocked(svc);
            if (!r) return PD_E_NOTOPEN;
            p = pipes_[r->pipe];
            completed = r->completed;
        } else {
            p = pipes_[usb::kPrinterPipe];
        }
    }
    if (!p || !p->running || (svc && !p->gate.IsOpen(svc))) return PD_E_NOTOPEN;
    if (p->which == usb::kPrinterPipe && p->port->RawPower() == PD_PS_OFF) {
        // Without a device the printer pipe takes no output: a short wait for it to come
        // back, none on the driver's own threads (they would hold up the driver).
        bool driverThread;
        {
            std::lock_guard<std::mutex> g(regLock_);
            driverThread = OnDriverThreadLocked();
        }
        if (driverThread) return PD_E_NOPOWER;
        const uint64_t start = plat::Clock().NowMs();
        while (p->port->RawPower() == PD_PS_OFF) {
            if (plat::Clock().NowMs() - start > kNoPowerWaitMs) return PD_E_NOPOWER;
            Sleep(kNoPowerPollMs);
        }
    }
    usb::OutputBlock b;
    b.data.assign(data ? data : "", length);
    b.owner = svc;
    b.completed = std::move(completed);
    b.errorTag = errorTag;
    b.completionTag = completionTag;
    b.priority = priority != 0;
    b.awaitReply = awaitReply != 0;
    b.flowMode = flowMode > 0 ? 1 : 0;
    b.realtime = b.flowMode == 0 && usb::HoldsRealtimeRequest(b.data.data(), b.data.size());
    return p->Push(std::move(b)) ? PD_OK : PD_E_NOTOPEN;
}

LONG CUsb::ClearOutputBuffer(CSvcBase* svc, int purgeDevice) {
    if (!svc) return PD_E_NOTOPEN;  // no registration to clear
    std::shared_ptr<usb::PipeSession> p = PipeOf(svc);
    if (!p || !p->running) return PD_E_NOTOPEN;
    p->Clear(svc, purgeDevice != 0);
    return PD_OK;
}

LONG CUsb::PortEnabled(CSvcBase* svc, BOOL enable) {
    std::shared_ptr<usb::PipeSession> p = PipeOf(svc);
    if (!p) return PD_E_NOTOPEN;
    p->port->EnableRead(enable != FALSE);
    return PD_OK;
}

LONG CUsb::PortPowerStatus(CSvcBase* svc) const {
    std::shared_ptr<usb::PipeSession> p = PipeOf(svc);
    return p ? p->port->RawPower() : PD_E_NOTOPEN;
}

LONG CUsb::PortEnableStatus(CSvcBase* svc) const {
    std::shared_ptr<usb::PipeSession> p = PipeOf(svc);
    return p ? (p->port->ReadEnabled() ? 1 : 0) : PD_E_NOTOPEN;
}

LONG CUsb::PortOpenStatus(CSvcBase* svc) const {
    std::shared_ptr<usb::PipeSession> p = PipeOf(svc);
    return p ? (p->running ? 1 : 0) : PD_E_NOTOPEN;
}

usb::PipePort::Counters CUsb::Stats(usb::Pipe which) const {
    std::lock_guard<std::mutex> g(regLock_);
    return pipes_[which] ? pipes_[which]->port->Stats() : usb::PipePort::Counters{};
}
