// Removal of a registry key with everything under it.
#pragma once

#include "platform/platform.h"

namespace tacitune {

// Deletes `parent`\`name` and all its subkeys and values, leaf first (the
// platform will not delete a key that still has subkeys).
//
// E_FAIL for a null or empty name, which would designate `parent` itself;
// nothing is deleted then. S_OK once the key is gone, also when it was
// absent. Otherwise it removes all it can and returns the first failure as
// an HRESULT (a key that cannot be opened or deleted, a subkey that cannot
// be enumerated): a child that is still there after its removal was tried
// is stepped past, so the walk ends, and the key itself then stays. Takes
// no lock.
HRESULT DeleteKeyTree(HKEY parent, const char* name);

}  // namespace tacitune
