#include "tests/support/fault_injection.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace tacitune::testing {
namespace {

constinit std::atomic<long> countdown{0};
constinit std::atomic<long> calls{0};

// True for the one call that the armed countdown selects.
bool ShouldFail() {
  calls.fetch_add(1, std::memory_order_relaxed);
  long now = countdown.load(std::memory_order_relaxed);
  while (now > 0) {
    if (countdown.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) return now == 1;
  }
  return false;
}

void* AllocateOrNull(std::size_t size, bool array) noexcept {
  if (ShouldFail()) return nullptr;
  // The default deletes must free what this returns, so allocate through the
  // default throwing forms.
  try {
    return array ? ::operator new[](size) : ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void FailNthNothrowNew(long nth) { countdown.store(nth < 0 ? 0 : nth, std::memory_order_release); }

long NothrowNewCalls() { return calls.load(std::memory_order_relaxed); }

}  // namespace tacitune::testing

// Keeps this object in every test binary: the support library's link
// options force this symbol, and with it the replacement operators below.
extern "C" {
int tacitune_fault_injection_anchor = 0;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return tacitune::testing::AllocateOrNull(size, false);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return tacitune::testing::AllocateOrNull(size, true);
}
