// The network front of the simulated printer: print data over TCP, the status exchange
// over UDP, and control lines that make the network misbehave for tests (see
// docs/simulator.md).
//
// Thread safety: every method may be called from any thread, except that Stop and the
// destructor must not be called from inside onReceive or a monitor call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/front.h"

namespace sim {

struct NetOptions {
    std::string address;         // IPv4 dotted; empty = pick a free loopback address
    uint16_t dataPort = 9100;    // TCP print data
    uint16_t statusPort = 3289;  // UDP status exchange
};

class NetFront : public Front {
  public:
    static constexpr size_t kDefaultAnswerSize = 27;
    static constexpr size_t kMaxAnswerSize = 1024;
    static constexpr size_t kReadChunk = 64 * 1024;
    // Answer bytes kept for a connection whose peer does not read; more are dropped.
    static constexpr size_t kMaxPendingOutput = 4 << 20;

    explicit NetFront(std::shared_ptr<Printer> printer);
    ~NetFront() override;

    // Attaches to the printer, binds, listens and starts the front's thread. False with
    // *error when the printer is held by another front, the address is bad or in use.
    bool Start(const NetOptions& options, std::string* error);

    std::string Address() const;  // the address in use
    uint16_t DataPort() const;    // the bound ports (differ from the options when 0 was asked)
    uint16_t StatusPort() const;

    // The front's own lines (net ..., status silent|offline|size|foreign ...) answer "ok"
    // or "error: ..."; every other line is the printer's. Changes of the connection are
    // in effect when the answer comes back.
    std::string Control(std::string_view line);

    // Observations for tests.
    int Connections() const;     // TCP connections accepted so far (refused ones not counted)
    bool Connected() const;      // a TCP connection is open now
    int StatusRequests() const;  // UDP datagrams received (counted after any answer went)
    std::string LastStatusRequest() const;

    // Runs on the front's thread for every chunk read from the TCP connection, before the
    // bytes go to the printer. Set before Start.
    std::function<void(const uint8_t* data, size_t length)> onReceive;

  private:
    void OnSend(const uint8_t* data, size_t length) override;
    void OnPowerChanged(bool on) override;
    bool Open(const NetOptions& options, std::string* error);
    bool Bind(const std::string& address, uint16_t dataPort, uint16_t statusPort,
              std::string* error, bool* inUse);
    void Run() override;
    // Under lock_: brings the sockets in line with the switches (drops a connection that
    // must not stay open).
    void ApplyLocked() REQUIRES(lock_) override;
    void CloseAllLocked() REQUIRES(lock_) override;
    void CloseConnectionLocked() REQUIRES(lock_);
    void FlushLocked() REQUIRES(lock_);
    void Accept();
    // Reads the connection once (when it is still the current one) and closes it at its end.
    void ReadConnection(int fd, uint64_t generation);
    void AnswerStatus();
    std::string NetLine() const REQUIRES(lock_);

    std::string address_;
    uint16_t dataPort_ = 0, statusPort_ = 0;
    plat::UniqueFd listenFd_, connFd_, udpFd_, foreignFd_;
    uint64_t connGeneration_ GUARDED_BY(lock_) = 0;  // raised whenever connFd_ changes
    std::string pending_ GUARDED_BY(lock_);          // answer bytes not yet taken by the connection
    size_t droppedOutput_ GUARDED_BY(lock_) = 0;
    std::vector<uint8_t> buffer_;  // the thread's reads
    bool dropRequested_ GUARDED_BY(lock_) = false;

    // Switches (control lines and the printer's power).
    bool refuse_ GUARDED_BY(lock_) = false;
    bool stall_ GUARDED_BY(lock_) = false;
    bool silent_ GUARDED_BY(lock_) = false;
    bool offline_ GUARDED_BY(lock_) = false;
    bool foreign_ GUARDED_BY(lock_) = false;
    size_t answerSize_ GUARDED_BY(lock_) = kDefaultAnswerSize;
    bool powered_ GUARDED_BY(lock_) = true;

    int connections_ GUARDED_BY(lock_) = 0;
    int statusRequests_ GUARDED_BY(lock_) = 0;
    std::string lastStatusRequest_ GUARDED_BY(lock_);
};

}  // namespace sim
