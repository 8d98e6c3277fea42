// The status exchange with network printers: one UDP socket per process, bound to the
// local status port, shared by every printer the process drives. Each round the hub
// sends the status request to every printer and dispatches the answers by their source
// address; a printer that leaves kSilentRounds rounds in a row unanswered is reported
// silent. Only one socket on the machine can own the local port: while the hub cannot
// bind it, every channel reports kStatusNone ("no status information"), which the
// driver does not take for a power change. The hub retries the bind each second.
//
// Rounds and answer windows are real time: they pace the network, not the protocol.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/mutex.h"
#include "ports/lan/net.h"

namespace lan {

// Status-channel states.
constexpr int kStatusNone = -1;    // no status information (no socket)
constexpr int kStatusOnline = 0;   // answering, online (also: no answer yet)
constexpr int kStatusOffline = 1;  // answering, offline bit set
constexpr int kStatusSilent = 2;   // not answering

class StatusHub {
  public:
    static constexpr uint16_t kPrinterPort = 3289;       // the printer's status port
    static constexpr uint16_t kDefaultLocalPort = 3289;  // product setting "StatusLocalPort"
    static constexpr int kSilentRounds = 4;
    static constexpr int kRoundMs = 300;
    static constexpr int kAnswerWindowMs = 150;  // after the request
    static constexpr int kBindRetryMs = 1000;
    static constexpr size_t kAnswerSize = 27;
    static constexpr size_t kOfflineByte = 14;
    static constexpr uint8_t kOfflineBit = 0x10;
    static const std::string& Request();  // the 14 request bytes

    // Runs on the hub's thread after a channel's state changed; it must not block or
    // call the hub.
    using Listener = std::function<void(int state)>;

    class Channel {
      public:
        int State() const { return state_; }
        void SetAddress(const in_addr& addr);
        // The printer took a connection: rounds it left unanswered before no longer count
        // towards silence (a printer switched off and on again is not dropped at once).
        void ConnectionMade();

      private:
        friend class StatusHub;
        Listener listener_;
        std::atomic<int> state_{kStatusOnline};
        uint32_t addr_ = 0;  // network order, under the hub's lock
        int failures_ = 0;
        bool good_ = false;
        bool offline_ = false;
    };

    static StatusHub& Instance();  // the process's hub

    // Adds a printer; the hub thread starts with the first channel.
    std::shared_ptr<Channel> Add(const in_addr& printer, Listener listener);
    // Removes it; no listener call for it runs or starts after this returns. The hub
    // thread stops (and the socket closes) with the last channel.
    void Remove(const std::shared_ptr<Channel>& channel);

    uint16_t LocalPort() const;  // the bound port, 0 while there is no socket

  private:
    StatusHub() = default;
    void Run();
    bool TryBind();
    void Round();
    void SetState(Channel& c, int state, std::vector<std::pair<Channel*, int>>* changes)
        REQUIRES(lock_);
    void Notify(const std::vector<std::pair<Channel*, int>>& changes) EXCLUDES(lock_);
    void SetAll(int state);
    // Waits for answers (dispatched) until deadline; false when stopping.
    bool Receive(uint64_t deadlineMs, bool count);

    plat::Mutex lifecycle_ ACQUIRED_BEFORE(callLock_);  // thread start and stop
    std::thread thread_;

    mutable plat::Mutex lock_;
    std::vector<std::shared_ptr<Channel>> channels_ GUARDED_BY(lock_);
    plat::UniqueFd socket_ GUARDED_BY(lock_);
    uint16_t localPort_ GUARDED_BY(lock_) = 0;
    bool stop_ GUARDED_BY(lock_) = false;
    plat::WakeFd wake_;

    plat::Mutex callLock_ ACQUIRED_BEFORE(lock_);  // held while listeners run; Remove takes it
};

}  // namespace lan
