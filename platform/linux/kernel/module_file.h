// The file a module is loaded from, which comes from outside (a registered
// server path, a path on a command line): its type is checked before
// anything opens it for reading, and nothing here can block on what it
// names. A FIFO that nobody writes, a device, a socket or a directory is
// refused at once.
#pragma once

#include "kit/file_descriptor.h"
#include "platform/types.h"

namespace tacitune::platform {

class ModuleFile {
 public:
  enum class Opened {
    kRegularFile,  // fd() is open for reading, blocking again
    kNothing,      // nothing can be seen at the path: the caller may search elsewhere
    kRefused,      // not a regular file, or it cannot be opened: last error and load error set
  };

  ModuleFile() = default;
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  Opened Open(const char* path);
  int fd() const { return fd_.Get(); }
  // Whether the file starts like a PE image ("MZ").
  bool StartsLikePe() const;

 private:
  OwnedFd fd_;
};

}  // namespace tacitune::platform
