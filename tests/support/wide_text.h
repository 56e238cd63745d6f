// Conversions between UTF-16 platform strings and UTF-8 for test messages.
#pragma once

#include <string>

#include "platform/types.h"

namespace tacitune::testing {

std::string Narrow(const WCHAR* text);
std::u16string Wide(const std::string& text);

}  // namespace tacitune::testing
