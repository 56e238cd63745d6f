// CriticalSection and ScopedLock: the platform's reentrant critical section
// as an owned object, and a guard that holds one from construction to the
// end of the scope, so an operation that runs under a lock holds it to
// every return.
//
// Both carry Clang's thread-safety attributes (kit/thread_annotations.h), so
// a build with -Wthread-safety checks that every field marked TT_GUARDED_BY
// is touched only with its lock held and every function marked TT_REQUIRES
// is called with it.
//
// The analysis does not model reentrancy: a function that runs with a lock
// held says so with TT_REQUIRES instead of taking the lock again. Where the
// analysis cannot see that two pointers name the same lock (a pin's PinLock
// is its filter's FilterLock) the code states it once with
// TT_ASSERT_CAPABILITY on a small check rather than switching the analysis
// off.
#pragma once

#include "kit/thread_annotations.h"
#include "platform/functions.h"

namespace tacitune {

// A reentrant critical section, initialised on construction and deleted on
// destruction.
class TT_CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() TT_ACQUIRE() { EnterCriticalSection(&section_); }
  void Leave() TT_RELEASE() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class TT_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* lock) TT_ACQUIRE(lock) : lock_(lock) { lock_->Enter(); }
  ~ScopedLock() TT_RELEASE() { lock_->Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* lock_;
};

}  // namespace tacitune
