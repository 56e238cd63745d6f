// A tiny in-process server for the activation test: one class whose
// objects answer IPersist with the class identifier, a class object per
// request, and DllCanUnloadNow from a live count.
#include <dlfcn.h>

#include <atomic>

#include "kit/com_implements.h"
#include "platform/platform.h"
#include "tests/platform/com/activation_server.h"
#include "tests/support/module_object.h"

#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tacitune::testing::kServedClass;

std::atomic<LONG> live{0};
std::atomic<LONG> locks{0};
std::atomic<LONG> loads{0};

void PassGate(const char* where) {
  using Gate = void (*)(const char*);
  if (void* gate = dlsym(RTLD_DEFAULT, tacitune::testing::kGateSymbol)) reinterpret_cast<Gate>(gate)(where);
}

__attribute__((constructor)) void OnLoad() {
  loads.fetch_add(1);
  PassGate(tacitune::testing::kGateAtLoad);
}

// Every object it serves counts as live until it is destroyed.
template <typename Derived, typename Interface>
class Counted : public tacitune::ComImplements<Derived, Interface> {
 public:
  Counted() { live.fetch_add(1); }
  ~Counted() override { live.fetch_sub(1); }
};

class ServedObject final : public Counted<ServedObject, IPersist> {
 public:
  HRESULT TT_STDCALL GetClassID(CLSID* clsid) override {
    *clsid = kServedClass;
    return S_OK;
  }
  // The tail of the last Release runs here after the live count is down.
  ULONG TT_STDCALL Release() override {
    const ULONG left = Counted::Release();
    if (left == 0) PassGate(tacitune::testing::kGateAfterLastRelease);
    return left;
  }
};

class Factory final : public Counted<Factory, IClassFactory> {
 public:
  HRESULT TT_STDCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return tacitune::testing::HandOutNew<ServedObject>(riid, ppv);
  }
  HRESULT TT_STDCALL LockServer(BOOL lock) override {
    locks.fetch_add(lock ? 1 : -1);
    return S_OK;
  }
};

}  // namespace

SERVER_EXPORT HRESULT TT_STDCALL DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  PassGate(tacitune::testing::kGateAtGetClassObject);
  if (clsid != kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
  return tacitune::testing::HandOutNew<Factory>(riid, ppv);
}

SERVER_EXPORT HRESULT TT_STDCALL DllCanUnloadNow() { return live.load() == 0 && locks.load() == 0 ? S_OK : S_FALSE; }

SERVER_EXPORT LONG ActivationServerLiveObjects() { return live.load(); }

SERVER_EXPORT LONG ActivationServerLoads() { return loads.load(); }

SERVER_EXPORT void ActivationServerLock(BOOL lock) { locks.fetch_add(lock ? 1 : -1); }
