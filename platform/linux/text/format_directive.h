// One printf-style directive, "%[flags][width][.precision][size]conversion",
// read once here for wsprintfA (text/format_text.cpp) and for msvcrt's
// vfprintf (crt/msvcrt.cpp).
//
// The two know different things, so the dialect is a parameter:
//   kWindowsApi (wsprintfA): flags '-', '0' and '#'; a width and a
//     precision in digits; the sizes h and l.
//   kCrt (vfprintf): flags '-', '+', ' ', '#' and '0'; a width and a
//     precision in digits or '*' (taken from the arguments); the sizes h,
//     hh, l (and an 'h' after it), ll, j, I, I32, I64, z and t.
// A character the dialect does not know, where a flag, a count or a size
// could stand, ends that part and is read as the conversion letter, which
// the caller judges.
#pragma once

#include <cstddef>
#include <string_view>

namespace tacitune::platform {

enum class FormatDialect { kWindowsApi, kCrt };

enum class FormatSize {
  kNone,
  kShort,    // h, hh
  kLong,     // l: 32 bits on the platform, but the l of %ls and %lc
  kInt32,    // I32
  kInt64,    // ll, j, I64
  kPointer,  // I, z, t
};

// A width or a precision.
struct FormatCount {
  bool from_argument = false;  // '*'
  std::string_view digits;     // as written; empty for '*' or none
  // The digits' value; it stops growing once it reaches kFormatCountLimit,
  // so a long run of digits cannot overflow.
  std::size_t value = 0;
};

inline constexpr std::size_t kFormatCountLimit = 1024;

struct FormatDirective {
  std::string_view flags;  // as written
  bool left = false;       // '-'
  bool zero = false;       // '0'
  bool alternate = false;  // '#'
  FormatCount width;
  bool has_precision = false;  // a '.' was there
  FormatCount precision;
  FormatSize size = FormatSize::kNone;
  char conversion = '\0';  // '\0': the format ended inside the directive
};

// Reads the directive whose first character (after the '%') is at *at, and
// moves *at past it; a format that ends inside it leaves *at on its NUL.
FormatDirective ReadFormatDirective(const char** at, FormatDialect dialect);

}  // namespace tacitune::platform
