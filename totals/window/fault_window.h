// A WindowAccess over another one that counts every call, fails chosen calls, runs a
// hook before a chosen window write and logs every access.
//
// Steps: the window writes (UioPokeByte and UioPokeDword), numbered from 1 in the order
// they are made; a failed poke still uses its number. The crash tests end a child
// process from the hook (with _exit) just before step k, which leaves the window as a
// crash there would: the writes before it made, none after.
//
// A failed call never reaches the layer below: it answers the given error and nothing
// changes (a peek's value is left as it was).
//
// Shared by several threads: each call's counting and matching is atomic; the hook runs
// outside the lock on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "totals/common/fault_plan.h"
#include "totals/window/window.h"

namespace totals::window {

class FaultWindow final : public WindowAccess {
  public:
    enum class Op { kMap, kUnmap, kPeekByte, kPokeByte, kPeekDword, kPokeDword, kInp, kOutp };
    static const char* NameOf(Op op);

    // One access as the log keeps it. For peeks and pokes offset is the byte offset in
    // the window (a dword's index times 4); for a mapping the physical address; for the
    // port the port number. width is 1 or 4 for peeks, pokes and the port, the size for a
    // mapping, 0 for an unmapping. value is what was read or written (0 for a failed
    // read). step is the write's number, 0 for other calls.
    struct Access {
        Op op;
        Handle window;
        uint64_t offset;
        uint32_t width;
        uint32_t value;
        uint64_t step;
        int result;
    };

    // Called with the step number and kind just before the write is made (or failed).
    using Hook = std::function<void(uint64_t step, Op op)>;

    explicit FaultWindow(WindowAccess* inner) : inner_(inner) {}

    // The nth call of one kind (from 1, counted over all calls of the kind) fails with
    // error; with fromOn, every later call of the kind too.
    void FailCall(Op op, uint64_t n, int error = kInjected, bool fromOn = false);
    // Write step n fails with error; with fromOn, every later write too.
    void FailStep(uint64_t n, int error = kInjected, bool fromOn = false);
    // Forgets the failures (the counts go on).
    void ClearFaults();
    // The hook runs before every write (nullptr: none).
    void SetHook(Hook hook);
    // Keeps every access in the log while on (on at the start).
    void SetLogging(bool on);
    std::vector<Access> Log() const;
    // One access as text: "#3 poke32 h=1 off=320 w=4 v=0x00007ea8 = 0" ("-" for no step).
    static std::string Format(const Access& a);

    // Writes made so far, failed ones included.
    uint64_t Steps() const;
    // Calls of one kind made so far.
    uint64_t Calls(Op op) const;
    // Counts, log and faults back to the start.
    void Reset();

    int UioMapMemory(Handle* window, uint32_t physAddress, uint32_t size) override;
    int UioUnMapMemory(Handle window) override;
    int UioPeekByte(Handle window, uint32_t offset, uint8_t* value) override;
    int UioPokeByte(Handle window, uint32_t offset, uint8_t value) override;
    int UioPeekDword(Handle window, uint32_t index, uint32_t* value) override;
    int UioPokeDword(Handle window, uint32_t index, uint32_t value) override;
    int UioInpByte(uint16_t port, uint8_t* value) override;
    int UioOutpByte(uint16_t port, uint8_t value) override;

  private:
    static constexpr int kOps = static_cast<int>(Op::kOutp) + 1;

    // What Begin decided for one call.
    struct Call {
        uint64_t step = 0;  // 0: no step
        int injected = 0;   // the error to answer instead of calling inner_
    };

    // Counts the call, decides whether it fails, runs the hook for a write.
    Call Begin(Op op);
    // Logs the access when logging is on; passes the result through.
    int End(const Call& c, Access a);

    WindowAccess* const inner_;
    mutable plat::Mutex mu_;
    FaultPlan<Op, kOps> plan_ GUARDED_BY(mu_);
    Hook hook_ GUARDED_BY(mu_);
    bool logging_ GUARDED_BY(mu_) = true;
    std::vector<Access> log_ GUARDED_BY(mu_);
};

}  // namespace totals::window
