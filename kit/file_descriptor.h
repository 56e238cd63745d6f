// A POSIX file descriptor under Owned (kit/owned.h): closed once, on every
// path out of its owner's scope.
//
//   OwnedFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) return errno;
//
// -1 is the empty value, so the result of a failed open() is an empty
// owner. A caller that must know whether close() failed (a file it wrote)
// takes the descriptor back with Release() and closes it itself.
#pragma once

#include <unistd.h>

#include "kit/owned.h"

namespace tacitune {

struct FileDescriptorClose {
  using Resource = int;
  static constexpr int kEmpty = -1;
  static void Close(int fd) { ::close(fd); }
};

using OwnedFd = Owned<FileDescriptorClose>;

}  // namespace tacitune
