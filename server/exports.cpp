// The module's five exported functions. They bind the entry-point bodies and
// registration to the module's own class table.
#include "platform/platform.h"
#include "registration/server_registration.h"
#include "server/entry_points.h"
#include "server/module_class_table.h"
#include "server/module_state.h"

#if defined(_WIN32)
#define TT_MODULE_EXPORT extern "C"
#else
// Default visibility keeps these symbols exported even when the rest is built with hidden
// visibility.
#define TT_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TT_MODULE_EXPORT HRESULT TT_STDCALL DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return tacitune::GetClassObjectFrom(tacitune::ModuleClassTable(), rclsid, riid, ppv);
}

TT_MODULE_EXPORT HRESULT TT_STDCALL DllCanUnloadNow() { return tacitune::CanUnloadNow(); }

// linux_loader.cpp declares this function for itself. C linkage carries no parameter types, so a
// signature changed only here would still link.
TT_MODULE_EXPORT BOOL TT_STDCALL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return tacitune::ModuleEntry(tacitune::ModuleClassTable(), module, reason, reserved);
}

// Relies on process attach having stored the handle: on Windows, GetModuleFileNameA takes a null
// handle to mean the process's executable.
TT_MODULE_EXPORT HRESULT TT_STDCALL DllRegisterServer() {
  return tacitune::UpdateRegistration(tacitune::ModuleClassTable(), tacitune::ModuleHandle(), TRUE);
}

// Needs the module path as well, so a path of MAX_PATH characters or more fails before anything is
// removed.
TT_MODULE_EXPORT HRESULT TT_STDCALL DllUnregisterServer() {
  return tacitune::UpdateRegistration(tacitune::ModuleClassTable(), tacitune::ModuleHandle(), FALSE);
}
