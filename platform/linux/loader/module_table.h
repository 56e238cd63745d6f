// The one table of modules loaded through LoadLibrary, in load order, with
// each one's count of loads not yet freed: PE modules (mapped here) and
// ELF libraries (loaded by the dynamic loader) alike. A lookup by handle
// asks the table, then the ELF objects loaded some other way (the program,
// the libraries it links: elf_objects.h). Failures are values: the code is
// the platform error the API reports, the message the reason for a load.
// Nothing here sets the last error; module_functions.cpp does.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"
#include "platform/linux/loader/loaded_module.h"
#include "platform/linux/loader/loader_lock.h"
#include "platform/types.h"

namespace tacitune::platform {

class ModuleFile;

class ModuleTable {
 public:
  static ModuleTable& Instance();

  // Loads the module at `path` (not empty), or counts one more load of it.
  // What is not a regular file is refused before anything reads it; a file
  // that starts like a PE image is loaded as one (and never handed to
  // dlopen); anything else goes to the dynamic loader, which opens the path
  // again itself or, where nothing is at the path, searches for the name
  // its own way.
  Result<HMODULE> Load(const char* path);
  // Frees one load; the last unloads the module.
  Result<void> Free(HMODULE handle);
  // Also for modules loaded otherwise (not null).
  Result<void*> Export(HMODULE handle, const char* name);
  // Also for modules loaded otherwise; null: the main program.
  Result<std::string> Path(HMODULE handle);
  // A PE module stops hearing of threads; an ELF module never hears of
  // them, so for one a known module is simply acknowledged.
  Result<void> DisableThreadCalls(HMODULE handle);
  // The module whose file name is `file_name`, compared without regard to
  // ASCII case: the PE modules first, then every ELF object but the
  // program; null if none.
  HMODULE FindByName(std::string_view file_name);

  // DLL_THREAD_ATTACH / DLL_THREAD_DETACH to every module that hears of
  // threads, on the thread's own TEB (made first if it has none: the thread
  // may have started before the first PE module was loaded, or while one was
  // being loaded; a thread that cannot get one is not announced, since no
  // Windows code can run on it). Attach in load order, detach in reverse.
  void NotifyThreadAttach();
  void NotifyThreadDetach();

  // Loads waiting for the loader lock right now, for the test hook.
  LONG LoadsWaiting() const { return waiting_.load(); }

 private:
  struct Entry {
    std::unique_ptr<LoadedModule> module;
    long loads = 0;
  };

  ModuleTable() = default;
  Entry* Find(HMODULE handle) TT_REQUIRES(LoaderLock());
  Result<HMODULE> LoadPe(const char* path, const ModuleFile& file) TT_REQUIRES(LoaderLock());
  Result<HMODULE> LoadElf(const char* path) TT_REQUIRES(LoaderLock());
  HMODULE Add(std::unique_ptr<LoadedModule> module) TT_REQUIRES(LoaderLock());
  // Takes the module out of the table; destroying it unloads it.
  std::unique_ptr<LoadedModule> Remove(HMODULE handle) TT_REQUIRES(LoaderLock());
  void TakeLoaderLock() TT_ACQUIRE(LoaderLock());

  std::vector<Entry> entries_ TT_GUARDED_BY(LoaderLock());
  // The modules that hear of threads, readable without the lock: thread
  // starts skip the lock while there are none.
  std::atomic<std::size_t> listeners_{0};
  std::atomic<LONG> waiting_{0};
};

}  // namespace tacitune::platform
