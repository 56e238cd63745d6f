// Thread-local slots (TlsAlloc and friends). An index's generation changes
// when it is allocated and when it is freed, so a value stored under an
// earlier life of the index reads as null in every thread: a new index is
// zero everywhere without visiting other threads.
#include <pthread.h>

#include <atomic>
#include <new>
#include <vector>

#include "kit/mutex.h"
#include "platform/platform.h"

namespace {

using tacitune::Mutex;
using tacitune::MutexLock;

constexpr DWORD kSlotCount = 1088;  // the platform's 64 plus its 1024 expansion slots

struct Slot {
  LPVOID value = nullptr;
  std::uint32_t generation = 0;
};

Mutex g_allocation;  // a leaf
bool g_allocated[kSlotCount] TT_GUARDED_BY(g_allocation);
std::atomic<std::uint32_t> g_generation[kSlotCount];

using Slots = std::vector<Slot>;

// A plain pointer on purpose: a thread_local with a destructor is
// registered on first use under the dynamic loader's lock, which a dlopen
// holds while a library's constructors run, so a thread's first TlsSetValue
// would wait for a load in progress. The slots are freed by the
// thread-specific key's destructor instead, at the thread's exit.
thread_local Slots* t_slots = nullptr;

void FreeAtThreadExit(void* slots) {
  t_slots = nullptr;
  delete static_cast<Slots*>(slots);
}

// The key whose destructor frees a thread's slots; null if the system had
// none left.
const pthread_key_t* SlotsExitKey() {
  static pthread_key_t key;
  static const bool made = pthread_key_create(&key, &FreeAtThreadExit) == 0;
  return made ? &key : nullptr;
}

// The calling thread's slots, made if need be; null if out of memory.
Slots* ThreadSlots() {
  if (t_slots != nullptr) return t_slots;
  const pthread_key_t* key = SlotsExitKey();
  if (key == nullptr) return nullptr;
  auto* slots = new (std::nothrow) Slots;
  if (slots == nullptr) return nullptr;
  if (pthread_setspecific(*key, slots) != 0) {
    delete slots;
    return nullptr;
  }
  t_slots = slots;
  return slots;
}

}  // namespace

TT_PLATFORM_API DWORD TT_STDCALL TlsAlloc() {
  MutexLock lock(&g_allocation);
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
  MutexLock lock(&g_allocation);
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
  if (t_slots == nullptr || dwTlsIndex >= t_slots->size()) return nullptr;
  const Slot& slot = (*t_slots)[dwTlsIndex];
  return slot.generation == g_generation[dwTlsIndex].load(std::memory_order_acquire) ? slot.value : nullptr;
}

TT_PLATFORM_API BOOL TT_STDCALL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (dwTlsIndex >= kSlotCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Slots* slots = ThreadSlots();
  try {
    if (slots != nullptr && dwTlsIndex >= slots->size()) slots->resize(dwTlsIndex < 64 ? 64 : kSlotCount);
  } catch (const std::bad_alloc&) {
    slots = nullptr;
  }
  if (slots == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  (*slots)[dwTlsIndex] = Slot{lpTlsValue, g_generation[dwTlsIndex].load(std::memory_order_acquire)};
  return TRUE;
}
