#include "platform/linux/registry/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "kit/file_descriptor.h"
#include "kit/file_kind.h"
#include "kit/mutex.h"
#include "kit/utf.h"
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

// The last contents seen, for reads (StoreCache(), under StoreMutex()).
struct Cache {
  std::string path;
  // False until the first Remember and after a failed load, callback or save, which makes the next
  // read parse the file again.
  bool valid = false;
  bool exists = false;
  FileIdentity identity;
  std::unique_ptr<RegistryKey> root;  // null when the file did not parse
};

Mutex& StoreMutex() {
  static Mutex mutex;
  return mutex;
}

Cache& StoreCache() TT_REQUIRES(StoreMutex()) {
  static Cache cache;
  return cache;
}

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

// Reads the whole file, at most `limit` bytes: a file that holds more gives
// EFBIG. Returns 0 or an errno value.
int ReadAll(int fd, std::string& text, std::size_t limit) {
  text.clear();
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (static_cast<std::size_t>(n) > limit - text.size()) return EFBIG;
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

// Why the store last refused its file (TacitunePlatformRegistryRefusal).
// Process-wide rather than per thread: a thread_local string would register
// a destructor at a thread's first call, which waits for the dynamic
// loader's lock, held by any module constructor running meanwhile.
struct Refusal {
  Mutex mutex;
  std::string text TT_GUARDED_BY(mutex);
};

Refusal& LastRefusal() {
  static Refusal refusal;
  return refusal;
}

void Refuse(std::string text) {
  Refusal& refusal = LastRefusal();
  MutexLock guard(&refusal.mutex);
  refusal.text = std::move(text);
}

LONG RefuseKind(const std::string& path, mode_t mode) {
  Refuse(path + " is " + FileKindName(mode) + ", not a regular file");
  return ERROR_CANTREAD;
}

std::string SizeText(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB (" + std::to_string(bytes) + " bytes)";
}

LONG RefuseSize(const std::string& path) {
  Refuse(path + " holds more than the registry file's limit of " + SizeText(kMaxRegistryFileSize));
  return ERROR_CANTREAD;
}

// A path whose last part can only name a directory ("dir/", ".", "..") is
// refused before anything is made there.
LONG CheckPathForm(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.empty() || last == "." || last == "..") {
    Refuse(path + " names a directory, not a file");
    return ERROR_CANTREAD;
  }
  return ERROR_SUCCESS;
}

// Opens `path` with `flags` without blocking (a FIFO's open would wait for
// a writer, a device's open may do anything) and keeps the descriptor only
// for a regular file, blocking again. Returns the descriptor; or -1, with
// `*error` the errno value of what failed, or with `*error` 0 and `*st`
// describing the file of another kind that is there.
int OpenRegular(const std::string& path, int flags, struct stat* st, int* error) {
  *error = 0;
  OwnedFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) {
    *error = errno;
    return -1;
  }
  if (::fstat(fd.Get(), st) != 0) {
    *error = errno;
    return -1;
  }
  if (!S_ISREG(st->st_mode)) return -1;
  const int status = ::fcntl(fd.Get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    *error = errno;
    return -1;
  }
  return fd.Release();
}

// Where a save puts the contents: `path` with every symbolic link in its
// last part followed, as a shell's `>` writes through a link, so the link
// stays a link. A path that ends in a directory, a link chain too long,
// and an existing file that is not a regular file are refused here, before
// any directory or lock file is made.
constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

LONG ResolveTarget(const std::string& path, std::string* target) {
  std::string current = path;
  for (int links = 0;; ++links) {
    if (LONG error = CheckPathForm(current)) return error;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) break;  // nothing there yet, or unreachable: the save says why
    if (S_ISLNK(st.st_mode)) {
      if (links == kMaxLinks) {
        Refuse(path + ": more than " + std::to_string(kMaxLinks) + " symbolic links to follow");
        return ERROR_CANTREAD;
      }
      char buffer[PATH_MAX];
      const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        Refuse(path + ": the link " + current + " cannot be followed");
        return ERROR_CANTREAD;
      }
      std::string link(buffer, static_cast<std::size_t>(n));
      // A relative link is relative to the link's own directory.
      current = link.front() == '/' ? link : DirectoryOf(current) + "/" + link;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      return RefuseKind(current == path ? path : path + " (through its link, " + current + ")", st.st_mode);
    }
    break;
  }
  *target = current;
  return ERROR_SUCCESS;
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
  int error = 0;
  OwnedFd fd(OpenRegular(path, O_RDONLY, &loaded.st, &error));
  if (!fd && error == 0) {
    loaded.error = RefuseKind(path, loaded.st.st_mode);
    return loaded;
  }
  if (!fd) {
    if (error == ENOENT || error == ENOTDIR) {
      loaded.root = std::make_unique<RegistryKey>();
    } else {
      loaded.error = (error == EACCES || error == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
      Refuse(path + " cannot be opened: " + std::strerror(error));
    }
    return loaded;
  }
  loaded.exists = true;
  if (static_cast<std::uintmax_t>(loaded.st.st_size) > kMaxRegistryFileSize) {
    loaded.error = RefuseSize(path);
    return loaded;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(loaded.st.st_size));
  if (int read_error = ReadAll(fd.Get(), text, kMaxRegistryFileSize)) {
    loaded.error = read_error == EFBIG ? RefuseSize(path) : ERROR_CANTREAD;
    if (read_error != EFBIG) Refuse(path + " cannot be read: " + std::strerror(read_error));
    return loaded;
  }
  RegistryParseResult parsed = ParseRegistryText(text);
  if (!parsed.ok) {
    Refuse(path + ", line " + std::to_string(parsed.error_line) + ": " + parsed.error);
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
  std::optional<std::string> text = FormatRegistryText(root);
  if (!text) {
    Refuse(path + " would grow beyond the registry file's limit of " + SizeText(kMaxRegistryFileSize) +
           "; it was left as it was");
    return ERROR_CANTWRITE;
  }
  RemoveAbandonedTemporaries(path);
  std::string temp = path + ".tmp.XXXXXX";
  OwnedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return WriteErrorFromErrno(errno);
  int error = ::fchmod(fd.Get(), mode) != 0 ? errno : 0;
  if (error == 0) error = WriteAll(fd.Get(), *text);
  if (error == 0 && ::fsync(fd.Get()) != 0) error = errno;
  if (error == 0 && ::close(fd.Release()) != 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return WriteErrorFromErrno(error);
  }
  // Make the rename itself durable.
  OwnedFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.Get());
  if (::stat(path.c_str(), saved) != 0) return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}

