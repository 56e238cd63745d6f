// Reference counting for the test doubles: a real COM count that starts at
// 1 (the creating test's reference) and destroys the object at 0, so an
// extra Release shows up as a use after free under the sanitizers and a
// missing one as a count that does not come back.
#pragma once

#include <atomic>

#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::testing {

class CountedObject {
 public:
  CountedObject() = default;
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;

  // The current count, for balance checks.
  LONG References() const { return count_.load(); }

 protected:
  virtual ~CountedObject() = default;
  ULONG AddReference() { return static_cast<ULONG>(++count_); }
  ULONG ReleaseReference() {
    const LONG count = --count_;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 private:
  std::atomic<LONG> count_{1};
};

// The count of any COM object, as its AddRef/Release pair reports it.
inline ULONG ReferencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Makes a double with its first reference held by the returned pointer.
template <typename T, typename... Args>
RefPtr<T> MakeDouble(Args&&... args) {
  RefPtr<T> pointer;
  T* object = new T(static_cast<Args&&>(args)...);
  if constexpr (requires { object->CurrentCount(); }) {
    pointer.Copy(object);  // a ComImplements double: its count starts at 0
  } else {
    pointer.Attach(object);
  }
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
