/*
 * Tells the time and sets an event when a requested time comes. AdviseTime stores the due time
 * under mutex_ and wakes TimerMain, which sets the events that are due, drops their entries and
 * sleeps until the earliest one left. The destructor stops and joins that thread.
 */
#include "client/monotonic_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <chrono>

#include "platform/platform.h"

namespace tacitune::client {

MonotonicClock* MonotonicClock::Create() {
  auto* clock = new MonotonicClock();
  clock->AddRef();
  return clock;
}

REFERENCE_TIME MonotonicClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 500 ns give 20,000,005 units.
  return static_cast<REFERENCE_TIME>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

MonotonicClock::~MonotonicClock() {
  std::thread timer;
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
    timer = std::move(timer_);
  }
  changed_.notify_all();
  // Joined without holding mutex_, which TimerMain must take again to leave its wait and see
  // stopping_.
  if (timer.joinable()) timer.join();
}

HRESULT TT_STDCALL MonotonicClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = Now();
  return S_OK;
}

HRESULT TT_STDCALL MonotonicClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event,
                                              DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!event) return E_INVALIDARG;
  // Since stream is not negative here, INT64_MAX - stream cannot overflow, and the sum stored
  // below fits.
  if (stream < 0 || base > INT64_MAX - stream) return E_INVALIDARG;
  MutexLock lock(&mutex_);
  if (!timer_.joinable()) timer_ = std::thread(&MonotonicClock::TimerMain, this);
  *cookie = next_cookie_++;
  advises_[*cookie] = {base + stream, event};
  changed_.notify_all();
  return S_OK;
}

HRESULT TT_STDCALL MonotonicClock::AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  return E_NOTIMPL;
}

HRESULT TT_STDCALL MonotonicClock::Unadvise(DWORD_PTR cookie) {
  MutexLock lock(&mutex_);
  // An advise whose event was already set has left the map, so its cookie gives S_FALSE.
  return advises_.erase(cookie) ? S_OK : S_FALSE;
}

void MonotonicClock::TimerMain() {
  MutexLock lock(&mutex_);
  while (!stopping_) {
    REFERENCE_TIME next = INT64_MAX;
    const REFERENCE_TIME now = Now();
    for (auto it = advises_.begin(); it != advises_.end();) {
      if (it->second.first <= now) {
        SetEvent(reinterpret_cast<HANDLE>(it->second.second));
        it = advises_.erase(it);
      } else {
        next = std::min(next, it->second.first);
        ++it;
      }
    }
    if (next == INT64_MAX) {
      lock.Wait(changed_);
    } else {
      // Rounds up to whole microseconds: 25 units become 3, not 2, which could wake the loop
      // before the due time.
      lock.WaitUntil(changed_, std::chrono::steady_clock::now() + std::chrono::microseconds((next - now + 9) / 10));
    }
  }
}

bool TightenTimerSlack() { return prctl(PR_SET_TIMERSLACK, kLiveTimerSlackNs, 0, 0, 0) == 0; }

}  // namespace tacitune::client
