/*
 * Builds the tone source around a single pin and passes client settings on to it. Setters check
 * their range first, so a refused value never reaches the pin; the values live in the pin, and
 * getters read them back from there.
 */
#include "tone_filter.h"

#include <new>

#include "com/scoped_lock.h"
#include "tone_pin.h"

namespace tone {
namespace {

// Written so that NaN is outside every range.
bool InRange(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

ToneFilter::ToneFilter(IUnknown* outer, HRESULT* status) : SourceFilterBase(outer, CLSID_ToneSource) {
  tacitune::ScopedLock hold(SourceLock());
  auto* pin = new (std::nothrow) TonePin(status, this, kPinName);
  if (!pin) {
    *status = E_OUTOFMEMORY;
    return;
  }
  // A pin that could not join the array would not be destroyed with the
  // filter, so it goes now.
  if (FAILED(*status)) {
    delete pin;
    return;
  }
  // Set only on success; after a failed construction it stays null, which the settings methods
  // test for.
  pin_ = pin;
}

HRESULT ToneFilter::InnerQueryInterface(REFIID riid, void** ppv) {
  // Each interface is its own base subobject, so the cast picks the pointer whose vtable matches
  // riid.
  if (riid == IID_IToneSettings) return tacitune::HandOutInterface(static_cast<IToneSettings*>(this), ppv);
  if (riid == IID_ISilenceLength) return tacitune::HandOutInterface(static_cast<ISilenceLength*>(this), ppv);
  return SourceFilterBase::InnerQueryInterface(riid, ppv);
}

HRESULT TT_STDCALL ToneFilter::SetFrequency(double hz) {
  if (!InRange(hz, kToneMinHz, kToneMaxHz)) return E_INVALIDARG;
  if (pin_) pin_->SetFrequency(hz);
  return S_OK;
}

HRESULT TT_STDCALL ToneFilter::GetFrequency(double* hz) {
  if (!hz) return E_POINTER;
  *hz = pin_ ? pin_->Frequency() : 0.0;
  return S_OK;
}

HRESULT TT_STDCALL ToneFilter::SetLevel(double level) {
  if (!InRange(level, kToneMinLevel, kToneMaxLevel)) return E_INVALIDARG;
  if (pin_) pin_->SetLevel(level);
  return S_OK;
}

HRESULT TT_STDCALL ToneFilter::GetLevel(double* level) {
  if (!level) return E_POINTER;
  *level = pin_ ? pin_->Level() : 0.0;
  return S_OK;
}

HRESULT TT_STDCALL ToneFilter::SetLength(double seconds) {
  // seconds × 1000 + 0.5, truncated, must lie in 0 .. 2^31 - 1 ms.
  const double scaled = seconds * 1000.0 + 0.5;
  // The negated test also refuses NaN. Truncation goes toward zero, so -0.0004 s gives 0.1 and
  // counts as 0 ms, while -0.0015 s gives -1.0 and is refused.
  if (!(scaled > -1.0 && scaled < 2147483648.0)) return E_INVALIDARG;
  const auto milliseconds = static_cast<REFERENCE_TIME>(scaled);
  // Milliseconds become 100 ns units: 2.5 s is 2,500 ms, stored as 25,000,000.
  if (pin_) pin_->SetStop(milliseconds * (kUnitsPerSecond / 1000));
  return S_OK;
}

tacitune::ComponentBase* CreateToneFilter(IUnknown* outer, HRESULT* status) {
  auto* filter = new (std::nothrow) ToneFilter(outer, status);
  // When allocation fails the constructor never runs, so the status must be set here.
  if (!filter) *status = E_OUTOFMEMORY;
  return filter;
}

}  // namespace tone
