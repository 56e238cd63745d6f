// Filter merits by the platform's constant names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace tacitune::host {

// "MERIT_DO_NOT_USE" for 0x00200000; "MERIT_NORMAL + 0x10" for a value a
// little above a named one; empty below the smallest.
std::string MeritName(DWORD merit);
// "0x00200000 (MERIT_DO_NOT_USE)".
std::string DescribeMerit(DWORD merit);

// A merit as the user writes it: a decimal number ("2097152", leading
// zeros allowed and still decimal), a hex number with 0x ("0x00200000"), or
// one of the MERIT_ names in any case; no sign, no space, at most
// 0xFFFFFFFF. Nothing when the text is none of these.
std::optional<DWORD> ParseMerit(const std::string& text);
// The MERIT_ names ParseMerit takes, highest first.
std::vector<std::string> MeritNames();

}  // namespace tacitune::host
