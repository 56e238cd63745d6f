// For COM objects that tests serve without the component framework (the
// test modules and the platform's own tests): handing a new object out
// through one of its interfaces. The objects themselves count on the kit's
// ComImplements; both are header-only, so a test module stays linked to
// nothing but the platform.
#pragma once

#include <new>

#include "platform/platform.h"

namespace tacitune::testing {

// A new Object (on ComImplements, its count at 0) handed out as `riid`;
// nothing stays behind when the object does not have that interface or
// cannot be allocated.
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