static_assert(kMaxRegistryPathLength == PATH_MAX - 1);

// The path the environment names (see the header), or "".
std::string PathFromEnvironment() {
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

// Which file the store uses: the environment's, read once when this is
// made, until a host gives another. The path a host gives is kept in a
// block of its own, allocated nothrow, so setting one fails only as a
// refusal.
class PathSetting {
 public:
  PathSetting() : from_environment_(PathFromEnvironment()) {}
  PathSetting(const PathSetting&) = delete;
  PathSetting& operator=(const PathSetting&) = delete;

  std::string Get() const TT_EXCLUDES(mutex_) {
    MutexLock guard(&mutex_);
    return std::string(CurrentLocked());
  }

  // Copies as TacitunePlatformRegistryFilePath says, allocating nothing.
  DWORD CopyTo(char* buffer, DWORD size) const TT_EXCLUDES(mutex_) {
    MutexLock guard(&mutex_);
    const std::string_view path = CurrentLocked();
    if (buffer != nullptr && path.size() < size) {
      std::memcpy(buffer, path.data(), path.size());
      buffer[path.size()] = '\0';
    }
    return static_cast<DWORD>(path.size());
  }

  // `path` has been checked; false when its copy cannot be allocated.
  bool Set(std::string_view path) TT_EXCLUDES(mutex_) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[path.size()]);
    if (copy == nullptr) return false;
    std::memcpy(copy.get(), path.data(), path.size());
    MutexLock guard(&mutex_);
    given_.swap(copy);  // the old block is freed after the lock is released
    given_length_ = path.size();
    return true;
  }

  void Reset() TT_EXCLUDES(mutex_) {
    std::unique_ptr<char[]> old;
    MutexLock guard(&mutex_);
    given_.swap(old);
    given_length_ = 0;
  }

 private:
  std::string_view CurrentLocked() const TT_REQUIRES(mutex_) {
    return given_ != nullptr ? std::string_view(given_.get(), given_length_) : std::string_view(from_environment_);
  }

  const std::string from_environment_;
  mutable Mutex mutex_;
  std::unique_ptr<char[]> given_ TT_GUARDED_BY(mutex_);  // null: the environment's path holds
  std::size_t given_length_ TT_GUARDED_BY(mutex_) = 0;
};

PathSetting& Setting() {
  static PathSetting setting;
  return setting;
}

// Made while the library is loaded, before the program's main runs and so
// before any thread of the host can change the environment; a constructor
// of another library that calls the store earlier makes it then.
[[maybe_unused]] const PathSetting& kSettingAtLoad = Setting();

