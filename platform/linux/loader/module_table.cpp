#include "platform/linux/loader/module_table.h"

#include <stdlib.h>

#include <algorithm>

#include "platform/linux/kernel/teb.h"
#include "platform/linux/loader/ascii_case.h"
#include "platform/linux/loader/elf_library.h"
#include "platform/linux/loader/elf_objects.h"
#include "platform/linux/loader/module_file.h"
#include "platform/linux/loader/pe_module.h"
#include "platform/linux/loader/thread_notifications.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

// The full path of `path`, without links, dot parts or repeated slashes.
Result<std::string> FullPath(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
  if (resolved == nullptr) return Failure{ERROR_MOD_NOT_FOUND, std::string(path) + ": no such file"};
  return std::string(resolved.get());
}

}  // namespace

ModuleTable& ModuleTable::Instance() {
  static auto* table = new ModuleTable;  // never destroyed: threads end during exit
  return *table;
}

void ModuleTable::TakeLoaderLock() {
  if (LoaderLock().TryLock()) return;
  waiting_.fetch_add(1);
  LoaderLock().Lock();
  waiting_.fetch_sub(1);
}

Result<HMODULE> ModuleTable::Load(const char* path) {
  {
    ModuleFile file;
    Result<ModuleFile::Found> found = file.Open(path);
    if (!found) return found.TakeError();
    if (*found == ModuleFile::Found::kRegularFile && file.StartsLikePe()) {
      TakeLoaderLock();
      RecursiveMutexLock loader(&LoaderLock(), kAdoptLock);
      return LoadPe(path, file);
    }
  }
  TakeLoaderLock();
  RecursiveMutexLock loader(&LoaderLock(), kAdoptLock);
  return LoadElf(path);
}

// A second load of the same file counts one more load and reads nothing.
Result<HMODULE> ModuleTable::LoadPe(const char* path, const ModuleFile& file) {
  Result<std::string> full = FullPath(path);
  if (!full) return full.TakeError();
  for (Entry& entry : entries_) {
    if (entry.module->format() == LoadedModule::Format::kPe && *entry.module->Path() == *full) {
      ++entry.loads;
      return entry.module->handle();
    }
  }
  Result<std::unique_ptr<PeModule>> loaded = PeModule::Load(*full, file);
  if (!loaded) return loaded.TakeError();
  PeModule* module = loaded->get();  // stays put while module code loads more
  const HMODULE handle = Add(loaded.Take());
  if (Result<void> attached = module->Attach(); !attached) {
    Remove(handle);
    return attached.TakeError();
  }
  return handle;
}

Result<HMODULE> ModuleTable::LoadElf(const char* path) {
  Result<std::unique_ptr<ElfLibrary>> opened = ElfLibrary::Open(path);
  if (!opened) return opened.TakeError();
  if (Entry* entry = Find((*opened)->handle())) {
    (*opened)->HandOverLoad();
    ++entry->loads;
    return entry->module->handle();
  }
  return Add(opened.Take());
}

ModuleTable::Entry* ModuleTable::Find(HMODULE handle) {
  for (Entry& entry : entries_) {
    if (entry.module->handle() == handle) return &entry;
  }
  return nullptr;
}

HMODULE ModuleTable::Add(std::unique_ptr<LoadedModule> module) {
  const HMODULE handle = module->handle();
  const bool listens = module->HearsOfThreads();
  entries_.push_back(Entry{std::move(module), 1});  // if this throws, the module is given back
  if (listens) listeners_.fetch_add(1);
  return handle;
}

std::unique_ptr<LoadedModule> ModuleTable::Remove(HMODULE handle) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [handle](const Entry& entry) { return entry.module->handle() == handle; });
  if (it == entries_.end()) return nullptr;
  std::unique_ptr<LoadedModule> module = std::move(it->module);
  entries_.erase(it);
  if (module->HearsOfThreads()) listeners_.fetch_sub(1);
  return module;
}

Result<void> ModuleTable::Free(HMODULE handle) {
  RecursiveMutexLock loader(&LoaderLock());
  Entry* entry = Find(handle);
  if (entry == nullptr) return Failure{ERROR_MOD_NOT_FOUND, {}};
  if (--entry->loads > 0) {
    entry->module->LoadFreed();
    return Success();
  }
  entry->module->Detach();  // runs the module's code, which may change the table
  Remove(handle);
  return Success();
}

Result<void*> ModuleTable::Export(HMODULE handle, const char* name) {
  RecursiveMutexLock loader(&LoaderLock());
  if (Entry* entry = Find(handle)) return entry->module->Export(name);
  return ElfObjectExport(handle, name);
}

Result<std::string> ModuleTable::Path(HMODULE handle) {
  RecursiveMutexLock loader(&LoaderLock());
  if (Entry* entry = handle != nullptr ? Find(handle) : nullptr) return entry->module->Path();
  return ElfObjectPath(handle);
}

Result<void> ModuleTable::DisableThreadCalls(HMODULE handle) {
  RecursiveMutexLock loader(&LoaderLock());
  if (Entry* entry = handle != nullptr ? Find(handle) : nullptr) {
    entry->module->DisableThreadCalls();
    return Success();
  }
  if (handle == nullptr || !FindElfObject(handle)) return Failure{ERROR_MOD_NOT_FOUND, {}};
  return Success();
}

HMODULE ModuleTable::FindByName(std::string_view file_name) {
  RecursiveMutexLock loader(&LoaderLock());
  for (const Entry& entry : entries_) {
    if (entry.module->format() == LoadedModule::Format::kPe &&
        SameIgnoringAsciiCase(entry.module->FileName(), file_name))
      return entry.module->handle();
  }
  return FindElfObjectByName(file_name);
}

// By index: a module's notification may load or free modules.
void ModuleTable::NotifyThreadAttach() {
  if (listeners_.load() == 0) return;
  RecursiveMutexLock loader(&LoaderLock());
  if (listeners_.load() == 0 || !EnsureThreadTeb()) return;
  for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].module->ThreadAttach();
}

void ModuleTable::NotifyThreadDetach() {
  if (listeners_.load() == 0) return;
  RecursiveMutexLock loader(&LoaderLock());
  if (listeners_.load() == 0 || !EnsureThreadTeb()) return;
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (i < entries_.size()) entries_[i].module->ThreadDetach();
  }
}

void NotifyModulesOfThreadAttach() { ModuleTable::Instance().NotifyThreadAttach(); }
void NotifyModulesOfThreadDetach() { ModuleTable::Instance().NotifyThreadDetach(); }

}  // namespace tacitune::platform
