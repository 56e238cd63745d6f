// Reference counting for the test doubles. A double is a ComImplements
// (kit/com_implements.h): a real COM count that starts at 0 and destroys the
// object at 0, so an extra Release shows up as a use after free under the
// sanitizers and a missing one as a count that does not come back.
#pragma once

#include <utility>

#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::testing {

// The count of any COM object, as its AddRef/Release pair reports it.
inline ULONG ReferencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Makes a double with its first reference held by the returned pointer.
// Unlike MakeCom it allocates with the throwing new, which the test
// binaries' nothrow fault injection never fails, so a sweep counts only the
// allocations of the code under test.
template <typename T, typename... Args>
RefPtr<T> MakeDouble(Args&&... args) {
  RefPtr<T> pointer;
  pointer.Copy(new T(std::forward<Args>(args)...));
  return pointer;
}

// Holds the first reference on a ComponentBase object (a filter), taken
// with InnerAddRef and dropped with InnerRelease.
template <typename T>
class ComponentRef {
 public:
  explicit ComponentRef(T* object) : object_(object) {
    if (object_) object_->InnerAddRef();
  }
  ~ComponentRef() { Reset(); }
  ComponentRef(const ComponentRef&) = delete;
  ComponentRef& operator=(const ComponentRef&) = delete;

  void Reset() {
    if (object_) object_->InnerRelease();
    object_ = nullptr;
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }

 private:
  T* object_;
};

}  // namespace tacitune::testing
