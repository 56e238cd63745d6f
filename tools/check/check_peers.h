// The checker's own small peers that no client kit piece stands for: a
// reference clock that counts its references and answers the time, for the
// clock checks.
#pragma once

#include "kit/com_implements.h"
#include "platform/interfaces.h"

namespace tacitune::host::check {

class CountingClock final : public ComImplements<CountingClock, IReferenceClock> {
 public:
  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = now_ += 10000;
    return S_OK;
  }
  HRESULT TT_STDCALL AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) override {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR* cookie) override {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL Unadvise(DWORD_PTR) override { return S_FALSE; }

 private:
  REFERENCE_TIME now_ = 0;
};

}  // namespace tacitune::host::check
