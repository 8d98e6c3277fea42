#include "ports/session_port.h"

#include <algorithm>
#include <string>

#include "platform/registry/registry.h"
#include "posframe/reginfo.h"
#include "posframe/svcbase.h"

namespace ports {

bool FindDeviceEntry(const char* deviceName, const CSvcBase* svc, CRegistryInfo* reg) {
    std::vector<std::string> classes;
    if (!svc->m_strDevClass.empty()) {
        classes.push_back(svc->m_strDevClass);
    } else {
        classes = plat::reg::SubKeys(kServiceOposKey);
    }
    for (const std::string& cls : classes) {
        if (reg->GetDeviceInfo(deviceName, CRegistryInfo::ConvKey(cls))) return true;
    }
    return false;
}

void ReadProductDwords(const char* deviceName,
                       std::initializer_list<std::pair<const char*, DWORD*>> values) {
    CRegistryInfo product(deviceName, 0, FALSE);
    if (!product.Open(std::string(kProductKey) + "\\" + CRegistryInfo::PrimaryConfig())) return;
    for (const auto& [name, out] : values) product.GetDWORD(name, out, CRegistryInfo::kOpenedKey);
    product.Close();
}

void DeliverInput(CallbackGate& gate, const BYTE* data, size_t length) {
    for (const CallbackGate::Ref& ref : gate.Snapshot()) {
        const LONG readSize = CallbackGate::ReadSizeOf(ref);
        if (readSize <= 0) continue;  // takes no input
        const size_t step = static_cast<size_t>(readSize);
        for (size_t off = 0; off < length; off += step) {
            const size_t n = std::min(step, length - off);
            if (!gate.Call(ref, [&](CSvcBase* svc, LONG) {
                    svc->DataUpdate(data + off, static_cast<LONG>(n));
                })) {
                break;  // closed meanwhile
            }
        }
    }
}

void ReportPower(CallbackGate& gate, LONG state) {
    for (const CallbackGate::Ref& ref : gate.Snapshot()) {
        gate.Call(ref, [&](CSvcBase* svc, LONG) { svc->PowerReport(state); });
    }
}

PortSession::~PortSession() {
    JoinThreads();
}

void PortSession::StartThread(std::function<void()> body) {
    ++running_;
    threads_.emplace_back([this, body = std::move(body)] {
        body();
        --running_;
    });
}

void PortSession::JoinThreads() {
    for (std::thread& t : threads_) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
}

bool PortSession::OnOwnThread() const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(),
                       [self](const std::thread& t) { return t.get_id() == self; });
}

bool PortSession::Joined() const {
    return std::none_of(threads_.begin(), threads_.end(),
                        [](const std::thread& t) { return t.joinable(); });
}

void PortSession::NotifyClockWaiters(bool always) {
    if (!always && clockWaiters_ == 0) return;
    plat::UniqueLock hub(plat::g_waitHub);
    plat::NotifyHubWaiters();
}

SessionPort::~SessionPort() {
    Shutdown();
}

void SessionPort::Shutdown() {
    // The closer takes openLock_: it is joined outside it.
    std::thread closer;
    {
        plat::MutexLock g(openLock_);
        stopCloser_ = true;
        closer = std::move(closer_);
    }
    if (closer.joinable()) closer.join();
    std::shared_ptr<PortSession> s;
    {
        plat::MutexLock g(sessionLock_);
        s = std::move(session_);
    }
    if (s) s->Stop();
    std::vector<std::shared_ptr<PortSession>> retired;
    {
        plat::MutexLock g(openLock_);
        retired = std::move(retired_);
    }
    for (auto& r : retired) r->JoinThreads();
}

std::shared_ptr<PortSession> SessionPort::Current() const {
    plat::MutexLock g(sessionLock_);
    return session_;
}

// With `awaited` (no callback runs and no registration is open, so the threads of an
// ended session make no more callbacks and leave their loops) every session the caller
// is not a thread of is joined; else only those whose threads have ended.
void SessionPort::ReapRetired(bool awaited) {
    for (auto& r : retired_) {
        if (r->Finished() || (awaited && !r->OnOwnThread())) r->JoinThreads();
    }
    retired_.erase(
        std::remove_if(retired_.begin(), retired_.end(),
                       [](const std::shared_ptr<PortSession>& r) { return r->Joined(); }),
        retired_.end());
}

// Before the port is opened anew: whether a session closed from inside a callback is
// still running; if so, waits (bounded, outside openLock_) until no callback runs.
bool SessionPort::AwaitRetired() {
    {
        plat::MutexLock g(openLock_);
        if (Current() ||
            std::all_of(retired_.begin(), retired_.end(),
                        [](const std::shared_ptr<PortSession>& r) { return r->Finished(); }))
            return false;
    }
    return gate_.WaitIdle();
}

