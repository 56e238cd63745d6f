// RecursiveMutex and RecursiveMutexLock: std::recursive_mutex with Clang's
// thread-safety attributes, and its scoped guard.
//
//   RecursiveMutexLock loader(&LoaderLock());
//
// For a lock that code reached with it held may take again (a module's
// constructors, run under the loader lock, load more). The analysis does
// not model reentrancy: within one function it would report the second
// acquisition, so a function that runs with the lock held says TT_REQUIRES
// rather than taking it again; a callee that takes it again is not seen.
//
// A caller that must do something while it waits (count itself as a
// waiter) takes the lock with TryLock and Lock and then hands it to a guard
// with kAdoptLock:
//
//   if (!mutex.TryLock()) { ...; mutex.Lock(); }
//   RecursiveMutexLock held(&mutex, kAdoptLock);
#pragma once

#include <mutex>

#include "kit/thread_annotations.h"

namespace tacitune {

// Tells a guard's constructor that the caller holds the lock already.
struct AdoptLock {};
inline constexpr AdoptLock kAdoptLock{};

class TT_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() TT_ACQUIRE() { mutex_.lock(); }
  void Unlock() TT_RELEASE() { mutex_.unlock(); }
  bool TryLock() TT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

class TT_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex* mutex) TT_ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  RecursiveMutexLock(RecursiveMutex* mutex, AdoptLock) TT_REQUIRES(mutex) : mutex_(mutex) {}
  ~RecursiveMutexLock() TT_RELEASE() { mutex_->Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex* mutex_;
};

}  // namespace tacitune
