// The ELF objects in the process, seen as platform modules, whoever loaded
// them (the program's start, a dlopen of the module table's ELF back-end or
// of anything else): a module's handle is its load address (the address
// dladdr reports as dli_fbase), as on Windows. Each lookup walks the
// dynamic loader's own list under the loader lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "platform/types.h"

namespace tacitune::platform {

struct ElfObject {
  HMODULE handle;    // load address
  std::string path;  // full path of the file; the main program's from /proc/self/exe
  bool main_program;
};

// The object whose load address is `handle`, or the main program for null.
std::optional<ElfObject> FindElfObject(HMODULE handle);

// The full path of the object at `handle` (the main program for null);
// ERROR_MOD_NOT_FOUND if there is none, or its path is unknown.
Result<std::string> ElfObjectPath(HMODULE handle);

// The object (not the main program) whose file name, without directories,
// is `name` compared without regard to ASCII case; null if none.
HMODULE FindElfObjectByName(std::string_view name);

// The load address of the object whose load bias (link_map::l_addr) is
// `bias`, or null.
HMODULE ElfObjectWithBias(std::uintptr_t bias);

// The address of `name` in the object at `handle` (never null: that names
// no object here), looked up without loading it again: ERROR_MOD_NOT_FOUND
// for no such object, ERROR_PROC_NOT_FOUND for no such symbol.
Result<void*> ElfObjectExport(HMODULE handle, const char* name);

}  // namespace tacitune::platform
