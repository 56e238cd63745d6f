/*
 * Gives an object its own IUnknown and count, and picks the unknown its other interfaces forward
 * to: the outer one passed in, or its own when that is null.
 */
#include "com/component.h"

namespace tacitune {

ComponentBase::ComponentBase(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) {}

ComponentBase::~ComponentBase() = default;

HRESULT ComponentBase::InnerQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) return HandOutInterface(&inner_, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ComponentBase::InnerAddRef() {
  LONG now = ref_count_.Add();
  return now == 0 ? 1 : static_cast<ULONG>(now);
}

ULONG ComponentBase::InnerRelease() {
  LONG now = ref_count_.Drop();
  // `now` is a local, so it can still be returned after the object is gone.
  if (now == 0) delete this;
  return static_cast<ULONG>(now);
}

HRESULT HandOutInterface(IUnknown* face, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = face;
  face->AddRef();
  return S_OK;
}

}  // namespace tacitune
