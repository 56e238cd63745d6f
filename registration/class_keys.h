// The COM layer of registration: the keys under HKEY_CLASSES_ROOT that let
// COM load the module as the in-process server of each class of a table.
//
//   CLSID\{clsid}                  default = the row's name
//   CLSID\{clsid}\InprocServer32   default = the module's full path,
//                                  "ThreadingModel" = "Both"
//
// All values REG_SZ, 8-bit text in the ANSI code page. Takes no lock.
#pragma once

#include "platform/platform.h"
#include "registration/class_table.h"

namespace tacitune {

// For every row in table order: WriteClassKeys (registering), stopping at
// the first failure and returning it, or RemoveClassKeys (unregistering),
// which goes through every row and returns the first failure. Otherwise the
// last row's result (S_OK for an empty table).
HRESULT UpdateClassKeys(const ClassTable& table, const WCHAR* module_path, BOOL do_register);

// Writes the layout above for one class; every key opened is closed on
// every path. A name or path whose 8-bit text does not fit in MAX_PATH
// bytes gives HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) and writes
// nothing; a registry failure gives its error as an HRESULT and leaves what
// was already written.
HRESULT WriteClassKeys(REFCLSID clsid, const WCHAR* name, const WCHAR* module_path, const char* threading_model,
                       const char* server_key_name);

// Deletes CLSID\{clsid} with everything under it (DeleteKeyTree): S_OK once
// it is gone or when it was absent; otherwise it removes what it can and
// returns the first failure, so a registration that stays is reported.
HRESULT RemoveClassKeys(REFCLSID clsid);

}  // namespace tacitune
