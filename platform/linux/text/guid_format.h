// The braced registry form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper-case hex: written once here for StringFromGUID2 and for the
// filter registry's keys and values.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/types.h"

namespace tacitune::platform {

// 38 characters; the writers add a NUL.
inline constexpr std::size_t kGuidTextLength = 38;

void FormatGuid(REFGUID guid, char (&out)[kGuidTextLength + 1]);
void FormatGuid(REFGUID guid, WCHAR (&out)[kGuidTextLength + 1]);

// Accepts exactly the braced form, in either case.
bool ParseGuid(std::string_view text, GUID* guid);

}  // namespace tacitune::platform
