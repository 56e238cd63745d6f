// PE modules (Windows DLLs) loaded into the process: mapped, relocated,
// bound to the platform library and the C runtime layer, with their TLS
// callbacks and entry point called as Windows calls them. A PE module's
// handle is its load address, as for ELF modules.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace tacitune::platform {

// Loads the PE module at `path`, whose file is open at `fd` (a regular
// file, as module_file.h checks; a second load of the same file counts one
// more reference and reads nothing). Null on failure, with the last error
// set and the reason kept for LastModuleLoadError.
HMODULE LoadPeModule(const char* path, int fd);

// The operations below return false (touching nothing) for a handle that is
// not a loaded PE module, so their callers can try ELF modules next.
bool FreePeModule(HMODULE module);
bool FindPeExport(HMODULE module, const char* name, void** address);
bool PeModulePath(HMODULE module, std::string* path);
bool DisablePeThreadCalls(HMODULE module);

// The loaded PE module whose file name (without directories, compared
// without regard to ASCII case) is `name`; null if none.
HMODULE FindPeModuleByName(std::string_view name);

// Whether any PE module is loaded (or in its process attach), without the
// loader lock.
bool PeModulesLoaded();
// DLL_THREAD_ATTACH / DLL_THREAD_DETACH to every loaded PE module, from a
// thread made by CreateThread, at its start and at its end, on the
// thread's own TEB (made first if it has none; a thread that cannot get
// one is not announced, since no Windows code can run on it).
void NotifyPeThreadAttach();
void NotifyPeThreadDetach();

// Why the calling thread's last LoadLibrary failed, in words (empty if it
// did not fail).
const char* LastModuleLoadError();
void SetLastModuleLoadError(std::string_view text);

}  // namespace tacitune::platform
