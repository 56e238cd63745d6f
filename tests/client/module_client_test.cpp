// The module-client harness against the built module and against files
// that are not one: each refusal names what was wrong (and a FIFO is
// refused without being opened, so the test cannot hang on it), and the
// module loads with its entry points and makes its filter as a client does.
#include "client/module_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "silence/tacitune.h"
#include "tests/support/com_apartment.h"

namespace tacitune::client {
namespace {

class ModuleClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("module_client_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(ModuleClientTest, RefusesWhatIsNotAFilterModuleSayingWhy) {
  const std::string text = Path("text.so");
  std::FILE* file = std::fopen(text.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("not an image\n", file);
  std::fclose(file);
  const std::string fifo = Path("fifo.so");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Row {
    std::string path;
    std::string message_start;
    bool has_code;
  };
  const Row rows[] = {
      {Path("absent.so"), "no module at " + Path("absent.so"), false},
      {dir_.string(), dir_.string() + " is not a module file: it is a directory", false},
      {fifo, fifo + " is not a module file: it is a FIFO", false},
      {text, "cannot load " + text + ": ", true},
  };
  for (const Row& row : rows) {
    auto loaded = ModuleClient::Load(row.path);
    ASSERT_FALSE(loaded) << row.path;
    EXPECT_EQ(loaded.Error().message.rfind(row.message_start, 0), 0u) << loaded.Error().message;
    EXPECT_EQ(loaded.Error().code != 0, row.has_code) << loaded.Error().message;
  }
  // A plain host names a load failure's result by its number.
  auto loaded = ModuleClient::Load(text);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.Error().message.find(ResultNumber(static_cast<HRESULT>(loaded.Error().code))), std::string::npos)
      << loaded.Error().message;
}

TEST_F(ModuleClientTest, ALibraryWithoutTheEntryPointsIsNotAFilterModule) {
  // The platform library is a loadable library that serves no class.
  const std::string platform_library = TACITUNE_PLATFORM_LIBRARY_PATH;
  auto loaded = ModuleClient::Load(platform_library);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.Error().message, platform_library + " is not a filter module: it does not export DllGetClassObject");
  // Opened, it is loaded with what it lacks shown, and the calls it cannot
  // make answer E_NOTIMPL instead of calling nothing.
  auto opened = ModuleClient::Open(platform_library);
  ASSERT_TRUE(opened) << opened.Error().message;
  const ModuleClient::EntryPoints& entries = (*opened)->Entries();
  EXPECT_FALSE(entries.get_class_object || entries.can_unload_now || entries.register_server ||
               entries.unregister_server);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ((*opened)->CreateInstance(CLSID_Tacitune, IID_IBaseFilter, &object), E_NOTIMPL);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ((*opened)->CanUnloadNow(), E_NOTIMPL);
  EXPECT_EQ((*opened)->RegisterServer(), E_NOTIMPL);
  EXPECT_EQ((*opened)->UnregisterServer(), E_NOTIMPL);
}

TEST_F(ModuleClientTest, OpenFindsEveryEntryPointOfAFilterModule) {
  auto opened = ModuleClient::Open(TACITUNE_MODULE_PATH);
  ASSERT_TRUE(opened) << opened.Error().message;
  const ModuleClient::EntryPoints& entries = (*opened)->Entries();
  EXPECT_TRUE(entries.get_class_object && entries.can_unload_now && entries.register_server &&
              entries.unregister_server);
  EXPECT_EQ((*opened)->CanUnloadNow(), S_OK);
}

TEST_F(ModuleClientTest, LoadsTheModuleAndMakesItsFilterAsAClientDoes) {
  testing::ComApartment com;
  auto loaded = ModuleClient::Load(TACITUNE_MODULE_PATH);
  ASSERT_TRUE(loaded) << loaded.Error().message;
  std::unique_ptr<ModuleClient> module = loaded.Take();
  EXPECT_EQ(module->Path(), std::filesystem::absolute(TACITUNE_MODULE_PATH).string());
  {
    RefPtr<IBaseFilter> filter;
    ASSERT_EQ(module->CreateFilter(CLSID_Tacitune, &filter), S_OK);
    ASSERT_TRUE(filter);
    EXPECT_EQ(module->CanUnloadNow(), S_FALSE) << "a filter is alive";
    RefPtr<IPin> pin;
    ASSERT_EQ(FirstPin(filter.Get(), &pin), S_OK);
    PIN_DIRECTION direction = PINDIR_INPUT;
    ASSERT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    EXPECT_EQ(module->CreateFilter(IID_ISilenceLength, &filter), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(filter);
  }
  EXPECT_EQ(module->CanUnloadNow(), S_OK);
  EXPECT_EQ(module->CreateFilter(CLSID_Tacitune, nullptr), E_POINTER);
  EXPECT_EQ(module->CreateInstance(CLSID_Tacitune, IID_IBaseFilter, nullptr), E_POINTER);
}

TEST(AbsolutePathTest, ResolvesAgainstTheCurrentDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(AbsolutePath("/x/y.so"), "/x/y.so");
  EXPECT_EQ(AbsolutePath("y.so"), cwd + "/y.so");
  EXPECT_EQ(AbsolutePath("././y.so"), cwd + "/y.so");
  EXPECT_EQ(AbsolutePath(""), "");
}

}  // namespace
}  // namespace tacitune::client
