// IdleFilter: the least IBaseFilter, for a test that needs a filter only for
// its identity and count (a pin's owner, an enumerator's holder). Every
// method but IUnknown's answers E_NOTIMPL; a derived double overrides what
// it needs.
#pragma once

#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune::testing {

class IdleFilter : public ComImplements<IdleFilter, IBaseFilter> {
 public:
  HRESULT TT_STDCALL GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Stop() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Pause() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Run(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EnumPins(IEnumPins**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

}  // namespace tacitune::testing
