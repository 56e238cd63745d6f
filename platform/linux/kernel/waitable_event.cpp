#include "platform/linux/kernel/waitable_event.h"

#include <chrono>

#include "platform/constants.h"

namespace tacitune::platform {

WaitableEvent::WaitableEvent(ResetPolicy policy, bool initially_signalled)
    : policy_(policy), state_(initially_signalled ? kSignalled : 0) {}

void WaitableEvent::Signal() {
  // Nobody queued: setting the bit is the whole Signal. The waiter count
  // only changes under mutex_, and a waiter that queues after this tests the
  // bit again before it sleeps.
  std::uint32_t current = state_.load(std::memory_order_relaxed);
  while ((current & kWaiterMask) == 0) {
    if ((current & kSignalled) != 0) return;
    if (state_.compare_exchange_weak(current, current | kSignalled, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  SignalWaiters();
}

void WaitableEvent::SignalWaiters() {
  MutexLock lock(&mutex_);
  if (policy_ == ResetPolicy::kAutomatic) {
    // The oldest waiter not yet released gets this Signal; the event stays
    // clear. Without one (all were released and are on their way out) the
    // event is set for the next wait.
    for (Waiter* waiter = first_; waiter != nullptr; waiter = waiter->next) {
      if (!waiter->released) {
        waiter->released = true;
        waiter->wake.notify_one();  // under mutex_: the record lives until the waiter has it
        return;
      }
    }
    state_.fetch_or(kSignalled, std::memory_order_acq_rel);
    return;
  }
  state_.fetch_or(kSignalled, std::memory_order_acq_rel);
  for (Waiter* waiter = first_; waiter != nullptr; waiter = waiter->next) {
    waiter->released = true;
    waiter->wake.notify_one();
  }
}

void WaitableEvent::Reset() { state_.fetch_and(~kSignalled, std::memory_order_acq_rel); }

bool WaitableEvent::IsSignalled() const { return (state_.load(std::memory_order_acquire) & kSignalled) != 0; }

bool WaitableEvent::TryTake() {
  std::uint32_t current = state_.load(std::memory_order_acquire);
  if (policy_ == ResetPolicy::kManual) return (current & kSignalled) != 0;
  while ((current & kSignalled) != 0) {
    if (state_.compare_exchange_weak(current, current & ~kSignalled, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

void WaitableEvent::Unlink(Waiter* waiter) {
  Waiter* previous = nullptr;
  for (Waiter* at = first_; at != nullptr; previous = at, at = at->next) {
    if (at != waiter) continue;
    (previous != nullptr ? previous->next : first_) = at->next;
    if (last_ == at) last_ = previous;
    return;
  }
}

bool WaitableEvent::TimedWait(DWORD milliseconds) {
  if (TryTake()) return true;
  if (milliseconds == 0) return false;

  const bool unbounded = milliseconds == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

  MutexLock lock(&mutex_);
  Waiter waiter;
  // Counted before the bit is tested again: from here on a Signal sees the
  // waiter and takes mutex_, which it gets only once this thread sleeps or
  // has left.
  state_.fetch_add(kOneWaiter, std::memory_order_acq_rel);
  bool released = TryTake();
  if (!released) {
    (last_ != nullptr ? last_->next : first_) = &waiter;
    last_ = &waiter;
    while (!waiter.released) {
      if (unbounded) {
        lock.Wait(waiter.wake);
      } else if (lock.WaitUntil(waiter.wake, deadline) == std::cv_status::timeout) {
        break;
      }
    }
    // A release handed over before this thread retook mutex_ counts, even
    // when the time ran out meanwhile.
    released = waiter.released;
    Unlink(&waiter);
  }
  state_.fetch_sub(kOneWaiter, std::memory_order_acq_rel);
  return released;
}

}  // namespace tacitune::platform
