#include "platform/linux/loader/elf_objects.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/linux/loader/ascii_case.h"
#include "platform/linux/loader/loader_lock.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

// Where the object's first loadable segment is mapped: the ELF header's
// address, which is what dladdr calls the base.
std::uintptr_t LoadAddress(const dl_phdr_info* info) {
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) {
      lowest = info->dlpi_phdr[i].p_vaddr;
    }
  }
  if (lowest == UINTPTR_MAX) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return info->dlpi_addr + (lowest & ~(page - 1));
}

std::string MainProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::string FullPath(const char* name) {
  char resolved[PATH_MAX];
  if (realpath(name, resolved) != nullptr) return resolved;
  return name;
}

struct Search {
  // In: what to find.
  std::uintptr_t address = 0;  // 0: the main program
  std::optional<std::uintptr_t> bias;
  // Out.
  bool found = false;
  std::uintptr_t load_address = 0;
  std::string name;
  bool main_program = false;
};

int Visit(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  // The first object reported is the main program, with an empty name.
  const bool main_program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  const std::uintptr_t load_address = LoadAddress(info);
  bool match;
  if (search->bias) {
    match = info->dlpi_addr == *search->bias && !main_program;
  } else if (search->address == 0) {
    match = main_program;
  } else {
    match = load_address == search->address;
  }
  if (!match) return 0;
  search->found = true;
  search->load_address = load_address;
  search->main_program = main_program;
  if (!main_program) search->name = info->dlpi_name;
  return 1;
}

}  // namespace

std::optional<ElfObject> FindElfObject(HMODULE handle) {
  RecursiveMutexLock loader(&LoaderLock());
  Search search;
  search.address = reinterpret_cast<std::uintptr_t>(handle);
  dl_iterate_phdr(&Visit, &search);
  if (!search.found) return std::nullopt;
  ElfObject object{reinterpret_cast<HMODULE>(search.load_address), std::string(), search.main_program};
  object.path = search.main_program ? MainProgramPath() : FullPath(search.name.c_str());
  return object;
}

Result<std::string> ElfObjectPath(HMODULE handle) {
  std::optional<ElfObject> object = FindElfObject(handle);
  if (!object || object->path.empty()) return Failure{ERROR_MOD_NOT_FOUND, {}};
  return std::move(object->path);
}

HMODULE FindElfObjectByName(std::string_view name) {
  RecursiveMutexLock loader(&LoaderLock());
  struct ByName {
    std::string_view name;
    std::uintptr_t load_address = 0;
  } search{name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* by_name = static_cast<ByName*>(data);
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        std::string_view file = info->dlpi_name;
        if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
        if (!SameIgnoringAsciiCase(file, by_name->name)) return 0;
        by_name->load_address = LoadAddress(info);
        return 1;
      },
      &search);
  return reinterpret_cast<HMODULE>(search.load_address);
}

HMODULE ElfObjectWithBias(std::uintptr_t bias) {
  RecursiveMutexLock loader(&LoaderLock());
  Search search;
  search.bias = bias;
  dl_iterate_phdr(&Visit, &search);
  return search.found ? reinterpret_cast<HMODULE>(search.load_address) : nullptr;
}

Result<void*> ElfObjectExport(HMODULE handle, const char* name) {
  RecursiveMutexLock loader(&LoaderLock());
  const std::optional<ElfObject> found = handle != nullptr ? FindElfObject(handle) : std::nullopt;
  void* library = !found                ? nullptr
                  : found->main_program ? dlopen(nullptr, RTLD_LAZY)
                                        : dlopen(found->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return Failure{ERROR_MOD_NOT_FOUND, {}};
  void* symbol = dlsym(library, name);
  dlclose(library);
  if (symbol == nullptr) return Failure{ERROR_PROC_NOT_FOUND, {}};
  return symbol;
}

}  // namespace tacitune::platform
