#include "platform/linux/loader/pe_imports.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/linux/crt/msvcrt.h"
#include "platform/linux/loader/ascii_case.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

// Where the platform library's own segments lie, lowest to highest byte.
struct Span {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
Span OwnSpan();

// The platform library's own export `name`, never one of the host
// libraries it links. (Its address is checked against the library's own
// span, which costs nothing; dladdr would cost most of a binding.)
void* PlatformExport(const char* name) {
  static void* self = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PlatformExport), &info) == 0) return static_cast<void*>(nullptr);
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  static const Span own = OwnSpan();
  if (self == nullptr) return nullptr;
  void* symbol = dlsym(self, name);
  const auto address = reinterpret_cast<std::uintptr_t>(symbol);
  if (symbol == nullptr || address < own.begin || address >= own.end) return nullptr;
  return symbol;
}

int VisitForOwnSpan(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<std::pair<std::uintptr_t, Span>*>(data);
  Span span{UINTPTR_MAX, 0};
  bool ours = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    span.begin = std::min(span.begin, begin);
    span.end = std::max(span.end, end);
    ours = ours || (search->first >= begin && search->first < end);
  }
  if (!ours) return 0;
  search->second = span;
  return 1;
}

Span OwnSpan() {
  std::pair<std::uintptr_t, Span> search{reinterpret_cast<std::uintptr_t>(&PlatformExport), {}};
  dl_iterate_phdr(&VisitForOwnSpan, &search);
  return search.second;
}

enum class Provider { kNone, kPlatform, kCrt };

Provider ProviderOf(std::string_view dll) {
  for (const char* platform : {"kernel32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "user32.dll"}) {
    if (SameIgnoringAsciiCase(dll, platform)) return Provider::kPlatform;
  }
  return SameIgnoringAsciiCase(dll, "msvcrt.dll") ? Provider::kCrt : Provider::kNone;
}

// What `import` is bound to; 0 if nothing provides it.
std::uint64_t Provided(const pe::Import& import) {
  const Provider provider = ProviderOf(import.dll);
  if (provider == Provider::kNone || import.name.empty()) return 0;  // nothing is exported by ordinal
  if (provider == Provider::kCrt) return reinterpret_cast<std::uintptr_t>(crt::FindExport(import.name));
  // dlsym wants a terminated name; no export is longer than this.
  char name[256];
  if (import.name.size() >= sizeof name) return 0;
  std::memcpy(name, import.name.data(), import.name.size());
  name[import.name.size()] = '\0';
  return reinterpret_cast<std::uintptr_t>(PlatformExport(name));
}

Failure Unresolved(const pe::Import& failed, const std::string& path) {
  if (ProviderOf(failed.dll) == Provider::kNone)
    return Failure{ERROR_MOD_NOT_FOUND,
                   path + " imports " + std::string(failed.dll) + ", which this platform does not provide"};
  // Appended piece by piece: GCC 12 at -O3 reports a false overlap in the
  // one-expression form.
  std::string what(failed.dll);
  what += '!';
  if (failed.name.empty())
    what.append("#").append(std::to_string(failed.ordinal)).append(" (by ordinal)");
  else
    what.append(failed.name);
  return Failure{ERROR_PROC_NOT_FOUND, path + " imports " + what + ", which this platform does not provide"};
}

}  // namespace

Result<void> BindImports(const pe::ImageView& view, const std::string& path) {
  pe::Import failed;
  const pe::PeError error = view.BindImports(&Provided, &failed);
  switch (error) {
    case pe::PeError::kNone:
      return Success();
    case pe::PeError::kTooLarge:
      return Failure{ERROR_NOT_ENOUGH_MEMORY, path + ": out of memory while binding imports"};
    case pe::PeError::kUnresolvedImport:
      return Unresolved(failed, path);
    case pe::PeError::kTooManyImports:
      return Failure{ERROR_BAD_EXE_FORMAT, path + ": " + pe::PeErrorText(error) + ": at most " +
                                               std::to_string(view.MaxImportBindings()) + " for this image"};
    default:
      return Failure{ERROR_BAD_EXE_FORMAT, path + ": " + pe::PeErrorText(error)};
  }
}

}  // namespace tacitune::platform
