// CoCreateInstance: platform classes first, then in-process servers
// registered under HKEY_CLASSES_ROOT\CLSID. As on the platform, only on a
// thread that may use COM (com/apartment.h); elsewhere CO_E_NOTINITIALIZED.
#include "platform/linux/com/apartment.h"
#include "platform/linux/com/inproc_activation.h"
#include "platform/linux/com/platform_classes.h"

using tacitune::platform::ActivateInprocServer;
using tacitune::platform::FindPlatformClass;

TT_PLATFORM_API HRESULT TT_STDCALL CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                                    REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!tacitune::platform::ComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
  if (dwClsContext == 0) return E_INVALIDARG;
  // Only in-process servers exist here.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;

  if (PlatformClassCreate create = FindPlatformClass(rclsid)) {
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = create(riid, ppv);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  }
  return ActivateInprocServer(rclsid, pUnkOuter, riid, ppv);
}
