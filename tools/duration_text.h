// Lengths as the user writes them and as the tool shows them. A render's
// length is whole milliseconds, which the filter keeps as they are.
#pragma once

#include <cstdint>
#include <string>

#include "kit/result.h"

namespace tacitune::host {

// The longest length the filter can represent: 2,147,483,647 ms.
inline constexpr std::int64_t kMaxMilliseconds = 2147483647;

// A length read from text, in whole milliseconds.
struct Length {
  // Past kMaxMilliseconds comes back as kMaxMilliseconds + 1, for the
  // caller to refuse.
  std::int64_t milliseconds = 0;
  // Whether digits below a millisecond changed the value.
  bool rounded = false;
};

// A decimal number of seconds ("2", "2.5", ".25"; no sign, exponent or hex)
// as whole milliseconds, rounded half up as the filter rounds; a failure
// when the text is not such a number.
Result<Length> ParseDecimalSeconds(const std::string& text);

// A length as users write it, as whole milliseconds rounded half up
// exactly as ParseDecimalSeconds does: decimal seconds ("90.5"), with a unit
// ("500ms", "90s", "1.5m", "2min", "2h"), or a clock ("1:30.5" for M:SS,
// "1:02:03.5" for H:MM:SS; the fields after the first below 60, the seconds
// two digits).
Result<Length> ParseDuration(const std::string& text);

// "2.5" for 2500 ms: the shortest decimal form of a length.
std::string SecondsText(std::int64_t milliseconds);

// "0:00:02.500" for 2500 ms: H:MM:SS.mmm.
std::string ClockText(std::int64_t milliseconds);

}  // namespace tacitune::host
