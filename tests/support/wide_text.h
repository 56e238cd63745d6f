// Conversions between UTF-16 platform strings and UTF-8 for test messages:
// the host's own, so tests and the tool read text the same way.
#pragma once

#include <string>

#include "platform/types.h"
#include "tools/text.h"

namespace tacitune::testing {

inline std::string Narrow(const WCHAR* text) { return host::Narrow(text); }
inline std::u16string Wide(const std::string& text) { return host::Widen(text); }

}  // namespace tacitune::testing
