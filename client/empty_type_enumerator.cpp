#include "client/empty_type_enumerator.h"

namespace tacitune::client {

HRESULT EmptyTypeEnumerator::Create(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = MakeCom<EmptyTypeEnumerator>().Detach();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT TT_STDCALL EmptyTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  // As the interface has it: without a count of what came, only one may be
  // asked for.
  if (count != 1 && !fetched) return E_POINTER;
  if (fetched) *fetched = 0;
  return count == 0 ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL EmptyTypeEnumerator::Skip(ULONG count) { return count == 0 ? S_OK : S_FALSE; }

HRESULT TT_STDCALL EmptyTypeEnumerator::Reset() { return S_OK; }

HRESULT TT_STDCALL EmptyTypeEnumerator::Clone(IEnumMediaTypes** out) { return Create(out); }

}  // namespace tacitune::client
