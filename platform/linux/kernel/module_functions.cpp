// Modules: file names, and loading libraries at run time: ELF libraries
// with dlopen, PE modules (Windows DLLs) with the loader in kernel/.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/linux/kernel/elf_modules.h"
#include "platform/linux/kernel/module_file.h"
#include "platform/linux/kernel/pe_loader.h"
#include "platform/linux/public/test_hooks.h"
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

  // Loads waiting for the loader lock right now, for the test hook.
  LONG Waiting() const { return waiting_.load(); }

  HMODULE Load(const char* path) {
    if (!LoaderLock().TryLock()) {
      waiting_.fetch_add(1);
      LoaderLock().Lock();
      waiting_.fetch_sub(1);
    }
    RecursiveMutexLock loader(&LoaderLock(), kAdoptLock);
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
    RecursiveMutexLock loader(&LoaderLock());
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
    RecursiveMutexLock loader(&LoaderLock());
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
  std::map<HMODULE, Entry> entries_ TT_GUARDED_BY(LoaderLock());
  std::atomic<LONG> waiting_{0};  // loads waiting for the loader lock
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
  std::optional<ElfModule> module;
  std::string pe_path;
  if (hModule != nullptr && PeModulePath(hModule, &pe_path)) {
    module = ElfModule{hModule, std::move(pe_path), false};
  } else {
    module = FindElfModule(hModule);
  }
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

// A PE module stops hearing of threads made by CreateThread. ELF modules
// never hear of them, so for those a known module is simply acknowledged.
TT_PLATFORM_API BOOL TT_STDCALL DisableThreadLibraryCalls(HMODULE hLibModule) {
  if (hLibModule != nullptr && DisablePeThreadCalls(hLibModule)) return TRUE;
  if (hLibModule == nullptr || !FindElfModule(hLibModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

TT_PLATFORM_API LONG TacitunePlatformLoadsWaiting() { return LoadedLibraries::Instance().Waiting(); }

// The path is checked before anything opens it for reading (module_file.h):
// what is not a regular file is refused. A file that starts like a PE image
// is loaded as one (and never handed to dlopen); anything else goes to the
// dynamic loader, which opens the path again itself, or, where nothing is
// at the path, searches for the name its own way.
TT_PLATFORM_API HMODULE TT_STDCALL LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastModuleLoadError({});
  {
    ModuleFile file;
    const ModuleFile::Opened opened = file.Open(lpLibFileName);
    if (opened == ModuleFile::Opened::kRefused) return nullptr;
    if (opened == ModuleFile::Opened::kRegularFile && file.StartsLikePe())
      return LoadPeModule(lpLibFileName, file.fd());
  }
  HMODULE module = LoadedLibraries::Instance().Load(lpLibFileName);
  if (module == nullptr) {
    const char* why = dlerror();
    SetLastModuleLoadError(why != nullptr ? why : std::string(lpLibFileName) + ": cannot be loaded");
    SetLastError(ERROR_MOD_NOT_FOUND);
  }
  return module;
}

// No flag changes how a module is loaded here; reserved handles must be
// null, as on the platform.
TT_PLATFORM_API HMODULE TT_STDCALL LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile != nullptr || dwFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(lpLibFileName);
}

namespace {

// The module name as GetModuleHandle compares it: the part after the last
// path separator, ".dll" added when there is no extension, a trailing dot
// meaning no extension.
std::string ModuleNameForLookup(std::string_view name) {
  const auto separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string result(name);
  if (!result.empty() && result.back() == '.') {
    result.pop_back();
  } else if (result.find('.') == std::string::npos) {
    result += ".dll";
  }
  return result;
}

HMODULE ModuleHandleByName(std::string_view name) {
  const std::string wanted = ModuleNameForLookup(name);
  if (HMODULE module = FindPeModuleByName(wanted)) return module;
  return FindElfModuleByName(wanted);
}

}  // namespace

// Null names the main program. No reference is added.
TT_PLATFORM_API HMODULE TT_STDCALL GetModuleHandleA(LPCSTR lpModuleName) {
  HMODULE module = nullptr;
  try {
    module = lpModuleName == nullptr ? FindElfModule(nullptr)->handle : ModuleHandleByName(lpModuleName);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

TT_PLATFORM_API HMODULE TT_STDCALL GetModuleHandleW(LPCWSTR lpModuleName) {
  if (lpModuleName == nullptr) return GetModuleHandleA(nullptr);
  // Module names are compared as ASCII; other characters never match.
  std::string name;
  try {
    for (const WCHAR* c = lpModuleName; *c != 0; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '\x7f';
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return GetModuleHandleA(name.c_str());
}

TT_PLATFORM_API FARPROC TT_STDCALL GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Values below 0x10000 are export ordinals on the platform; ELF has none.
  if (reinterpret_cast<std::uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = nullptr;
  if (hModule != nullptr && FindPeExport(hModule, lpProcName, &symbol)) {
    if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  } else {
    symbol = LoadedLibraries::Instance().Find(hModule, lpProcName);
  }
  if (symbol == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(symbol);
}

TT_PLATFORM_API BOOL TT_STDCALL FreeLibrary(HMODULE hLibModule) {
  if (hLibModule != nullptr && FreePeModule(hLibModule)) return TRUE;
  if (!LoadedLibraries::Instance().Free(hLibModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

TT_PLATFORM_API LPCSTR TacitunePlatformLastLoadError() { return LastModuleLoadError(); }
