// COM initialisation: a per-thread depth and apartment kind. Nothing else
// depends on it here; it exists so that callers' bracketing is checked.
#include "platform/linux/public/test_hooks.h"

namespace {

struct Apartment {
  LONG depth = 0;
  DWORD kind = COINIT_APARTMENTTHREADED;
};

thread_local Apartment apartment;

constexpr DWORD kApartmentKindMask = COINIT_APARTMENTTHREADED;

}  // namespace

TT_PLATFORM_API HRESULT TT_STDCALL CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  const DWORD kind = dwCoInit & kApartmentKindMask;
  if (apartment.depth > 0) {
    // A call of the other kind fails and must not be balanced.
    if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
    ++apartment.depth;
    return S_FALSE;
  }
  apartment.kind = kind;
  apartment.depth = 1;
  return S_OK;
}

TT_PLATFORM_API HRESULT TT_STDCALL CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

TT_PLATFORM_API void TT_STDCALL CoUninitialize() {
  // An unbalanced call on an uninitialised thread does nothing.
  if (apartment.depth > 0) --apartment.depth;
}

TT_PLATFORM_API LONG TacitunePlatformComInitDepth() { return apartment.depth; }
