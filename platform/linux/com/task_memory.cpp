// Task memory: blocks that one party allocates and another frees. Counted,
// so that tests can see a leak, and failable on demand.
#include <atomic>
#include <cstdlib>

#include "platform/linux/kernel/fault_countdown.h"
#include "platform/linux/public/test_hooks.h"

namespace {

tacitune::platform::FaultCountdown allocation_fault;
std::atomic<LONG> blocks_outstanding{0};

}  // namespace

TT_PLATFORM_API LPVOID TT_STDCALL CoTaskMemAlloc(SIZE_T cb) {
  if (allocation_fault.ShouldFail()) return nullptr;
  // A zero-byte request still gets a distinct block that can be freed.
  void* block = std::malloc(cb == 0 ? 1 : cb);
  if (block != nullptr) blocks_outstanding.fetch_add(1, std::memory_order_relaxed);
  return block;
}

TT_PLATFORM_API void TT_STDCALL CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  std::free(pv);
  blocks_outstanding.fetch_sub(1, std::memory_order_relaxed);
}

TT_PLATFORM_API void TacitunePlatformFailTaskAllocation(LONG nth) { allocation_fault.Arm(nth); }

TT_PLATFORM_API LONG TacitunePlatformTaskBlocksOutstanding() {
  return blocks_outstanding.load(std::memory_order_relaxed);
}
