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

// Unloads every module loaded by activation whose DllCanUnloadNow returns
// S_OK and that is not in the middle of an activation.
void FreeUnusedInprocServers();

}  // namespace tacitune::platform
