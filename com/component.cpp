#include "com/component.h"

namespace tacitune {
namespace {

// Constant-initialised: the loader entry may run before static constructors.
constinit std::atomic<LONG> live_object_count{0};

}  // namespace

LONG LiveObjectCount() { return live_object_count.load(); }
void AddLiveObject() { live_object_count.fetch_add(1); }
void RemoveLiveObject() { live_object_count.fetch_sub(1); }

ComponentBase::ComponentBase(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) { AddLiveObject(); }

ComponentBase::~ComponentBase() { RemoveLiveObject(); }

HRESULT ComponentBase::InnerQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) return HandOutInterface(&inner_, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ComponentBase::InnerAddRef() {
  LONG now = ref_count_.fetch_add(1) + 1;
  return now == 0 ? 1 : static_cast<ULONG>(now);
}

ULONG ComponentBase::InnerRelease() {
  LONG now = ref_count_.fetch_sub(1) - 1;
  if (now != 0) return static_cast<ULONG>(now);
  // Guards against a second destruction by references that the destructor
  // takes and drops in pairs.
  ref_count_.store(1);
  delete this;
  return 0;
}

HRESULT HandOutInterface(IUnknown* face, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = face;
  face->AddRef();
  return S_OK;
}

}  // namespace tacitune
