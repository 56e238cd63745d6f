#include "tools/duration_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tacitune::host {

namespace {

bool AllDigits(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

Failure NotALength(const std::string& text) { return Fail("'" + text + "' is not a length"); }

// `text` (D, D.F or .F, digits only) times `unit_ms`, as whole milliseconds
// rounded half up, exactly: the digits are multiplied as a decimal string,
// so no length is ever rounded twice or through binary fractions.
Result<Length> ScaledDecimal(const std::string& text, std::int64_t unit_ms) {
  const auto point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  if (!AllDigits(whole) || !AllDigits(fraction) || (whole.empty() && fraction.empty())) return NotALength(text);
  // Little-endian digits of whole and fraction together, times unit_ms.
  std::string digits = whole + fraction;
  std::vector<int> product(digits.rbegin(), digits.rend());
  for (int& digit : product) digit -= '0';
  std::int64_t carry = 0;
  for (int& digit : product) {
    const std::int64_t value = digit * unit_ms + carry;
    digit = static_cast<int>(value % 10);
    carry = value / 10;
  }
  for (; carry != 0; carry /= 10) product.push_back(static_cast<int>(carry % 10));
  // The lowest fraction.size() digits are below a millisecond.
  const size_t below = fraction.size();
  std::int64_t ms = 0;
  for (size_t i = product.size(); i > below; --i) {
    ms = ms * 10 + product[i - 1];
    if (ms > kMaxMilliseconds) ms = kMaxMilliseconds + 1;  // out of range, whatever follows
  }
  bool nonzero_below = false;
  for (size_t i = 0; i < below; ++i) nonzero_below = nonzero_below || product[i] != 0;
  if (below > 0 && product[below - 1] >= 5 && ms <= kMaxMilliseconds) ++ms;
  return Length{ms, nonzero_below};
}

// "H:MM:SS.f" or "M:SS.f": the fields before the seconds are whole numbers,
// those after the first below 60.
Result<Length> ParseClock(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(text.substr(start, colon - start));
  }
  fields.push_back(text.substr(start));
  if (fields.size() < 2 || fields.size() > 3) return NotALength(text);
  std::int64_t minutes = 0;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (field.empty() || field.size() > 7 || !AllDigits(field)) return NotALength(text);
    const std::int64_t value = std::stoll(field);
    if (i > 0 && (field.size() != 2 || value >= 60)) return NotALength(text);
    minutes = minutes * 60 + value;
  }
  const std::string& seconds = fields.back();
  const std::string whole_seconds = seconds.substr(0, seconds.find('.'));
  if (whole_seconds.size() != 2 || !AllDigits(whole_seconds) || std::stoi(whole_seconds) >= 60) {
    return NotALength(text);
  }
  Result<Length> length = ScaledDecimal(seconds, 1000);
  if (!length) return NotALength(text);
  length->milliseconds = std::min(length->milliseconds + minutes * 60'000, kMaxMilliseconds + 1);
  return length;
}

}  // namespace

Result<Length> ParseDecimalSeconds(const std::string& text) { return ScaledDecimal(text, 1000); }

Result<Length> ParseDuration(const std::string& text) {
  if (text.find(':') != std::string::npos) return ParseClock(text);
  struct Unit {
    const char* suffix;
    std::int64_t ms;
  };
  // Longest suffix first, so "ms" is not read as "s".
  constexpr Unit kUnits[] = {{"min", 60'000}, {"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
  for (const Unit& unit : kUnits) {
    const std::string suffix = unit.suffix;
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      if (Result<Length> length = ScaledDecimal(text.substr(0, text.size() - suffix.size()), unit.ms)) return length;
      return NotALength(text);
    }
  }
  return ScaledDecimal(text, 1000);
}

std::string SecondsText(std::int64_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const std::int64_t rest = milliseconds % 1000; rest != 0) {
    std::string digits = std::to_string(1000 + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::string ClockText(std::int64_t milliseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(milliseconds / 3'600'000),
                static_cast<long long>(milliseconds / 60'000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

}  // namespace tacitune::host
