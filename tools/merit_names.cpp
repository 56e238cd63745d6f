/*
 * Writes a merit as the nearest platform constant at or below it, plus a hexadecimal offset if
 * needed. DescribeMerit puts the full value in front and leaves out the brackets when no name
 * applies.
 */
#include "tools/merit_names.h"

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
    // Relies on the table's descending order: the first entry below the merit is also the nearest.
    // 0x00200005 passes the higher entries and gives "MERIT_DO_NOT_USE + 0x5".
    if (merit > entry.value) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(merit - entry.value));
      return std::string(entry.name) + " + " + offset;
    }
  }
  return {};
}

std::string DescribeMerit(DWORD merit) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(merit));
  const std::string name = MeritName(merit);
  return name.empty() ? hex : std::string(hex) + " (" + name + ")";
}

}  // namespace tacitune::host
