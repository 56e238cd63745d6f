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

}  // namespace
}  // namespace tacitune::testing
