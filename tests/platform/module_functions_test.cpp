/*
 * Exercises the Windows-style module, symbol and last-error calls on a Linux host, with the
 * platform library that implements them as the module under test. The expected handle and path
 * come from the dynamic loader through dladdr, not from the calls being checked, so the two sides
 * are independent. Before a failure whose error code is checked, the last error is set to 0, so
 * that a code left by an earlier call cannot pass for a new one.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// The load address of the platform library itself, as its module handle.
HMODULE PlatformLibrary() {
  // dladdr finds the shared object that contains a given address, here that of GetModuleFileNameA;
  // dli_fbase is where that object is mapped.
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &info), 0);
  return static_cast<HMODULE>(info.dli_fbase);
}

std::string PlatformLibraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &info);
  char resolved[PATH_MAX];
  // The loader may have recorded a relative or symlinked path, so it is resolved before
  // comparison; if that fails, the recorded path is used.
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

std::string MainProgramPath() {
  char path[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length, and a failure
  // (-1) gives an empty string.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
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

TEST(GetModuleFileNameTest, ShortBufferGetsATerminatedPrefix) {
  const std::string full = PlatformLibraryPath();
  char name[8];
  std::fill(std::begin(name), std::end(name), '#');
  SetLastError(0);
  // A size of 5 leaves room for 4 characters and the terminator, yet the result is 5, the size
  // itself. name[5] lies just past the given size and must keep its '#'.
  EXPECT_EQ(GetModuleFileNameA(PlatformLibrary(), name, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(name), full.substr(0, 4));
  EXPECT_EQ(name[5], '#');

  // One short of the terminator is still too small.
  std::string exact(full.size(), '#');
  EXPECT_EQ(GetModuleFileNameA(PlatformLibrary(), exact.data(), static_cast<DWORD>(full.size())), full.size());
  EXPECT_EQ(GetModuleFileNameA(PlatformLibrary(), name, 0), 0u);
}

TEST(GetModuleFileNameTest, UnknownModuleIsReported) {
  char name[PATH_MAX] = "untouched";
  // A static variable's address lies inside a loaded program but is not a load address, so it must
  // be refused as a handle.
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
  EXPECT_EQ(DisableThreadLibraryCalls(nullptr), FALSE);
}

DWORD TT_STDCALL RecordLastErrorAndSetAnother(LPVOID seen) {
  *static_cast<DWORD*>(seen) = GetLastError();
  SetLastError(5678);
  return 0;
}

TEST(LastErrorTest, IsKeptPerThread) {
  SetLastError(1234);
  // 99 differs from the expected 0, so reading 0 afterwards proves that the thread ran and stored
  // its own fresh value. The 5678 it then sets must not replace the 1234 of this thread.
  DWORD seen_elsewhere = 99;
  HANDLE thread = CreateThread(nullptr, 0, RecordLastErrorAndSetAnother, &seen_elsewhere, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(seen_elsewhere, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(LoadLibraryTest, LoadsFindsAndFreesALibrary) {
  const std::string path = PlatformLibraryPath();
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_EQ(module, PlatformLibrary()) << "the handle is the load address";
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "CoTaskMemAlloc")),
            reinterpret_cast<void*>(&CoTaskMemAlloc));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(FreeLibrary(module), TRUE);
  // The test program itself keeps the library mapped, so this FALSE reflects the balance of
  // LoadLibraryA and FreeLibrary calls, not whether the library is still in memory.
  EXPECT_EQ(FreeLibrary(module), FALSE) << "freed as often as loaded";
}

TEST(LoadLibraryTest, MissingLibraryAndUnknownModulesFail) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("/nonexistent/library.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  static int not_a_module;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&not_a_module), "CoTaskMemAlloc"), nullptr);
  // On Windows a pointer value this small is an ordinal, not the address of a name, so it must be
  // refused without being read as a string.
  EXPECT_EQ(GetProcAddress(PlatformLibrary(), reinterpret_cast<LPCSTR>(1)), nullptr) << "no ordinals";
}

TEST(LoadLibraryTest, GetProcAddressFindsExportsOfModulesLoadedOtherwise) {
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(PlatformLibrary(), "CoTaskMemFree")),
            reinterpret_cast<void*>(&CoTaskMemFree));
}

}  // namespace
