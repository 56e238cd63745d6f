// Filter merits by the platform's constant names.
#pragma once

#include <string>

#include "platform/types.h"

namespace tacitune::host {

// "MERIT_DO_NOT_USE" for 0x00200000; "MERIT_NORMAL + 0x10" for a value a
// little above a named one; empty below the smallest.
std::string MeritName(DWORD merit);
// "0x00200000 (MERIT_DO_NOT_USE)".
std::string DescribeMerit(DWORD merit);

}  // namespace tacitune::host
