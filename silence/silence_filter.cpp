#include "silence/silence_filter.h"

#include <new>

#include "com/scoped_lock.h"
#include "silence/silence_format.h"
#include "silence/silence_pin.h"

namespace tacitune {
namespace {

// 2^63 exactly: the first double past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

LONG MillisecondsFromSeconds(double seconds) {
  const double scaled = seconds * 1000.0 + 0.5;
  // Written so that NaN fails it too. Every double in [-2^63, 2^63)
  // truncates to a value that a signed 64-bit integer holds.
  if (!(scaled >= -kTwoTo63 && scaled < kTwoTo63)) return 0;
  const auto whole = static_cast<std::int64_t>(scaled);
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

bool LengthInRange(double seconds) {
  const double scaled = seconds * 1000.0 + 0.5;
  // Truncation toward zero gives 0 .. 2,147,483,647 exactly for these; the
  // comparisons also fail for NaN.
  return scaled > -1.0 && scaled < 2147483648.0;
}

SilenceFilter::SilenceFilter(IUnknown* outer, HRESULT* status) : SourceFilterBase(outer, CLSID_Tacitune) {
  ScopedLock hold(SourceLock());
  auto* pin = new (std::nothrow) SilencePin(status, this, kPinName);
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
  pin_ = pin;
}

SilenceFilter::~SilenceFilter() = default;

HRESULT SilenceFilter::InnerQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_ISilenceLength) return HandOutInterface(static_cast<ISilenceLength*>(this), ppv);
  return SourceFilterBase::InnerQueryInterface(riid, ppv);
}

HRESULT TT_STDCALL SilenceFilter::SetLength(double seconds) {
  // A length that would wrap, or is no number, is refused rather than
  // taken as some other length.
  if (!LengthInRange(seconds)) return E_INVALIDARG;
  if (!pin_) return S_OK;
  ScopedLock hold(pin_->StateLock());
  const REFERENCE_TIME stop = static_cast<REFERENCE_TIME>(MillisecondsFromSeconds(seconds)) * kUnitsPerMillisecond;
  pin_->SetStreamStop(stop);
  return S_OK;
}

ComponentBase* CreateSilenceFilter(IUnknown* outer, HRESULT* status) {
  auto* filter = new (std::nothrow) SilenceFilter(outer, status);
  if (!filter) *status = E_OUTOFMEMORY;
  return filter;
}

}  // namespace tacitune
