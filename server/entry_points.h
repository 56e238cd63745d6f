// The bodies of the module's exported entry points, taking the class table
// explicitly so that tests can serve tables of their own. server/exports.cpp
// binds them to ModuleClassTable().
//
// No operation here takes a lock; the counts they read and change are
// atomic.
#pragma once

#include "platform/platform.h"
#include "registration/class_table.h"

namespace tacitune {

// A new ClassObject, with one reference, for the first row whose class
// identifier equals `clsid`. E_POINTER for a null ppv; E_NOINTERFACE
// (ppv unwritten) unless `riid` is IID_IUnknown or IID_IClassFactory;
// CLASS_E_CLASSNOTAVAILABLE (ppv unwritten) for an unlisted class;
// E_OUTOFMEMORY (ppv null) when the class object cannot be allocated.
HRESULT GetClassObjectFrom(const ClassTable& table, REFCLSID clsid, REFIID riid, void** ppv);

// S_FALSE while a server lock is held or any counted object is alive,
// otherwise S_OK. A negative lock count does not keep the module loaded.
HRESULT CanUnloadNow();

// The loader's entry: at process attach it turns off thread notifications,
// keeps the module handle and calls the rows' init routines with TRUE; at
// process detach it calls them with FALSE. Other reasons are ignored.
// Always TRUE.
BOOL ModuleEntry(const ClassTable& table, HINSTANCE module, DWORD reason, LPVOID reserved);

}  // namespace tacitune
