/*
 * Loads the COM server at a path and keeps it loaded for as long as the returned object lives.
 * Load goes in order: the path must be a regular file, the library must load, then four entry
 * points are looked up, and a missing one stays null without failing the load. The destructor
 * frees the library, so no entry point may be called after it.
 */
#include "tools/check/module_under_test.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kit/file_kind.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace tacitune::host::check {
namespace {

template <typename Function>
Function Find(HMODULE module, const char* name) {
  // FARPROC is the platform's generic function pointer; each entry point
  // has its own signature.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

Result<std::unique_ptr<ModuleUnderTest>> ModuleUnderTest::Load(const std::string& path) {
  // Looked at without opening it: opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(errno, "cannot look at %s: %s", path.c_str(), std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(0, "%s is not a module file: it is %s", path.c_str(), FileKindName(st.st_mode));
  const HMODULE handle = LoadLibraryA(path.c_str());
  if (!handle) {
    return Fail(GetLastError(), "cannot load %s: %s (error %u)", path.c_str(), TacitunePlatformLastLoadError(),
                static_cast<unsigned>(GetLastError()));
  }
  // Plain new, because std::make_unique cannot reach the private constructor.
  std::unique_ptr<ModuleUnderTest> module(new ModuleUnderTest());
  // From here the destructor frees the library.
  module->handle_ = handle;
  module->path_ = path;
  module->get_class_object = Find<GetClassObjectFunction>(handle, "DllGetClassObject");
  module->can_unload_now = Find<NoArgumentFunction>(handle, "DllCanUnloadNow");
  module->register_server = Find<NoArgumentFunction>(handle, "DllRegisterServer");
  module->unregister_server = Find<NoArgumentFunction>(handle, "DllUnregisterServer");
  return module;
}

ModuleUnderTest::~ModuleUnderTest() {
  if (handle_) FreeLibrary(handle_);
}

}  // namespace tacitune::host::check
