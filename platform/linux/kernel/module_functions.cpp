// Modules: file names, and loading libraries at run time with dlopen.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>

#include "platform/linux/kernel/elf_modules.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

// Libraries loaded through LoadLibraryA, with the dlopen handle that
// GetProcAddress and FreeLibrary need and the number of loads not yet
// freed. Each load is one dlopen, so each FreeLibrary is one dlclose.
// Everything here runs under the loader lock, which also guards entries_.
class LoadedLibraries {
 public:
  static LoadedLibraries& Instance() {
    static LoadedLibraries* libraries = new LoadedLibraries;  // never destroyed
    return *libraries;
  }

  HMODULE Load(const char* path) {
    std::lock_guard<std::recursive_mutex> loader(LoaderLock());
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    link_map* map = nullptr;
    HMODULE module = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) module = ElfModuleWithBias(map->l_addr);
    if (module == nullptr) {
      dlclose(library);
      return nullptr;
    }
    try {
      Entry& entry = entries_[module];
      entry.library = library;
      ++entry.loads;
    } catch (...) {
      dlclose(library);
      return nullptr;
    }
    return module;
  }

  // False if `module` was not loaded here (or is freed as often as loaded).
  bool Free(HMODULE module) {
    std::lock_guard<std::recursive_mutex> loader(LoaderLock());
    auto it = entries_.find(module);
    if (it == entries_.end()) return false;
    void* library = it->second.library;
    if (--it->second.loads == 0) entries_.erase(it);
    dlclose(library);
    return true;
  }

  // The address of `name` in `module`, which was loaded here or some other
  // way; null with the last error set if there is none.
  void* Find(HMODULE module, const char* name) {
    std::lock_guard<std::recursive_mutex> loader(LoaderLock());
    void* symbol = nullptr;
    if (auto it = entries_.find(module); it != entries_.end()) {
      symbol = dlsym(it->second.library, name);
    } else {
      // A module loaded some other way: look it up without loading it again.
      const auto found = module != nullptr ? FindElfModule(module) : std::nullopt;
      void* library = !found                ? nullptr
                      : found->main_program ? dlopen(nullptr, RTLD_LAZY)
                                            : dlopen(found->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
      if (library == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      symbol = dlsym(library, name);
      dlclose(library);
    }
    if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return symbol;
  }

 private:
  struct Entry {
    void* library = nullptr;
    long loads = 0;
  };
  std::map<HMODULE, Entry> entries_;  // guarded by LoaderLock()
};

}  // namespace
}  // namespace tacitune::platform

using namespace tacitune::platform;

// When the buffer is too small the name is cut to nSize - 1 characters and
// terminated, the result is nSize and the last error
// ERROR_INSUFFICIENT_BUFFER, as on current Windows (Windows XP left such a
// name unterminated). A caller can therefore always tell a cut name by a
// result equal to nSize.
TT_PLATFORM_API DWORD TT_STDCALL GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  const auto module = FindElfModule(hModule);
  if (!module || module->path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (lpFilename == nullptr && nSize != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length = module->path.size();
  if (length >= nSize) {
    if (nSize > 0) {
      std::memcpy(lpFilename, module->path.data(), nSize - 1);
      lpFilename[nSize - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, module->path.c_str(), length + 1);
  return static_cast<DWORD>(length);
}

// Nothing sends thread notifications to modules here, so there is nothing
// to disable; a known module is simply acknowledged.
TT_PLATFORM_API BOOL TT_STDCALL DisableThreadLibraryCalls(HMODULE hLibModule) {
  if (hLibModule == nullptr || !FindElfModule(hLibModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

TT_PLATFORM_API HMODULE TT_STDCALL LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE module = LoadedLibraries::Instance().Load(lpLibFileName);
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

TT_PLATFORM_API FARPROC TT_STDCALL GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Values below 0x10000 are export ordinals on the platform; ELF has none.
  if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = LoadedLibraries::Instance().Find(hModule, lpProcName);
  if (symbol == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(symbol);
}

TT_PLATFORM_API BOOL TT_STDCALL FreeLibrary(HMODULE hLibModule) {
  if (!LoadedLibraries::Instance().Free(hLibModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
