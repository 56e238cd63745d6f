// The module table's ELF back-end: a library loaded with dlopen. Each load
// is one dlopen, so each free is one dlclose. Its name and path are the
// dynamic loader's (elf_objects.h), so the table does not keep them.
#pragma once

#include <memory>

#include "platform/linux/loader/loaded_module.h"

namespace tacitune::platform {

class ElfLibrary final : public LoadedModule {
 public:
  // dlopen of `path`: ERROR_MOD_NOT_FOUND with the dynamic loader's reason
  // if it cannot be loaded.
  static Result<std::unique_ptr<ElfLibrary>> Open(const char* path);
  ~ElfLibrary() override;

  // This load is counted by the table's module for the same library
  // (dlopen gave the same handle), which closes once for every load: this
  // one closes nothing.
  void HandOverLoad() { library_ = nullptr; }

  Format format() const override { return Format::kElf; }
  HMODULE handle() const override { return handle_; }
  Result<void*> Export(const char* name) const override;
  Result<std::string> Path() const override;
  void LoadFreed() override;

 private:
  ElfLibrary(void* library, HMODULE handle) : library_(library), handle_(handle) {}

  void* library_;  // null once handed over
  HMODULE handle_;
};

}  // namespace tacitune::platform
