// SourceFilterBase: the filter of the push-source framework. It owns the
// filter lock and keeps its streaming pins in a growable array, in the order
// in which they were added.
//
// The pins add themselves (AddStreamPin, from the StreamingPinBase
// constructor) and remove themselves (RemoveStreamPin, from its destructor).
// The array holds no references: every pin shares the filter's count, and
// the filter destroys its pins itself, from the last to the first.
//
// Locks: filter_lock_ is the filter's one critical section, the lock that
// FilterBase's FilterLock designates. It guards the filter state (FilterBase),
// the pin array (stream_pins_, stream_pin_count_) and every pin's connection.
// AddStreamPin, PinCount and PinAt take it. RemoveStreamPin and PinIndexOf
// take none: the array changes only while the filter is being built or
// destroyed. Lock order: the filter lock before any lock of a pin (a
// worker's call lock, a derived pin's state lock).
//
// Destruction first ends every pin's worker thread (StreamingPinBase's
// StopWorker), while every pin is still whole, so no worker runs a derived
// pin's operations while that pin is taken apart; then it destroys the pins,
// last first, and deletes the filter lock.
#pragma once

#include "framework/filter_base.h"
#include "platform/platform.h"

namespace tacitune {

class StreamingPinBase;

class SourceFilterBase : public FilterBase {
 public:
  SourceFilterBase(IUnknown* outer, REFCLSID class_id);
  ~SourceFilterBase() override;

  // Appends `pin`. E_OUTOFMEMORY, with the array unchanged, when it cannot
  // grow.
  HRESULT AddStreamPin(StreamingPinBase* pin);
  // Takes `pin` out, keeping the order of the others. S_FALSE when it is
  // not there.
  HRESULT RemoveStreamPin(StreamingPinBase* pin);
  // The 0-based index of the pin whose IPin is `pin`, or -1.
  LONG PinIndexOf(const IPin* pin) const;

  LONG PinCount() override;
  PinBase* PinAt(LONG index) override;

  // IBaseFilter: `id` is a pin's 1-based index in decimal (QueryId). The
  // leading digits are read modulo 2^32; anything after them is ignored.
  // E_POINTER for a null ppPin; also for a null id, with none stored.
  HRESULT TT_STDCALL FindPin(LPCWSTR id, IPin** ppPin) override;

 protected:
  CRITICAL_SECTION* SourceLock() { return &filter_lock_; }

 private:
  LONG stream_pin_count_ = 0;
  StreamingPinBase** stream_pins_ = nullptr;  // ordinary heap; no entry null
  CRITICAL_SECTION filter_lock_;
};

}  // namespace tacitune
