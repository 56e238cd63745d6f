// PinEnumerator: IEnumPins over the pins of a FilterBase.
//
// It remembers the pins that Next has handed out since construction or the
// last Reset, so that after the filter's pin set changes a client that goes
// on calling Next receives each pin it has not yet seen, at most once.
// It is not a ComponentBase: it keeps its own count, cannot be aggregated
// and does not count as a live object; it holds a reference on its filter.
//
// Threads: the count changes atomically; the other members are guarded by
// no lock (an enumerator belongs to one client at a time). PinCount and
// PinAt take the filter lock where the filter says so.
#pragma once

#include <atomic>

#include "framework/pointer_list.h"
#include "platform/platform.h"

namespace tacitune {

class FilterBase;

class PinEnumerator final : public IEnumPins {
 public:
  // Starts with one reference, synchronised with `filter`, or continuing
  // where `clone_source` stands.
  PinEnumerator(FilterBase* filter, const PinEnumerator* clone_source);

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  ULONG TT_STDCALL AddRef() override;
  ULONG TT_STDCALL Release() override;
  HRESULT TT_STDCALL Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT TT_STDCALL Skip(ULONG count) override;
  HRESULT TT_STDCALL Reset() override;
  HRESULT TT_STDCALL Clone(IEnumPins** enumerator) override;
  virtual ~PinEnumerator();

 private:
  bool OutOfSync() const;
  void Synchronise();

  LONG position_ = 0;
  LONG pin_count_ = 0;
  FilterBase* filter_;  // one reference, taken through its IBaseFilter
  LONG version_ = 0;
  std::atomic<LONG> ref_count_{1};
  PointerList returned_pins_;  // PinBase pointers, no references
};

}  // namespace tacitune
