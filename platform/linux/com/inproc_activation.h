// Activation of in-process servers registered under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, and their unloading.
#pragma once

#include "platform/platform.h"

namespace tacitune::platform {

// Creates an object of a registered class through its module's class
// object. REGDB_E_CLASSNOTREG if the class has no server path,
// CO_E_DLLNOTFOUND if the path cannot be loaded, CO_E_ERRORINDLL if the
// module exports no DllGetClassObject; otherwise the module's own result.
HRESULT ActivateInprocServer(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

// How long a server must stay unused before it is unloaded, when the
// caller asks for the default (CoFreeUnusedLibraries, or
// CoFreeUnusedLibrariesEx with INFINITE): ten minutes, Windows' default for
// the multithreaded apartment. The delay only has to outlast the tail of a
// last Release on another thread, which is short but has no bound (the
// thread may be preempted or stopped there); a server that is unloaded
// later than it could be costs only its mapping, and a module that works
// here then meets the same timing on Windows.
inline constexpr DWORD kDefaultUnloadDelay = 10 * 60 * 1000;

// Unloads every module loaded by activation that has been idle (not in the
// middle of an activation, DllCanUnloadNow S_OK) at an earlier call and at
// this one, and at least `unload_delay` milliseconds since it was first
// found idle; INFINITE means kDefaultUnloadDelay, 0 unloads an idle module
// at once. An idle module not yet noted is noted now; a module found busy
// or answering anything but S_OK loses its note, and so does one that an
// activation uses.
void FreeUnusedInprocServers(DWORD unload_delay);

}  // namespace tacitune::platform
