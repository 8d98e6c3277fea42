// Which calls of a fault-injecting layer fail: the calls of each kind and the steps (the
// calls that change stored data) are counted, and each is matched against the planned
// faults. Not locked: a layer keeps it under its own lock.
#pragma once

#include <cstdint>
#include <vector>

namespace totals {

template <class Op, int kOps>
class FaultPlan {
  public:
    // Step n (or call n of `op`) fails with `error`; with `fromOn`, every later one too.
    void FailStep(uint64_t n, int error, bool fromOn) {
        faults_.push_back({true, Op{}, n, error, fromOn});
    }
    void FailCall(Op op, uint64_t n, int error, bool fromOn) {
        faults_.push_back({false, op, n, error, fromOn});
    }
    void ClearFaults() { faults_.clear(); }
    // Counts and faults back to nothing.
    void Reset() {
        steps_ = 0;
        for (auto& c : calls_) c = 0;
        faults_.clear();
    }
    uint64_t Steps() const { return steps_; }
    uint64_t Calls(Op op) const { return calls_[static_cast<int>(op)]; }

    // Counts one call of `op` (a step when `changes`); `*step` gets its step number (0:
    // none). Returns the planned error for it, or 0.
    int Count(Op op, bool changes, uint64_t* step) {
        const uint64_t nth = ++calls_[static_cast<int>(op)];
        *step = changes ? ++steps_ : 0;
        for (const Fault& f : faults_) {
            const uint64_t count = f.byStep ? *step : (f.op == op ? nth : 0);
            if (count != 0 && (count == f.n || (f.fromOn && count > f.n))) return f.error;
        }
        return 0;
    }

  private:
    struct Fault {
        bool byStep;  // else by the count of op's calls
        Op op;
        uint64_t n;
        int error;
        bool fromOn;
    };
    uint64_t steps_ = 0;
    uint64_t calls_[kOps] = {};
    std::vector<Fault> faults_;
};

}  // namespace totals
