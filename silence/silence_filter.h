// SilenceFilter: the module's one COM class, an audio source whose single
// output pin (a SilencePin, entry 0 of the pin array) produces silence, with
// the length control ISilenceLength.
//
// Locks: construction runs under the filter lock (SourceFilterBase's).
// SetLength holds the pin's state lock while it changes the pin's stop; the
// worker reads the stop (atomic) without that lock, once per buffer, so a
// new length takes effect at the next buffer. It does not take the filter
// lock: pin_ is set once during construction and stays until
// destruction, so a SetLength made on the streaming thread (from a
// downstream Receive) cannot deadlock with a Stop that holds the filter lock
// while it waits for that thread. Lock order as in SourceFilterBase: the
// filter lock, then the pin's state lock.
#pragma once

#include "platform/platform.h"
#include "silence/tacitune.h"
#include "source/source_filter_base.h"

namespace tacitune {

class SilencePin;

class SilenceFilter : public SourceFilterBase, public ISilenceLength {
 public:
  // The pin's name at run time.
  static constexpr const WCHAR* kPinName = u"A (very) Quiet Stream!";

  // Failures to make the pin go to *status; the creator destroys a filter
  // whose status is a failure.
  SilenceFilter(IUnknown* outer, HRESULT* status);
  ~SilenceFilter() override;

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;

  TACITUNE_FORWARD_UNKNOWN_TO_OUTER

  // ISilenceLength. E_INVALIDARG, changing nothing, for a length outside
  // LengthInRange.
  HRESULT TT_STDCALL SetLength(double seconds) override;

  // The filter's pin (entry 0 of the pin array), or null if it could not
  // be made.
  SilencePin* Pin() const { return pin_; }

 private:
  SilencePin* pin_ = nullptr;  // owned through the pin array
};

// The creation function of the module's class-table row.
ComponentBase* CreateSilenceFilter(IUnknown* outer, HRESULT* status);

// seconds × 1000 rounded half up, truncated to 64 bits and then to its low
// 32 bits; 0 for NaN, infinities and values outside the 64-bit range.
LONG MillisecondsFromSeconds(double seconds);

// True when MillisecondsFromSeconds gives 0 .. 2,147,483,647 without
// wrapping: the lengths SetLength takes. Everything else (negative after
// rounding, above 2,147,483.647 s, NaN, infinities) it refuses.
bool LengthInRange(double seconds);

}  // namespace tacitune
