// SourceFilterBase: the filter of the push-source framework. It owns the
// filter lock and keeps its streaming pins in a growable array, in the order
// in which they were added.
//
// The pins add themselves (AddStreamPin, from the StreamingPinBase
// constructor) and remove themselves (RemoveStreamPin, from its destructor).
// The array holds no references: every pin shares the filter's count, and
// the filter destroys its pins itself, from the last to the first.
//
// Locks (order and meaning: framework/lock_order.h): filter_lock_ is the
// filter lock that FilterBase's FilterLock designates. The pin array has a
// leaf lock of its own, pins_lock_, which PinCount, PinAt, PinIndexOf,
// FindPin and the array's changes take: a peer that enumerates or finds
// pins from its streaming thread never waits for the filter lock. Pins are
// added only while the filter is built and removed only while it is
// destroyed, so a pin pointer read from the array stays valid as long as
// the caller holds a reference on the filter.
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
  HRESULT AddStreamPin(StreamingPinBase* pin) TT_EXCLUDES(pins_lock_);
  // Takes `pin` out, keeping the order of the others. S_FALSE when it is
  // not there.
  HRESULT RemoveStreamPin(StreamingPinBase* pin) TT_EXCLUDES(pins_lock_);
  // The 0-based index of the pin whose IPin is `pin`, or -1.
  LONG PinIndexOf(const IPin* pin) const TT_EXCLUDES(pins_lock_);

  LONG PinCount() TT_EXCLUDES(pins_lock_) override;
  PinBase* PinAt(LONG index) TT_EXCLUDES(pins_lock_) override;

  // IBaseFilter: `id` is a pin's 1-based index in decimal (QueryId). The
  // leading digits are read modulo 2^32; anything after them is ignored.
  // E_POINTER for a null ppPin; also for a null id, with none stored.
  HRESULT TT_STDCALL FindPin(LPCWSTR id, IPin** ppPin) override;

 protected:
  CriticalSection* SourceLock() TT_RETURN_CAPABILITY(filter_lock_) { return &filter_lock_; }

 private:
  // The last pin, or null when none is left.
  StreamingPinBase* LastPin() TT_EXCLUDES(pins_lock_);

  CriticalSection filter_lock_;
  mutable CriticalSection pins_lock_ TT_ACQUIRED_AFTER(filter_lock_);  // a leaf
  LONG stream_pin_count_ TT_GUARDED_BY(pins_lock_) = 0;
  StreamingPinBase** stream_pins_ TT_GUARDED_BY(pins_lock_) = nullptr;  // ordinary heap; no entry null
};

}  // namespace tacitune
