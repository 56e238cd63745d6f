// The module's class table: one ClassEntry row per COM class served, each
// with an optional FilterSetupRecord that describes the class as a filter
// for registration.
//
// Tables are static and constant-initialised (the loader entry runs before
// static constructors on Windows). The module's own table is returned by
// ModuleClassTable(); tests build tables of their own and pass them to the
// table-taking operations of module/entry_points.h and registration/.
#pragma once

#include "module/component.h"
#include "platform/platform.h"

namespace tacitune {

// Creates a new object for `outer` (or none), with count 0. Writes a failure
// into *status, or leaves S_OK; returns null when nothing could be made.
using CreateFunction = ComponentBase* (*)(IUnknown* outer, HRESULT* status);
// Called with TRUE at process attach and FALSE at detach.
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// A pin record has exactly the layout of REGFILTERPINS, because
// registration hands the array to IFilterMapper2 unchanged.
using PinSetupRecord = REGFILTERPINS;
using MediaTypeSetupRecord = REGPINTYPES;

struct FilterSetupRecord {
  const CLSID* clsid;
  const WCHAR* name;
  DWORD merit;
  ULONG pin_count;
  const PinSetupRecord* pins;
};

struct ClassEntry {
  const WCHAR* name;
  const CLSID* clsid;
  CreateFunction create;
  InitRoutine init;                // may be null
  const FilterSetupRecord* setup;  // may be null
};

struct ClassTable {
  const ClassEntry* rows;
  LONG count;  // 0 or less means no rows
};

// The module's own table (defined with the served classes).
const ClassTable& ModuleClassTable();

}  // namespace tacitune
