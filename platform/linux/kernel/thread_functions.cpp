// Threads behind handles. A thread object becomes signalled when its
// routine returns and then reports the routine's result as its exit code.
// The running thread holds its own reference, so closing the handle early
// is safe.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/linux/kernel/fault_countdown.h"
#include "platform/linux/kernel/handle_table.h"
#include "platform/linux/kernel/teb.h"
#include "platform/linux/loader/thread_notifications.h"
#include "platform/linux/public/test_hooks.h"

namespace tacitune::platform {
namespace {

// Thread identifiers are the platform's: non-zero multiples of 4, unique
// within the process. They are handed out here rather than taken from the
// kernel, so that CreateThread can report the identifier before the new
// thread has run.
std::atomic<DWORD> next_thread_id{4};
thread_local DWORD current_thread_id = 0;

DWORD NewThreadId() { return next_thread_id.fetch_add(4, std::memory_order_relaxed); }

class ThreadObject final : public KernelObject {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD id)
      : routine_(routine), parameter_(parameter), id_(id), creator_has_teb_(CurrentTeb() != nullptr) {}

  WaitableEvent& Waitable() override { return ended_; }
  DWORD ExitCode() const { return exit_code_.load(std::memory_order_acquire); }

  static void* Run(void* argument) {
    auto* self = static_cast<ThreadObject*>(argument);
    current_thread_id = self->id_;
    // A thread of the platform: the Windows floating-point control word,
    // and announced to PE modules, on a TEB of its own; never on its
    // creator's.
    PrepareCreatedThread();
    NotifyModulesOfThreadAttach();
    if (self->creator_has_teb_) DropInheritedTeb();
    const DWORD result = self->routine_(self->parameter_);
    NotifyModulesOfThreadDetach();
    self->exit_code_.store(result, std::memory_order_release);
    self->ended_.Signal();
    self->Release();  // the running thread's reference
    return nullptr;
  }

 private:
  const LPTHREAD_START_ROUTINE routine_;
  const LPVOID parameter_;
  const DWORD id_;
  const bool creator_has_teb_;  // whose segment base the new thread starts with
  std::atomic<DWORD> exit_code_{STILL_ACTIVE};
  WaitableEvent ended_{WaitableEvent::ResetPolicy::kManual, false};
};

FaultCountdown thread_creation_fault;

bool StartDetached(ThreadObject* thread, SIZE_T stack_size) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ok = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  if (ok && stack_size != 0) {
    const SIZE_T minimum = PTHREAD_STACK_MIN;
    ok = pthread_attr_setstacksize(&attributes, stack_size < minimum ? minimum : stack_size) == 0;
  }
  pthread_t id;
  ok = ok && pthread_create(&id, &attributes, &ThreadObject::Run, thread) == 0;
  pthread_attr_destroy(&attributes);
  return ok;
}

}  // namespace
}  // namespace tacitune::platform

using namespace tacitune::platform;

TT_PLATFORM_API HANDLE TT_STDCALL CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                                               LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                               DWORD dwCreationFlags, LPDWORD lpThreadId) {
  // Threads always start at once; a suspended start is not offered.
  constexpr DWORD kCreateSuspended = 0x4;
  if (lpStartAddress == nullptr || (dwCreationFlags & kCreateSuspended) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (thread_creation_fault.ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD id = NewThreadId();
  auto* thread = NewKernelObject<ThreadObject>(lpStartAddress, lpParameter, id);
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->AddRef();  // the handle's, taken over by Open
  HANDLE handle = HandleTable::Instance().Open(thread);
  if (handle == nullptr) {
    thread->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The creator's first reference passes to the running thread.
  if (!StartDetached(thread, dwStackSize)) {
    CloseHandle(handle);
    thread->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId != nullptr) *lpThreadId = id;
  return handle;
}

TT_PLATFORM_API BOOL TT_STDCALL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto object = HandleTable::Instance().Lookup(hThread);
  auto* thread = dynamic_cast<ThreadObject*>(object.Get());
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

TT_PLATFORM_API DWORD TT_STDCALL GetCurrentThreadId() {
  if (current_thread_id == 0) current_thread_id = NewThreadId();
  return current_thread_id;
}

TT_PLATFORM_API void TT_STDCALL Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  // Sleep(0) gives up the rest of the time slice, as on the platform.
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  timespec remaining{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

TT_PLATFORM_API void TacitunePlatformFailThreadCreation(LONG nth) { thread_creation_fault.Arm(nth); }
