// Removal of a registry key with everything under it.
#pragma once

#include "platform/platform.h"

namespace tacitune {

// Deletes `parent`\`name` and all its subkeys and values, leaf first (the
// platform will not delete a key that still has subkeys).
//
// E_FAIL for a null or empty name, which would designate `parent` itself;
// nothing is deleted then. Otherwise S_OK, also when the key is absent or
// cannot be opened: what cannot be removed is passed over. A child that is
// still there after its own removal was tried is stepped past, so the walk
// ends even when some child cannot be deleted. Takes no lock.
HRESULT DeleteKeyTree(HKEY parent, const char* name);

}  // namespace tacitune
