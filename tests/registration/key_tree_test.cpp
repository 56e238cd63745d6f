// DeleteKeyTree: leaf-first removal that always ends.
#include "registration/key_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tests/registration/registration_fixture.h"

namespace tacitune::testing {
namespace {

using KeyTreeTest = RegistrationTest;

TEST_F(KeyTreeTest, DeletesATreeWithItsValuesAndLeavesItsSiblings) {
  for (const char* path : {"Tree\\Doomed\\A\\A1", "Tree\\Doomed\\A\\A2\\Leaf", "Tree\\Doomed\\B", "Tree\\Sibling"}) {
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, path, REG_SZ, path, 0), ERROR_SUCCESS);
  }
  HKEY tree = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tree", 0, MAXIMUM_ALLOWED, &tree), ERROR_SUCCESS);
  EXPECT_EQ(DeleteKeyTree(tree, "doomed"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Tree\\Doomed"));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Tree\\Sibling", nullptr), "Tree\\Sibling");
  // An absent key is passed over.
  EXPECT_EQ(DeleteKeyTree(tree, "Doomed"), S_OK);
  EXPECT_EQ(RegCloseKey(tree), ERROR_SUCCESS);
}

TEST_F(KeyTreeTest, AnEmptyNameDeletesNothing) {
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Parent\\Child", REG_SZ, "x", 0), ERROR_SUCCESS);
  HKEY child = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Parent\\Child", 0, MAXIMUM_ALLOWED, &child), ERROR_SUCCESS);
  std::string before = sandbox_.ReadFile();
  // The empty name would designate the key itself, which the registry
  // would delete.
  EXPECT_EQ(DeleteKeyTree(child, ""), E_FAIL);
  EXPECT_EQ(DeleteKeyTree(child, nullptr), E_FAIL);
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, ""), E_FAIL);
  EXPECT_EQ(sandbox_.ReadFile(), before);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
}

// A key name that the registry functions refuse to open (a tab, written into
// the file by hand) makes that child undeletable: the walk steps past it,
// removes the rest, ends, and reports that the tree stays.
TEST_F(KeyTreeTest, AChildThatCannotBeDeletedIsPassedOverAndReported) {
  sandbox_.WriteFile(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\A first]\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\B\tstuck]\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\C last\\Below]\n\n");
  // A detached thread, so that a walk that never ends fails the test
  // instead of blocking it.
  auto done = std::make_shared<std::promise<HRESULT>>();
  std::future<HRESULT> result = done->get_future();
  std::thread([done] { done->set_value(DeleteKeyTree(HKEY_CLASSES_ROOT, "Top")); }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "DeleteKeyTree did not end";
  EXPECT_EQ(result.get(), E_INVALIDARG) << "the refusal to open the stuck child";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Top\\A first"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Top\\C last"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Top"));
  EXPECT_NE(sandbox_.ReadFile().find("[HKEY_CLASSES_ROOT\\Top\\B\tstuck]"), std::string::npos);
}

std::string Repeat(const char* text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Names of 255 characters are legal at every level, and in UTF-8 they take
// up to 765 bytes: far more than a MAX_PATH buffer holds. Each is
// enumerated, deleted, and the tree with it.
TEST_F(KeyTreeTest, ChildrenWithTheLongestLegalNamesAreDeleted) {
  const std::string ascii = std::string(255, 'a');
  const std::string two_byte = Repeat("\xC3\xA9", 255);        // 510 bytes
  const std::string three_byte = Repeat("\xE2\x82\xAC", 255);  // 765 bytes
  sandbox_.WriteFile(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\" +
      ascii +
      "]\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\" +
      two_byte + "\\" + three_byte +
      "]\n\"v\"=\"1\"\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\" +
      three_byte + "\\" + two_byte +
      "\\leaf]\n\n"
      "[HKEY_CLASSES_ROOT\\Sibling]\n\n");
  ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ("Top\\" + three_byte + "\\" + two_byte).c_str()));
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Top"), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Top")) << sandbox_.ReadFile().size() << " bytes left";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Sibling"));
}

// Every registry call of a removal failing in turn: the removal reports
// S_OK exactly when the tree is gone, the failure it met otherwise, and a
// second removal without the fault removes the rest.
TEST_F(KeyTreeTest, ARemovalReportsSuccessExactlyWhenTheTreeIsGone) {
  const std::string tree =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\A\\A1]\n\"v\"=\"1\"\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\A\\A2\\Leaf]\n\n"
      "[HKEY_CLASSES_ROOT\\Top\\B]\n@=\"b\"\n\n";
  bool fired = true;
  for (LONG nth = 1; fired; ++nth) {
    ASSERT_LT(nth, 200) << "the removal never ran without meeting the fault";
    SCOPED_TRACE(nth);
    sandbox_.WriteFile(tree);
    TacitunePlatformFailRegistryCall(nth);
    const HRESULT hr = DeleteKeyTree(HKEY_CLASSES_ROOT, "Top");
    fired = TacitunePlatformFailRegistryCall(0) == 0;
    const bool gone = !KeyExists(HKEY_CLASSES_ROOT, "Top");
    EXPECT_EQ(hr == S_OK, gone) << std::hex << hr;
    if (fired && !gone) {
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    }
    if (!fired) {
      EXPECT_EQ(hr, S_OK);
    }
    EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Top"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Top"));
  }
}

}  // namespace
}  // namespace tacitune::testing
