// The platform classes that CoCreateInstance creates without the registry:
// the DirectShow runtime objects the module asks for.
#pragma once

#include <vector>

#include "platform/linux/public/test_hooks.h"

namespace tacitune::platform {

struct PlatformClassRow {
  CLSID clsid;
  PlatformClassCreate create;
};

// The built-in rows; TacitunePlatformRestoreClasses returns to them.
const std::vector<PlatformClassRow>& BuiltInPlatformClasses();

// The create function of a platform class in the current table, or null.
PlatformClassCreate FindPlatformClass(REFCLSID clsid);

}  // namespace tacitune::platform
