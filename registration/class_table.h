// A class table: one ClassEntry row per COM class served, each
// with an optional FilterSetupRecord that describes the class as a filter
// for registration.
//
// Registration walks a table to describe its classes; the server serves
// one (server/entry_points.h), the module's own (server/module_class_table.h).
// Tables are static and constant-initialised (the loader entry runs before
// static constructors on Windows). Tests build tables of their own and pass
// them to the table-taking operations.
#pragma once

#include "com/component.h"
#include "platform/platform.h"
#include "registration/filter_setup.h"

namespace tacitune {

// Creates a new object for `outer` (or none), with count 0. Writes a failure
// into *status, or leaves S_OK; returns null when nothing could be made.
using CreateFunction = ComponentBase* (*)(IUnknown* outer, HRESULT* status);
// Called with TRUE at process attach and FALSE at detach.
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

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

}  // namespace tacitune
