// Events behind handles: manual-reset and automatic-reset.
#include <new>

#include "platform/linux/kernel/fault_countdown.h"
#include "platform/linux/kernel/handle_table.h"
#include "platform/linux/public/test_hooks.h"

namespace tacitune::platform {
namespace {

// Creates events and signals or resets them through handles. CreateEventA passes a new object's
// first reference to the handle table; SetEvent and ResetEvent turn the handle back into a counted
// reference through EventFor and act on the WaitableEvent inside. Waits reach that same event
// through Waitable().
class EventObject final : public KernelObject {
 public:
  EventObject(bool manual_reset, bool initially_signalled)
      : event_(manual_reset ? WaitableEvent::ResetPolicy::kManual : WaitableEvent::ResetPolicy::kAutomatic,
               initially_signalled) {}
  WaitableEvent& Waitable() override { return event_; }

 private:
  WaitableEvent event_;
};

FaultCountdown event_creation_fault;

// The event behind `handle`, or null with ERROR_INVALID_HANDLE. A thread
// handle is not an event.
RefPtr<KernelObject> EventFor(HANDLE handle) {
  // Lookup's reference keeps the object alive until the caller is done, even if another thread
  // closes the handle meanwhile.
  auto object = HandleTable::Instance().Lookup(handle);
  if (!object || dynamic_cast<EventObject*>(object.Get()) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  return object;
}

}  // namespace
}  // namespace tacitune::platform

using namespace tacitune::platform;

TT_PLATFORM_API HANDLE TT_STDCALL CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                                               LPCSTR lpName) {
  // Named events would be shared between processes; nothing here needs them.
  if (lpName != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Counted after the name check, so refused named events don't use up the countdown: armed with
  // 2, the next unnamed creation succeeds and the one after fails.
  if (event_creation_fault.ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* event = NewKernelObject<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  // Open takes over the creator's reference and releases it on failure, so neither outcome needs a
  // Release here.
  HANDLE handle = event != nullptr ? HandleTable::Instance().Open(event) : nullptr;
  if (handle == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

TT_PLATFORM_API BOOL TT_STDCALL SetEvent(HANDLE hEvent) {
  auto event = EventFor(hEvent);
  if (!event) return FALSE;
  event->Waitable().Signal();
  return TRUE;
}

TT_PLATFORM_API BOOL TT_STDCALL ResetEvent(HANDLE hEvent) {
  auto event = EventFor(hEvent);
  if (!event) return FALSE;
  event->Waitable().Reset();
  return TRUE;
}

TT_PLATFORM_API void TacitunePlatformFailEventCreation(LONG nth) { event_creation_fault.Arm(nth); }
