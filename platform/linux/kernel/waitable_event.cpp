#include "platform/linux/kernel/waitable_event.h"

#include <chrono>

#include "platform/constants.h"

namespace tacitune::platform {

WaitableEvent::WaitableEvent(ResetPolicy policy, bool initially_signalled)
    : policy_(policy), state_(initially_signalled ? kSignalled : 0) {}

void WaitableEvent::Signal() {
  // A manual-reset event releases everyone who waits now, even if it is
  // reset before they run; the generation, bumped together with the
  // signalled bit, tells them they were released. Bumped later, under
  // mutex_, it could release a waiter that registered after a Reset.
  std::uint64_t before = state_.load(std::memory_order_relaxed);
  std::uint64_t after = 0;
  do {
    after = before | kSignalled;
    if ((before & kWaiterMask) != 0) after += kOneGeneration;
  } while (!state_.compare_exchange_weak(before, after, std::memory_order_acq_rel, std::memory_order_relaxed));
  if ((before & kWaiterMask) == 0) return;  // nobody blocks: nothing to wake
  std::lock_guard<std::mutex> lock(mutex_);
  if (policy_ == ResetPolicy::kManual) {
    wake_.notify_all();
  } else {
    wake_.notify_one();
  }
}

void WaitableEvent::Reset() { state_.fetch_and(~kSignalled, std::memory_order_acq_rel); }

bool WaitableEvent::IsSignalled() const { return (state_.load(std::memory_order_acquire) & kSignalled) != 0; }

bool WaitableEvent::TryTake() {
  if (policy_ == ResetPolicy::kManual) return IsSignalled();
  std::uint64_t current = state_.load(std::memory_order_relaxed);
  while ((current & kSignalled) != 0) {
    if (state_.compare_exchange_weak(current, current & ~kSignalled, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool WaitableEvent::TimedWait(DWORD milliseconds) {
  if (TryTake()) return true;
  if (milliseconds == 0) return false;

  const bool unbounded = milliseconds == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock<std::mutex> lock(mutex_);
  // Registered before the signal is tested again: a Signal from here on
  // sees the waiter and takes mutex_, which it gets only once this thread
  // sleeps in wait() or has left.
  const std::uint64_t generation = state_.fetch_add(kOneWaiter, std::memory_order_acq_rel) >> kGenerationShift;
  const auto signalled_since = [&] {
    return policy_ == ResetPolicy::kManual &&
           (state_.load(std::memory_order_acquire) >> kGenerationShift) != generation;
  };
  bool released = false;
  for (;;) {
    if (TryTake() || signalled_since()) {
      released = true;
      break;
    }
    if (unbounded) {
      wake_.wait(lock);
    } else if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A wake-up meant for this waiter may have raced with the timeout;
      // take the signal rather than strand it.
      released = TryTake() || signalled_since();
      break;
    }
  }
  state_.fetch_sub(kOneWaiter, std::memory_order_acq_rel);
  return released;
}

}  // namespace tacitune::platform
