/*
 * Lets callers read or change a registry tree, kept in one text file, through callbacks. A read
 * compares the file's current stat with the identity of the cached tree and parses again only on a
 * mismatch. A change loads the file anew while holding the mutex and the file lock, runs the
 * callback on that private tree and writes it out if the callback asks for it. A tree that was
 * loaded or saved successfully then goes into the one shared cache, which may be touched only with
 * the store mutex held.
 */
#include "platform/linux/registry/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/errors.h"
#include "platform/linux/public/host.h"

namespace tacitune::registry {
namespace {

// Identity of one version of the file. A save always makes a new inode (by
// rename), so any change shows in the inode number or the times.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity Of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The last contents seen, for reads. Guarded by StoreMutex().
struct Cache {
  std::string path;
  // False until the first Remember and after a failed load, callback or save, which makes the next
  // read parse the file again.
  bool valid = false;
  bool exists = false;
  FileIdentity identity;
  std::unique_ptr<RegistryKey> root;  // null when the file did not parse
};

std::mutex& StoreMutex() {
  static std::mutex mutex;
  return mutex;
}

Cache& StoreCache() {
  static Cache cache;
  return cache;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership so that Save can close the descriptor itself and see the result; the
  // destructor then finds -1 and does nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

LONG WriteErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
    case EISDIR:
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_CANTWRITE;
  }
}

bool HasWriteBit(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

// Examples: "reg" gives ".", "/reg" gives "/" and "/a/reg" gives "/a". Both "." and "/" map to
// themselves, which is what ends the recursion in MakeDirectories.
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p. Returns 0 or an errno value.
int MakeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = DirectoryOf(dir);
  if (parent != dir) {
    if (int error = MakeDirectories(parent)) return error;
  }
  // Another process may create the directory between the stat and the mkdir, so EEXIST is accepted
  // and the second stat checks that the name is a directory.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Reads the whole file. Returns 0 or an errno value.
int ReadAll(int fd, std::string& text) {
  text.clear();
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The file's current contents, parsed. An absent file is an empty registry.
struct Loaded {
  LONG error = ERROR_SUCCESS;
  bool exists = false;
  struct stat st {};
  std::unique_ptr<RegistryKey> root;
};

Loaded LoadFile(const std::string& path) {
  Loaded loaded;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // ENOTDIR means that part of the path is not a directory, so no file can exist there either.
    // ChangeRegistry stops at such a path earlier, in MakeDirectories.
    if (errno == ENOENT || errno == ENOTDIR) {
      loaded.root = std::make_unique<RegistryKey>();
    } else {
      loaded.error = (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
    }
    return loaded;
  }
  loaded.exists = true;
  // Taken from the open descriptor, not the path, so the identity belongs to the very contents
  // read below even if a save renames a new file into place meanwhile.
  if (::fstat(fd.get(), &loaded.st) != 0 || !S_ISREG(loaded.st.st_mode)) {
    loaded.error = ERROR_CANTREAD;
    return loaded;
  }
  std::string text;
  if (ReadAll(fd.get(), text) != 0) {
    loaded.error = ERROR_CANTREAD;
    return loaded;
  }
  RegistryParseResult parsed = ParseRegistryText(text);
  if (!parsed.ok) {
    loaded.error = ERROR_BADDB;
    return loaded;
  }
  loaded.root = std::move(parsed.root);
  return loaded;
}

// A null `st` records that the file is absent. Otherwise `st` must describe the same version of
// the file as `root`, or later reads would take a stale tree as fresh.
void Remember(Cache& cache, const std::string& path, const struct stat* st, std::unique_ptr<RegistryKey> root) {
  cache.path = path;
  cache.valid = true;
  cache.exists = st != nullptr;
  cache.identity = st != nullptr ? FileIdentity::Of(*st) : FileIdentity{};
  cache.root = std::move(root);
}

// Every save writes its temporary file while it holds the file lock, so a
// temporary file seen by the lock's holder belongs to a saver that died
// before its rename. Removing them keeps killed saves from piling up.
void RemoveAbandonedTemporaries(const std::string& path) {
  std::string dir = DirectoryOf(path);
  std::size_t slash = path.rfind('/');
  // For registry.reg the prefix is "registry.reg.tmp.", 17 characters, so only names of 23
  // characters can match and registry.reg.lock is left alone.
  std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    // mkostemp's suffix is exactly six characters.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

// Saves `root` as the new file. Returns a Win32 error.
LONG Save(const std::string& path, const RegistryKey& root, mode_t mode, struct stat* saved) {
  std::string text = FormatRegistryText(root);
  // Needs the file lock held: without it this could delete a temporary file that another process
  // is still writing.
  RemoveAbandonedTemporaries(path);
  std::string temp = path + ".tmp.XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return WriteErrorFromErrno(errno);
  // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly. From here each
  // step runs only if those before it succeeded, so `error` keeps the first failure.
  int error = ::fchmod(fd.get(), mode) != 0 ? errno : 0;
  if (error == 0) error = WriteAll(fd.get(), text);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error == 0 && ::close(fd.release()) != 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return WriteErrorFromErrno(error);
  }
  // Make the rename itself durable.
  FileDescriptor dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  // Read after the rename, which may itself alter the change time; an earlier stat could then fail
  // to match what ReadRegistry sees.
  if (::stat(path.c_str(), saved) != 0) return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}

}  // namespace

// An empty variable counts as unset, and a relative XDG_DATA_HOME is passed over in favour of
// HOME. TACITUNE_REGISTRY is taken as it stands, so it may be relative.
std::string RegistryFilePath() {
  if (const char* explicit_path = std::getenv("TACITUNE_REGISTRY"); explicit_path != nullptr && *explicit_path) {
    return explicit_path;
  }
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && *data_home == '/') {
    return std::string(data_home) + "/tacitune/registry.reg";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    return std::string(home) + "/.local/share/tacitune/registry.reg";
  }
  return std::string();
}

}  // namespace tacitune::registry

