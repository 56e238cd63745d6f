/*
 * Converts merit values to text and back through one table of named constants. Naming takes the
 * first entry that is not above the value, so the table's descending order decides the answer.
 * Parsing tries the names first and digits second; a name with an offset, as MeritName may give,
 * is not accepted back.
 */
#include "tools/merit_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/constants.h"

namespace tacitune::host {

namespace {

struct NamedMerit {
  DWORD value;
  const char* name;
};

// Highest first.
constexpr NamedMerit kMerits[] = {
    {MERIT_PREFERRED, "MERIT_PREFERRED"},         {MERIT_NORMAL, "MERIT_NORMAL"},
    {MERIT_UNLIKELY, "MERIT_UNLIKELY"},           {MERIT_DO_NOT_USE, "MERIT_DO_NOT_USE"},
    {MERIT_HW_COMPRESSOR, "MERIT_HW_COMPRESSOR"}, {MERIT_SW_COMPRESSOR, "MERIT_SW_COMPRESSOR"},
};

}  // namespace

std::string MeritName(DWORD merit) {
  for (const NamedMerit& entry : kMerits) {
    if (merit == entry.value) return entry.name;
    // With the entries descending, the first one below the merit is also the nearest: 0x100060
    // becomes "MERIT_HW_COMPRESSOR + 0x10", not a larger offset from MERIT_SW_COMPRESSOR.
    if (merit > entry.value) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(merit - entry.value));
      return std::string(entry.name) + " + " + offset;
    }
  }
  return {};
}

std::optional<DWORD> ParseMerit(const std::string& text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const NamedMerit& entry : kMerits) {
    const std::string name = entry.name;
    if (name.size() == text.size() &&
        std::equal(name.begin(), name.end(), text.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return entry.value;
    }
  }
  // A bare "0x" is too short to count as hex, so it is read as decimal and refused for its x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = c <= '9' ? c - '0' : lower(c) - 'a' + 10;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so the value is at most 0xFFFFFFFF before the next multiplication
    // and the 64-bit sum cannot wrap, however long the text.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<DWORD>(value);
}

std::vector<std::string> MeritNames() {
  std::vector<std::string> names;
  for (const NamedMerit& entry : kMerits) names.emplace_back(entry.name);
  return names;
}

std::string DescribeMerit(DWORD merit) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(merit));
  const std::string name = MeritName(merit);
  return name.empty() ? hex : std::string(hex) + " (" + name + ")";
}

}  // namespace tacitune::host
