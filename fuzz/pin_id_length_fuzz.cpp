// FindPin with arbitrary UTF-16 identifiers (always handed over as a
// NUL-terminated copy) and SetLength with arbitrary doubles (NaN,
// infinities, huge, negative, denormal). Nothing here parses or rounds the
// way the filter does: the checks are known answers, identifiers built from
// a number (found exactly when the number is 1 modulo 2^32), and properties
// that any correct parse or rounding keeps (a suffix after the digits and
// leading zeros change nothing; accepted lengths lie within rounding of the
// request, grow with it and come back unchanged when set again).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "com/scoped_lock.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/silence_harness.h"
#include "silence/silence_filter.h"
#include "silence/silence_pin.h"

namespace tacitune::fuzz {
namespace {

constexpr REFERENCE_TIME kUnitsPerMillisecond = 10000;
constexpr double kLongestMilliseconds = 2147483647.0;

REFERENCE_TIME StopOf(SilencePin* pin) {
  ScopedLock hold(pin->StateLock());
  REFERENCE_TIME stop = -1;
  FUZZ_CHECK(pin->StreamStop(&stop) == S_OK);
  return stop;
}

// Whether FindPin finds the one pin for `id`, checking the outputs.
bool Finds(IBaseFilter* filter, IPin* only_pin, std::u16string id) {
  IPin* found = reinterpret_cast<IPin*>(0x1);
  const HRESULT hr = filter->FindPin(id.c_str(), &found);
  if (hr == S_OK) {
    FUZZ_CHECK(found == only_pin);
    found->Release();
    return true;
  }
  FUZZ_CHECK(hr == VFW_E_NOT_FOUND);
  FUZZ_CHECK(found == nullptr);
  return false;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Identifiers of known answer: the pin is "1", read as a number whose
// leading decimal digits count, in 32 bits that wrap.
void CheckKnownIdentifiers(IBaseFilter* filter, IPin* pin) {
  const std::pair<const char16_t*, bool> known[] = {
      {u"1", true},       {u"01", true},         {u"0001", true},        {u"1 ", true},      {u"1x", true},
      {u"1\u00e9", true}, {u"4294967297", true}, {u"8589934593", true},  {u"", false},       {u"0", false},
      {u"2", false},      {u"10", false},        {u"11", false},         {u"x1", false},     {u" 1", false},
      {u"-1", false},     {u"+1", false},        {u"4294967296", false}, {u"\uff11", false},  // fullwidth one
  };
  for (const auto& [id, found] : known) FUZZ_CHECK(Finds(filter, pin, id) == found);
}

// A number written out with leading zeros and a tail that starts with a
// non-digit: found exactly when the number is 1 modulo 2^32.
void FindBuiltIdentifier(FuzzInput& in, IBaseFilter* filter, IPin* pin) {
  std::uint64_t number = in.Read<std::uint64_t>();
  if (in.Bool()) number = (number & 0xFFFFFFFF00000000ull) | 1u;  // often one of the finding numbers
  std::u16string id(in.Below(4), u'0');
  id += Widen(std::to_string(number));
  if (in.Bool()) {
    id += in.Bool() ? u'x' : static_cast<char16_t>(u'\u0100' + in.Below(200));
    for (unsigned i = in.Below(6); i > 0; --i) id += static_cast<char16_t>(in.Read<std::uint16_t>() | 1u);
  }
  FUZZ_CHECK(Finds(filter, pin, id) == (static_cast<std::uint32_t>(number) == 1u));
}

// Any identifier: a non-digit tail, or a leading zero, changes nothing.
void FindArbitraryIdentifier(FuzzInput& in, IBaseFilter* filter, IPin* pin) {
  std::u16string id;
  for (std::size_t i = in.Below(24); i > 0; --i) {
    // Mostly digits, so long and wrapping numbers turn up often.
    const char16_t unit = in.Below(3) != 0 ? static_cast<char16_t>(u'0' + in.Below(10)) : in.Read<char16_t>();
    if (unit == 0) break;
    id += unit;
  }
  const bool found = Finds(filter, pin, id);
  FUZZ_CHECK(Finds(filter, pin, id + u"z") == found);
  FUZZ_CHECK(Finds(filter, pin, u"0" + id) == found);
}

// What SetLength did with one request.
struct Outcome {
  bool accepted;
  LONG milliseconds;  // the stop it left, in milliseconds
};

Outcome SetAndRead(ISilenceLength* length, SilencePin* pin, double seconds) {
  const REFERENCE_TIME before = StopOf(pin);
  const HRESULT hr = length->SetLength(seconds);
  const REFERENCE_TIME after = StopOf(pin);
  FUZZ_CHECK(hr == S_OK || hr == E_INVALIDARG);
  if (hr == E_INVALIDARG) FUZZ_CHECK(after == before);  // a refusal changes nothing
  FUZZ_CHECK(after % kUnitsPerMillisecond == 0);
  FUZZ_CHECK(after >= 0 && after <= static_cast<REFERENCE_TIME>(kLongestMilliseconds) * kUnitsPerMillisecond);
  return {hr == S_OK, static_cast<LONG>(after / kUnitsPerMillisecond)};
}

void CheckKnownLengths(ISilenceLength* length, SilencePin* pin) {
  const std::pair<double, LONG> accepted[] = {
      {0.0, 0},    {-0.0, 0},         {1.0, 1000}, {0.2, 200},   {10.0, 10000},
      {0.0014, 1}, {0.0016, 2},       {5e-324, 0}, {-0.0004, 0}, {2147483.647, 2147483647},
      {1e-3, 1},   {3600.0, 3600000},
  };
  for (const auto& [seconds, milliseconds] : accepted) {
    const Outcome outcome = SetAndRead(length, pin, seconds);
    FUZZ_CHECK(outcome.accepted && outcome.milliseconds == milliseconds);
  }
  const double refused[] = {-1.0,
                            -0.002,
                            2147483.648,
                            4294967.296,  // would wrap to 0 in 32 bits
                            4294967.297,  // ... and to 1
                            1e300,
                            -1e300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double seconds : refused) FUZZ_CHECK(!SetAndRead(length, pin, seconds).accepted);
}

// Fuzzed lengths: within rounding of the request when accepted, refused
// only outside the range, growing with the request, and stable when the
// accepted length is set again.
void SetLengths(FuzzInput& in, ISilenceLength* length, SilencePin* pin,
                std::vector<std::pair<double, LONG>>& accepted) {
  for (int i = 0; i < 4 && !in.Empty(); ++i) {
    const double seconds = in.Bool() ? in.Read<double>() : in.Read<std::int32_t>() / 1000.0 + in.Byte() / 2560.0;
    const double wanted = seconds * 1000.0;  // milliseconds, unrounded
    const Outcome outcome = SetAndRead(length, pin, seconds);
    if (std::isnan(wanted) || wanted < -1.5 || wanted > kLongestMilliseconds + 1.5) FUZZ_CHECK(!outcome.accepted);
    if (wanted >= -0.5 && wanted < kLongestMilliseconds) FUZZ_CHECK(outcome.accepted);
    if (!outcome.accepted) continue;
    FUZZ_CHECK(std::fabs(outcome.milliseconds - wanted) <= (wanted < 0 ? 1.5 : 0.5 + wanted * 1e-12));
    for (const auto& [other, milliseconds] : accepted) {
      if (other <= wanted) FUZZ_CHECK(milliseconds <= outcome.milliseconds);
      if (other >= wanted) FUZZ_CHECK(milliseconds >= outcome.milliseconds);
    }
    if (accepted.size() < 64) accepted.emplace_back(wanted, outcome.milliseconds);
    const Outcome again = SetAndRead(length, pin, outcome.milliseconds / 1000.0);
    FUZZ_CHECK(again.accepted && again.milliseconds == outcome.milliseconds);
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
    FUZZ_CHECK(StopOf(silence->Pin()) == 10000 * 10000);  // ten seconds
    CheckKnownIdentifiers(filter.Get(), pin.Get());
    CheckKnownLengths(length.Get(), silence->Pin());
    std::vector<std::pair<double, LONG>> accepted;
    while (!in.Empty()) {
      switch (in.Below(3)) {
        case 0:
          FindBuiltIdentifier(in, filter.Get(), pin.Get());
          break;
        case 1:
          FindArbitraryIdentifier(in, filter.Get(), pin.Get());
          break;
        default:
          SetLengths(in, length.Get(), silence->Pin(), accepted);
          break;
      }
    }
  }
  balance.Check();
  return 0;
}
