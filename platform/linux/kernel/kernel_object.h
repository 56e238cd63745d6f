// KernelObject: what a HANDLE names. Reference-counted: each open handle
// holds one reference, a running thread holds one on its own object, and a
// wait holds one while it waits, so closing a handle never frees an object
// that is still in use. The count is the kit's RefCount: it starts at 0 and
// NewKernelObject takes the creator's reference. A counted reference is the
// kit's RefPtr<KernelObject>.
#pragma once

#include <new>
#include <utility>

#include "kit/ref_count.h"
#include "kit/ref_ptr.h"
#include "platform/linux/kernel/waitable_event.h"

namespace tacitune::platform {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  void AddRef() { references_.Add(); }
  void Release() {
    if (references_.Drop() == 0) delete this;
  }

  // What WaitForSingleObject waits for.
  virtual WaitableEvent& Waitable() = 0;
  // A wait on the object: by default a wait on Waitable(); an object whose
  // completed wait changes its state (a semaphore's count) overrides it.
  virtual bool Wait(DWORD milliseconds) { return Waitable().TimedWait(milliseconds); }

 protected:
  virtual ~KernelObject() = default;

 private:
  RefCount references_;
};

// A new T holding the creator's reference, or null when memory runs out.
template <typename T, typename... Args>
T* NewKernelObject(Args&&... args) {
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (object != nullptr) object->AddRef();
  return object;
}

}  // namespace tacitune::platform
