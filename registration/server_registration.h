// DllRegisterServer and DllUnregisterServer's common body, for any class
// table: the COM class keys of every row, then the filter-mapper
// description of every row with a setup record.
//
// Registering writes the class keys first and the filter description second;
// unregistering removes the description first and the class keys only if
// that succeeded. Nothing is rolled back after a failure.
//
// Runs on the caller's thread and takes no lock. COM is initialised on that
// thread around the mapper step, and uninitialised only if that
// initialisation succeeded, so a caller's own apartment of another kind is
// left as it was.
#pragma once

#include "platform/platform.h"
#include "registration/class_keys.h"
#include "registration/class_table.h"
#include "registration/key_tree.h"
#include "registration/mapper_registration.h"

namespace tacitune {

// The module's path comes from `module`, the handle the loader gave the
// module (the server passes the one it kept at load). A path that does not
// fit in MAX_PATH gives HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) and
// nothing is written; a path that cannot be had gives the last error as an
// HRESULT, or E_FAIL if there is none. Registering a path that is not valid
// text in the ANSI code page gives
// HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) and writes nothing: the
// path registered must be the file's own. Unregistering removes every class
// key it can, and reports the first it could not remove.
HRESULT UpdateRegistration(const ClassTable& table, HMODULE module, BOOL do_register);

}  // namespace tacitune
