#include "platform/linux/kernel/module_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "kit/file_kind.h"
#include "platform/linux/kernel/pe_loader.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

ModuleFile::Opened Refuse(const char* path, const char* why, LONG code) {
  try {
    SetLastModuleLoadError(std::string(path) + ": " + why);
  } catch (const std::bad_alloc&) {
    SetLastModuleLoadError(why);
  }
  SetLastError(static_cast<DWORD>(code));
  return ModuleFile::Opened::kRefused;
}

// On Windows a directory cannot be opened as a file (ERROR_ACCESS_DENIED);
// any other file that is not a disk file opens but yields no image section
// (STATUS_INVALID_FILE_FOR_SECTION, reported as ERROR_BAD_EXE_FORMAT).
ModuleFile::Opened RefuseType(const char* path, mode_t mode) {
  const std::string why = std::string("is ") + FileKindName(mode) + ", not a regular file";
  return Refuse(path, why.c_str(), S_ISDIR(mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
}

}  // namespace

ModuleFile::Opened ModuleFile::Open(const char* path) {
  // The path's type first, so nothing but a regular file is ever opened
  // (opening a device may act on it); then the descriptor's own type, in
  // case the path changed between the two. O_NONBLOCK: an open of a FIFO
  // put there meanwhile returns at once instead of waiting for a writer.
  struct stat info;
  if (stat(path, &info) != 0) return Opened::kNothing;
  try {
    if (!S_ISREG(info.st_mode)) return RefuseType(path, info.st_mode);
    fd_.Reset(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_) {
      const int error = errno;
      const std::string why = std::string("cannot be opened: ") + std::strerror(error);
      return Refuse(path, why.c_str(), error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND);
    }
    if (fstat(fd_.Get(), &info) != 0) return Refuse(path, "cannot be examined", ERROR_MOD_NOT_FOUND);
    if (!S_ISREG(info.st_mode)) return RefuseType(path, info.st_mode);
  } catch (const std::bad_alloc&) {
    return Refuse(path, "out of memory", ERROR_NOT_ENOUGH_MEMORY);
  }
  // Reads block again, as a loader expects of a disk file.
  const int flags = fcntl(fd_.Get(), F_GETFL);
  if (flags < 0 || fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Refuse(path, "cannot be read", ERROR_MOD_NOT_FOUND);
  return Opened::kRegularFile;
}

bool ModuleFile::StartsLikePe() const {
  char magic[2] = {};
  return fd_ && pread(fd_.Get(), magic, 2, 0) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace tacitune::platform
