// FakeClock: a reference clock whose time and GetTime result are set by the
// test. Only GetTime is answered.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "tests/support/counted_object.h"

namespace tacitune::testing {

class FakeClock final : public IReferenceClock, public CountedObject {
 public:
  FakeClock() = default;

  void SetTime(REFERENCE_TIME time) { time_ = time; }
  // GetTime answers `hr`; it stores the time only for a success code.
  void SetResult(HRESULT hr) { result_ = hr; }
  int GetTimeCalls() const { return get_time_calls_; }

  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
      *ppv = static_cast<IReferenceClock*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TT_STDCALL AddRef() override { return AddReference(); }
  ULONG TT_STDCALL Release() override { return ReleaseReference(); }

  HRESULT TT_STDCALL GetTime(REFERENCE_TIME* time) override {
    ++get_time_calls_;
    if (!time) return E_POINTER;
    const HRESULT hr = result_;
    if (SUCCEEDED(hr)) *time = time_;
    return hr;
  }
  HRESULT TT_STDCALL AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  ~FakeClock() override = default;

  std::atomic<REFERENCE_TIME> time_{0};
  std::atomic<HRESULT> result_{S_OK};
  std::atomic<int> get_time_calls_{0};
};

}  // namespace tacitune::testing
