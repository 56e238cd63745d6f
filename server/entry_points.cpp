/*
 * Answers COM and the loader from a class table the caller passes in. A class request walks the
 * rows to the first match and wraps that row in a factory, which itself counts toward the unload
 * answer while it lives. Attach and detach both run the init routines in table order.
 */
#include "server/entry_points.h"

#include "com/component.h"
#include "server/class_object.h"
#include "server/module_state.h"

namespace tacitune {
namespace {

void CallInitRoutines(const ClassTable& table, BOOL loading) {
  for (LONG i = 0; i < table.count; ++i) {
    const ClassEntry& row = table.rows[i];
    if (row.init) row.init(loading, row.clsid);
  }
}

}  // namespace

HRESULT GetClassObjectFrom(const ClassTable& table, REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (LONG i = 0; i < table.count; ++i) {
    const ClassEntry& row = table.rows[i];
    if (*row.clsid != clsid) continue;
    // IClassFactory derives from IUnknown, so this one pointer serves either accepted riid without
    // a query.
    IClassFactory* object = nullptr;
    const HRESULT hr = ClassObject::Create(row, &object);
    *ppv = object;
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return ServerLockCount() > 0 || LiveObjectCount() != 0 ? S_FALSE : S_OK; }

BOOL ModuleEntry(const ClassTable& table, HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(module);
      // Stored before the init routines run, so they can already read it through ModuleHandle.
      KeepModuleHandle(module);
      CallInitRoutines(table, TRUE);
      break;
    case DLL_PROCESS_DETACH:
      CallInitRoutines(table, FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}

}  // namespace tacitune
