// The delivery gate of one hook: whether it delivers, and who is inside its callback.
//
// The backend's thread calls Deliver for each record; it runs the callback only while the
// hook is started, outside the gate's lock. Stop ends delivery and waits for a callback
// in progress, except on the thread of that callback, so a callback may stop, start or
// close its own hook.
//
// A backend whose start takes effect on its own thread (the daemon's client: records
// sent before the start must not count) arms the gate and starts it there; any Stop or
// Start in between makes that start void.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/sync/mutex.h"

namespace wedge::hook {

class DeliveryGate {
  public:
    // Begins delivery (again).
    void Start();
    // A start to be made by StartArmed(the number given), unless the gate is started or
    // stopped before.
    uint64_t Arm();
    bool StartArmed(uint64_t arm);
    // Waits until started or the arm is void; false at the deadline.
    bool WaitStarted(uint64_t arm, std::chrono::steady_clock::time_point deadline);
    // Ends delivery; on return no callback of this gate runs or will run, unless the
    // caller is that callback's own thread.
    void Stop();
    bool Started();
    // Runs `call` when started, and returns whether it ran.
    bool Deliver(const std::function<void()>& call);

  private:
    plat::Mutex mu_;
    plat::CondVar idle_;
    bool started_ GUARDED_BY(mu_) = false;
    uint64_t arm_ GUARDED_BY(mu_) = 0;
    bool inCallback_ GUARDED_BY(mu_) = false;
    std::thread::id callbackThread_ GUARDED_BY(mu_);
};

}  // namespace wedge::hook
