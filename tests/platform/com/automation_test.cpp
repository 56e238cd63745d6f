// Automation strings, values and arrays, as the property bags of the filter
// mapper's monikers hand them out and their readers free them.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/com_implements.h"
#include "platform/platform.h"
#include "tests/support/counted_object.h"

namespace tacitune::testing {
namespace {

TEST(AutomationTest, StringsCarryTheirLengthAndEmbeddedNuls) {
  struct Case {
    const char16_t* text;
    UINT length;
  };
  const Case cases[] = {{u"", 0}, {u"FriendlyName", 12}, {u"a\0b", 3}};
  for (const Case& c : cases) {
    BSTR copy = SysAllocStringLen(c.text, c.length);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SysStringLen(copy), c.length);
    EXPECT_EQ(SysStringByteLen(copy), c.length * 2);
    EXPECT_EQ(std::memcmp(copy, c.text, c.length * 2), 0);
    EXPECT_EQ(copy[c.length], u'\0') << "terminated after the data";
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const char*>(copy) - 4, 4);
    EXPECT_EQ(prefix, c.length * 2) << "the length prefix counts bytes";
    SysFreeString(copy);
  }
  BSTR whole = SysAllocString(u"CLSID");
  EXPECT_EQ(SysStringLen(whole), 5u);
  SysFreeString(whole);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR blank = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 2u);
  SysFreeString(blank);
}

// An object whose last release is seen.
class Releasable final : public ComImplements<Releasable, IUnknown> {
 public:
};

TEST(AutomationTest, ClearingAValueFreesWhatItOwnsAndNothingElse) {
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);

  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"owned");
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  // An interface is released once; one held by reference is not.
  auto object = MakeDouble<Releasable>();
  object->AddRef();
  value.vt = VT_UNKNOWN;
  value.punkVal = object.Get();
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object->AddRef(), 2u);
  value.vt = VT_UNKNOWN | VT_BYREF;
  value.punkVal = object.Get();
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object->Release(), 1u);

  // A byte array is destroyed with its data; a locked one is left alone.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->cDims, 1u);
  EXPECT_EQ(array->cbElements, 1u);
  EXPECT_NE(array->fFeatures & FADF_FIXEDSIZE, 0);
  EXPECT_EQ(array->rgsabound[0].cElements, 4u);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(data, array->pvData);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  EXPECT_EQ(VariantClear(&value), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  // An array of strings frees each string.
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(strings, nullptr);
  static_cast<BSTR*>(strings->pvData)[1] = SysAllocString(u"second");
  EXPECT_EQ(SafeArrayDestroy(strings), S_OK);

  value.vt = 0x7F;  // no such type
  EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
}

}  // namespace
}  // namespace tacitune::testing
