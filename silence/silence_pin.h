// SilencePin: the silence filter's one output pin. It offers and accepts
// the fixed PCM format only, asks for one buffer of 100 milliseconds, and on
// its worker thread fills each buffer with zero bytes stamped with its times
// from 0 on, until the stream position reaches the stop.
//
// Locks: the filter lock (PinLock) is held by AcceptsType, ApplyType,
// OfferedType and SizeBuffers. state_lock_ guards sample_time_, start_,
// stop_ and buffer_ms_; FillSample and OnWorkerStart take it on the worker
// thread, SetLength (the filter's) on client threads. Lock order: the filter
// lock, then state_lock_; nothing takes the filter lock while holding
// state_lock_, and nothing on the worker thread takes the filter lock.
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
  HRESULT SetStreamStart(REFERENCE_TIME time);
  // E_INVALIDARG, changing nothing, for a stop before the start.
  HRESULT SetStreamStop(REFERENCE_TIME time);
  HRESULT StreamStop(REFERENCE_TIME* time);
  CRITICAL_SECTION* StateLock() { return &state_lock_; }

  // The stream position: the end time of the last buffer produced.
  REFERENCE_TIME SampleTime();

  // PinBase
  // S_OK for an audio type whose wave format's first 16 bytes are the fixed
  // format's; E_INVALIDARG otherwise.
  HRESULT AcceptsType(const AM_MEDIA_TYPE& type) override;
  // Stores the type, then reports whether it is accepted.
  HRESULT ApplyType(const AM_MEDIA_TYPE& type) override;
  // The fixed format at position 0; VFW_S_NO_MORE_ITEMS elsewhere.
  HRESULT OfferedType(LONG position, OwnedMediaType& type) override;
  // OutputPinBase: one buffer of 100 ms (8,820 bytes).
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // StreamingPinBase
  // S_OK with a filled buffer; S_FALSE at the end of the stream. A sample
  // without a data pointer (E_POINTER, or GetPointer's failure) or too
  // small for the buffer (VFW_E_BUFFER_OVERFLOW) fails, changing nothing.
  HRESULT FillSample(IMediaSample* sample) override;
  // Restarts the stream at time 0.
  HRESULT OnWorkerStart() override;
  // IQualityControl: quality messages are ignored.
  HRESULT TT_STDCALL Notify(IBaseFilter* sender, Quality quality) override;

 private:
  CRITICAL_SECTION state_lock_;
  REFERENCE_TIME sample_time_ = 0;  // guarded by state_lock_
  REFERENCE_TIME start_ = 0;        // guarded by state_lock_
  REFERENCE_TIME stop_ = 0;         // guarded by state_lock_
  LONG buffer_ms_ = 0;              // guarded by state_lock_
};

}  // namespace tacitune
