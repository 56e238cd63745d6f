// SilencePin: the silence filter's one output pin. It offers and accepts
// the fixed PCM format only, asks for one buffer of 100 milliseconds, and on
// its worker thread fills each buffer with zero bytes stamped with its times
// from 0 on, until the stream position reaches the stop.
//
// Locks (order and meaning: framework/lock_order.h): ApplyType and
// SizeBuffers run during negotiation with the filter lock (PinLock) held.
// AcceptsType and OfferedType read only the fixed format and take no lock,
// so a peer may call QueryAccept or enumerate types from its streaming
// thread while a Stop waits for that thread. state_lock_, a leaf, is taken
// by SetLength (the filter's) on client threads: it serialises the writes
// of stop_. The worker thread takes no lock per buffer: FillSample reads
// stop_ (atomic) without the state lock, as it stands, and the stream
// position, written only on the worker thread, is atomic for SampleTime's
// readers. The stream always starts at time 0. The buffer length is fixed
// at construction.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "source/streaming_pin_base.h"

namespace tacitune {

class SourceFilterBase;

class SilencePin : public StreamingPinBase {
 public:
  // Appends the pin to `owner`'s pin array; *status receives the outcome,
  // E_OUTOFMEMORY when the worker channel could not get its events.
  SilencePin(HRESULT* status, SourceFilterBase* owner, const WCHAR* name);
  ~SilencePin() override;

  // The caller holds StateLock() for these two.
  // E_INVALIDARG, changing nothing, for a stop before the start (time 0).
  HRESULT SetStreamStop(REFERENCE_TIME time) TT_REQUIRES(state_lock_);
  HRESULT StreamStop(REFERENCE_TIME* time) TT_REQUIRES(state_lock_);
  CriticalSection* StateLock() TT_RETURN_CAPABILITY(state_lock_) { return &state_lock_; }

  // The stream position: the end time of the last buffer produced. Any
  // thread, no lock.
  REFERENCE_TIME SampleTime();

  // PinBase
  // S_OK for an audio type whose wave format's first 16 bytes are the fixed
  // format's; E_INVALIDARG otherwise.
  HRESULT AcceptsType(const AM_MEDIA_TYPE& type) override;
  // Stores the type, then reports whether it is accepted. Filter lock held.
  HRESULT ApplyType(const AM_MEDIA_TYPE& type) TT_REQUIRES(PinLock()) override;
  // The fixed format at position 0; VFW_S_NO_MORE_ITEMS elsewhere.
  HRESULT OfferedType(LONG position, OwnedMediaType& type) override;
  // OutputPinBase: one buffer of 100 ms (8,820 bytes). Filter lock held.
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) TT_REQUIRES(PinLock()) override;
  // StreamingPinBase
  // S_OK with a filled buffer; S_FALSE at the end of the stream. A sample
  // without a data pointer (E_POINTER, or GetPointer's failure) or too
  // small for the buffer (VFW_E_BUFFER_OVERFLOW) fails, changing nothing.
  // Worker thread; no lock.
  HRESULT FillSample(IMediaSample* sample) override;
  // Restarts the stream at time 0. Worker thread; no lock.
  HRESULT OnWorkerStart() override;
  // IQualityControl: quality messages are ignored.
  HRESULT TT_STDCALL Notify(IBaseFilter* sender, Quality quality) override;

 private:
  CriticalSection state_lock_;
  std::atomic<REFERENCE_TIME> sample_time_{0};  // written only on the worker thread
  std::atomic<REFERENCE_TIME> stop_{0};         // written under state_lock_, read by FillSample without it
  const LONG buffer_ms_;
};

}  // namespace tacitune