// Returns the path's length without the terminating zero and copies only if the whole string fits:
// a path of 40 characters needs a size of at least 41. A null buffer just asks for the length. 0
// means that no path could be formed or memory ran out.
TT_PLATFORM_API DWORD TacitunePlatformRegistryFilePath(char* buffer, DWORD size) {
  std::string path;
  try {
    path = tacitune::registry::RegistryFilePath();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (buffer != nullptr && path.size() < size) std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

namespace tacitune::registry {

LONG ReadRegistry(const std::function<LONG(const RegistryKey& root)>& read) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  Cache& cache = StoreCache();
  std::string path = RegistryFilePath();
  if (path.empty()) {
    RegistryKey empty;
    return read(empty);
  }
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  bool fresh = cache.valid && cache.path == path && cache.exists == exists &&
               (!exists || cache.identity == FileIdentity::Of(st));
  if (!fresh) {
    Loaded loaded = LoadFile(path);
    if (loaded.error != ERROR_SUCCESS) {
      cache.valid = false;
      return loaded.error;
    }
    Remember(cache, path, loaded.exists ? &loaded.st : nullptr, std::move(loaded.root));
  }
  return read(*cache.root);
}

LONG ChangeRegistry(const std::function<LONG(RegistryKey& root, bool* changed)>& change) {
  std::lock_guard<std::mutex> guard(StoreMutex());
  Cache& cache = StoreCache();
  std::string path = RegistryFilePath();
  if (path.empty()) return ERROR_ACCESS_DENIED;
  std::string dir = DirectoryOf(path);
  if (int error = MakeDirectories(dir)) return WriteErrorFromErrno(error);
  struct stat dir_stat {};
  if (::stat(dir.c_str(), &dir_stat) != 0) return WriteErrorFromErrno(errno);
  if (!HasWriteBit(dir_stat)) return ERROR_ACCESS_DENIED;

  // The lock sits on its own file because each save puts a new inode under the registry's name; a
  // lock on the registry file itself would stay with the old inode and not hold back later
  // writers.
  FileDescriptor lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) return WriteErrorFromErrno(errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ERROR_CANTWRITE;
  }
  // Closing `lock` on return releases the flock.

  Loaded loaded = LoadFile(path);
  if (loaded.error != ERROR_SUCCESS) {
    cache.valid = false;
    return loaded.error;
  }
  // A rename needs write permission on the directory only, so the file's own mode has to be
  // checked here.
  if (loaded.exists && !HasWriteBit(loaded.st)) return ERROR_ACCESS_DENIED;
  bool changed = false;
  LONG result = change(*loaded.root, &changed);
  if (result != ERROR_SUCCESS) {
    // The callback may have changed the tree partly before failing.
    cache.valid = false;
    return result;
  }
  // The tree goes into the cache without being saved, so a callback that altered it must have set
  // `changed`; otherwise later reads would show contents that the file does not have.
  if (!changed) {
    Remember(cache, path, loaded.exists ? &loaded.st : nullptr, std::move(loaded.root));
    return ERROR_SUCCESS;
  }
  mode_t mode = loaded.exists ? (loaded.st.st_mode & 07777) : 0644;
  struct stat saved {};
  result = Save(path, *loaded.root, mode, &saved);
  if (result != ERROR_SUCCESS) {
    cache.valid = false;
    return result;
  }
  Remember(cache, path, &saved, std::move(loaded.root));
  return ERROR_SUCCESS;
}

}  // namespace tacitune::registry
