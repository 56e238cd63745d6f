// Task memory: blocks that one party allocates and another frees. Counted,
// so that tests can see a leak, and failable on demand.
//
// Each block is guarded: a header before it holds its size and a mark, and
// a run of guard bytes follows its end. CoTaskMemFree checks both, and a
// block written past its end (or a pointer that is not a block's start) is
// reported on standard error and stops the process, since the heap can no
// longer be trusted. So an allocation one element too small fails every
// build's tests, not only AddressSanitizer's, and also when the write comes
// from uninstrumented code such as a Windows module. Under AddressSanitizer
// the header and the guard are poisoned as well, so the write itself is
// reported where it happens.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/kernel/fault_countdown.h"
#include "platform/linux/public/test_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define TT_TASK_MEMORY_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TT_TASK_MEMORY_POISONS 1
#endif
#endif

#ifdef TT_TASK_MEMORY_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace {

tacitune::platform::FaultCountdown allocation_fault;
std::atomic<LONG> blocks_outstanding{0};

// Before the block; its size keeps the block aligned as malloc's blocks are.
struct alignas(std::max_align_t) Header {
  std::size_t size;
  std::uint64_t mark;
};
constexpr std::uint64_t kMark = 0x5441534B4D454D31;  // "TASKMEM1"
constexpr std::size_t kGuardBytes = 16;
constexpr unsigned char kGuardByte = 0xFD;
constexpr std::size_t kOverhead = sizeof(Header) + kGuardBytes;

void Poison(const void* address, std::size_t size) {
#ifdef TT_TASK_MEMORY_POISONS
  ASAN_POISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void Unpoison(const void* address, std::size_t size) {
#ifdef TT_TASK_MEMORY_POISONS
  ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

[[noreturn]] void ReportDamage(const void* block, const char* what) {
  std::fprintf(stderr, "CoTaskMemFree: task memory block %p %s\n", block, what);
  std::fflush(stderr);
  std::abort();
}

bool GuardIntact(const unsigned char* guard) {
  for (std::size_t i = 0; i < kGuardBytes; ++i) {
    if (guard[i] != kGuardByte) return false;
  }
  return true;
}

}  // namespace

TT_PLATFORM_API LPVOID TT_STDCALL CoTaskMemAlloc(SIZE_T cb) {
  if (allocation_fault.ShouldFail()) return nullptr;
  if (cb > SIZE_MAX - kOverhead) return nullptr;
  // A zero-byte request still gets a distinct block that can be freed.
  auto* header = static_cast<Header*>(std::malloc(kOverhead + cb));
  if (header == nullptr) return nullptr;
  header->size = cb;
  header->mark = kMark;
  auto* block = reinterpret_cast<unsigned char*>(header + 1);
  std::memset(block + cb, kGuardByte, kGuardBytes);
  Poison(header, sizeof(Header));
  Poison(block + cb, kGuardBytes);
  blocks_outstanding.fetch_add(1, std::memory_order_relaxed);
  return block;
}

TT_PLATFORM_API void TT_STDCALL CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  auto* block = static_cast<unsigned char*>(pv);
  Header* header = reinterpret_cast<Header*>(block) - 1;
  Unpoison(header, sizeof(Header));
  if (header->mark != kMark) ReportDamage(pv, "is not one, or the bytes before it were overwritten");
  Unpoison(block + header->size, kGuardBytes);
  if (!GuardIntact(block + header->size)) ReportDamage(pv, "was written past its end");
  header->mark = 0;
  std::free(header);
  blocks_outstanding.fetch_sub(1, std::memory_order_relaxed);
}

TT_PLATFORM_API void TacitunePlatformFailTaskAllocation(LONG nth) { allocation_fault.Arm(nth); }

TT_PLATFORM_API LONG TacitunePlatformTaskBlocksOutstanding() {
  return blocks_outstanding.load(std::memory_order_relaxed);
}
