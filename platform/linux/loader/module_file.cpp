#include "platform/linux/loader/module_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "kit/file_kind.h"
#include "platform/platform.h"

namespace tacitune::platform {
namespace {

Failure Refuse(const char* path, const std::string& why, LONG code) { return Failure{code, path + (": " + why)}; }

// On Windows a directory cannot be opened as a file (ERROR_ACCESS_DENIED);
// any other file that is not a disk file opens but yields no image section
// (STATUS_INVALID_FILE_FOR_SECTION, reported as ERROR_BAD_EXE_FORMAT).
Failure RefuseType(const char* path, mode_t mode) {
  return Refuse(path, std::string("is ") + FileKindName(mode) + ", not a regular file",
                S_ISDIR(mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
}

}  // namespace

Result<ModuleFile::Found> ModuleFile::Open(const char* path) {
  // The path's type first, so nothing but a regular file is ever opened
  // (opening a device may act on it); then the descriptor's own type, in
  // case the path changed between the two. O_NONBLOCK: an open of a FIFO
  // put there meanwhile returns at once instead of waiting for a writer.
  struct stat info;
  if (stat(path, &info) != 0) return Found::kNothing;
  if (!S_ISREG(info.st_mode)) return RefuseType(path, info.st_mode);
  fd_.Reset(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd_) {
    const int error = errno;
    return Refuse(path, std::string("cannot be opened: ") + std::strerror(error),
                  error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND);
  }
  if (fstat(fd_.Get(), &info) != 0) return Refuse(path, "cannot be examined", ERROR_MOD_NOT_FOUND);
  if (!S_ISREG(info.st_mode)) return RefuseType(path, info.st_mode);
  // Reads block again, as a loader expects of a disk file.
  const int flags = fcntl(fd_.Get(), F_GETFL);
  if (flags < 0 || fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Refuse(path, "cannot be read", ERROR_MOD_NOT_FOUND);
  return Found::kRegularFile;
}

bool ModuleFile::StartsLikePe() const {
  char magic[2] = {};
  return fd_ && pread(fd_.Get(), magic, 2, 0) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

Result<std::vector<std::uint8_t>> ModuleFile::ReadAll(std::uint64_t limit) const {
  struct stat info;
  if (fstat(fd_.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    return Fail(ERROR_MOD_NOT_FOUND, "cannot read the file");
  if (static_cast<std::uint64_t>(info.st_size) > limit)
    return Fail(ERROR_BAD_EXE_FORMAT, "the file is larger than %llu MiB", static_cast<unsigned long long>(limit >> 20));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, "out of memory for the file");
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd_.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(ERROR_MOD_NOT_FOUND, "cannot read the file");
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace tacitune::platform
