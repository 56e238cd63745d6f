// The five entry points of a faulty module, bound to its own class table
// and its own answer to DllCanUnloadNow.
#include "platform/platform.h"
#include "registration/server_registration.h"
#include "server/entry_points.h"
#include "server/module_state.h"
#include "tests/check/faulty/faulty_module.h"

#define FAULTY_EXPORT extern "C" __attribute__((visibility("default")))

namespace tacitune::faulty {
namespace {

constinit WCHAR output_pin_name[] = u"Output";
constexpr MediaTypeSetupRecord kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};

}  // namespace

constinit const PinSetupRecord kOutputPin[1] = {
    {output_pin_name, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPinTypes},
};

// Weak: a module whose fault is here defines its own.
__attribute__((weak)) HRESULT CanUnloadNow() { return tacitune::CanUnloadNow(); }
__attribute__((weak)) HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return GetClassObjectFrom(Table(), clsid, riid, ppv);
}

}  // namespace tacitune::faulty

FAULTY_EXPORT HRESULT TT_STDCALL DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return tacitune::faulty::GetClassObject(rclsid, riid, ppv);
}

FAULTY_EXPORT HRESULT TT_STDCALL DllCanUnloadNow() { return tacitune::faulty::CanUnloadNow(); }

FAULTY_EXPORT BOOL TT_STDCALL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return tacitune::ModuleEntry(tacitune::faulty::Table(), module, reason, reserved);
}

FAULTY_EXPORT HRESULT TT_STDCALL DllRegisterServer() {
  return tacitune::UpdateRegistration(tacitune::faulty::Table(), tacitune::ModuleHandle(), TRUE);
}

FAULTY_EXPORT HRESULT TT_STDCALL DllUnregisterServer() {
  return tacitune::UpdateRegistration(tacitune::faulty::Table(), tacitune::ModuleHandle(), FALSE);
}
