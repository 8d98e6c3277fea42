// The network port driver: a printer that takes print data on TCP port 9100 and answers
// the status exchange on UDP port 3289 (see status_hub.h). A device entry selects it
// with "Port"="NET<address>" (settings.h).
//
// The first registration reserves the address machine-wide (address_table.h), connects
// and starts two threads: the input thread owns the connection (receives, notices a
// peer close, drops the connection while the printer does not answer the status
// exchange, reconnects once it answers again) and reports every change with PowerReport
// (0 connected, 2 down); the output thread writes the queued blocks in pieces of
// OutputBuf bytes, holds them back while the printer reports itself offline, and after
// four attempts in a row that moved nothing reports PortError once (the block stays at
// the head and completes with tag 0 once it got through).
//
// A printer that cannot be reached at the first PortOpen is not an error: PortOpen
// answers PD_OK and remembers the service object as failed; its output is answered with
// PortError at once, its clears and its close succeed, and a later PortOpen tries again.
//
// While the connection is down (or the printer silent) PortOutputData waits up to
// kNoPowerWaitMs (platform clock) and then refuses with PD_E_NOPOWER; called from one of
// the driver's own threads (inside a callback) it refuses at once instead of blocking
// the input.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "ports/session_port.h"

class CLanPort : public ports::SessionPort {
  public:
    static constexpr uint16_t kDataPort = 9100;
    static constexpr DWORD kNoPowerWaitMs = 1000;
    static constexpr int kConnectTimeoutMs = 3000;  // real time, per attempt
    static constexpr int kReconnectPauseMs = 100;   // at least, between attempts
    static constexpr int kAttemptsBeforeError = 4;

    CLanPort() = default;
    ~CLanPort() override;

    LONG PortOpen(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options) override;
    LONG PortClose(CSvcBase* svc) override;
    using CPortDriver::PortOutputData;
    LONG PortOutputData(const char* data, unsigned long length, LONG errorTag, CSvcBase* svc,
                        int priority, int flowMode, LONG completionTag, int awaitReply) override;
    LONG ClearOutputBuffer(CSvcBase* svc, int purgeDevice) override;
    // PD_E_NOTOPEN while the port is closed, else PD_OK. Input is delivered as it comes,
    // so there is nothing to purge.
    LONG ClearCommInputBuffer() const;

    // What the driver did so far (every opening of the port), for diagnostics and tests.
    struct Counters {
        uint64_t pieces = 0;    // sends that moved bytes (at most OutputBuf each)
        uint64_t bytes = 0;     // bytes sent
        uint64_t stalled = 0;   // send attempts that moved nothing
        uint64_t connects = 0;  // connections made (the first one included)
        bool holding = false;   // the output thread holds a block while offline now
        int connection = -1;    // -1 not open, 0 connected, 2 down
        int status = -1;        // status channel (status_hub.h), -1 when not open
    };
    Counters Stats() const;
    bool Failed(CSvcBase* svc) const;  // on the failed-open list

  protected:
    LONG OpenSession(const char* deviceName, CSvcBase* svc, const PortOpenOptions& options,
                     std::shared_ptr<ports::PortSession>* session) override;

  private:
    class Session;
    std::shared_ptr<Session> Lan() const;

    struct Totals {
        std::atomic<uint64_t> pieces{0}, bytes{0}, stalled{0}, connects{0};
    };
    Totals totals_;

    mutable plat::Mutex failedLock_;
    std::vector<CSvcBase*> failed_ GUARDED_BY(failedLock_);
};
