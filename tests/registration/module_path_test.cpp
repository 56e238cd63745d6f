// The module's own path as registration finds it: written as it is when it
// fits in MAX_PATH, and never cut short when it does not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "registration/server_registration.h"
#include "tests/registration/recording_mapper.h"
#include "tests/registration/registration_fixture.h"

namespace tacitune::testing {
namespace {

class ModulePathTest : public RegistrationTest {
 protected:
  void TearDown() override {
    RegistrationTest::TearDown();
    for (void* library : libraries_) dlclose(library);
  }

  // Copies the probe module to `path`, loads it there and makes its load
  // address the module handle.
  void LoadProbeFrom(const std::string& path) {
    std::filesystem::copy_file(PROBE_MODULE_PATH, path);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    libraries_.push_back(library);
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(library, "tacitune_registration_probe"), &info), 0);
    KeepModuleHandle(static_cast<HMODULE>(info.dli_fbase));
  }

  // Copies the probe module to a path of exactly `length` bytes, loads it and
  // returns that path; its load address becomes the module handle.
  std::string LoadProbeAt(std::size_t length) {
    std::string dir = sandbox_.dir() + "/m" + std::to_string(length);
    // Directories of at most 200 bytes each, then a file name that makes up
    // the rest.
    while (dir.size() + 1 + 10 < length) {
      std::size_t room = length - dir.size() - 1 - 10;
      dir += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
    }
    std::filesystem::create_directories(dir);
    std::string path = dir + "/";
    path += std::string(length - path.size() - 3, 'p') + ".so";
    EXPECT_EQ(path.size(), length);
    std::filesystem::copy_file(PROBE_MODULE_PATH, path);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr) return path;
    libraries_.push_back(library);
    Dl_info info{};
    EXPECT_NE(dladdr(dlsym(library, "tacitune_registration_probe"), &info), 0);
    KeepModuleHandle(static_cast<HMODULE>(info.dli_fbase));
    return path;
  }

  std::vector<void*> libraries_;
};

TEST_F(ModulePathTest, APathThatFitsIsRegisteredAsItIs) {
  std::string path = LoadProbeAt(259);  // the longest that fits with its terminator
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str(), nullptr), path);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kPlainKey).c_str(), nullptr), path);
}

TEST_F(ModulePathTest, APathLongerThanMaxPathRegistersNothing) {
  for (std::size_t length : {260u, 400u}) {
    LoadProbeAt(length);
    RecordingMapper::Install(true, true);
    EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
        << length;
    EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
        << length;
    EXPECT_FALSE(sandbox_.FileExists()) << length;
    EXPECT_EQ(RecordingMapper::Instance().creations, 0) << length;
  }
}

// A module path is registered so that it names the module's file again: one
// in any script is written as it is, and one holding bytes that are not
// UTF-8 (the ANSI code page here) is refused, since the text registered
// would name another file. Unregistering needs no path and still works.
TEST_F(ModulePathTest, APathIsRegisteredAsItIsOrRefusedWhenItIsNotText) {
  struct Case {
    const char* what;
    const char* name;
    bool text;
  };
  const Case cases[] = {
      {"accented", "caf\xC3\xA9-\xE2\x82\xAC.so", true},
      {"a stray byte", "caf\xE9.so", false},
      {"a cut sequence", "cut\xE2\x82.so", false},
      {"an encoded surrogate", "half\xED\xA0\x80.so", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = sandbox_.dir() + "/" + c.name;
    LoadProbeFrom(path);
    RecordingMapper::Install(true, true);
    if (c.text) {
      ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
      EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str(), nullptr), path);
    } else {
      EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey)) << "something was registered";
      EXPECT_EQ(RecordingMapper::Instance().creations, 0);
      // A registration made from elsewhere is removed through this copy.
      ASSERT_EQ(WriteClassKeys(kFilterClass, u"Test Filter", u"/elsewhere/m.so", "Both", "InprocServer32"), S_OK);
    }
    EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
    TacitunePlatformRestoreClasses();
  }
}

}  // namespace
}  // namespace tacitune::testing
