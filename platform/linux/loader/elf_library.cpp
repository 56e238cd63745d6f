#include "platform/linux/loader/elf_library.h"

#include <dlfcn.h>
#include <link.h>

#include <new>
#include <string>

#include "platform/linux/loader/elf_objects.h"
#include "platform/platform.h"

namespace tacitune::platform {

Result<std::unique_ptr<ElfLibrary>> ElfLibrary::Open(const char* path) {
  const auto refused = [path] {
    const char* why = dlerror();
    return Failure{ERROR_MOD_NOT_FOUND, why != nullptr ? std::string(why) : std::string(path) + ": cannot be loaded"};
  };
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return refused();
  link_map* map = nullptr;
  HMODULE handle = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) handle = ElfObjectWithBias(map->l_addr);
  std::unique_ptr<ElfLibrary> opened(handle != nullptr ? new (std::nothrow) ElfLibrary(library, handle) : nullptr);
  if (opened == nullptr) {
    dlclose(library);
    return refused();
  }
  return opened;
}

ElfLibrary::~ElfLibrary() {
  if (library_ != nullptr) dlclose(library_);
}

Result<void*> ElfLibrary::Export(const char* name) const {
  void* symbol = dlsym(library_, name);
  if (symbol == nullptr) return Failure{ERROR_PROC_NOT_FOUND, {}};
  return symbol;
}

Result<std::string> ElfLibrary::Path() const { return ElfObjectPath(handle_); }

void ElfLibrary::LoadFreed() { dlclose(library_); }

}  // namespace tacitune::platform
