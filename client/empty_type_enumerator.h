// EmptyTypeEnumerator: the IEnumMediaTypes of a pin that prefers no type of
// its own and takes what it is offered. Next hands out nothing (S_FALSE for
// any count but 0), Skip passes nothing, Reset and Clone always work.
//
// Threads: any; it has no state.
#pragma once

#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune::client {

class EmptyTypeEnumerator final : public ComImplements<EmptyTypeEnumerator, IEnumMediaTypes> {
 public:
  // A new enumerator in `*out` with its reference; E_POINTER for a null
  // `out`, E_OUTOFMEMORY (and null) when it cannot be made.
  static HRESULT Create(IEnumMediaTypes** out);

  HRESULT TT_STDCALL Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT TT_STDCALL Skip(ULONG count) override;
  HRESULT TT_STDCALL Reset() override;
  HRESULT TT_STDCALL Clone(IEnumMediaTypes** out) override;
};

}  // namespace tacitune::client
