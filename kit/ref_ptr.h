// RefPtr: a counted reference to a COM object, with explicit ownership verbs.
//
//   Attach(p)  takes over a reference the caller already holds (no AddRef).
//   Copy(p)    takes a new reference (AddRef), releasing the old one first.
//   Put()      releases the current reference and returns the slot, for an
//              out parameter that hands over a reference.
//   Detach()   gives the reference to the caller and empties the pointer.
//   Reset()    releases the reference and empties the pointer.
//   CopyTo(pp) hands a new reference out through an out parameter.
//   QueryAs(riid, other) asks the object for another interface.
//
// Not thread-safe: a RefPtr belongs to one owner, who guards it.
//
// It needs only the platform's type and result declarations (HRESULT,
// REFIID, E_POINTER), which include nothing above them, so the kit stays the
// bottom library that the platform library itself can use.
#pragma once

#include "platform/errors.h"
#include "platform/types.h"

namespace tacitune {

// Hands out `p` through `out` with a new reference for the receiver (none
// for null). E_POINTER for a null `out`, which is left alone.
template <typename T>
HRESULT CopyOut(T* p, T** out) {
  if (!out) return E_POINTER;
  if (p) p->AddRef();
  *out = p;
  return S_OK;
}

template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(const RefPtr&) = delete;
  RefPtr& operator=(const RefPtr&) = delete;
  RefPtr(RefPtr&& other) noexcept : ptr_(other.Detach()) {}
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  ~RefPtr() { Reset(); }

  // A new reference to `p` (AddRef), or empty for null.
  static RefPtr CopyOf(T* p) {
    RefPtr r;
    r.Copy(p);
    return r;
  }

  void Attach(T* p) {
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
  }
  void Copy(T* p) {
    if (p) p->AddRef();
    Attach(p);
  }
  T** Put() {
    Reset();
    return &ptr_;
  }
  // For out parameters typed void**.
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  [[nodiscard]] T* Detach() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void Reset() { Attach(nullptr); }

  // CopyOut of the held pointer.
  HRESULT CopyTo(T** out) const { return CopyOut(ptr_, out); }

  // The object's `riid` interface into `other`, which is emptied when the
  // object refuses; E_POINTER, `other` emptied, when this holds nothing.
  // `other` may be this pointer itself.
  template <typename U>
  HRESULT QueryAs(REFIID riid, RefPtr<U>& other) const {
    U* answer = nullptr;
    const HRESULT hr = ptr_ ? ptr_->QueryInterface(riid, reinterpret_cast<void**>(&answer)) : E_POINTER;
    // A refusal hands out no reference, whatever it left in the slot.
    other.Attach(SUCCEEDED(hr) ? answer : nullptr);
    return hr;
  }

  T* Get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace tacitune
