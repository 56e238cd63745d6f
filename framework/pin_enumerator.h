// PinEnumerator: IEnumPins over the pins of a FilterBase.
//
// It remembers the pins that Next has handed out since construction or the
// last Reset, so that after the filter's pin set changes a client that goes
// on calling Next receives each pin it has not yet seen, at most once.
// A ComImplements, not a ComponentBase: it keeps its own count, cannot be
// aggregated and does not count as a live object; it holds a reference on
// its filter.
//
// Threads: the count changes atomically; the other members are guarded by
// no lock (an enumerator belongs to one client at a time). PinCount and
// PinAt take the filter lock where the filter says so.
#pragma once

#include "framework/pointer_list.h"
#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune {

class FilterBase;

class PinEnumerator final : public ComImplements<PinEnumerator, IEnumPins> {
 public:
  // A new enumerator in *out with one reference, synchronised with
  // `filter`, or continuing where `clone_source` stands. E_OUTOFMEMORY,
  // *out null, when it cannot be allocated.
  static HRESULT Create(FilterBase* filter, const PinEnumerator* clone_source, IEnumPins** out);

  HRESULT TT_STDCALL Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT TT_STDCALL Skip(ULONG count) override;
  HRESULT TT_STDCALL Reset() override;
  HRESULT TT_STDCALL Clone(IEnumPins** enumerator) override;

 private:
  PinEnumerator(FilterBase* filter, const PinEnumerator* clone_source);
  ~PinEnumerator() override;

  bool OutOfSync() const;
  void Synchronise();

  LONG position_ = 0;
  LONG pin_count_ = 0;
  FilterBase* filter_;  // one reference, taken through its IBaseFilter
  LONG version_ = 0;
  PointerList returned_pins_;  // PinBase pointers, no references
};

}  // namespace tacitune