// Why `path` cannot be set (the refusal's text and the error), or
// ERROR_SUCCESS. The walk never reads more than one byte past the limit, so
// a caller's text that lacks its NUL is read no further.
LONG CheckPathToSet(const char* path, std::size_t* length) {
  if (path == nullptr) {
    Refuse("the registry file path given is null");
    return ERROR_INVALID_PARAMETER;
  }
  *length = ::strnlen(path, kMaxRegistryPathLength + 1);
  if (*length == 0) {
    Refuse("the registry file path given is empty");
    return ERROR_INVALID_PARAMETER;
  }
  if (*length > kMaxRegistryPathLength) {
    Refuse("the registry file path given is longer than the limit of " + std::to_string(kMaxRegistryPathLength) +
           " bytes");
    return ERROR_FILENAME_EXCED_RANGE;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(path);
  for (std::size_t at = 0; at < *length;) {
    char32_t code_point = 0;
    const std::size_t used = DecodeUtf8(bytes + at, *length - at, &code_point);
    if (used == 0) {
      Refuse("the registry file path given is not UTF-8: byte " + std::to_string(at) + " of " +
             std::to_string(*length) + " starts no valid sequence");
      return ERROR_NO_UNICODE_TRANSLATION;
    }
    at += used;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryFilePath() { return Setting().Get(); }

}  // namespace tacitune::registry

TT_PLATFORM_API DWORD TacitunePlatformRegistryFilePath(char* buffer, DWORD size) {
  return tacitune::registry::Setting().CopyTo(buffer, size);
}

TT_PLATFORM_API LONG TacitunePlatformSetRegistryFilePath(const char* utf8_path) {
  namespace registry = tacitune::registry;
  try {
    std::size_t length = 0;
    if (LONG error = registry::CheckPathToSet(utf8_path, &length)) return error;
    if (!registry::Setting().Set(std::string_view(utf8_path, length))) {
      registry::Refuse("no memory to keep the registry file path given");
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    registry::Refuse({});
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {  // a refusal's text
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

TT_PLATFORM_API void TacitunePlatformResetRegistryFilePath() { tacitune::registry::Setting().Reset(); }

TT_PLATFORM_API DWORD TacitunePlatformRegistryRefusal(char* buffer, DWORD size) {
  tacitune::registry::Refusal& refusal = tacitune::registry::LastRefusal();
  tacitune::MutexLock guard(&refusal.mutex);
  if (buffer != nullptr && refusal.text.size() < size) {
    std::memcpy(buffer, refusal.text.c_str(), refusal.text.size() + 1);
  }
  return static_cast<DWORD>(refusal.text.size());
}

namespace tacitune::registry {

LONG ReadRegistry(const std::function<LONG(const RegistryKey& root)>& read) {
  MutexLock guard(&StoreMutex());
  Refuse({});
  Cache& cache = StoreCache();
  std::string path = RegistryFilePath();
  if (path.empty()) {
    RegistryKey empty;
    return read(empty);
  }
  if (LONG error = CheckPathForm(path)) {
    cache.valid = false;
    return error;
  }
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  // Known from its type alone, so nothing is opened (LoadFile checks again,
  // on what it opened).
  if (exists && !S_ISREG(st.st_mode)) {
    cache.valid = false;
    return RefuseKind(path, st.st_mode);
  }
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

// The lock file beside the registry file, made if absent. It is the
// store's own, so a link or a file of another kind there is refused.
LONG OpenLock(const std::string& target, OwnedFd& lock) {
  const std::string path = target + ".lock";
  struct stat st {};
  int error = 0;
  lock = OwnedFd(OpenRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, &st, &error));
  if (lock) return ERROR_SUCCESS;
  if (error == 0) return RefuseKind(path, st.st_mode);
  if (error == ELOOP) {
    Refuse(path + " is a symbolic link, not the store's lock file");
    return ERROR_ACCESS_DENIED;
  }
  return WriteErrorFromErrno(error);
}

LONG ChangeRegistry(const std::function<LONG(RegistryKey& root, bool* changed)>& change) {
  MutexLock guard(&StoreMutex());
  Refuse({});
  Cache& cache = StoreCache();
  std::string path = RegistryFilePath();
  if (path.empty()) return ERROR_ACCESS_DENIED;
  // Every file below is the target's: the lock, the temporary file and the
  // rename, so a link keeps pointing at the contents.
  std::string target;
  if (LONG error = ResolveTarget(path, &target)) {
    cache.valid = false;
    return error;
  }
  std::string dir = DirectoryOf(target);
  if (int error = MakeDirectories(dir)) return WriteErrorFromErrno(error);
  struct stat dir_stat {};
  if (::stat(dir.c_str(), &dir_stat) != 0) return WriteErrorFromErrno(errno);
  if (!HasWriteBit(dir_stat)) return ERROR_ACCESS_DENIED;

  OwnedFd lock;
  if (LONG error = OpenLock(target, lock)) return error;
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ERROR_CANTWRITE;
  }
  // Closing `lock` on return releases the flock.

  Loaded loaded = LoadFile(target);
  if (loaded.error != ERROR_SUCCESS) {
    cache.valid = false;
    return loaded.error;
  }
  if (loaded.exists && !HasWriteBit(loaded.st)) return ERROR_ACCESS_DENIED;
  bool changed = false;
  LONG result = change(*loaded.root, &changed);
  if (result != ERROR_SUCCESS) {
    // The callback may have changed the tree partly before failing.
    cache.valid = false;
    return result;
  }
  if (!changed) {
    Remember(cache, path, loaded.exists ? &loaded.st : nullptr, std::move(loaded.root));
    return ERROR_SUCCESS;
  }
  mode_t mode = loaded.exists ? (loaded.st.st_mode & 07777) : 0644;
  struct stat saved {};
  result = Save(target, *loaded.root, mode, &saved);
  if (result != ERROR_SUCCESS) {
    cache.valid = false;
    return result;
  }
  Remember(cache, path, &saved, std::move(loaded.root));
  return ERROR_SUCCESS;
}

}  // namespace tacitune::registry
