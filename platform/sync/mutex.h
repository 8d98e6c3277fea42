// A mutex, its scoped locks and a condition variable that clang's thread-safety analysis
// understands (platform/thread_annotations.h): members marked GUARDED_BY(mu_) are read
// and written only under MutexLock or UniqueLock on mu_. Each is a thin std:: wrapper.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace plat {

class UniqueLock;

class CAPABILITY("mutex") Mutex {
  public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
    void unlock() RELEASE() { m_.unlock(); }

  private:
    friend class UniqueLock;
    std::mutex m_;
};

// Holds a mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_;
};

// Holds a mutex for its scope; can let it go and take it again, and CondVar waits on it.
class SCOPED_CAPABILITY UniqueLock {
  public:
    explicit UniqueLock(Mutex& m) ACQUIRE(m) : lk_(m.m_) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { lk_.lock(); }
    void unlock() RELEASE() { lk_.unlock(); }

    std::unique_lock<std::mutex>& native() { return lk_; }

  private:
    std::unique_lock<std::mutex> lk_;
};

// std::condition_variable on a UniqueLock. A predicate runs with the lock held: a lambda
// that reads guarded data says so with REQUIRES(mu_).
class CondVar {
  public:
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    void wait(UniqueLock& lk) { cv_.wait(lk.native()); }
    template <class Pred>
    void wait(UniqueLock& lk, Pred ready) {
        cv_.wait(lk.native(), ready);
    }
    template <class Rep, class Period>
    std::cv_status wait_for(UniqueLock& lk, const std::chrono::duration<Rep, Period>& d) {
        return cv_.wait_for(lk.native(), d);
    }
    template <class Rep, class Period, class Pred>
    bool wait_for(UniqueLock& lk, const std::chrono::duration<Rep, Period>& d, Pred ready) {
        return cv_.wait_for(lk.native(), d, ready);
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(UniqueLock& lk, const std::chrono::time_point<Clock, Duration>& t) {
        return cv_.wait_until(lk.native(), t);
    }
    template <class Clock, class Duration, class Pred>
    bool wait_until(UniqueLock& lk, const std::chrono::time_point<Clock, Duration>& t, Pred ready) {
        return cv_.wait_until(lk.native(), t, ready);
    }

  private:
    std::condition_variable cv_;
};

}  // namespace plat
