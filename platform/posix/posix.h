// The POSIX pieces every descriptor-driven component shares: an owned descriptor, a
// wake-up descriptor, a bounded and cancellable wait on a descriptor, the real
// monotonic time for such waits, and the text of an errno.
//
// The kernel waits in real time, so deadlines here are on the real monotonic clock,
// never on the replaceable process clock (platform/clock), which tests scale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Owns one file descriptor and closes it when it ends or takes another; moves only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and holds `fd`.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// An eventfd that ends waits: Signal makes it readable until Clear. Signals add up, so one
// that comes while the waiter runs is not lost; Clear takes them all.
class WakeFd {
  public:
    // Invalid when no eventfd can be made (errno tells why).
    WakeFd();
    int Fd() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }
    void Signal() const;
    void Clear() const;

  private:
    UniqueFd fd_;
};

// Milliseconds on the real monotonic clock (CLOCK_MONOTONIC).
uint64_t SteadyNowMs();

enum class WaitResult { kReady, kCancelled, kTimedOut, kError };

// Waits until `fd` has one of the poll `events`, `cancelFd` becomes readable, or
// SteadyNowMs() reaches `deadlineMs`; a deadline already reached times out without
// looking. A hang-up or an error on `fd` counts as ready (the next call on it tells
// which); when `fd` and `cancelFd` are both ready, the cancel wins. `cancelFd` < 0 waits
// without one. Signals are no error; kError when poll itself fails, errno kept.
WaitResult WaitFd(int fd, short events, int cancelFd, uint64_t deadlineMs);

// The text of an errno value (thread-safe; errno stays as it is).
std::string ErrnoText(int err);

// Writes all of `bytes` to a blocking descriptor (interrupted writes go on); false when
// a write fails or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace plat
