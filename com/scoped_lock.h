// ScopedLock: holds a critical section from construction to the end of the
// scope, so an operation that runs under a lock holds it to every return.
#pragma once

#include "platform/functions.h"

namespace tacitune {

class ScopedLock {
 public:
  explicit ScopedLock(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~ScopedLock() { LeaveCriticalSection(lock_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

}  // namespace tacitune
