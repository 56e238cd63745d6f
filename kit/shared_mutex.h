// SharedMutex, WriterLock and ReaderLock: std::shared_mutex with Clang's
// thread-safety attributes, and its two scoped guards.
//
//   Slot* slots_ TT_GUARDED_BY(mutex_);
//   { ReaderLock lock(&mutex_); read slots_ ... }
//   { WriterLock lock(&mutex_); change slots_ ...; lock.Unlock(); call out }
//
// A writer that must call out before its scope ends (release a reference
// whose last release may take other locks) unlocks early with Unlock(); the
// analysis then refuses any later touch of what the lock guards.
#pragma once

#include <shared_mutex>

#include "kit/thread_annotations.h"

namespace tacitune {

class TT_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() TT_ACQUIRE() { mutex_.lock(); }
  void Unlock() TT_RELEASE() { mutex_.unlock(); }
  bool TryLock() TT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void LockShared() TT_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() TT_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class TT_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex* mutex) TT_ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~WriterLock() TT_RELEASE() {
    if (held_) mutex_->Unlock();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Gives the lock back before the scope ends.
  void Unlock() TT_RELEASE() {
    held_ = false;
    mutex_->Unlock();
  }

 private:
  SharedMutex* mutex_;
  bool held_ = true;
};

class TT_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex* mutex) TT_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_->LockShared(); }
  ~ReaderLock() TT_RELEASE() { mutex_->UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex* mutex_;
};

}  // namespace tacitune
