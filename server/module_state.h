// Module-wide state: the module's own handle and the server lock count.
//
// Both live in constant-initialised storage, because the loader entry runs
// before any static constructor on Windows. Any thread may call these.
#pragma once

#include "platform/platform.h"

namespace tacitune {

// The handle the loader passed at process attach (null before that).
HMODULE ModuleHandle();
void KeepModuleHandle(HMODULE module);

// The number of outstanding IClassFactory::LockServer(TRUE) calls not yet
// matched by LockServer(FALSE). It never goes below zero: an unmatched
// unlock leaves it as it is.
LONG ServerLockCount();
void ChangeServerLock(BOOL lock);

}  // namespace tacitune
