// Text helpers of the host: UTF-16 platform strings to and from UTF-8, and
// GUIDs to and from their braced registry form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace tacitune::host {

// Invalid UTF-16 (a lone surrogate) becomes U+FFFD, so output never fails.
std::string Narrow(const WCHAR* text);
std::string Narrow(std::u16string_view text);
// Invalid UTF-8 bytes become U+FFFD.
std::u16string Widen(std::string_view text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry
// shows class identifiers (the platform's StringFromGUID2).
std::string GuidText(const GUID& guid);
// Accepts the braced form or the bare 36-character form, either case.
std::optional<GUID> ParseGuid(std::string_view text);

}  // namespace tacitune::host
