// Critical sections: a recursive pthread mutex placed in the record's own
// storage, so initialisation allocates nothing and sanitizers see an
// ordinary mutex.
#include <pthread.h>

#include <new>

#include "platform/functions.h"

namespace {

// The mutex is constructed inside the caller's record, so a larger or more strictly aligned
// pthread_mutex_t would overrun or misalign it; these two checks make that a build failure.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION), "the mutex must fit in the record");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "the record must align the mutex");

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
  // The record is declared as another type, so std::launder is needed to reach the mutex that
  // placement new created at its address.
  return std::launder(reinterpret_cast<pthread_mutex_t*>(section));
}

}  // namespace

TT_PLATFORM_API void TT_STDCALL InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A thread that owns the section may enter it again, and must then leave it as many times as it
  // entered.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  auto* mutex = new (static_cast<void*>(lpCriticalSection)) pthread_mutex_t;
  pthread_mutex_init(mutex, &attributes);
  // Destroying the attributes does not affect a mutex already initialised from them.
  pthread_mutexattr_destroy(&attributes);
}

TT_PLATFORM_API void TT_STDCALL EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_lock(MutexOf(lpCriticalSection));
}

TT_PLATFORM_API void TT_STDCALL LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_unlock(MutexOf(lpCriticalSection));
}

TT_PLATFORM_API void TT_STDCALL DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_destroy(MutexOf(lpCriticalSection));
}
