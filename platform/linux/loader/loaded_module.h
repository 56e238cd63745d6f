// What the module table needs of a module it loaded, whatever its format:
// the back-ends are ElfLibrary (a library the dynamic loader loaded) and
// PeModule (an image this loader mapped). Every call is made under the
// loader lock.
#pragma once

#include <string>
#include <string_view>

#include "kit/result.h"
#include "platform/types.h"

namespace tacitune::platform {

class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  virtual ~LoadedModule() = default;  // gives the module back: unmapped, or closed

  enum class Format { kElf, kPe };
  virtual Format format() const = 0;
  // Its load address, which is what the platform calls its handle.
  virtual HMODULE handle() const = 0;
  // The address of its export `name`; ERROR_PROC_NOT_FOUND if it has none.
  virtual Result<void*> Export(const char* name) const = 0;
  // The full path of its file.
  virtual Result<std::string> Path() const = 0;
  // Its file name without directories, for a module that the dynamic
  // loader's list does not name; empty for one that it does.
  virtual std::string_view FileName() const { return {}; }

  // Whether it hears of threads made by CreateThread.
  virtual bool HearsOfThreads() const { return false; }
  virtual void DisableThreadCalls() {}
  // On the thread itself, at its start and at its end.
  virtual void ThreadAttach() {}
  virtual void ThreadDetach() {}

  // One load of several was freed; the last is Detach, then destruction.
  virtual void LoadFreed() {}
  virtual void Detach() {}
};

}  // namespace tacitune::platform
