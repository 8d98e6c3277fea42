/*
 * Wraps another WindowAccess so that each of the eight calls goes through Begin, then either the
 * injected error or the same call on inner_, then End. Begin counts the call in plan_ under mu_
 * and, for a poke, takes a step number and a copy of the hook. End stamps that step on the Access
 * record, appends the record to log_ while logging is on and hands back the result unchanged. The
 * setters and readers only hold mu_ around plan_, hook_, logging_ or log_, so they may be called
 * from other threads while accesses are running.
 */
#include "totals/window/fault_window.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

namespace totals::window {

const char* FaultWindow::NameOf(Op op) {
    switch (op) {
        case Op::kMap:
            return "map";
        case Op::kUnmap:
            return "unmap";
        case Op::kPeekByte:
            return "peek8";
        case Op::kPokeByte:
            return "poke8";
        case Op::kPeekDword:
            return "peek32";
        case Op::kPokeDword:
            return "poke32";
        case Op::kInp:
            return "inp";
        case Op::kOutp:
            return "outp";
    }
    // Reached only for a value outside the enum's eight members, since every member returns above.
    return "?";
}

void FaultWindow::FailCall(Op op, uint64_t n, int error, bool fromOn) {
    plat::MutexLock lk(mu_);
    plan_.FailCall(op, n, error, fromOn);
}

void FaultWindow::FailStep(uint64_t n, int error, bool fromOn) {
    plat::MutexLock lk(mu_);
    plan_.FailStep(n, error, fromOn);
}

void FaultWindow::ClearFaults() {
    plat::MutexLock lk(mu_);
    plan_.ClearFaults();
}

void FaultWindow::SetHook(Hook hook) {
    plat::MutexLock lk(mu_);
    hook_ = std::move(hook);
}

void FaultWindow::SetLogging(bool on) {
    plat::MutexLock lk(mu_);
    logging_ = on;
}

std::vector<FaultWindow::Access> FaultWindow::Log() const {
    plat::MutexLock lk(mu_);
    return log_;
}

std::string FaultWindow::Format(const Access& a) {
    char buf[160];
    // The step label is a temporary string whose c_str stays valid until snprintf returns, because
    // the temporary lives to the end of the full expression; text longer than buf is truncated by
    // snprintf.
    std::snprintf(buf, sizeof buf,
                  "%s %s h=%" PRIu64 " off=%" PRIu64 " w=%" PRIu32 " v=0x%08" PRIx32 " = %d",
                  a.step != 0 ? ("#" + std::to_string(a.step)).c_str() : "-", NameOf(a.op),
                  a.window, a.offset, a.width, a.value, a.result);
    return buf;
}

uint64_t FaultWindow::Steps() const {
    plat::MutexLock lk(mu_);
    return plan_.Steps();
}

uint64_t FaultWindow::Calls(Op op) const {
    plat::MutexLock lk(mu_);
    return plan_.Calls(op);
}

void FaultWindow::Reset() {
    plat::MutexLock lk(mu_);
    plan_.Reset();
    log_.clear();
}

FaultWindow::Call FaultWindow::Begin(Op op) {
    Call c;
    Hook hook;
    {
        plat::MutexLock lk(mu_);
        // Only the two pokes are passed as writes, so only they get a step number; a nonzero
        // c.injected means the call must not reach inner_.
        c.injected = plan_.Count(op, op == Op::kPokeByte || op == Op::kPokeDword, &c.step);
        // The hook is copied while locked and only for a numbered step, so a SetHook racing with
        // this call affects later writes, not this one.
        if (c.step != 0) hook = hook_;
    }
    // Runs after the lock is released, so a hook that calls back into this object does not block
    // on mu_; it runs before inner_ is reached, so a hook that exits the process leaves the window
    // without this write.
    if (hook) hook(c.step, op);
    return c;
}

int FaultWindow::End(const Call& c, Access a) {
    plat::MutexLock lk(mu_);
    // The step comes from Begin rather than from the caller, so the log shows the same number the
    // hook was given.
    a.step = c.step;
    if (logging_) log_.push_back(a);
    return a.result;
}

int FaultWindow::UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) {
    Call c = Begin(Op::kMap);
    int rc = c.injected != 0 ? c.injected : inner_->UioMapMemory(window, physAddress, size);
    // The handle is read back only on success with a non-null pointer; a failed or injected map
    // logs handle 0.
    Handle h = rc == kOk && window != nullptr ? *window : 0;
    return End(c, {Op::kMap, h, physAddress, size, 0, 0, rc});
}

int FaultWindow::UioUnMapMemory(Handle window) {
    Call c = Begin(Op::kUnmap);
    int rc = c.injected != 0 ? c.injected : inner_->UioUnMapMemory(window);
    return End(c, {Op::kUnmap, window, 0, 0, 0, 0, rc});
}

int FaultWindow::UioPeekByte(Handle window, uint32_t offset, uint8_t* value) {
    Call c = Begin(Op::kPeekByte);
    int rc = c.injected != 0 ? c.injected : inner_->UioPeekByte(window, offset, value);
    // *value is read only on kOk, so a failed peek logs 0 and never reads an output the call did
    // not set.
    uint32_t v = rc == kOk ? *value : 0;
    return End(c, {Op::kPeekByte, window, offset, 1, v, 0, rc});
}

int FaultWindow::UioPokeByte(Handle window, uint32_t offset, uint8_t value) {
    Call c = Begin(Op::kPokeByte);
    int rc = c.injected != 0 ? c.injected : inner_->UioPokeByte(window, offset, value);
    return End(c, {Op::kPokeByte, window, offset, 1, value, 0, rc});
}

int FaultWindow::UioPeekDword(Handle window, uint32_t index, uint32_t* value) {
    Call c = Begin(Op::kPeekDword);
    int rc = c.injected != 0 ? c.injected : inner_->UioPeekDword(window, index, value);
    uint32_t v = rc == kOk ? *value : 0;
    // The index is widened before multiplying, so index 0x40000000 logs offset 0x100000000 rather
    // than the 32-bit wrap to 0.
    return End(c, {Op::kPeekDword, window, uint64_t{index} * 4, 4, v, 0, rc});
}

int FaultWindow::UioPokeDword(Handle window, uint32_t index, uint32_t value) {
    Call c = Begin(Op::kPokeDword);
    int rc = c.injected != 0 ? c.injected : inner_->UioPokeDword(window, index, value);
    return End(c, {Op::kPokeDword, window, uint64_t{index} * 4, 4, value, 0, rc});
}

int FaultWindow::UioInpByte(uint16_t port, uint8_t* value) {
    Call c = Begin(Op::kInp);
    int rc = c.injected != 0 ? c.injected : inner_->UioInpByte(port, value);
    uint32_t v = rc == kOk ? *value : 0;
    // The port calls have no window, so the handle is logged as 0 and the port number goes in
    // offset.
    return End(c, {Op::kInp, 0, port, 1, v, 0, rc});
}

int FaultWindow::UioOutpByte(uint16_t port, uint8_t value) {
    Call c = Begin(Op::kOutp);
    int rc = c.injected != 0 ? c.injected : inner_->UioOutpByte(port, value);
    return End(c, {Op::kOutp, 0, port, 1, value, 0, rc});
}

}  // namespace totals::window
