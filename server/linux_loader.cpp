// On Linux nothing calls a module's entry point, so the module does what the
// Windows loader does: process attach when it is loaded, process detach when
// it is unloaded, each time with its own load address as the handle.
#if !defined(_WIN32)

#include <dlfcn.h>

#include "platform/platform.h"

extern "C" BOOL TT_STDCALL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE OwnHandle() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnHandle), &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

__attribute__((constructor)) void OnLoad() { DllEntryPoint(OwnHandle(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void OnUnload() { DllEntryPoint(OwnHandle(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace

#endif
