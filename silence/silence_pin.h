// SilencePin: the silence filter's one output pin. It offers and accepts
// the fixed PCM format only, asks for one buffer of 100 milliseconds, and on
// its worker thread fills each buffer with zero bytes stamped with its times
// from 0 on, until the stream position reaches the stop.
//
// Locks (order and meaning: framework/lock_order.h): ApplyType and
// SizeBuffers run during negotiation with the filter lock (PinLock) held.
// AcceptsType and OfferedType read only the fixed format and take no lock,
// so a peer may call QueryAccept or enumerate types from its streaming
// thread while a Stop waits for that thread. state_lock_, a leaf, guards
// sample_time_, start_, stop_ and buffer_ms_; FillSample and OnWorkerStart
// take it on the worker thread, SetLength (the filter's) on client threads.
#pragma once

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

  // The caller holds StateLock() for these three.
  // E_INVALIDARG, changing nothing, for a start after the stop.
  HRESULT SetStreamStart(REFERENCE_TIME time) TT_REQUIRES(state_lock_);
  // E_INVALIDARG, changing nothing, for a stop before the start.
  HRESULT SetStreamStop(REFERENCE_TIME time) TT_REQUIRES(state_lock_);
  HRESULT StreamStop(REFERENCE_TIME* time) TT_REQUIRES(state_lock_);
  CriticalSection* StateLock() TT_RETURN_CAPABILITY(state_lock_) { return &state_lock_; }

  // The stream position: the end time of the last buffer produced.
  REFERENCE_TIME SampleTime() TT_EXCLUDES(state_lock_);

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
  // Worker thread; takes the state lock.
  HRESULT FillSample(IMediaSample* sample) TT_EXCLUDES(state_lock_) override;
  // Restarts the stream at time 0. Worker thread; takes the state lock.
  HRESULT OnWorkerStart() TT_EXCLUDES(state_lock_) override;
  // IQualityControl: quality messages are ignored.
  HRESULT TT_STDCALL Notify(IBaseFilter* sender, Quality quality) override;

 private:
  CriticalSection state_lock_;
  REFERENCE_TIME sample_time_ TT_GUARDED_BY(state_lock_) = 0;
  REFERENCE_TIME start_ TT_GUARDED_BY(state_lock_) = 0;
  REFERENCE_TIME stop_ TT_GUARDED_BY(state_lock_) = 0;
  LONG buffer_ms_ TT_GUARDED_BY(state_lock_) = 0;
};

}  // namespace tacitune
