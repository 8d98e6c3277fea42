// The customer display's output routine: one command at a time under the output lock,
// each block with a completion tag of its own, waited for until the port has written
// it. A late completion (or error) of an earlier block never counts for a later one.
//
// Threads: Send runs on the calling thread (dispatch or a window's worker) and waits
// without dispatching messages, so that no event handler can re-enter the service in
// the middle of a send. Completed and Failed run on the port driver's threads and touch
// only atomics and the wake-up event.
#pragma once

#include <atomic>
#include <string>

#include "platform/sync/mutex.h"
#include "platform/sync/sync.h"
#include "platform/wintypes.h"
#include "printer/ptr/outcome.h"

class CSvcBase;
class SharedPort;

namespace disp {

class DisplaySender {
  public:
    // A wait for the completion is cut into rounds of this length; after each, the
    // port's error flag and the printer's checks are looked at again.
    static constexpr DWORD kRoundMs = 1000;
    // The time a block may take, per byte (the Claim-time initialisation: kInitMsPerByte).
    static constexpr DWORD kMsPerByte = 300;
    static constexpr DWORD kInitMsPerByte = 200;

    DisplaySender();
    void Bind(SharedPort* shared, CSvcBase* owner);

    // Sends `bytes` (the caller adds the select prefix) and waits until they are written:
    // 111 / 10018 while the printer is in MICR mode; the shared port's refusal; 106 with
    // the driver's code when it refuses the block; 106 / 10019 on a port error; 106 /
    // 10015 when the block is not written in time (a block given up on is dropped from the
    // port's queue, so that it never reaches the display after the failure).
    printer::Outcome Send(const std::string& bytes, DWORD msPerByte = kMsPerByte) EXCLUDES(lock);

    // Port driver callbacks.
    void Completed(LONG tag);
    void Failed(LONG tag);

    // The output lock: held across a send and its wait. Lock order: the service's object
    // lock, a window's lock, then this.
    plat::Mutex lock;

  private:
    SharedPort* shared_ = nullptr;
    CSvcBase* owner_ = nullptr;
    LONG sequence_ GUARDED_BY(lock) = 0;
    std::atomic<LONG> waitingFor_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> error_{false};
    plat::Handle signal_;
};

}  // namespace disp
