// FindPin with arbitrary UTF-16 identifiers (always handed over as a
// NUL-terminated copy) and SetLength with arbitrary doubles (NaN,
// infinities, huge, negative, denormal), each checked against a model.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "com/scoped_lock.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/silence_harness.h"
#include "silence/silence_filter.h"
#include "silence/silence_pin.h"

namespace tacitune::fuzz {
namespace {

// The identifier's leading decimal digits, in 32 bits that wrap.
std::uint32_t LeadingNumber(const std::vector<WCHAR>& id) {
  std::uint32_t number = 0;
  for (WCHAR unit : id) {
    if (unit < u'0' || unit > u'9') break;
    number = number * 10u + static_cast<std::uint32_t>(unit - u'0');
  }
  return number;
}

// seconds × 1000 + 0.5 truncated to 64 bits, then its low 32 bits; 0 for
// NaN and outside the 64-bit range.
LONG ModelMilliseconds(double seconds) {
  const double scaled = seconds * 1000.0 + 0.5;
  if (std::isnan(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0) return 0;
  return static_cast<LONG>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled))));
}

REFERENCE_TIME StopOf(SilencePin* pin) {
  ScopedLock hold(pin->StateLock());
  REFERENCE_TIME stop = -1;
  FUZZ_CHECK(pin->StreamStop(&stop) == S_OK);
  return stop;
}

void FindPins(FuzzInput& in, IBaseFilter* filter, IPin* only_pin) {
  std::vector<WCHAR> id;
  const std::size_t length = in.Below(24);
  for (std::size_t i = 0; i < length; ++i) {
    // Mostly digits, so long and wrapping numbers turn up often.
    id.push_back(in.Below(3) != 0 ? static_cast<WCHAR>(u'0' + in.Below(10)) : in.Read<WCHAR>());
  }
  id.push_back(0);
  IPin* found = reinterpret_cast<IPin*>(0x1);
  const HRESULT hr = filter->FindPin(id.data(), &found);
  if (LeadingNumber(id) == 1) {
    FUZZ_CHECK(hr == S_OK);
    FUZZ_CHECK(found == only_pin);
    found->Release();
  } else {
    FUZZ_CHECK(hr == VFW_E_NOT_FOUND);
    FUZZ_CHECK(found == nullptr);
  }
}

void SetLengths(FuzzInput& in, ISilenceLength* length, SilencePin* pin) {
  REFERENCE_TIME expected = StopOf(pin);
  for (int i = 0; i < 4 && !in.Empty(); ++i) {
    const double seconds = in.Read<double>();
    const LONG milliseconds = ModelMilliseconds(seconds);
    FUZZ_CHECK(MillisecondsFromSeconds(seconds) == milliseconds);
    // Taken only when the rounded milliseconds fit 0 .. 2^31 - 1 before any
    // cut to 32 bits; anything else is refused and the stop stays.
    const double scaled = seconds * 1000.0 + 0.5;
    const bool fits = !std::isnan(scaled) && scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0 &&
                      static_cast<std::int64_t>(scaled) >= 0 && static_cast<std::int64_t>(scaled) <= 2147483647;
    FUZZ_CHECK(length->SetLength(seconds) == (fits ? S_OK : E_INVALIDARG));
    if (fits) expected = static_cast<REFERENCE_TIME>(milliseconds) * 10000;
    FUZZ_CHECK(StopOf(pin) == expected);
  }
}

}  // namespace
}  // namespace tacitune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tacitune;
  using namespace tacitune::fuzz;
  Balance balance;
  {
    FuzzInput in(data, size);
    RefPtr<IBaseFilter> filter = MakeSilenceFilter();
    RefPtr<IPin> pin = FirstPin(filter.Get());
    RefPtr<ISilenceLength> length;
    FUZZ_CHECK(filter.QueryAs(IID_ISilenceLength, length) == S_OK);
    // The filter behind the interface, to read the stop back.
    auto* silence = static_cast<SilenceFilter*>(length.Get());
    FUZZ_CHECK(StopOf(silence->Pin()) == 100000000);
    while (!in.Empty()) {
      if (in.Bool()) {
        FindPins(in, filter.Get(), pin.Get());
      } else {
        SetLengths(in, length.Get(), silence->Pin());
      }
    }
  }
  balance.Check();
  return 0;
}
