// A reference clock on CLOCK_MONOTONIC, in 100-nanosecond units, as an audio
// renderer would supply one to the graph. It paces --realtime renders.
//
// Threads: any thread may call it. AdviseTime is served by one timer thread
// that starts with the first advise; `mutex_` guards the advise list, and
// nothing else is shared.
#pragma once

#include <condition_variable>
#include <map>
#include <thread>

#include "kit/com_implements.h"
#include "kit/mutex.h"
#include "platform/interfaces.h"

namespace tacitune::client {

class MonotonicClock final : public ComImplements<MonotonicClock, IReferenceClock> {
 public:
  // A new clock with a reference count of 1.
  static MonotonicClock* Create();

  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* time) override;
  // Sets the platform event `event` once the clock reaches base + stream.
  HRESULT TT_STDCALL AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) override;
  // Periodic advice needs a semaphore, which the platform does not offer.
  HRESULT TT_STDCALL AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                    DWORD_PTR* cookie) override;
  HRESULT TT_STDCALL Unadvise(DWORD_PTR cookie) override;

  static REFERENCE_TIME Now();

 private:
  MonotonicClock() = default;
  ~MonotonicClock() override;
  void TimerMain() TT_EXCLUDES(mutex_);

  Mutex mutex_;
  std::condition_variable changed_;
  // Cookie -> (due time, event).
  std::map<DWORD_PTR, std::pair<REFERENCE_TIME, HEVENT>> advises_ TT_GUARDED_BY(mutex_);
  DWORD_PTR next_cookie_ TT_GUARDED_BY(mutex_) = 1;
  bool stopping_ TT_GUARDED_BY(mutex_) = false;
  // Started under mutex_ by the first advice; joined by the destructor.
  std::thread timer_ TT_GUARDED_BY(mutex_);
};

// For live pacing: the calling thread's timer slack, and so that of every
// thread it starts afterwards (the source's worker, which waits for each
// buffer's due time in the sink, among them), made kLiveTimerSlackNs
// instead of Linux's default of 50 µs, by which a timed wait may wake late.
// False, with the slack as it was, if the kernel refused.
inline constexpr unsigned long kLiveTimerSlackNs = 1'000;
bool TightenTimerSlack();

}  // namespace tacitune::client
