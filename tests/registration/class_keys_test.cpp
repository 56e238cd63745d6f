// The COM class keys of one class and of a table.
#include "registration/class_keys.h"

#include <gtest/gtest.h>

#include "tests/registration/registration_fixture.h"

namespace tacitune::testing {
namespace {

using ClassKeysTest = RegistrationTest;

// Checks the layer that puts one class, or the rows of a table, into the registry and takes them
// out again. A class gets a key holding its display name, and under it a subkey named after the
// server type that holds the module path and the threading model. The tests write through that
// layer and then read the store separately, so the returned result and what was really stored are
// checked against each other.
TEST_F(ClassKeysTest, WritesTheLayoutWithTheGivenModelAndServerKey) {
  ASSERT_EQ(WriteClassKeys(kFilterClass, u"Caf\u00e9 filter", u"/opt/x/tacitune.so", "Apartment", "LocalServer32"),
            S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kFilterKey, nullptr), "Caf\xC3\xA9 filter");  // ANSI here is UTF-8
  std::string server = std::string(kFilterKey) + "\\LocalServer32";
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, server.c_str(), nullptr), "/opt/x/tacitune.so");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, server.c_str(), "ThreadingModel"), "Apartment");
  EXPECT_EQ(RemoveClassKeys(kFilterClass), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
}

TEST_F(ClassKeysTest, TextThatDoesNotFitInMaxPathIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::u16string name;
    HRESULT expected;
  };
  // The limit is MAX_PATH, 260 bytes with the terminator, and it counts converted bytes, not
  // UTF-16 units: 259 plain letters and a terminator just fit, while 130 accented ones take 260
  // bytes and leave no room for it.
  const Case cases[] = {
      {std::u16string(259, u'n'), S_OK},
      {std::u16string(260, u'n'), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
      {std::u16string(2000, u'n'), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
      {std::u16string(129, u'\u00e9'), S_OK},  // 258 bytes of UTF-8
      {std::u16string(130, u'\u00e9'), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
  };
  for (const Case& c : cases) {
    // A case that succeeded leaves its keys behind, and the check for absence below would find
    // them.
    RemoveClassKeys(kFilterClass);
    EXPECT_EQ(WriteClassKeys(kFilterClass, c.name.c_str(), u"/m.so", "Both", "InprocServer32"), c.expected)
        << c.name.size();
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, kFilterKey), SUCCEEDED(c.expected)) << c.name.size();
    // The same holds for the path.
    RemoveClassKeys(kFilterClass);
    EXPECT_EQ(WriteClassKeys(kFilterClass, u"n", c.name.c_str(), "Both", "InprocServer32"), c.expected);
  }
}

TEST_F(ClassKeysTest, UpdateGoesThroughEveryRowAndStopsAtTheFirstFailure) {
  // A count of zero or less is an empty table: the call succeeds and the store file is not even
  // created.
  EXPECT_EQ(UpdateClassKeys(ClassTable{kRows, 0}, u"/m.so", TRUE), S_OK);
  EXPECT_EQ(UpdateClassKeys(ClassTable{kRows, -1}, u"/m.so", TRUE), S_OK);
  EXPECT_FALSE(sandbox_.FileExists());

  ASSERT_EQ(UpdateClassKeys(kTable, u"/m.so", TRUE), S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kPlainKey).c_str(), nullptr), "/m.so");
  ASSERT_EQ(UpdateClassKeys(kTable, u"/m.so", FALSE), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));

  // A row whose name cannot be written stops the rows after it.
  static const std::u16string long_name(300, u'x');
  static const ClassEntry rows[] = {
      {u"First", &kFilterClass, &CreateNothing, nullptr, nullptr},
      {long_name.c_str(), &kPlainClass, &CreateNothing, nullptr, nullptr},
      {u"Third", &MEDIATYPE_Audio, &CreateNothing, nullptr, nullptr},
  };
  // The 300 letters of the middle row are over the limit. The first row stays registered, as
  // nothing is rolled back, and the third is not reached.
  EXPECT_EQ(UpdateClassKeys(ClassTable{rows, 3}, u"/m.so", TRUE), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{73647561-0000-0010-8000-00AA00389B71}"));
}

// Removal reports what stays: a class key it could not remove is a
// failure, never S_OK, while an absent one is nothing to do.
TEST_F(ClassKeysTest, RegistryFailuresComeBackAsHresultsAndRemovalReportsWhatStays) {
  ASSERT_EQ(WriteClassKeys(kFilterClass, u"n", u"/m.so", "Both", "InprocServer32"), S_OK);
  ::chmod(sandbox_.path().c_str(), 0444);
  EXPECT_EQ(WriteClassKeys(kFilterClass, u"n", u"/m.so", "Both", "InprocServer32"), E_ACCESSDENIED);
  EXPECT_EQ(UpdateClassKeys(kTable, u"/m.so", TRUE), E_ACCESSDENIED);
  EXPECT_EQ(RemoveClassKeys(kFilterClass), E_ACCESSDENIED);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str()));
  EXPECT_EQ(RemoveClassKeys(kPlainClass), S_OK) << "absent";
  // Every row is tried; the first failure is the answer.
  EXPECT_EQ(UpdateClassKeys(kTable, u"/m.so", FALSE), E_ACCESSDENIED);

  ::chmod(sandbox_.path().c_str(), 0644);
  sandbox_.WriteFile("corrupt");
  EXPECT_EQ(WriteClassKeys(kFilterClass, u"n", u"/m.so", "Both", "InprocServer32"), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(UpdateClassKeys(kTable, u"/m.so", FALSE), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(sandbox_.ReadFile(), "corrupt");
}

// Removal goes on past a row it cannot remove: the row after it is removed.
TEST_F(ClassKeysTest, RemovalGoesThroughEveryRowAndReportsTheFirstThatStays) {
  ASSERT_EQ(UpdateClassKeys(kTable, u"/m.so", TRUE), S_OK);
  // A subkey whose name the registry functions refuse (a tab, written by
  // hand) cannot be removed, so the first row's class key stays.
  std::string text = sandbox_.ReadFile();
  text += "[" + FileKey(kFilterKey) + "\\Stuck\tname]\n\n";
  sandbox_.WriteFile(text);
  EXPECT_EQ(UpdateClassKeys(kTable, u"/m.so", FALSE), E_INVALIDARG);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str()));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
}

}  // namespace
}  // namespace tacitune::testing