LONG SessionPort::PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) {
    if (!deviceName || !svc || options.readSize < minReadSize_) return PD_E_PARAM;
    const bool awaited = AwaitRetired();
    plat::MutexLock g(openLock_);
    ReapRetired(awaited && gate_.OpenCount() == 0);
    if (!closerRunning_ && closer_.joinable()) closer_.join();
    if (std::shared_ptr<PortSession> s = Current()) {
        s->queue.WithdrawRefusal(svc);  // asked again: a refused close is withdrawn
        if (!gate_.IsOpen(svc)) gate_.Add(svc, options.readSize);
        return PD_OK;
    }
    if (gate_.IsOpen(svc)) return PD_OK;
    // The first registration: it is in place before the threads deliver anything.
    gate_.Add(svc, options.readSize);
    std::shared_ptr<PortSession> s;
    LONG rc = OpenSession(deviceName, svc, options, &s);
    if (rc != PD_OK || !s) {
        gate_.Remove(svc);
        return rc != PD_OK ? rc : PD_E_OPEN;
    }
    plat::MutexLock sg(sessionLock_);
    session_ = std::move(s);
    return PD_OK;
}

LONG SessionPort::ReleaseOutput(PortSession& session, CSvcBase* svc, bool* abandonCurrent) {
    *abandonCurrent = false;
    session.queue.DropOwner(svc, false);
    return PD_OK;
}

LONG SessionPort::PortClose(CSvcBase* svc) {
    if (!svc) return PD_E_NOTOPEN;
    std::shared_ptr<PortSession> s = Current();
    bool abandon = false;
    if (s && gate_.IsOpen(svc)) {
        const LONG rule = ReleaseOutput(*s, svc, &abandon);
        if (rule != PD_OK) return rule;
    }
    LONG rc = gate_.Remove(svc);
    if (rc != PD_OK) return rc;
    if (s) {
        // A block queued by another thread of `svc` while it closed.
        s->queue.DropOwner(svc, abandon);
        s->queue.WithdrawRefusal(svc);
    }
    if (gate_.OpenCount() == 0) CloseIfUnused();
    return PD_OK;
}

void SessionPort::CloseIfUnused() {
    // A callback that is still running may want to open or close; let it finish first.
    // One that outlasts the wait (its close timed out) leaves the closing to a thread of
    // its own, so that a port without registrations never stays open.
    const bool idle = gate_.WaitIdle();
    plat::MutexLock g(openLock_);
    if (gate_.OpenCount() != 0) return;
    if (!idle || !gate_.WaitIdle()) {
        StartCloserLocked();
        return;
    }
    CloseSessionLocked();
}

// Under openLock_, with no registration open and no callback running: no callback can
// start any more, so the session's threads can be stopped and joined.
void SessionPort::CloseSessionLocked() {
    std::shared_ptr<PortSession> s;
    {
        plat::MutexLock sg(sessionLock_);
        s = std::move(session_);
    }
    if (!s) return;
    s->Stop();
    if (!s->Joined()) retired_.push_back(std::move(s));  // closed from one of its threads
}

void SessionPort::StartCloserLocked() {
    if (closerRunning_ || stopCloser_) return;
    if (closer_.joinable()) closer_.join();  // a closer that has ended
    closerRunning_ = true;
    closer_ = std::thread([this] {
        // Each wait is bounded; the loop ends once the port is closed, registered again,
        // or the driver shuts down.
        for (;;) {
            const bool idle = gate_.WaitIdle();
            plat::MutexLock g(openLock_);
            if (stopCloser_ || gate_.OpenCount() != 0) break;
            if (idle && gate_.WaitIdle()) {
                CloseSessionLocked();
                break;
            }
        }
        closerRunning_ = false;
    });
}

LONG SessionPort::PortOutputData(const char* data, unsigned long length, LONG errorTag,
                                 CSvcBase* svc, int priority, int flowMode, LONG completionTag,
                                 int awaitReply) {
    if (!data && length > 0) return PD_E_PARAM;
    if (svc && !gate_.IsOpen(svc)) return PD_E_NOTOPEN;
    std::shared_ptr<PortSession> s = Current();
    if (!s) return PD_E_NOTOPEN;
    const LONG allowed = s->OutputAllowed(data, length);
    if (allowed != PD_OK) return allowed;
    OutputBlock block;
    if (length > 0) block.data.assign(data, length);
    block.owner = svc;
    block.errorTag = errorTag;
    block.completionTag = completionTag;
    block.priority = priority != 0;
    block.flowMode = flowMode;
    block.awaitReply = awaitReply == 1;
    s->Prepare(block);
    // Refused when `svc` closed meanwhile: its close drops its blocks after the gate closed.
    return s->queue.Push(std::move(block), &gate_) ? PD_OK : PD_E_NOTOPEN;
}

LONG SessionPort::ClearOutputBuffer(CSvcBase* svc, int purgeDevice) {
    if (!svc) return PD_E_PARAM;
    if (!gate_.IsOpen(svc)) return PD_E_NOTOPEN;
    std::shared_ptr<PortSession> s = Current();
    if (!s) return PD_E_NOTOPEN;
    s->queue.Clear(svc, purgeDevice != 0);
    return PD_OK;
}

}  // namespace ports
