// The persistent registry store: one registry-export text file shared by
// every process.
//
// Where: the path a host gives (TacitunePlatformSetRegistryFilePath), else
// the one the environment gave when the library was loaded:
// $TACITUNE_REGISTRY; without it $XDG_DATA_HOME/tacitune/registry.reg (an
// absolute XDG_DATA_HOME only), else ~/.local/share/tacitune/registry.reg.
// The environment is read that once and kept: a later setenv changes
// nothing, and no call reads the environment while a thread of the host
// may be writing it. A relative path is taken as given, so each call
// resolves it against the working directory of the moment. A new path
// holds from the next call on; a call already running ends on its file.
//
// Reads take no lock: a save replaces the file by rename, so a reader sees
// the old or the new contents whole. The parsed tree is cached and parsed
// again when the file's identity (device, inode, size, times) changes.
//
// Changes run under an exclusive flock on "<file>.lock" beside the file (a
// regular file of the store's own, never a link), on
// contents read afresh under that lock, and are saved by writing
// "<file>.tmp.XXXXXX" in the same directory, fsync, rename over the file and
// fsync of the directory. So concurrent writers in several processes lose
// nothing, and a crash mid-save leaves the old or the new file.
//
// A file that cannot be parsed is never written: reads and changes fail with
// ERROR_BADDB and the file stays byte for byte as it was.
//
// The file comes from outside, so before it is opened for reading, and
// before a change makes a directory or the lock file, its kind is checked
// without blocking: anything but a regular file (a FIFO, device, directory,
// socket), or a path that can only name a directory ("dir/", ".", ".."),
// gives ERROR_CANTREAD. A file larger than kMaxRegistryFileSize gives
// ERROR_CANTREAD, a change that would make it larger ERROR_CANTWRITE. Each
// refusal keeps its text, naming the file, for
// TacitunePlatformRegistryRefusal.
//
// A file that is a symbolic link stays one: a change follows the links of
// the path's last part and works on their target, whose directory holds the
// lock file and the temporary file, and renames over the target.
//
// A store that cannot be written gives ERROR_ACCESS_DENIED. Besides what the
// kernel refuses (a read-only file system, a path through a regular file or
// under /proc, missing permission), a file or directory with no write
// permission bit at all counts as read-only even for root, whom the kernel
// would let write: `chmod a-w` on the file or its directory makes the store
// read-only for everyone.
//
// Threads: one process-wide mutex serialises the store's callers; the flock
// serialises processes. Callbacks run under both and must not call back into
// the store. The path has a mutex of its own, taken alone (by the host
// calls) or after the store's (to copy the path at a call's start) and
// never held while anything else is taken: a change may wait on another
// process's flock for as long as that one holds it, and asking or setting
// where the file is must not wait behind that. The refusal's text has a
// mutex of its own too, taken last and alone by
// TacitunePlatformRegistryRefusal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/linux/registry/registry_tree.h"
#include "platform/types.h"

namespace tacitune::registry {

// The hive that HKEY_CLASSES_ROOT designates: a child of the file's root.
inline constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";

// 64-bit Windows gives a 32-bit process a view of the classes of its own:
// its HKEY_CLASSES_ROOT\CLSID is HKEY_CLASSES_ROOT\WOW6432Node\CLSID. A
// process here sees the view of its word size; KEY_WOW64_32KEY and
// KEY_WOW64_64KEY in an open's access ask for one view explicitly.
inline constexpr std::string_view kWow64Node = "WOW6432Node";
inline constexpr bool kOwnViewIs32Bit = sizeof(void*) == 4;

// The longest path a host may set, in bytes: the kernel's PATH_MAX less the
// terminating NUL, so the path itself can always be opened (the lock and
// temporary files beside it may still be too long; a change says so).
inline constexpr std::size_t kMaxRegistryPathLength = 4095;

// The store's current file path, or "" if none could be formed (none set,
// and no TACITUNE_REGISTRY, XDG_DATA_HOME or HOME at load). Hosts ask
// TacitunePlatformRegistryFilePath.
std::string RegistryFilePath();

// Runs `read` on the latest contents (the file's root key, whose children are
// the hives). Returns ERROR_BADDB for an unparsable file, an error for an
// unreadable one, otherwise what `read` returns.
LONG ReadRegistry(const std::function<LONG(const RegistryKey& root)>& read);

// Runs `change` on the latest contents under the exclusive lock. If it
// returns ERROR_SUCCESS and sets `*changed`, the new contents are saved; a
// failed save gives its error and the file keeps the old contents. Any other
// result is returned without saving.
LONG ChangeRegistry(const std::function<LONG(RegistryKey& root, bool* changed)>& change);

}  // namespace tacitune::registry
