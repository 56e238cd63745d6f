// FaultCountdown: makes the nth call from now fail, once, for the fault
// injection hooks. Process-wide: every thread's calls count.
#pragma once

#include <atomic>

#include "platform/types.h"

namespace tacitune::platform {

class FaultCountdown {
 public:
  // 1 = the next call fails; 0 (or less) turns the injection off.
  void Arm(LONG nth) { remaining_.store(nth > 0 ? nth : 0, std::memory_order_relaxed); }
  // Arms anew and returns what was left of the previous arming: the calls
  // still to go before its failure (0 once it fired, or when it was off).
  LONG Rearm(LONG nth) { return remaining_.exchange(nth > 0 ? nth : 0, std::memory_order_relaxed); }

  // Counts one call; true for the call that is to fail.
  bool ShouldFail() {
    LONG current = remaining_.load(std::memory_order_relaxed);
    while (current > 0) {
      if (remaining_.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) return current == 1;
    }
    return false;
  }

 private:
  std::atomic<LONG> remaining_{0};
};

}  // namespace tacitune::platform
