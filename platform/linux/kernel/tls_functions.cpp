// Thread-local slots (TlsAlloc and friends). An index's generation changes
// when it is allocated and when it is freed, so a value stored under an
// earlier life of the index reads as null in every thread: a new index is
// zero everywhere without visiting other threads.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr DWORD kSlotCount = 1088;  // the platform's 64 plus its 1024 expansion slots

struct Slot {
  LPVOID value = nullptr;
  std::uint32_t generation = 0;
};

std::mutex g_allocation;       // a leaf
bool g_allocated[kSlotCount];  // guarded by g_allocation
std::atomic<std::uint32_t> g_generation[kSlotCount];

thread_local std::unique_ptr<std::vector<Slot>> t_slots;

}  // namespace

TT_PLATFORM_API DWORD TT_STDCALL TlsAlloc() {
  std::lock_guard<std::mutex> lock(g_allocation);
  for (DWORD index = 0; index < kSlotCount; ++index) {
    if (g_allocated[index]) continue;
    g_allocated[index] = true;
    g_generation[index].fetch_add(1, std::memory_order_release);
    return index;
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return TLS_OUT_OF_INDEXES;
}

TT_PLATFORM_API BOOL TT_STDCALL TlsFree(DWORD dwTlsIndex) {
  std::lock_guard<std::mutex> lock(g_allocation);
  if (dwTlsIndex >= kSlotCount || !g_allocated[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_allocated[dwTlsIndex] = false;
  g_generation[dwTlsIndex].fetch_add(1, std::memory_order_release);
  return TRUE;
}

// Success also sets the last error to ERROR_SUCCESS, so a stored null can
// be told from a failure.
TT_PLATFORM_API LPVOID TT_STDCALL TlsGetValue(DWORD dwTlsIndex) {
  if (dwTlsIndex >= kSlotCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (!t_slots || dwTlsIndex >= t_slots->size()) return nullptr;
  const Slot& slot = (*t_slots)[dwTlsIndex];
  return slot.generation == g_generation[dwTlsIndex].load(std::memory_order_acquire) ? slot.value : nullptr;
}

TT_PLATFORM_API BOOL TT_STDCALL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (dwTlsIndex >= kSlotCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    if (!t_slots) t_slots = std::make_unique<std::vector<Slot>>();
    if (dwTlsIndex >= t_slots->size()) t_slots->resize(dwTlsIndex < 64 ? 64 : kSlotCount);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  (*t_slots)[dwTlsIndex] = Slot{lpTlsValue, g_generation[dwTlsIndex].load(std::memory_order_acquire)};
  return TRUE;
}
