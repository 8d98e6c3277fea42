#include "wedge/hook/gate.h"

namespace wedge::hook {

void DeliveryGate::Start() {
    plat::MutexLock lock(mu_);
    ++arm_;
    started_ = true;
    idle_.notify_all();
}

uint64_t DeliveryGate::Arm() {
    plat::MutexLock lock(mu_);
    return ++arm_;
}

bool DeliveryGate::StartArmed(uint64_t arm) {
    plat::MutexLock lock(mu_);
    if (static_cast<uint32_t>(arm) != static_cast<uint32_t>(arm_))
        return false;  // 32 bits on the wire
    started_ = true;
    idle_.notify_all();
    return true;
}

bool DeliveryGate::WaitStarted(uint64_t arm, std::chrono::steady_clock::time_point deadline) {
    plat::UniqueLock lock(mu_);
    return idle_.wait_until(lock, deadline,
                            [&]() REQUIRES(mu_) { return started_ || arm_ != arm; });
}

void DeliveryGate::Stop() {
    plat::UniqueLock lock(mu_);
    ++arm_;
    started_ = false;
    if (inCallback_ && callbackThread_ == std::this_thread::get_id()) return;
    idle_.wait(lock, [this]() REQUIRES(mu_) { return !inCallback_; });
}

bool DeliveryGate::Started() {
    plat::MutexLock lock(mu_);
    return started_;
}

bool DeliveryGate::Deliver(const std::function<void()>& call) {
    {
        plat::MutexLock lock(mu_);
        if (!started_) return false;
        inCallback_ = true;
        callbackThread_ = std::this_thread::get_id();
    }
    call();
    plat::MutexLock lock(mu_);
    inCallback_ = false;
    callbackThread_ = {};
    idle_.notify_all();
    return true;
}

}  // namespace wedge::hook
