// The close policies of the platform's resources, each against the
// platform's own count of what is outstanding.
#include "com/close_policies.h"

#include <gtest/gtest.h>

#include "com/wide_string.h"
#include "platform/linux/public/test_hooks.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune {
namespace {

TEST(OwnedResource, PlatformPoliciesGiveTheirResourcesBack) {
  testing::RegistrySandbox sandbox;
  {
    OwnedKey key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "OwnedTest", key.Put()), ERROR_SUCCESS);
    ASSERT_TRUE(key);
    const HKEY raw = key.Get();
    key.Reset();
    // The handle is gone: the platform refuses it now.
    EXPECT_NE(RegSetValueA(raw, nullptr, REG_SZ, "x", 2), ERROR_SUCCESS);
  }
  {
    const LONG before = TacitunePlatformTaskBlocksOutstanding();
    {
      OwnedTaskMemory<BYTE> block(static_cast<BYTE*>(CoTaskMemAlloc(16)));
      ASSERT_TRUE(block);
      EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before + 1);
    }
    EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
  }
  {
    const LONG before = TacitunePlatformHandlesOutstanding();
    {
      OwnedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
      ASSERT_TRUE(event);
      EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before + 1);
    }
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before);
  }
  {
    OwnedName name(DuplicateWide(u"name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(WideLength(name.Get()), 4u);
  }
}

}  // namespace
}  // namespace tacitune
