// The module functions (LoadLibrary, GetProcAddress, FreeLibrary,
// GetModuleHandle, GetModuleFileName and their friends), over the one
// module table. This is the boundary: below it failures are values
// (module_table.h); here alone they become the last error and, for a load,
// the reason TacitunePlatformLastLoadError gives.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "kit/out_of_memory.h"
#include "platform/linux/loader/elf_objects.h"
#include "platform/linux/loader/module_table.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

// Why the calling thread's last load failed; empty if it did not. A fixed
// buffer, not a std::string: a thread_local with a destructor registers it
// through glibc's dl_load_lock on first use, so a thread whose first load
// races another thread's dlopen (which holds that lock while a module's
// constructors run) would stall before it reached the loader.
constexpr std::size_t kLoadErrorSize = 512;
thread_local char t_load_error[kLoadErrorSize];

void SetLoadError(std::string_view text) {
  const std::size_t length = std::min(text.size(), kLoadErrorSize - 1);
  // An empty view may have no data at all, which memcpy must not be given.
  if (length != 0) std::memcpy(t_load_error, text.data(), length);
  t_load_error[length] = '\0';
}

// `operation`'s result, or ERROR_NOT_ENOUGH_MEMORY if memory ran out on the
// way (everything below gives back what it held as the failure unwinds).
template <typename Operation>
auto Guarded(Operation operation) -> decltype(operation()) {
  // The failure's text fits the string's own room, so forming it allocates nothing.
  return OutOfMemoryAs<decltype(operation())>(Failure{ERROR_NOT_ENOUGH_MEMORY, "out of memory"}, operation);
}

void Report(const Failure& failure) { SetLastError(static_cast<DWORD>(failure.code)); }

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

Result<HMODULE> ModuleHandle(LPCSTR name) {
  if (name == nullptr) {
    const std::optional<ElfObject> program = FindElfObject(nullptr);
    if (!program) return Failure{ERROR_MOD_NOT_FOUND, {}};
    return program->handle;
  }
  if (HMODULE module = ModuleTable::Instance().FindByName(ModuleNameForLookup(name))) return module;
  return Failure{ERROR_MOD_NOT_FOUND, {}};
}

}  // namespace
}  // namespace tacitune::platform

using namespace tacitune::platform;
using tacitune::Failure;
using tacitune::Result;

// When the buffer is too small the name is cut to nSize - 1 characters and
// terminated, the result is nSize and the last error
// ERROR_INSUFFICIENT_BUFFER, as on current Windows (Windows XP left such a
// name unterminated). A caller can therefore always tell a cut name by a
// result equal to nSize.
TT_PLATFORM_API DWORD TT_STDCALL GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  const Result<std::string> path = Guarded([&] { return ModuleTable::Instance().Path(hModule); });
  if (!path) {
    Report(path.Error());
    return 0;
  }
  if (lpFilename == nullptr && nSize != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& name = *path;
  if (name.size() >= nSize) {
    if (nSize > 0) {
      std::memcpy(lpFilename, name.data(), nSize - 1);
      lpFilename[nSize - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, name.c_str(), name.size() + 1);
  return static_cast<DWORD>(name.size());
}

// A PE module stops hearing of threads made by CreateThread. ELF modules
// never hear of them, so for those a known module is simply acknowledged.
TT_PLATFORM_API BOOL TT_STDCALL DisableThreadLibraryCalls(HMODULE hLibModule) {
  const Result<void> done = Guarded([&] { return ModuleTable::Instance().DisableThreadCalls(hLibModule); });
  if (!done) Report(done.Error());
  return done ? TRUE : FALSE;
}

TT_PLATFORM_API LONG TacitunePlatformLoadsWaiting() { return ModuleTable::Instance().LoadsWaiting(); }

TT_PLATFORM_API HMODULE TT_STDCALL LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLoadError({});
  Result<HMODULE> module = Guarded([&] { return ModuleTable::Instance().Load(lpLibFileName); });
  if (!module) {
    SetLoadError(module.Error().message);
    Report(module.Error());
    return nullptr;
  }
  return *module;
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

// Null names the main program. No reference is added.
TT_PLATFORM_API HMODULE TT_STDCALL GetModuleHandleA(LPCSTR lpModuleName) {
  const Result<HMODULE> module = Guarded([&] { return ModuleHandle(lpModuleName); });
  if (!module) {
    Report(module.Error());
    return nullptr;
  }
  return *module;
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
  const Result<void*> symbol = Guarded([&] { return ModuleTable::Instance().Export(hModule, lpProcName); });
  if (!symbol) {
    Report(symbol.Error());
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(*symbol);
}

TT_PLATFORM_API BOOL TT_STDCALL FreeLibrary(HMODULE hLibModule) {
  const Result<void> freed = Guarded([&] { return ModuleTable::Instance().Free(hLibModule); });
  if (!freed) Report(freed.Error());
  return freed ? TRUE : FALSE;
}

TT_PLATFORM_API LPCSTR TacitunePlatformLastLoadError() { return t_load_error; }
