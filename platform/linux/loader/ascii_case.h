// Module and DLL names are compared as the platform's loader compares
// them: without regard to ASCII case, and byte for byte otherwise.
#pragma once

#include <algorithm>
#include <string_view>

namespace tacitune::platform {

inline bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace tacitune::platform
