// Reference counting and QueryInterface for the host's own single-interface
// COM objects (the clock, the enumerators): a count that starts at 1 for the
// creator and destroys the object at 0, and answers for IUnknown and the
// one interface.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace tacitune::host {

template <typename Interface, const IID& kInterfaceId>
class HostObject : public Interface {
 public:
  HostObject() = default;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == kInterfaceId) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TT_STDCALL AddRef() override { return ++refs_; }
  ULONG TT_STDCALL Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~HostObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace tacitune::host
