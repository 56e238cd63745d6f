// WaitableEvent: the one waitable primitive behind every kernel handle
// (events, and the "has ended" state of threads).
//
// The signalled bit and the number of blocked waiters share one atomic word.
// A zero-time wait, a satisfied wait, and Signal/Reset while nobody blocks
// touch only that word: no lock, no system call. The worker thread of a
// streaming pin polls its command event once per buffer, so that path must
// stay cheap. Blocking waiters register under mutex_ before they sleep, and
// a Signal that sees a registered waiter takes mutex_ to wake it, so no
// wake-up is lost.
//
// Lock order: mutex_ is a leaf.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/types.h"

namespace tacitune::platform {

class WaitableEvent {
 public:
  enum class ResetPolicy { kManual, kAutomatic };

  WaitableEvent(ResetPolicy policy, bool initially_signalled);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  // Sets the event. A manual-reset event releases every waiter and stays set;
  // an automatic-reset event releases one waiter, which clears it.
  void Signal();
  // Clears the event.
  void Reset();
  bool IsSignalled() const;
  // Waiters registered to block (for tests).
  LONG BlockedWaiters() const { return static_cast<LONG>(state_.load(std::memory_order_acquire) / kOneWaiter); }

  // Waits up to `milliseconds` (INFINITE: no limit; 0: just tests). True
  // when the event released this waiter (and, for an automatic-reset
  // event, this waiter cleared it).
  bool TimedWait(DWORD milliseconds);

 private:
  static constexpr std::uint32_t kSignalled = 1;
  static constexpr std::uint32_t kOneWaiter = 2;

  // Takes the signal if there is one: clears it for an automatic-reset
  // event, leaves it for a manual-reset one.
  bool TryTake();

  const ResetPolicy policy_;
  // Bit 0: signalled. Bits 1 and up: waiters blocked (or about to block)
  // under mutex_. Changed only by atomic operations.
  std::atomic<std::uint32_t> state_;
  std::mutex mutex_;
  std::condition_variable wake_;         // guarded by mutex_
  std::uint64_t signal_generation_ = 0;  // guarded by mutex_; counts Signals seen by blocked waiters
};

}  // namespace tacitune::platform
