// Removal of a registry key with everything under it.
#pragma once

#include "platform/platform.h"

namespace tacitune {

// Deletes `parent`\`name` and all its subkeys and values, leaf first (the
// platform will not delete a key that still has subkeys).
//
// E_FAIL for a null or empty name, which would designate `parent` itself;
// nothing is deleted then. S_OK exactly when the key is gone at the end, or
// was absent. Otherwise it has removed all it could and returns the first
// failure it met as an HRESULT (a key that could not be opened, enumerated
// or deleted): a child still there after its removal was tried is stepped
// past, so the walk ends, and the key itself then stays. Takes no lock.
HRESULT DeleteKeyTree(HKEY parent, const char* name);

}  // namespace tacitune
