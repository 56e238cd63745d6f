// The loader lock: held around every dlopen, dlclose and walk of the
// loaded objects made here, and around every change to the module table
// and every notification a module hears. The dynamic loader has a lock of
// its own, but sanitizers do not see it; this one makes the order visible.
// Recursive, because loading runs a module's constructors or entry point,
// which may load more. Lock order: this one before the TEB lock (teb.cpp).
#pragma once

#include "kit/recursive_mutex.h"

namespace tacitune::platform {

RecursiveMutex& LoaderLock();

}  // namespace tacitune::platform
