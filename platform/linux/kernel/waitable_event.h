// WaitableEvent: the one waitable primitive behind every kernel handle
// (events, and the "has ended" state of threads).
//
// The signalled bit and the number of blocked waiters share one atomic word.
// A zero-time wait, a satisfied wait and Reset touch only that word: no
// lock, no system call. The worker thread of a streaming pin polls its
// command event once per buffer, so that path must stay cheap. Blocking
// waiters register under mutex_ before they sleep, and Signal sets the bit
// and wakes them under mutex_ (uncontended unless someone waits), so no
// wake-up is lost and no wait that begins after a Signal is released by it. The word also counts the Signals that found
// waiters: a waiter of a manual-reset event is released by one that came after it registered, even if a Reset followed,
// and never by one that came before (which may reach mutex_ only after this waiter has registered again).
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
  LONG BlockedWaiters() const {
    return static_cast<LONG>((state_.load(std::memory_order_acquire) & kWaiterMask) / kOneWaiter);
  }

  // Waits up to `milliseconds` (INFINITE: no limit; 0: just tests). True
  // when the event released this waiter (and, for an automatic-reset
  // event, this waiter cleared it).
  bool TimedWait(DWORD milliseconds);

 private:
  static constexpr std::uint64_t kSignalled = 1;
  static constexpr std::uint64_t kOneWaiter = 2;
  static constexpr std::uint64_t kWaiterMask = 0xFFFFFFFEu;
  static constexpr int kGenerationShift = 32;
  static constexpr std::uint64_t kOneGeneration = std::uint64_t{1} << kGenerationShift;

  // Takes the signal if there is one: clears it for an automatic-reset
  // event, leaves it for a manual-reset one.
  bool TryTake();

  const ResetPolicy policy_;
  // Bit 0: signalled. Bits 1 to 31: waiters blocked (or about to block)
  // under mutex_. Bits 32 and up: Signals that found waiters, bumped in the
  // same atomic step that sets bit 0. Changed only by atomic operations.
  std::atomic<std::uint64_t> state_;
  std::mutex mutex_;
  std::condition_variable wake_;  // guarded by mutex_
};

}  // namespace tacitune::platform
