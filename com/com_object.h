// ComObject: IUnknown for a class that implements one interface and cannot
// be aggregated (a class object, an enumerator): QueryInterface answers
// IUnknown and that interface, the count changes atomically, and the last
// Release destroys the object.
//
// The count starts at 0, as for every object of the module; the creator
// takes the first reference (a static Create of the derived class). With
// kCountsAsLive the object counts in the module's live-object count from
// construction to destruction, so DllCanUnloadNow sees it.
//
// Derived is the class itself (it befriends ComObject, whose Release
// destroys it through its private destructor).
#pragma once

#include <atomic>

#include "com/component.h"
#include "platform/platform.h"

namespace tacitune {

template <typename Derived, typename Interface, const IID& kInterfaceId, bool kCountsAsLive>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != kInterfaceId) return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return static_cast<ULONG>(ref_count_.fetch_add(1) + 1); }
  ULONG TT_STDCALL Release() override {
    const LONG now = ref_count_.fetch_sub(1) - 1;
    if (now != 0) return static_cast<ULONG>(now);
    delete static_cast<Derived*>(this);
    return 0;
  }

 protected:
  ComObject() {
    if constexpr (kCountsAsLive) AddLiveObject();
  }
  ~ComObject() {
    if constexpr (kCountsAsLive) RemoveLiveObject();
  }

 private:
  std::atomic<LONG> ref_count_{0};
};

}  // namespace tacitune
