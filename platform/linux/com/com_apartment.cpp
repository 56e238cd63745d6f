// COM initialisation: a per-thread depth and apartment kind, and the number
// of threads in the multithreaded apartment. As on the platform, creating
// objects needs it: CoCreateInstance on a thread that is in no apartment
// fails with CO_E_NOTINITIALIZED unless the multithreaded apartment exists,
// which such a thread then belongs to implicitly.
#include <atomic>

#include "platform/linux/com/apartment.h"
#include "platform/linux/public/test_hooks.h"

namespace {

// Threads whose apartment is the multithreaded one.
std::atomic<LONG> multithreaded_threads{0};

// Trivially destructible on purpose: a thread_local with a destructor is
// registered on first use under the dynamic loader's lock, which a thread
// inside a module's constructor holds, so CoInitializeEx could wait for a
// load in progress. A thread that ends without balancing its
// initialisation keeps its place in the multithreaded apartment.
struct Apartment {
  LONG depth = 0;
  DWORD kind = COINIT_APARTMENTTHREADED;
};

thread_local Apartment apartment;

constexpr DWORD kApartmentKindMask = COINIT_APARTMENTTHREADED;
constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

TT_PLATFORM_API HRESULT TT_STDCALL CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr || (dwCoInit & ~kKnownFlags) != 0) return E_INVALIDARG;
  const DWORD kind = dwCoInit & kApartmentKindMask;
  if (apartment.depth > 0) {
    // A call of the other kind fails and must not be balanced.
    if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
    ++apartment.depth;
    return S_FALSE;
  }
  apartment.kind = kind;
  apartment.depth = 1;
  if (kind == COINIT_MULTITHREADED) multithreaded_threads.fetch_add(1, std::memory_order_acq_rel);
  return S_OK;
}

TT_PLATFORM_API HRESULT TT_STDCALL CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

TT_PLATFORM_API void TT_STDCALL CoUninitialize() {
  // An unbalanced call on an uninitialised thread does nothing.
  if (apartment.depth == 0) return;
  if (--apartment.depth == 0 && apartment.kind == COINIT_MULTITHREADED) {
    multithreaded_threads.fetch_sub(1, std::memory_order_acq_rel);
  }
}

TT_PLATFORM_API LONG TacitunePlatformComInitDepth() { return apartment.depth; }

bool tacitune::platform::ComUsableOnThisThread() {
  return apartment.depth > 0 || multithreaded_threads.load(std::memory_order_acquire) > 0;
}
