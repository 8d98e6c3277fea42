// What the printer's transport fronts share: the attachment to the printer (the front is
// its sink), the thread that serves the front's sockets with its wake-up descriptor,
// changes that take effect on that thread, and the stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/sync/mutex.h"
#include "sim/printer.h"

namespace sim {

class Front : private Sink {
  public:
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // Detaches from the printer, ends and joins the thread and closes everything;
    // idempotent.
    void Stop();

    // Also gets every Send, PowerChanged, Trace and Pulsed of the printer; called outside
    // the front's lock, from the printer's delivering thread. Set before Start.
    Sink* monitor = nullptr;

  protected:
    explicit Front(std::shared_ptr<Printer> printer);
    // A derived front calls Stop in its destructor: its thread runs the derived code.
    ~Front() override;

    // Attaches to the printer, runs `open` (which makes the front's sockets) and starts the
    // thread that runs Run. False with *error, nothing attached or open, when a step fails;
    // `what` names the front in the error of a second start.
    bool StartFront(const std::string& what, std::string* error,
                    const std::function<bool(std::string* error)>& open);

    // The printer's calls, before the monitor gets them.
    virtual void OnSend(const uint8_t* data, size_t length) = 0;
    virtual void OnPowerChanged(bool on) = 0;
    // The front's thread, until stopping_; it applies the changes asked for with
    // ApplyRequestsLocked and ends with RunEnded.
    virtual void Run() = 0;
    // Under lock_: brings the sockets in line with the switches.
    virtual void ApplyLocked() REQUIRES(lock_) = 0;
    // Under lock_: closes every socket.
    virtual void CloseAllLocked() REQUIRES(lock_) = 0;

    // Under lock_: wakes the thread.
    void WakeLocked() REQUIRES(lock_) { wake_.Signal(); }
    // Under lock_ (held by lk): has ApplyLocked run on the front's thread and waits for it.
    void SyncLocked(plat::UniqueLock& lk) REQUIRES(lock_);
    // On the thread, under lock_: applies the changes asked for so far and tells whoever
    // waits for them.
    void ApplyRequestsLocked() REQUIRES(lock_);
    // On the thread, last: the front no longer applies changes.
    void RunEnded();

    const std::shared_ptr<Printer> printer_;
    mutable plat::Mutex lock_;
    plat::WakeFd wake_;                       // the thread clears it when woken
    bool running_ GUARDED_BY(lock_) = false;  // the thread runs and applies requests
    bool stopping_ GUARDED_BY(lock_) = false;

  private:
    void Send(const uint8_t* data, size_t length) override;
    void PowerChanged(bool on) override;
    void Trace(const std::string& line) override;
    void Pulsed(const DrawerPulse& pulse) override;

    plat::Mutex stopLock_ ACQUIRED_BEFORE(lock_);  // serialises Start and Stop
    plat::CondVar applied_cv_;
    bool attached_ = false;
    std::thread thread_;
    std::thread::id threadId_;
    uint64_t requested_ GUARDED_BY(lock_) = 0;
    uint64_t applied_ GUARDED_BY(lock_) = 0;
};

}  // namespace sim
