/*
 * Implements the base that each transport front builds on: a start/stop life cycle, a worker
 * thread, and a way to have socket changes applied on that thread. StartFront and Stop both run
 * under stopLock_. Start attaches the front to the printer as its sink, lets the derived class
 * open its sockets, then starts the thread that runs Run. Other threads take a numbered ticket in
 * SyncLocked and wait on applied_cv_ until the thread's ApplyRequestsLocked catches up. Each
 * printer callback goes to the derived On… hook first and then to the optional monitor.
 */
#include "sim/front.h"

#include <chrono>

#include "platform/sync/mutex.h"
#include "sim/local_socket.h"

namespace sim {

namespace {

// Upper bound for a SyncLocked wait; after it the caller goes on whether or not the thread has
// applied its request.
constexpr auto kApplyWait = std::chrono::seconds(10);

}  // namespace

Front::Front(std::shared_ptr<Printer> printer) : printer_(std::move(printer)) {}

Front::~Front() = default;

bool Front::StartFront(const std::string& what, std::string* error,
                       const std::function<bool(std::string* error)>& open) {
    std::string ignored;
    // error is optional: with null, messages land in a local and are dropped.
    if (!error) error = &ignored;
    plat::MutexLock s(stopLock_);
    if (thread_.joinable()) {
        *error = what + " is started already";
        return false;
    }
    if (!printer_) {
        *error = "no printer";
        return false;
    }
    // The wake descriptor is made once and kept, so a later restart after Stop reuses it.
    if (!wake_.Valid()) wake_ = plat::WakeFd();
    if (!wake_.Valid()) {
        *error = ErrnoText("eventfd");
        return false;
    }
    if (!printer_->Attach(this)) {
        *error = "the printer is connected to another front";
        return false;
    }
    // If open fails, the printer is detached and whatever sockets open made are closed, so a
    // failed start leaves nothing attached.
    if (!open(error)) {
        printer_->Detach(this);
        plat::MutexLock g(lock_);
        CloseAllLocked();
        return false;
    }
    plat::MutexLock g(lock_);
    ApplyLocked();  // what changed while the sockets were made (a printer switched off)
    attached_ = true;
    stopping_ = false;
    running_ = true;
    // The thread starts by taking lock_, so it sees threadId_ set.
    thread_ = std::thread([this] { Run(); });
    threadId_ = thread_.get_id();
    return true;
}

void Front::Stop() {
    plat::MutexLock s(stopLock_);
    bool attached = false;
    {
        plat::MutexLock g(lock_);
        // attached_ is read and cleared under the lock, so a second Stop finds false and does not
        // Detach again.
        attached = attached_;
        attached_ = false;
    }
    // First, so that no call of the printer runs into a half-closed front.
    if (attached) printer_->Detach(this);
    {
        plat::MutexLock g(lock_);
        // stopping_ is set in the same critical section as the wake, so the thread sees it when it
        // wakes.
        stopping_ = true;
        WakeLocked();
    }
    if (thread_.joinable()) thread_.join();
    plat::MutexLock g(lock_);
    // Sockets are closed only after the join, when no thread uses them any more.
    CloseAllLocked();
    running_ = false;
    stopping_ = false;
    applied_cv_.notify_all();
}

void Front::SyncLocked(plat::UniqueLock& lk) {
    // Not running: the next start applies the switches.
    if (!running_) return;
    // On the front's own thread, waiting would block the very thread that applies, so the change
    // is applied directly.
    if (std::this_thread::get_id() == threadId_) {
        ApplyLocked();
        return;
    }
    // Example: with requested_ at 3 the ticket is 4; once the thread sets applied_ to 4 or more,
    // this waiter returns. If running_ turns false, the wait also ends.
    const uint64_t ticket = ++requested_;
    WakeLocked();
    applied_cv_.wait_for(lk, kApplyWait,
                         [&]() REQUIRES(lock_) { return applied_ >= ticket || !running_; });
}

void Front::ApplyRequestsLocked() {
    ApplyLocked();
    // applied_ jumps to requested_, so one apply serves every request made before it.
    applied_ = requested_;
    applied_cv_.notify_all();
}

void Front::RunEnded() {
    plat::MutexLock g(lock_);
    // Releases SyncLocked waiters; after this a caller waits for nothing until the next start.
    running_ = false;
    applied_cv_.notify_all();
}

void Front::Send(const uint8_t* data, size_t length) {
    OnSend(data, length);
    if (monitor) monitor->Send(data, length);
}

void Front::PowerChanged(bool on) {
    OnPowerChanged(on);
    if (monitor) monitor->PowerChanged(on);
}

void Front::Trace(const std::string& line) {
    if (monitor) monitor->Trace(line);
}

void Front::Pulsed(const DrawerPulse& pulse) {
    if (monitor) monitor->Pulsed(pulse);
}

}  // namespace sim
