#include "server/class_object.h"

#include <new>

#include "server/module_state.h"

namespace tacitune {

HRESULT ClassObject::Create(const ClassEntry& entry, IClassFactory** out) {
  ClassObject* object = new (std::nothrow) ClassObject(&entry);
  *out = object;
  if (!object) return E_OUTOFMEMORY;
  object->AddRef();
  return S_OK;
}

HRESULT ClassObject::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // An aggregating client may ask only for the inner unknown.
  if (outer && riid != IID_IUnknown) return E_NOINTERFACE;

  HRESULT status = S_OK;
  ComponentBase* object = entry_->create(outer, &status);
  if (!object) return FAILED(status) ? status : E_OUTOFMEMORY;
  if (FAILED(status)) {
    // Nobody holds a reference yet (the count is 0). Taking and dropping one
    // destroys it through InnerRelease, whose count guard keeps a destructor
    // that takes and drops references of its own from destroying it twice.
    object->InnerAddRef();
    object->InnerRelease();
    return status;
  }
  // The temporary reference makes a failed query destroy the object.
  object->InnerAddRef();
  HRESULT result = object->InnerQueryInterface(riid, ppv);
  object->InnerRelease();
  return result;
}

HRESULT ClassObject::LockServer(BOOL lock) {
  ChangeServerLock(lock);
  return S_OK;
}

}  // namespace tacitune
