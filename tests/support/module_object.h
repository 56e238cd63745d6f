// For COM objects that tests serve without the component framework (the
// test modules and the platform's own tests): a thread-safe count that
// starts at zero and destroys the object when it comes back to zero, and
// handing a new object out through one of its interfaces. Header-only, so a
// test module stays linked to nothing but the platform.
#pragma once

#include <atomic>
#include <new>

#include "platform/platform.h"

namespace tacitune::testing {

template <typename Interface>
class SelfCounted : public Interface {
 public:
  ULONG TT_STDCALL AddRef() override { return references_.fetch_add(1) + 1; }
  ULONG TT_STDCALL Release() override {
    const ULONG left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~SelfCounted() = default;

 private:
  std::atomic<ULONG> references_{0};
};

// A new Object handed out as `riid`; nothing stays behind when the object
// does not have that interface or cannot be allocated.
template <typename Object>
HRESULT HandOutNew(REFIID riid, void** ppv) {
  auto* object = new (std::nothrow) Object;
  if (object == nullptr) return E_OUTOFMEMORY;
  object->AddRef();
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace tacitune::testing
