// Mutex and MutexLock: std::mutex with Clang's thread-safety attributes, and
// a guard that holds it from construction to the end of the scope.
//
//   class Counter {
//    public:
//     void Add() TT_EXCLUDES(mutex_) {
//       MutexLock lock(&mutex_);
//       AddLocked();
//     }
//
//    private:
//     void AddLocked() TT_REQUIRES(mutex_) { ++count_; }
//
//     Mutex mutex_;
//     long count_ TT_GUARDED_BY(mutex_) = 0;
//   };
//
// Not reentrant, like std::mutex. A wait on a condition variable goes
// through the guard (MutexLock::Wait, MutexLock::WaitUntil), which lends the
// underlying std::mutex to the wait: the analysis sees the lock held across
// it, as it is again whenever the wait returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kit/thread_annotations.h"

namespace tacitune {

class TT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() TT_ACQUIRE() { mutex_.lock(); }
  void Unlock() TT_RELEASE() { mutex_.unlock(); }
  bool TryLock() TT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

class TT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) TT_ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() TT_RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on `cv`, releasing the mutex while it sleeps and holding it again
  // on return (spurious wake-ups included, so the caller loops on its
  // condition, which it reads with the lock visibly held).
  // std::condition_variable needs a std::unique_lock<std::mutex>: one is
  // lent the held mutex for the wait and gives it back unreleased.
  void Wait(std::condition_variable& cv) {
    std::unique_lock<std::mutex> lent(mutex_->mutex_, std::adopt_lock);
    cv.wait(lent);
    lent.release();
  }
  // The same, bounded by `deadline`.
  template <typename Clock, typename Duration>
  std::cv_status WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> lent(mutex_->mutex_, std::adopt_lock);
    const std::cv_status status = cv.wait_until(lent, deadline);
    lent.release();
    return status;
  }

 private:
  Mutex* mutex_;
};

}  // namespace tacitune
