// WaitableEvent: the one waitable primitive behind every kernel handle
// (events, and the "has ended" state of threads), with the platform's
// semantics for several waiters:
//
// - automatic reset: a Signal that finds waiters blocked releases exactly
//   one of them and leaves the event clear; with none it sets the event,
//   which the next wait to come takes (and clears). Signalling a set event
//   changes nothing.
// - manual reset: a Signal releases every waiter blocked at that moment and
//   leaves the event set until Reset; a waiter it released stays released
//   even if Reset follows at once, and a wait that begins after the Reset
//   blocks.
//
// The signalled bit and the number of blocked waiters share one atomic word.
// A zero-time wait, a satisfied wait, a Signal that finds no waiter and
// Reset touch only that word: no lock, no system call. A command round trip
// to a worker thread is a Set, a satisfied wait and a Reset on each side, and
// callers poll events in loops, so that path must stay cheap.
//
// A waiter that has to block queues a record of its own under mutex_ and
// counts itself in the word there; a Signal that sees waiters counted takes
// mutex_ and hands its release to the queued record itself (marking it and
// waking that waiter alone), so a second Signal finds the next waiter
// rather than a bit that is already set. A wait that times out decides
// under mutex_ too: a release handed to it before it took the lock is
// kept, so a timed-out wait never drops a Signal.
//
// Lock order: mutex_ is a leaf.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "kit/mutex.h"
#include "platform/types.h"

namespace tacitune::platform {

class WaitableEvent {
 public:
  enum class ResetPolicy { kManual, kAutomatic };

  WaitableEvent(ResetPolicy policy, bool initially_signalled);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal();
  // Clears the event.
  void Reset();
  bool IsSignalled() const;
  // Waiters blocked (or about to block) right now, for tests.
  LONG BlockedWaiters() const {
    return static_cast<LONG>((state_.load(std::memory_order_acquire) & kWaiterMask) / kOneWaiter);
  }

  // Waits up to `milliseconds` (INFINITE: no limit; 0: just tests). True
  // when the event released this waiter (and, for an automatic-reset
  // event, this waiter took the signal).
  bool TimedWait(DWORD milliseconds);

 private:
  // One blocked wait, on the waiting thread's stack, queued under mutex_.
  struct Waiter {
    Waiter* next = nullptr;
    // Read and written only with the event's mutex_ held; the analysis
    // cannot name another object's lock on a field of this record.
    bool released = false;
    std::condition_variable wake;
  };

  static constexpr std::uint32_t kSignalled = 1;
  static constexpr std::uint32_t kOneWaiter = 2;
  static constexpr std::uint32_t kWaiterMask = ~kSignalled;

  // Takes the signal if there is one: clears it for an automatic-reset
  // event, leaves it for a manual-reset one.
  bool TryTake();
  // Signal's slow path: waiters are counted.
  void SignalWaiters() TT_EXCLUDES(mutex_);
  void Unlink(Waiter* waiter) TT_REQUIRES(mutex_);

  const ResetPolicy policy_;
  // Bit 0: signalled. Bits 1 and up: waiters queued under mutex_, changed
  // only with mutex_ held. Changed only by atomic operations.
  std::atomic<std::uint32_t> state_;
  Mutex mutex_;
  Waiter* first_ TT_GUARDED_BY(mutex_) = nullptr;  // oldest first
  Waiter* last_ TT_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace tacitune::platform
