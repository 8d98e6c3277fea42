// A TotalsFs over another one that numbers the calls which change stored state, fails
// chosen calls, runs a hook before a chosen step and logs every call.
//
// Steps: the mutating calls, numbered from 1 in the order they are made:
//   Open with O_CREAT or O_TRUNC, Pwrite, Ftruncate, Fsync (file or directory), Rename,
//   Unlink, Mkdir.
// Every other call (Open without those flags, Close, Pread, List, Statvfs, Flock, Size,
// Stat) is passed on without a step number. A failed call still uses its step number.
//
// A failed call never reaches the file system below: it answers -err and nothing
// changes. So "fail every step from k on" leaves the files as they were just before
// step k, which is what a crash there leaves (the model of PowerLossFs then decides what
// of it was durable).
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
#include "totals/common/fs.h"

namespace totals {

class FaultFs final : public TotalsFs {
  public:
    enum class Op {
        kOpen,
        kClose,
        kPread,
        kPwrite,
        kFtruncate,
        kFsync,
        kRename,
        kUnlink,
        kMkdir,
        kList,
        kStatvfs,
        kFlock,
        kSize,
        kStat,
    };
    static const char* NameOf(Op op);

    // Called with the step number and kind just before the step is made (or failed).
    using Hook = std::function<void(uint64_t step, Op op)>;

    explicit FaultFs(TotalsFs* inner) : inner_(inner) {}

    // Step n fails with -err; with fromOn, every later step too.
    void FailStep(uint64_t n, int err, bool fromOn = false);
    // The nth call of one kind (counted over all calls of that kind, steps or not)
    // fails with -err; with fromOn, every later call of the kind too.
    void FailCall(Op op, uint64_t n, int err, bool fromOn = false);
    // Forgets the failures (the counts go on).
    void ClearFaults();
    // The hook runs before every step (nullptr: none).
    void SetHook(Hook hook);
    // One line per call ("#3 pwrite fd=5 n=8 off=16 = 8"; "-" for calls that are no
    // step) while logging is on.
    void SetLogging(bool on);
    std::vector<std::string> Log() const;

    // Steps made so far, failed ones included.
    uint64_t Steps() const;
    // Calls of one kind made so far.
    uint64_t Calls(Op op) const;
    // Counts, log and faults back to the start.
    void Reset();

    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int64_t Pread(int fd, void* buf, uint64_t n, uint64_t off) override;
    int64_t Pwrite(int fd, const void* buf, uint64_t n, uint64_t off) override;
    int Ftruncate(int fd, uint64_t size) override;
    int Fsync(int fd) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Unlink(const std::string& path) override;
    int Mkdir(const std::string& path, mode_t mode) override;
    int List(const std::string& dir, std::vector<std::string>* names) override;
    int Statvfs(const std::string& path, Space* out) override;
    int Flock(int fd, int op) override;
    int Size(int fd, uint64_t* size) override;
    int Stat(const std::string& path, FileInfo* out) override;

  private:
    static constexpr int kOps = static_cast<int>(Op::kStat) + 1;

    // What Begin decided for one call.
    struct Call {
        uint64_t step = 0;  // 0: no step
        int injected = 0;   // negative errno to answer instead of calling inner_
    };

    // Counts the call, decides whether it fails, runs the hook for a step.
    Call Begin(Op op, bool mutating);
    // Logs the call's line when logging is on; passes the result through.
    int64_t End(const Call& c, Op op, const std::string& args, int64_t result);

    TotalsFs* const inner_;
    mutable plat::Mutex mu_;
    FaultPlan<Op, kOps> plan_ GUARDED_BY(mu_);
    Hook hook_ GUARDED_BY(mu_);
    bool logging_ GUARDED_BY(mu_) = false;
    std::vector<std::string> log_ GUARDED_BY(mu_);
};

}  // namespace totals
