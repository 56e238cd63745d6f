// MediaTypeEnumerator: IEnumMediaTypes over the types that a PinBase
// offers through OfferedType. Each type handed out is a task-memory record
// that the receiver frees with DeleteTaskType.
//
// A ComImplements, not a ComponentBase: it keeps its own count, cannot be
// aggregated and does not count as a live object; it holds a reference on
// its pin (that is, on the pin's filter).
//
// Threads: the count changes atomically; the other members are guarded by
// no lock (an enumerator belongs to one client at a time).
#pragma once

#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune {

class PinBase;

class MediaTypeEnumerator final : public ComImplements<MediaTypeEnumerator, IEnumMediaTypes> {
 public:
  // A new enumerator in *out with one reference, at the start of the list,
  // or where `clone_source` stands. E_OUTOFMEMORY, *out null, when it cannot
  // be allocated.
  static HRESULT Create(PinBase* pin, const MediaTypeEnumerator* clone_source, IEnumMediaTypes** out);

  // Out of memory (for a type's format block or its record) does not move
  // the position past that type: with no record handed out yet the call
  // answers E_OUTOFMEMORY, otherwise S_FALSE with the records made.
  HRESULT TT_STDCALL Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT TT_STDCALL Skip(ULONG count) override;
  HRESULT TT_STDCALL Reset() override;
  HRESULT TT_STDCALL Clone(IEnumMediaTypes** enumerator) override;

 private:
  MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* clone_source);
  ~MediaTypeEnumerator() override;

  bool OutOfSync() const;

  LONG position_ = 0;
  PinBase* pin_;  // one reference, taken through its IPin
  LONG version_ = 0;
};

}  // namespace tacitune
