// Semaphores: a count between 0 and a maximum; a wait takes one, and the
// object is signalled while the count is above zero.
#include <new>

#include "kit/mutex.h"
#include "platform/linux/kernel/handle_table.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

class SemaphoreObject final : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum)
      : count_(initial), maximum_(maximum), available_(WaitableEvent::ResetPolicy::kAutomatic, initial > 0) {}

  WaitableEvent& Waitable() override { return available_; }

  // The automatic-reset event is set exactly while the count is above
  // zero: the waiter it releases takes one and passes the signal on if more
  // are left.
  bool Wait(DWORD milliseconds) override {
    if (!available_.TimedWait(milliseconds)) return false;
    MutexLock lock(&mutex_);
    --count_;
    if (count_ > 0) available_.Signal();
    return true;
  }

  bool Release(LONG count, LONG* previous) {
    MutexLock lock(&mutex_);
    if (count <= 0 || count > maximum_ - count_) return false;
    if (previous != nullptr) *previous = count_;
    const bool was_empty = count_ == 0;
    count_ += count;
    if (was_empty) available_.Signal();
    return true;
  }

 private:
  Mutex mutex_;  // a leaf
  LONG count_ TT_GUARDED_BY(mutex_);
  const LONG maximum_;
  WaitableEvent available_;
};

}  // namespace
}  // namespace tacitune::platform

using namespace tacitune::platform;

// Named semaphores would be shared between processes; nothing here needs them.
TT_PLATFORM_API HANDLE TT_STDCALL CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                                                   LPCWSTR lpName) {
  if (lpName != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* semaphore = NewKernelObject<SemaphoreObject>(lInitialCount, lMaximumCount);
  HANDLE handle = semaphore != nullptr ? HandleTable::Instance().Open(semaphore) : nullptr;
  if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

// Past the maximum the count is left as it was and the call fails.
TT_PLATFORM_API BOOL TT_STDCALL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto object = HandleTable::Instance().Lookup(hSemaphore);
  auto* semaphore = dynamic_cast<SemaphoreObject*>(object.Get());
  if (semaphore == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!semaphore->Release(lReleaseCount, lpPreviousCount)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
