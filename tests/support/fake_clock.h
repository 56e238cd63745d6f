// FakeClock: a reference clock whose time and GetTime result are set by the
// test. Only GetTime is answered. Made with MakeCom.
#pragma once

#include <atomic>

#include "kit/com_implements.h"
#include "platform/platform.h"

namespace tacitune::testing {

class FakeClock final : public ComImplements<FakeClock, IReferenceClock> {
 public:
  FakeClock() = default;

  void SetTime(REFERENCE_TIME time) { time_ = time; }
  // GetTime answers `hr`; it stores the time only for a success code.
  void SetResult(HRESULT hr) { result_ = hr; }
  int GetTimeCalls() const { return get_time_calls_; }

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
