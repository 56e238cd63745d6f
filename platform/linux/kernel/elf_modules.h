// The ELF objects loaded in the process, seen as platform modules: a
// module's handle is its load address (the address dladdr reports as
// dli_fbase), as on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/recursive_mutex.h"
#include "platform/types.h"

namespace tacitune::platform {

struct ElfModule {
  HMODULE handle;    // load address
  std::string path;  // full path of the file; the main program's from /proc/self/exe
  bool main_program;
};

// The loader lock: held around every dlopen, dlclose and walk of the
// loaded objects made here. The dynamic loader has a lock of its own, but
// sanitizers do not see it; this one makes the order visible. Recursive,
// because loading runs a module's constructors, which may load more.
RecursiveMutex& LoaderLock();

// The module whose load address is `handle`, or the main program for null.
std::optional<ElfModule> FindElfModule(HMODULE handle);

// The loaded object (not the main program) whose file name, without
// directories, is `name` compared without regard to ASCII case; null if none.
HMODULE FindElfModuleByName(std::string_view name);

// The load address of the object whose load bias (link_map::l_addr) is
// `bias`, or null.
HMODULE ElfModuleWithBias(std::uintptr_t bias);

}  // namespace tacitune::platform
