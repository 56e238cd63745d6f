// PacedSinkPin: a downstream input pin that plays samples out in real time,
// as an audio renderer does. Receive holds each sample until the clock
// (CLOCK_MONOTONIC in 100 ns units) reaches the run's start plus the
// sample's start time, sleeping to that time, and notes when it let the
// sample go; end-of-stream waits for the last sample's end, then signals an
// event. The source brings the platform's memory allocator (GetAllocator
// answers VFW_E_NO_ALLOCATOR). Receive runs on the source's streaming
// thread, the only writer of the notes, which the benchmark reads after
// end-of-stream.
#pragma once

#include <time.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace tacitune::bench {

class PacedSinkPin final : public IPin, public IMemInputPin {
 public:
  // Room for the notes of `samples` samples, taken now: Receive allocates
  // nothing.
  explicit PacedSinkPin(size_t samples) : end_of_stream_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    arrivals_.reserve(samples);
  }
  ~PacedSinkPin() {
    if (peer_ != nullptr) peer_->Release();
    CloseHandle(end_of_stream_);
  }
  PacedSinkPin(const PacedSinkPin&) = delete;
  PacedSinkPin& operator=(const PacedSinkPin&) = delete;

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
  const std::vector<REFERENCE_TIME>& Arrivals() const { return arrivals_; }
  // The clock's reading when end-of-stream was signalled.
  REFERENCE_TIME EndOfStreamTime() const { return end_of_stream_time_.load(std::memory_order_acquire); }
  IPin* AsPin() { return static_cast<IPin*>(this); }

  // IUnknown. The benchmark owns the pin; the count only has to balance.
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IMemInputPin) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG TT_STDCALL Release() override { return references_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

  // IPin
  HRESULT TT_STDCALL Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT TT_STDCALL ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    peer_ = connector;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT TT_STDCALL Disconnect() override {
    if (peer_ == nullptr) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    return S_OK;
  }
  HRESULT TT_STDCALL ConnectedTo(IPin** pin) override {
    if (pin == nullptr) return E_POINTER;
    *pin = peer_;
    if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT TT_STDCALL ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    info->pFilter = nullptr;
    info->dir = PINDIR_INPUT;
    info->achName[0] = 0;
    return S_OK;
  }
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT TT_STDCALL QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EndOfStream() override {
    // The last sample is played out before the stream ends.
    if (!stopped_.load(std::memory_order_acquire)) SleepUntil(run_start_ + last_end_);
    end_of_stream_time_.store(Now(), std::memory_order_release);
    SetEvent(end_of_stream_);
    return S_OK;
  }
  HRESULT TT_STDCALL BeginFlush() override { return S_OK; }
  HRESULT TT_STDCALL EndFlush() override { return S_OK; }
  HRESULT TT_STDCALL NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  HRESULT TT_STDCALL GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  HRESULT TT_STDCALL NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  HRESULT TT_STDCALL GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Receive(IMediaSample* sample) override {
    if (sample == nullptr) return E_POINTER;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    if (FAILED(sample->GetTime(&start, &end))) return S_FALSE;
    if (stopped_.load(std::memory_order_acquire)) return S_FALSE;
    SleepUntil(run_start_ + start);
    if (arrivals_.size() < arrivals_.capacity()) arrivals_.push_back(Now());
    last_end_ = end;
    return S_OK;
  }
  HRESULT TT_STDCALL ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override {
    if (processed != nullptr) *processed = 0;
    for (LONG i = 0; i < count; ++i) {
      if (Receive(samples[i]) != S_OK) return S_FALSE;
      if (processed != nullptr) ++*processed;
    }
    return S_OK;
  }
  HRESULT TT_STDCALL ReceiveCanBlock() override { return S_OK; }

 private:
  std::atomic<ULONG> references_{1};
  IPin* peer_ = nullptr;  // counted while connected
  const HANDLE end_of_stream_;
  REFERENCE_TIME run_start_ = 0;  // set before streaming
  REFERENCE_TIME last_end_ = 0;   // the streaming thread's own
  std::atomic<bool> stopped_{false};
  std::atomic<REFERENCE_TIME> end_of_stream_time_{0};
  std::vector<REFERENCE_TIME> arrivals_;  // the streaming thread's own until end-of-stream
};

}  // namespace tacitune::bench
