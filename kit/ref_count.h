// RefCount: the one atomic reference count, for COM objects (through
// ComImplements) and for the platform's kernel objects alike.
//
// It starts at 0: whoever creates the object takes the first reference.
// Drop answers the new count; when that is 0 the caller destroys the
// object, and the count has already been set to 1, so references that the
// destructor takes and drops in pairs (a member releasing a peer that calls
// back) never reach 0 a second time.
//
// Threads: any. Adding needs no order; the drop that reaches 0 sees every
// other thread's writes before their own drops.
#pragma once

#include <atomic>

#include "platform/types.h"

namespace tacitune {

class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  LONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  LONG Drop() {
    const LONG now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) count_.store(1, std::memory_order_relaxed);
    return now;
  }
  // For balance checks and diagnostics; another thread may change it at once.
  LONG Current() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<LONG> count_{0};
};

}  // namespace tacitune
