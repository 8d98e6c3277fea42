#include "wedge/hook/hook.h"

#include <cstdlib>

#include "wedge/hook/backend.h"
#include "wedge/hook/input_client.h"
#include "wedge/hook/sim_hub.h"

namespace wedge::hook {

bool ValidOpenArgs(const OpenArgs& args) {
    return (args.devClass == DEV_CLASS_MSR || args.devClass == DEV_CLASS_KEYLOCK) &&
           args.hasDevInf && args.cb1 != nullptr && args.keySequence.size() <= kMaxKeySequence;
}

std::unique_ptr<HookBackend> MakeHookBackend(const std::string& configured) {
    const char* env = std::getenv(kBackendEnv);
    const std::string name = env != nullptr && env[0] != '\0' ? std::string(env) : configured;
    if (name == kBackendSim) return SimHub::Default().CreateBackend();
    return std::make_unique<InputClient>();
}

}  // namespace wedge::hook

using wedge::hook::HookBackend;

CHookBase::CHookBase() : backend_(wedge::hook::MakeHookBackend()) {}

CHookBase::CHookBase(std::unique_ptr<HookBackend> backend) : backend_(std::move(backend)) {}

CHookBase::~CHookBase() = default;

CHookDrv::~CHookDrv() {
    // The backend closes itself when it ends; resetting it here keeps its callbacks from
    // reaching a half-destroyed object.
    backend_.reset();
}

int CHookDrv::Open(int32_t devClass, const DevInf* devInf, TimeInf timeInf, uint32_t devInfo,
                   HookCallback cb1, void* ctx1, HookCallback cb2, void* ctx2) {
    if (backend_ == nullptr) return 0;
    wedge::hook::OpenArgs args;
    args.devClass = devClass;
    args.hasDevInf = devInf != nullptr;
    if (devInf != nullptr) args.devInf = *devInf;
    args.timeInf = timeInf;
    args.devInfo = devInfo;
    args.keySequence = keySequence_;
    args.cb1 = cb1;
    args.ctx1 = ctx1;
    args.cb2 = cb2;
    args.ctx2 = ctx2;
    return backend_->Open(args) ? 1 : 0;
}

void CHookDrv::SetKeySequence(const uint8_t* codes, size_t n) {
    keySequence_.assign(reinterpret_cast<const char*>(codes), n);
}

int CHookDrv::Start() {
    return backend_ != nullptr && backend_->Start() ? 1 : 0;
}

int CHookDrv::Stop() {
    return backend_ != nullptr && backend_->Stop() ? 1 : 0;
}

int CHookDrv::Close() {
    return backend_ != nullptr && backend_->Close() ? 1 : 0;
}

int CHookDrv::ClearBuf() {
    return backend_ != nullptr && backend_->ClearBuf() ? 1 : 0;
}

int32_t CHookDrv::GetKeyPosition() {
    return backend_ != nullptr ? backend_->GetKeyPosition() : -1;
}

uint32_t CHookDrv::GetHookCnt() {
    return backend_ != nullptr ? backend_->GetHookCnt() : 0;
}

int32_t CHookDrv::GetErr() {
    return backend_ != nullptr ? backend_->GetErr() : wedge::hook::kErrNoBackend;
}
