// PacedSinkPin: a downstream input pin that plays samples out in real time,
// as an audio renderer does, on the client kit's InputPin. Receive holds
// each sample until the clock (CLOCK_MONOTONIC in 100 ns units) reaches the
// run's start plus the sample's start time, sleeping to that time, and
// notes when it let the sample go; end-of-stream waits for the last
// sample's end, then signals an event. The source brings the platform's
// memory allocator (the skeleton's GetAllocator answers VFW_E_NO_ALLOCATOR).
// Receive runs on the source's streaming thread, the only writer of the
// notes, which the benchmark reads after end-of-stream. Made by Create; the
// benchmark holds the first reference.
#pragma once

#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <span>

#include "client/input_pin.h"
#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::bench {

class PacedSinkPin final : public client::InputPin {
 public:
  // Create's first step; the notes' room comes after.
  PacedSinkPin() : InputPin(u"In", u"In", nullptr), end_of_stream_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

  // A pin with room for the notes of `samples` samples, taken now so that
  // Receive allocates nothing; empty when memory runs out.
  static RefPtr<PacedSinkPin> Create(size_t samples) {
    RefPtr<PacedSinkPin> pin = MakeCom<PacedSinkPin>();
    if (!pin || pin->end_of_stream_ == nullptr) return {};
    pin->arrivals_.reset(new (std::nothrow) REFERENCE_TIME[samples > 0 ? samples : 1]);
    if (pin->arrivals_ == nullptr) return {};
    pin->capacity_ = samples;
    return pin;
  }

  static REFERENCE_TIME Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<REFERENCE_TIME>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
  }
  // Sleeps until the clock reads `due`.
  static void SleepUntil(REFERENCE_TIME due) {
    const timespec ts{static_cast<time_t>(due / 10'000'000), static_cast<long>(due % 10'000'000 * 100)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }

  // Stream time 0 on the clock; set before the source streams.
  void SetRunStart(REFERENCE_TIME start) { run_start_ = start; }
  // Once set, Receive and EndOfStream stop waiting (for a teardown).
  void StopPacing() { stopped_.store(true, std::memory_order_release); }
  bool WaitEndOfStream(DWORD milliseconds) {
    return WaitForSingleObject(end_of_stream_, milliseconds) == WAIT_OBJECT_0;
  }
  // When each sample was let go, in its order; read after end-of-stream.
  std::span<const REFERENCE_TIME> Arrivals() const { return {arrivals_.get(), arrived_}; }
  // The clock's reading when end-of-stream was signalled.
  REFERENCE_TIME EndOfStreamTime() const { return end_of_stream_time_.load(std::memory_order_acquire); }

  HRESULT TT_STDCALL Receive(IMediaSample* sample) override {
    if (sample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    if (FAILED(sample->GetTime(&start, &end))) return S_FALSE;
    if (stopped_.load(std::memory_order_acquire)) return S_FALSE;
    SleepUntil(run_start_ + start);
    if (arrived_ < capacity_) arrivals_[arrived_++] = Now();
    last_end_ = end;
    return S_OK;
  }
  // Receive sleeps to each sample's time.
  HRESULT TT_STDCALL ReceiveCanBlock() override { return S_OK; }

 protected:
  HRESULT OnEndOfStream() override {
    // The last sample is played out before the stream ends.
    if (!stopped_.load(std::memory_order_acquire)) SleepUntil(run_start_ + last_end_);
    end_of_stream_time_.store(Now(), std::memory_order_release);
    SetEvent(end_of_stream_);
    return S_OK;
  }

 private:
  ~PacedSinkPin() override {
    if (end_of_stream_ != nullptr) CloseHandle(end_of_stream_);
  }

  const HANDLE end_of_stream_;
  REFERENCE_TIME run_start_ = 0;  // set before streaming
  REFERENCE_TIME last_end_ = 0;   // the streaming thread's own
  std::atomic<bool> stopped_{false};
  std::atomic<REFERENCE_TIME> end_of_stream_time_{0};
  // The streaming thread's own until end-of-stream.
  std::unique_ptr<REFERENCE_TIME[]> arrivals_;
  size_t capacity_ = 0;
  size_t arrived_ = 0;
};

}  // namespace tacitune::bench
