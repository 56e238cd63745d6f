#include "server/class_object.h"

#include "server/module_state.h"

namespace tacitune {

ClassObject::ClassObject(const ClassEntry* entry) : entry_(entry) { AddLiveObject(); }

ClassObject::~ClassObject() { RemoveLiveObject(); }

HRESULT ClassObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ClassObject::AddRef() { return static_cast<ULONG>(ref_count_.fetch_add(1) + 1); }

ULONG ClassObject::Release() {
  LONG now = ref_count_.fetch_sub(1) - 1;
  if (now != 0) return static_cast<ULONG>(now);
  delete this;
  return 0;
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
