#include "wedge/hook/gate.h"

namespace wedge::hook {

void DeliveryGate::Start() {
    plat::MutexLock lock(mu_);
    started_ = true;
}

void DeliveryGate::Stop() {
    plat::UniqueLock lock(mu_);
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
