// A filter module double for the host's release check: it serves one class
// whose filter does nothing, and its DllCanUnloadNow gives whatever the
// environment variable TACITUNE_TEST_CAN_UNLOAD names ("S_OK", "S_FALSE" or
// "E_FAIL"; S_OK when unset), so a test can make it report a leak.
#include <cstdlib>
#include <cstring>

#include "kit/com_implements.h"
#include "platform/platform.h"
#include "tests/support/module_object.h"

// C linkage keeps the entry point names unmangled so they can be looked up by name, and default
// visibility exports them even in a build that hides symbols.
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// {7A1E3C55-2B9D-4F60-8E1A-5C0D9B3F7A21}
constexpr CLSID kServedClass{0x7a1e3c55, 0x2b9d, 0x4f60, {0x8e, 0x1a, 0x5c, 0x0d, 0x9b, 0x3f, 0x7a, 0x21}};

class IdleFilter final : public tacitune::ComImplements<IdleFilter, IBaseFilter> {
 public:
  HRESULT TT_STDCALL GetClassID(CLSID* clsid) override {
    *clsid = kServedClass;
    return S_OK;
  }
  HRESULT TT_STDCALL Stop() override { return S_OK; }
  HRESULT TT_STDCALL Pause() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  // Stopped is the one state ever reported, which agrees with Pause and Run refusing and Stop
  // succeeding without doing anything.
  HRESULT TT_STDCALL GetState(DWORD, FILTER_STATE* state) override {
    *state = State_Stopped;
    return S_OK;
  }
  HRESULT TT_STDCALL SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT TT_STDCALL GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  // The out pointer is cleared before the refusal, so a caller that ignores the result finds null
  // and not a stale pointer. FindPin does the same.
  HRESULT TT_STDCALL EnumPins(IEnumPins** pins) override {
    *pins = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL FindPin(LPCWSTR, IPin** pin) override {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  HRESULT TT_STDCALL QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
  HRESULT TT_STDCALL QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

class Factory final : public tacitune::ComImplements<Factory, IClassFactory> {
 public:
  HRESULT TT_STDCALL CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Aggregation is refused after *ppv is cleared, so the caller gets null along with the error.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return tacitune::testing::HandOutNew<IdleFilter>(riid, ppv);
  }
  HRESULT TT_STDCALL LockServer(BOOL) override { return S_OK; }
};

}  // namespace

MODULE_EXPORT HRESULT TT_STDCALL DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An unknown class leaves *ppv null, as the line above has already cleared it.
  if (clsid != kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
  return tacitune::testing::HandOutNew<Factory>(riid, ppv);
}

// The environment is read on every call, so the answer can change while the module stays loaded.
// Live objects play no part in it.
MODULE_EXPORT HRESULT TT_STDCALL DllCanUnloadNow() {
  const char* answer = std::getenv("TACITUNE_TEST_CAN_UNLOAD");
  if (answer == nullptr || std::strcmp(answer, "S_OK") == 0) return S_OK;
  // Any other value gives E_FAIL, a misspelt one included: "S_FALSE" matches here and returns
  // S_FALSE, while "s_false" falls through to E_FAIL.
  return std::strcmp(answer, "S_FALSE") == 0 ? S_FALSE : E_FAIL;
}

MODULE_EXPORT HRESULT TT_STDCALL DllRegisterServer() { return E_NOTIMPL; }
MODULE_EXPORT HRESULT TT_STDCALL DllUnregisterServer() { return E_NOTIMPL; }
