// OnePinEnumerator: the IEnumPins of a filter with one pin, as a host's own
// filters have (the tool's sink, a checker's peer). It holds a reference on
// the filter, which holds the pin, so the pin it hands out stays valid.
//
// Threads: any; the position is one atomic word. Two threads that share one
// enumerator share its position, as the interface has it.
#pragma once

#include <atomic>

#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::client {

class OnePinEnumerator final : public ComImplements<OnePinEnumerator, IEnumPins> {
 public:
  // A new enumerator over `pin` of `filter` in `*out` with its reference,
  // at `position` (0: before the pin, 1: past it); E_POINTER for a null
  // `out`, E_OUTOFMEMORY (and null) when it cannot be made.
  static HRESULT Create(IBaseFilter* filter, IPin* pin, ULONG position, IEnumPins** out);

  OnePinEnumerator(IBaseFilter* filter, IPin* pin, ULONG position);

  HRESULT TT_STDCALL Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT TT_STDCALL Skip(ULONG count) override;
  HRESULT TT_STDCALL Reset() override;
  HRESULT TT_STDCALL Clone(IEnumPins** out) override;

 private:
  const RefPtr<IBaseFilter> filter_;
  IPin* const pin_;  // the filter's, held through it
  std::atomic<ULONG> position_;
};

}  // namespace tacitune::client
