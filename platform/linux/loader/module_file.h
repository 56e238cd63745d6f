// The file a module is loaded from, which comes from outside (a registered
// server path, a path on a command line): its type is checked before
// anything opens it for reading, and nothing here can block on what it
// names. A FIFO that nobody writes, a device, a socket or a directory is
// refused at once. A refusal's code is the error LoadLibrary reports, its
// message "PATH: why".
#pragma once

#include <cstdint>
#include <vector>

#include "kit/file_descriptor.h"
#include "kit/result.h"
#include "platform/types.h"

namespace tacitune::platform {

class ModuleFile {
 public:
  enum class Found {
    kRegularFile,  // fd() is open for reading, blocking again
    kNothing,      // nothing can be seen at the path: the caller may search elsewhere
  };

  ModuleFile() = default;
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  // Fails for what is not a regular file, or cannot be opened.
  Result<Found> Open(const char* path);
  int fd() const { return fd_.Get(); }
  // Whether the file starts like a PE image ("MZ").
  bool StartsLikePe() const;
  // The whole file, refused unread if it is larger than `limit` bytes. The
  // refusal's message is the reason alone (the caller names the file).
  Result<std::vector<std::uint8_t>> ReadAll(std::uint64_t limit) const;

 private:
  OwnedFd fd_;
};

}  // namespace tacitune::platform
