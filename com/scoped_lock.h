// CriticalSection and ScopedLock: the platform's reentrant critical section
// as an owned object, and a guard that holds one from construction to the
// end of the scope, so an operation that runs under a lock holds it to
// every return.
//
// Both carry Clang's thread-safety attributes, so a build with
// -Wthread-safety checks that every field marked TT_GUARDED_BY is touched
// only with its lock held and every function marked TT_REQUIRES is called
// with it. The macros vanish on other compilers.
//
// The analysis does not model reentrancy: a function that runs with a lock
// held says so with TT_REQUIRES instead of taking the lock again. Where the
// analysis cannot see that two pointers name the same lock (a pin's PinLock
// is its filter's FilterLock) the code states it once with
// TT_ASSERT_CAPABILITY on a small check rather than switching the analysis
// off.
#pragma once

#include "platform/functions.h"

#if defined(__clang__)
#define TT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TT_THREAD_ANNOTATION(x)
#endif

#define TT_CAPABILITY(name) TT_THREAD_ANNOTATION(capability(name))
#define TT_SCOPED_CAPABILITY TT_THREAD_ANNOTATION(scoped_lockable)
#define TT_GUARDED_BY(lock) TT_THREAD_ANNOTATION(guarded_by(lock))
#define TT_PT_GUARDED_BY(lock) TT_THREAD_ANNOTATION(pt_guarded_by(lock))
#define TT_REQUIRES(...) TT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TT_EXCLUDES(...) TT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TT_ACQUIRE(...) TT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TT_RELEASE(...) TT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TT_ASSERT_CAPABILITY(lock) TT_THREAD_ANNOTATION(assert_capability(lock))
#define TT_RETURN_CAPABILITY(lock) TT_THREAD_ANNOTATION(lock_returned(lock))
#define TT_NO_THREAD_SAFETY_ANALYSIS TT_THREAD_ANNOTATION(no_thread_safety_analysis)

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
