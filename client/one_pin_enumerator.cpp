#include "client/one_pin_enumerator.h"

namespace tacitune::client {

HRESULT OnePinEnumerator::Create(IBaseFilter* filter, IPin* pin, ULONG position, IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = MakeCom<OnePinEnumerator>(filter, pin, position).Detach();
  return *out ? S_OK : E_OUTOFMEMORY;
}

OnePinEnumerator::OnePinEnumerator(IBaseFilter* filter, IPin* pin, ULONG position)
    : filter_(RefPtr<IBaseFilter>::CopyOf(filter)), pin_(pin), position_(position > 1 ? 1 : position) {}

HRESULT TT_STDCALL OnePinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  // Without a count of what came, only one may be asked for.
  if (count != 1 && !fetched) return E_POINTER;
  ULONG n = 0;
  ULONG before = 0;
  if (count > 0 && position_.compare_exchange_strong(before, 1)) {
    pins[0] = pin_;
    pin_->AddRef();
    n = 1;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL OnePinEnumerator::Skip(ULONG count) {
  if (count == 0) return S_OK;
  // Past the one pin either way; S_OK only when there was one to pass.
  return position_.exchange(1) == 0 && count == 1 ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL OnePinEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT TT_STDCALL OnePinEnumerator::Clone(IEnumPins** out) {
  return Create(filter_.Get(), pin_, position_.load(), out);
}

}  // namespace tacitune::client
