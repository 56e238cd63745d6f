/*
 * Checks the platform library's Win32-style module calls on Linux: naming, loading and freeing
 * modules, finding exports, and the last error kept for each thread. The platform library itself
 * is the usual known module, since dladdr on one of its functions gives the base address and path
 * that the calls must agree with. The address of a static int serves as a handle that is no
 * module's base. One test needs a library that nothing else has loaded, and another makes special
 * files in a temporary directory.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"

namespace {

// The load address of the platform library itself, as its module handle.
HMODULE PlatformLibrary() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &info), 0);
  return static_cast<HMODULE>(info.dli_fbase);
}

std::string PlatformLibraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &info);
  char resolved[PATH_MAX];
  // The loader may have recorded a relative path or a symbolic link; the tests expect the resolved
  // one. If resolving fails, the recorded name is used as it is.
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

std::string MainProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminator, so the string is built from the length; a failure (-1) gives an
  // empty string.
  return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

TEST(GetModuleFileNameTest, NamesTheLibraryAtAModulesLoadAddress) {
  char name[PATH_MAX];
  const DWORD length = GetModuleFileNameA(PlatformLibrary(), name, sizeof name);
  EXPECT_EQ(std::string(name), PlatformLibraryPath());
  EXPECT_EQ(length, std::strlen(name));
  EXPECT_NE(std::string(name).find("libtacitune_platform"), std::string::npos);
}

TEST(GetModuleFileNameTest, NullNamesTheMainProgram) {
  char name[PATH_MAX];
  const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  EXPECT_EQ(std::string(name), MainProgramPath());
  EXPECT_EQ(length, std::strlen(name));
}

// With a size of 5, four characters and the terminator are written, the result is the size itself,
// and the last error tells of the cut. The '#' at index 5 shows that nothing is written past the
// given size.
TEST(GetModuleFileNameTest, ShortBufferGetsATerminatedPrefix) {
  const std::string full = PlatformLibraryPath();
  char name[8];
  std::fill(std::begin(name), std::end(name), '#');
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(PlatformLibrary(), name, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(name), full.substr(0, 4));
  EXPECT_EQ(name[5], '#');

  // One short of the terminator is still too small.
  std::string exact(full.size(), '#');
  // A path of n characters needs n + 1 bytes. Given n, the call returns n, the same number a
  // complete copy returns, so the result alone does not tell a cut name from a whole one.
  EXPECT_EQ(GetModuleFileNameA(PlatformLibrary(), exact.data(), static_cast<DWORD>(full.size())), full.size());
  EXPECT_EQ(GetModuleFileNameA(PlatformLibrary(), name, 0), 0u);
}

TEST(GetModuleFileNameTest, UnknownModuleIsReported) {
  char name[PATH_MAX] = "untouched";
  // Its address lies within a loaded image but is not a load address, so a lookup that accepted
  // any address inside a module would fail here.
  static int not_a_module;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&not_a_module), name, sizeof name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_STREQ(name, "untouched");
}

TEST(DisableThreadLibraryCallsTest, AcknowledgesKnownModulesOnly) {
  EXPECT_EQ(DisableThreadLibraryCalls(PlatformLibrary()), TRUE);
  static int not_a_module;
  EXPECT_EQ(DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(&not_a_module)), FALSE);
  // Null is no shorthand for the main program here, unlike in GetModuleFileNameA.
  EXPECT_EQ(DisableThreadLibraryCalls(nullptr), FALSE);
}

DWORD TT_STDCALL RecordLastErrorAndSetAnother(LPVOID seen) {
  *static_cast<DWORD*>(seen) = GetLastError();
  SetLastError(5678);
  return 0;
}

TEST(LastErrorTest, IsKeptPerThread) {
  SetLastError(1234);
  // Neither 0 nor 1234, so the final 0 shows both that the routine ran and that a new thread
  // starts with a clear last error.
  DWORD seen_elsewhere = 99;
  HANDLE thread = CreateThread(nullptr, 0, RecordLastErrorAndSetAnother, &seen_elsewhere, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(seen_elsewhere, 0u);
  // Also holds across the successful create, wait and close above, which must leave the caller's
  // last error alone.
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(LoadLibraryTest, LoadsFindsAndFreesALibrary) {
  const std::string path = PlatformLibraryPath();
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_EQ(module, PlatformLibrary()) << "the handle is the load address";
  // The same address as the directly linked function, so the load gave the copy already in the
  // process, not a second one.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "CoTaskMemAlloc")),
            reinterpret_cast<void*>(&CoTaskMemAlloc));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(FreeLibrary(module), TRUE);
  // Refused although the library is still in use by this very program: only loads made through
  // LoadLibraryA may be given back.
  EXPECT_EQ(FreeLibrary(module), FALSE) << "freed as often as loaded";
}

// Each LoadLibraryA of an ELF library is one more load and each FreeLibrary
// one less: the library stays while a load is left, is unloaded with the
// last, and a free past that is refused. (A library nothing else loads,
// built so that a dlclose really unloads it.)
TEST(LoadLibraryTest, AnElfLibraryStaysUntilItsLastLoadIsFreed) {
  const std::string path = LOADABLE_LIBRARY_PATH;
  const std::string name = std::filesystem::path(path).filename().string();
  // A load from elsewhere would keep the library in place after the last FreeLibrary and spoil the
  // count: two loads, one left, none, then a refusal.
  ASSERT_EQ(GetModuleHandleA(name.c_str()), nullptr) << "loaded before the test";
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr) << TacitunePlatformLastLoadError();
  EXPECT_EQ(LoadLibraryA(path.c_str()), module);
  EXPECT_EQ(FreeLibrary(module), TRUE);
  EXPECT_EQ(GetModuleHandleA(name.c_str()), module) << "one load is left";
  EXPECT_NE(GetProcAddress(module, "ActivationNoEntryMarker"), nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
  EXPECT_EQ(GetModuleHandleA(name.c_str()), nullptr) << "unloaded with its last load";
  SetLastError(0);
  EXPECT_EQ(FreeLibrary(module), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibraryTest, MissingLibraryAndUnknownModulesFail) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("/nonexistent/library.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  static int not_a_module;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&not_a_module), "CoTaskMemAlloc"), nullptr);
  // Win32 passes an ordinal as a small number in the name pointer; 1 must be refused without being
  // read as a string's address.
  EXPECT_EQ(GetProcAddress(PlatformLibrary(), reinterpret_cast<LPCSTR>(1)), nullptr) << "no ordinals";
}

// What LoadLibraryA gave on the thread that called it.
struct LoadOutcome {
  HMODULE module;
  // Read on the loading thread, because the last error is kept per thread.
  DWORD error;
  std::string why;
};

// A path that names no regular file is refused at once, saying what it
// names, before anything opens it for reading: an open of a FIFO that
// nobody writes, for reading, would wait forever.
TEST(LoadLibraryTest, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/tacitune-modules-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  const std::string fifo = directory + "/module.ax";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = directory + "/link.so";
  // The link is followed: the message is expected to name the link's path but the FIFO's kind.
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  const std::string subdirectory = directory + "/module.so";
  ASSERT_EQ(mkdir(subdirectory.c_str(), 0700), 0);
  const std::string socket_path = directory + "/socket.dll";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding is what creates the socket's file, which stays until the directory is removed.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    DWORD error;
    const char* kind;
  };
  const Case cases[] = {
      {fifo, ERROR_BAD_EXE_FORMAT, "a FIFO"},
      {link, ERROR_BAD_EXE_FORMAT, "a FIFO"},
      {subdirectory, ERROR_ACCESS_DENIED, "a directory"},
      {"/dev/null", ERROR_BAD_EXE_FORMAT, "a character device"},
      {socket_path, ERROR_BAD_EXE_FORMAT, "a socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Loaded on another thread so that a load that blocks can be timed. The future's destructor
    // waits for that thread, so a stuck load has to be released before the test can leave this
    // scope.
    std::future<LoadOutcome> load = std::async(std::launch::async, [path = c.path] {
      HMODULE module = LoadLibraryA(path.c_str());
      return LoadOutcome{module, GetLastError(), TacitunePlatformLastLoadError()};
    });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "LoadLibraryA still waits after 10 s";
      // Let a load blocked on the FIFO go: a writer that comes and goes
      // releases its open and its read.
      for (int i = 0; i < 1000 && load.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading, so the
        // rescue cannot block itself. It tries up to 1000 times, 10 ms apart, about 10 s in all.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
      }
      if (load.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: LoadLibraryA(%s) cannot be released\n", c.path.c_str());
        // Ends the process without running destructors, as the future's would wait for the stuck
        // load forever.
        std::_Exit(1);
      }
    }
    const LoadOutcome outcome = load.get();
    EXPECT_EQ(outcome.module, nullptr);
    if (outcome.module != nullptr) FreeLibrary(outcome.module);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.why, c.path + ": is " + c.kind + ", not a regular file");
  }
  close(listener);
  std::filesystem::remove_all(directory);
}

TEST(LoadLibraryTest, GetProcAddressFindsExportsOfModulesLoadedOtherwise) {
  // The handle comes from dladdr, not from LoadLibraryA, so the lookup must also accept modules
  // that the dynamic loader brought in itself.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(PlatformLibrary(), "CoTaskMemFree")),
            reinterpret_cast<void*>(&CoTaskMemFree));
}

}  // namespace
