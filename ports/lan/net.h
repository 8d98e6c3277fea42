// Small POSIX socket pieces of the network driver: an owned descriptor, a wake-up
// descriptor, IPv4 name resolution, and sends, receives and connects with deadlines.
// Every blocking step is a poll() with a bound; sends use MSG_NOSIGNAL, so a dead peer
// gives EPIPE instead of killing the process.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lan {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// An eventfd: Signal makes it readable until Drain.
class WakeFd {
public:
    WakeFd();
    int Get() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }
    void Signal() const;
    void Drain() const;

private:
    Fd fd_;
};

// Milliseconds on the monotonic clock (socket deadlines are real time).
uint64_t NowMs();

// A dotted IPv4 address or a host name (first IPv4 address). False when it has none.
bool Resolve(const std::string& host, in_addr* out);
bool IsDotted(const std::string& host);
std::string Dotted(const in_addr& addr);

// Connects a non-blocking TCP socket to addr:port within `timeoutMs` (or until `stop`
// becomes readable). An invalid Fd on failure, with *error the errno (ETIMEDOUT when the
// time ran out, ECANCELED when stopped).
Fd ConnectTcp(const in_addr& addr, uint16_t port, int timeoutMs, int stop, int* error);

// Sends up to `length` bytes before `deadlineMs` (NowMs clock) or until `stop` becomes
// readable. Returns the bytes sent; *error gets the errno of a failed send (0 if none).
size_t SendUntil(int fd, const void* data, size_t length, uint64_t deadlineMs, int stop,
                 int* error);

// Waits until `fd` is readable, `wake` is readable, or `timeoutMs` pass (-1: no bound).
// Returns true when `fd` is readable (or has an error to report).
bool WaitReadable(int fd, int wake, int timeoutMs);

}  // namespace lan
