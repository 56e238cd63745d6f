/*
 * Checks the text that StringFromGUID2 writes and its handling of the buffer size. Buffers are
 * filled with a marker character first, so both a write past the end and a write by a refused call
 * can be seen.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/wide_text.h"

namespace {

using tacitune::testing::Narrow;

struct GuidCase {
  GUID guid;
  const char* text;
};

TEST(StringFromGuid2Test, WritesTheBracedUpperCaseForm) {
  // The last row shows that leading zeros are kept and that the eight final bytes appear in order,
  // with a dash after the second.
  const GuidCase cases[] = {
      {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {CLSID_MemoryAllocator, "{1E651CC0-B199-11D0-8212-00C04FC32C45}"},
      {GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
      {GUID{0x0A0B0C0D, 0x0102, 0xA0B0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
       "{0A0B0C0D-0102-A0B0-0123-456789ABCDEF}"},
  };
  for (const GuidCase& c : cases) {
    WCHAR text[64];
    std::fill(std::begin(text), std::end(text), u'#');
    // The count includes the terminator: 38 characters plus 1.
    EXPECT_EQ(StringFromGUID2(c.guid, text, 64), 39);
    EXPECT_EQ(Narrow(text), c.text);
    EXPECT_EQ(text[39], u'#') << "nothing written past the terminator";
  }
}

TEST(StringFromGuid2Test, NeedsRoomForAllThirtyNineUnits) {
  WCHAR text[39];
  std::fill(std::begin(text), std::end(text), u'#');
  // 38 units would hold the characters but not the terminator, so the call is refused.
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 38), 0);
  EXPECT_EQ(text[0], u'#') << "a refused call writes nothing";
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 0), 0);
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, nullptr, 39), 0);
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 39), 39);
  EXPECT_EQ(text[38], u'\0');
}

}  // namespace
