// The registry functions over the persistent store: key and value semantics,
// error codes, persistence, concurrency and the store's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/public/host.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

// Drives the registry calls against a store kept in a text file, and checks their return codes,
// the data they hand back and the text left on disk. gtest builds a new fixture object for each
// test, so sandbox_ is made anew before a test body runs; it supplies the store's path and reads
// or rewrites the file behind the store's back. The helpers pass results back for the test to
// judge, so the same helper serves for calls that must succeed and for calls that must be refused.
// Handles belong to the test that opened them and are closed there with RegCloseKey.
class RegistryTest : public ::testing::Test {
 protected:
  // Opens or creates `path` under HKEY_CLASSES_ROOT, failing the test if it
  // cannot.
  HKEY Create(const char* path) {
    // EXPECT_EQ records a failure but does not stop the test, so the caller still gets a handle
    // value back. It starts as null so that a test can assert on it before going on.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, &key), ERROR_SUCCESS) << path;
    return key;
  }
  LONG SetDword(HKEY key, const char* name, DWORD value) {
    // The bytes go in as they lie in memory, four of them. The code is returned unjudged because
    // several tests expect a refusal here.
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LONG SetText(HKEY key, const char* name, const std::string& text) {
    // The size counts the terminator: "hello" goes in as 6 bytes, and a query later reports 6. A
    // null name sets the key's default value.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  std::vector<std::string> ChildNames(HKEY key) {
    std::vector<std::string> names;
    char name[MAX_PATH];
    // There is no bound on the index: the end is known only from ERROR_NO_MORE_ITEMS. Leaving on
    // any other error as well keeps a store that fails on each call from looping here forever.
    for (DWORD i = 0;; ++i) {
      // The size is both input and output, so it must be reset on each turn. After "beta" it would
      // come back as 4, and the next call would have room for three characters and a terminator.
      DWORD size = MAX_PATH;
      LONG error = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (error == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(error, ERROR_SUCCESS);
      if (error != ERROR_SUCCESS) break;
      // On return the size leaves out the terminator, though the capacity passed in had to include
      // it.
      EXPECT_EQ(size, std::strlen(name));
      names.emplace_back(name);
    }
    return names;
  }

  RegistrySandbox sandbox_;
};

TEST_F(RegistryTest, KeysAreCreatedOpenedEnumeratedAndDeletedLeafFirst) {
  // One call makes the whole path: {Alpha} is never created by itself, yet it shows up below as a
  // child of CLSID.
  HKEY sub = Create("CLSID\\{Alpha}\\Sub");
  ASSERT_NE(sub, nullptr);
  HKEY beta = Create("CLSID\\beta");
  HKEY gamma = Create("CLSID\\Gamma");

  // Opening ignores case; enumeration gives the names as created, sorted
  // without regard to case ('{' sorts after the letters).
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  EXPECT_EQ(ChildNames(clsid), (std::vector<std::string>{"beta", "Gamma", "{Alpha}"}));
  HKEY again = nullptr;
  // Creating a key that exists under another spelling opens it. The first spelling stays, as the
  // enumeration of {Alpha} below shows.
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{ALPHA}\\sub", &again), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{alpha}\\SUB"));

  // A name buffer must hold the terminator too.
  char name[8];
  // "{Alpha}" has 7 characters, so a buffer of 7 is one short and 8 just fits. Index 2 is its
  // place in the sorted list checked above.
  DWORD size = 7;
  EXPECT_EQ(RegEnumKeyExA(clsid, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  size = 8;
  EXPECT_EQ(RegEnumKeyExA(clsid, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "{Alpha}");

  // A key with subkeys stays, as on desktop Windows.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Alpha}"), ERROR_ACCESS_DENIED);
  // The leaf can go although the handle sub is still open on it; that handle is tried again at the
  // end of the test.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Alpha}\\Sub"), ERROR_SUCCESS);
  // clsid was opened with KEY_READ alone, and the delete still succeeds: deleting a subkey checks
  // no right of the handle it goes through.
  EXPECT_EQ(RegDeleteKeyA(clsid, "{ALPHA}"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(clsid, "{Alpha}"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ChildNames(clsid), (std::vector<std::string>{"beta", "Gamma"}));

  // The handle starts as a non-null value so that the check below proves a failed open sets it to
  // null, and does not merely leave it alone.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{Alpha}", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  // The deleted key's handle no longer reaches anything.
  EXPECT_EQ(SetDword(sub, "x", 1), ERROR_KEY_DELETED);

  // sub is closed like the others: a handle outlives its deleted key and still has to be given
  // back.
  for (HKEY key : {sub, beta, gamma, clsid}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Names compare as the platform compares them: UTF-16 units, each
// upper-cased. So the six characters between 'Z' and 'a' sort after every
// letter, non-ASCII letters match their other case, a letter whose upper
// case is two letters matches only itself, and supplementary characters
// (surrogate pairs) neither fold nor sort by code point.
TEST_F(RegistryTest, EachWordSizeHasItsOwnViewOfTheClasses) {
  // As 64-bit Windows keeps them: the 32-bit view of HKEY_CLASSES_ROOT\CLSID
  // is HKEY_CLASSES_ROOT\WOW6432Node\CLSID. This process sees its own.
  const bool own32 = sizeof(void*) == 4;
  HKEY key = Create("CLSID\\{11111111-2222-3333-4444-555555555555}");
  ASSERT_EQ(SetText(key, nullptr, "own view"), ERROR_SUCCESS);
  RegCloseKey(key);
  // This key must land in the 32-bit view in either build. A 32-bit process gets there by the
  // plain path, a 64-bit one has to spell out WOW6432Node.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT,
                         own32 ? "CLSID\\{66666666-0000-0000-0000-000000000000}"
                               : "WOW6432Node\\CLSID\\{66666666-0000-0000-0000-000000000000}",
                         REG_SZ, "32-bit", 7),
            ERROR_SUCCESS);
  HKEY root = nullptr;
  // A null path opens the hive itself under a handle of its own, which is then closed like any
  // other.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
  const std::vector<std::string> hive = ChildNames(root);
  RegCloseKey(root);
  // In a 32-bit process both keys above went below WOW6432Node, so no CLSID appears at the top. In
  // a 64-bit process the first key made CLSID and the second made WOW6432Node.
  const std::vector<std::string> expected_hive =
      own32 ? std::vector<std::string>{"WOW6432Node"} : std::vector<std::string>{"CLSID", "WOW6432Node"};
  EXPECT_EQ(hive, expected_hive) << "the 32-bit view is a key of its own beside CLSID";
  struct Row {
    const char* path;
    REGSAM view;
    bool found;
  };
  // A view of 0 means the process's own. The key of ones is therefore found with 0 and with the
  // matching flag, but not with the opposite one; the key of sixes is found with 0 only in a
  // 32-bit process.
  const Row rows[] = {
      {"CLSID\\{11111111-2222-3333-4444-555555555555}", 0, true},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}", own32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY, true},
      {"CLSID\\{11111111-2222-3333-4444-555555555555}", own32 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY, false},
      {"clsid\\{66666666-0000-0000-0000-000000000000}", KEY_WOW64_32KEY, true},
      {"CLSID\\{66666666-0000-0000-0000-000000000000}", KEY_WOW64_64KEY, false},
      {"CLSID\\{66666666-0000-0000-0000-000000000000}", 0, own32},
      // A path that names the 32-bit view's key is taken as it is.
      {"WOW6432Node\\CLSID\\{66666666-0000-0000-0000-000000000000}", KEY_WOW64_64KEY, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " view " + std::to_string(row.view));
    HKEY opened = nullptr;
    // The view flag travels in the access mask together with the rights, so it is or-ed with
    // KEY_READ here.
    const LONG result = RegOpenKeyExA(HKEY_CLASSES_ROOT, row.path, 0, KEY_READ | row.view, &opened);
    EXPECT_EQ(result, row.found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (result == ERROR_SUCCESS) RegCloseKey(opened);
  }
}

TEST_F(RegistryTest, NamesFoldAndSortByUpperCasedUtf16Units) {
  HKEY order = Create("Order");
  ASSERT_NE(order, nullptr);
  // The names are created out of order, so that the list expected below can only come from
  // sorting.
  const char* created[] = {"_under",
                           "apple",
                           "[bracket",
                           "Zebra",
                           "^caret",
                           "\xEF\xBC\xA1" /* U+FF21 */,
                           "\xF0\x90\x90\x80" /* U+10400 */,
                           "`grave",
                           "\xC3\xA9t\xC3\xA9" /* ete */};
  for (const char* name : created) {
    HKEY child = nullptr;
    const std::string path = std::string("Order\\") + name;
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path.c_str(), &child), ERROR_SUCCESS) << name;
    if (child != nullptr) RegCloseKey(child);
  }
  // The first units after upper-casing give the order: 'A' 0x41, 'Z' 0x5A, '[' 0x5B, '^' 0x5E, '_'
  // 0x5F, '`' 0x60, then U+00C9. U+10400 is stored as the pair D801 DC00, so it comes before
  // U+FF21 although its code point is higher. The names come back in the spelling they were
  // created with.
  EXPECT_EQ(ChildNames(order), (std::vector<std::string>{"apple", "Zebra", "[bracket", "^caret", "_under", "`grave",
                                                         "\xC3\xA9t\xC3\xA9", "\xF0\x90\x90\x80", "\xEF\xBC\xA1"}));
  EXPECT_EQ(RegCloseKey(order), ERROR_SUCCESS);

  struct Case {
    const char* created;
    const char* opened;
    bool same;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // written in one piece, "\x9Fe" would be a single escape that swallows the 'e'.
  const Case cases[] = {
      {"Caf\xC3\xA9", "CAF\xC3\x89", true},            // e acute
      {"\xC3\xBF", "\xC5\xB8", true},                  // y diaeresis, U+00FF and U+0178
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3", true},  // both sigmas fold to capital sigma
      {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90", true},  // Cyrillic
      {"\xC4\x82", "\xC4\x83", true},                  // A and a with breve, inside an alternating run
      {"Stra\xC3\x9F"
       "e",
       "STRASSE", false},  // sharp s has no one-letter upper case
      {"Stra\xC3\x9F"
       "e",
       "STRA\xE1\xBA\x9E"
       "E",
       false},                                          // nor is U+1E9E its upper case
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},  // Deseret: a surrogate pair does not fold
      {"[x]", "[X]", true},
      {"[x]", "{x}", false},  // '[' is not the upper case of '{'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.created) + " / " + c.opened);
    const std::string created_path = std::string("Fold\\") + c.created;
    const std::string opened_path = std::string("Fold\\") + c.opened;
    HKEY key = Create(created_path.c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(SetText(key, c.created, "value"), ERROR_SUCCESS);
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, opened_path.c_str()), c.same);
    // The key is reached by the spelling it was created with, so only the folding of the value
    // name decides this result. The line above tests the key name in the same way.
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, created_path.c_str(), c.opened).has_value(), c.same) << "value names";
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Deleting the key takes its value along, so the next case starts without leftovers under
    // Fold.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, created_path.c_str()), ERROR_SUCCESS);
  }
}

// A file written before names folded beyond ASCII stays readable whole:
// its sections may come in the old order, and two keys whose names differ
// only in the case of a non-ASCII letter, distinct then, become one key
// holding the values of both.
TEST_F(RegistryTest, AFileOfTheOlderFoldingIsReadWithoutLoss) {
  // '[' (0x5B) and '_' (0x5F) stand before "apple" here, which is right when letters compare as
  // lower case ('a' is 0x61) and wrong when they compare as upper case ('A' is 0x41). The two
  // spellings of the last name are separate sections with one value each.
  sandbox_.WriteFile(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\Old]\n\n"
      "[HKEY_CLASSES_ROOT\\Old\\[first]\n\"a\"=\"1\"\n\n"
      "[HKEY_CLASSES_ROOT\\Old\\_second]\n\"b\"=\"2\"\n\n"
      "[HKEY_CLASSES_ROOT\\Old\\apple]\n\"c\"=\"3\"\n\n"
      "[HKEY_CLASSES_ROOT\\Old\\Caf\xC3\xA9]\n\"one\"=\"1\"\n\n"
      "[HKEY_CLASSES_ROOT\\Old\\CAF\xC3\x89]\n\"two\"=\"2\"\n\n");
  HKEY old = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Old", 0, KEY_READ, &old), ERROR_SUCCESS);
  // Five sections below Old become four children, now in the upper-cased order. The merged key
  // keeps the spelling of the section that came first in the file.
  EXPECT_EQ(ChildNames(old), (std::vector<std::string>{"apple", "Caf\xC3\xA9", "[first", "_second"}));
  EXPECT_EQ(RegCloseKey(old), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Old\\[first", "a"), "1");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Old\\_second", "b"), "2");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Old\\APPLE", "c"), "3");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Old\\caf\xC3\xA9", "one"), "1");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Old\\caf\xC3\xA9", "two"), "2");

  // The next save writes the merged key once, with both values.
  HKEY fresh = Create("Old\\fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(RegCloseKey(fresh), ERROR_SUCCESS);
  const std::string text = sandbox_.ReadFile();
  // The text searched for runs from the section line through both values, so it also proves that
  // they stand together and in the order in which they were read.
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Old\\Caf\xC3\xA9]\n\"one\"=\"1\"\n\"two\"=\"2\"\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("CAF\xC3\x89"), std::string::npos) << text;
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Old\\_second", "b"), "2");
}

TEST_F(RegistryTest, ValuesOfEveryKindAreSetQueriedEnumeratedAndDeleted) {
  HKEY key = Create("Values");
  // The zero in the middle tells counted data from text: the size query below must give 5, not
  // stop at the third byte.
  const BYTE blob[] = {0xde, 0xad, 0x00, 0xbe, 0xef};
  ASSERT_EQ(SetText(key, "Text", "hello"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "Number", 0x00200000), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, nullptr, "default"), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD number = 0;
  // The size passes the buffer's capacity in bytes and comes back as the bytes used.
  DWORD size = sizeof number;
  EXPECT_EQ(RegQueryValueExA(key, "NUMBER", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, 0x00200000u);
  EXPECT_EQ(size, 4u);

  // Too small a buffer: ERROR_MORE_DATA and the size needed. No buffer: the
  // size alone.
  char text[4];
  // "hello" needs 6 bytes with its terminator and the buffer has 4, so the call must fail and
  // still report 6.
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof blob);
  EXPECT_EQ(type, REG_BINARY);
  // A data buffer without a size is refused, since the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(text), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Values", nullptr), "default");

  // Enumeration is in the order of first setting; replacing keeps the place.
  ASSERT_EQ(SetText(key, "TEXT", "again"), ERROR_SUCCESS);
  std::vector<std::string> names;
  std::vector<DWORD> types;
  for (DWORD i = 0;; ++i) {
    char name[64];
    // Both sizes come back holding what was used, so they are set to the full capacity again on
    // each turn.
    DWORD name_size = sizeof name;
    BYTE data[64];
    DWORD data_size = sizeof data;
    LONG error = RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size);
    if (error == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(error, ERROR_SUCCESS);
    names.emplace_back(name);
    types.push_back(type);
  }
  // The second setting was spelled "TEXT", yet the name comes back as "Text": replacing a value
  // keeps its first spelling as well as its place. The default value is listed too, under an empty
  // name, and comes last because it was set last.
  EXPECT_EQ(names, (std::vector<std::string>{"Text", "Number", "Blob", ""}));
  EXPECT_EQ(types, (std::vector<DWORD>{REG_SZ, REG_DWORD, REG_BINARY, REG_SZ}));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Values", "Text"), "again");
  // "Text" needs 5 bytes with its terminator, so 3 are too few even when no data is asked for.
  char small_name[3];
  DWORD small_size = sizeof small_name;
  EXPECT_EQ(RegEnumValueA(key, 0, small_name, &small_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  EXPECT_EQ(RegDeleteValueA(key, "blob"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Blob"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SetValueWritesTheDefaultValueOfASubkeyItCreates) {
  // cbData is ignored for REG_SZ: the string's own length counts.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{New}\\InprocServer32", REG_SZ, "/lib/x.so", 1), ERROR_SUCCESS);
  DWORD size = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{New}\\InprocServer32", 0, KEY_READ, &key), ERROR_SUCCESS);
  // An empty name reaches the default value just as a null one does. The path has 9 characters, so
  // the size must be 10 although 1 was passed when it was set.
  EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);  // with its terminator
  EXPECT_EQ(ReadText(key, nullptr, nullptr), "/lib/x.so");
  // This function takes REG_SZ only. The handle was opened with KEY_READ, so the answer also shows
  // that the type is checked before the right to write.
  EXPECT_EQ(RegSetValueA(key, nullptr, REG_DWORD, "x", 2), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, BadHandlesNamesAndAccessAreRefused) {
  HKEY key = Create("Handles");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Nothing was opened since the first close, so this value cannot have been given to a new
  // handle: the closed one has to be recognised as such.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(key, "x", 1), ERROR_INVALID_HANDLE);
  HKEY made_up = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
  HKEY out = nullptr;
  EXPECT_EQ(RegOpenKeyExA(made_up, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
  char name[MAX_PATH];
  DWORD size = MAX_PATH;
  EXPECT_EQ(RegEnumKeyExA(made_up, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  // Closing the predefined handle succeeds and has no effect on it; the calls below go on using
  // it.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "x", nullptr), ERROR_INVALID_PARAMETER);

  // The four refusals are an empty part between two backslashes, a leading backslash, a control
  // character, and a name of 256 characters. The line after the loop shows that 255 is still
  // accepted.
  for (std::string bad :
       {std::string("a\\\\b"), std::string("\\lead"), std::string("tab\tname"), std::string(256, 'n')}) {
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, bad.c_str(), &out), ERROR_INVALID_PARAMETER) << bad;
  }
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, std::string(255, 'n').c_str(), &out), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(out), ERROR_SUCCESS);

  // 512 levels with the hive, as on the platform.
  std::string deep = "d";
  // The path starts with one level and the loop adds 510, which makes 511 below the hive and 512
  // with it. One more level must be refused.
  for (int i = 1; i < 511; ++i) deep += "\\d";
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, deep.c_str(), &out), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyA(out, "one more", &made_up), ERROR_INVALID_PARAMETER);
  // RegSetValueA creates missing subkeys, so it has to keep the same depth limit as RegCreateKeyA.
  EXPECT_EQ(RegSetValueA(out, "one more", REG_SZ, "x", 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(out), ERROR_SUCCESS);

  // A key opened for reading cannot be written through.
  HKEY read_only = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Handles", 0, KEY_READ, &read_only), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(read_only, "x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(read_only), ERROR_SUCCESS);
  // The hive itself cannot be deleted, not even through an empty name.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

// The name limits count UTF-16 units, as the platform does, not bytes: a key
// name of 255 characters is made in any script, and enumerated into a
// buffer that holds its UTF-8 bytes; one character more is refused. Value
// names likewise at 16,383.
TEST_F(RegistryTest, NameLimitsCountUtf16UnitsNotBytes) {
  // The fill constructor of std::string repeats a single char, which cannot express a character of
  // several UTF-8 bytes.
  auto repeat = [](const char* character, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += character;
    return text;
  };
  struct Case {
    const char* what;
    std::string name;
    bool allowed;
  };
  // A supplementary character takes two UTF-16 units: 127 pairs are 254 units and the 'k' makes
  // 255, which is allowed, while 128 pairs are 256 and refused. The 255 three-byte characters take
  // 765 bytes and are still allowed.
  const Case keys[] = {
      {"255 ASCII", std::string(255, 'k'), true},
      {"256 ASCII", std::string(256, 'k'), false},
      {"255 two-byte", repeat("\xC3\xA9", 255), true},
      {"256 two-byte", repeat("\xC3\xA9", 256), false},
      {"255 three-byte", repeat("\xE2\x82\xAC", 255), true},
      {"127 pairs and one", repeat("\xF0\x90\x90\x80", 127) + "k", true},
      {"128 pairs", repeat("\xF0\x90\x90\x80", 128), false},
  };
  HKEY parent = Create("Limits");
  ASSERT_NE(parent, nullptr);
  for (const Case& c : keys) {
    SCOPED_TRACE(c.what);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(parent, c.name.c_str(), &key), c.allowed ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    if (!c.allowed) continue;
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Three bytes are the most that one UTF-16 unit takes in UTF-8, since a pair needs four bytes
    // for two units. With the terminator, 766 bytes hold any allowed name.
    char name[255 * 3 + 1];
    DWORD size = sizeof name;
    // Index 0 is the key just made, because each allowed key is deleted again before the next one
    // is created.
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, size), c.name);
    EXPECT_EQ(RegDeleteKeyA(parent, c.name.c_str()), ERROR_SUCCESS);
  }
  // The allowed name takes 32,766 bytes and the refused one only 16,384, so a limit counted in
  // bytes could not give both results.
  const Case values[] = {
      {"16,383 two-byte", repeat("\xC3\xA9", 16383), true},
      {"16,384 ASCII", std::string(16384, 'v'), false},
  };
  for (const Case& c : values) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetText(parent, c.name.c_str(), "x"), c.allowed ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadText(parent, nullptr, c.name.c_str()).has_value(), c.allowed);
  }
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  // What was allowed is read back from the file (a copy, so the store reads
  // it afresh).
  const std::string copy = sandbox_.dir() + "/copy.reg";
  std::filesystem::copy_file(sandbox_.path(), copy);
  RegistrySandbox::UsePath(copy);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Limits", repeat("\xC3\xA9", 16383).c_str()), "x");
}

// The hooks the other fixtures lean on: the live count of open keys and the
// injected failure of one call.
TEST_F(RegistryTest, OpenKeysAreCountedAndAnInjectedFailureStopsExactlyOneCall) {
  // The count is compared with its value at the start, so the test does not depend on handles
  // opened before it.
  const LONG open_before = TacitunePlatformRegistryKeysOpen();
  HKEY key = Create("Counted");
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Counted", 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(TacitunePlatformRegistryKeysOpen(), open_before + 2);
  HKEY same = nullptr;
  // Because same equals key, it must not be closed by itself: that would close key, which is still
  // used below.
  ASSERT_EQ(RegCreateKeyA(key, nullptr, &same), ERROR_SUCCESS);  // the same handle back, not a new one
  EXPECT_EQ(TacitunePlatformRegistryKeysOpen(), open_before + 2);
  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Absent", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TacitunePlatformRegistryKeysOpen(), open_before + 2);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  // A failed second close must not lower the count again, so it stands at one above the start and
  // not at zero.
  EXPECT_EQ(RegCloseKey(again), ERROR_INVALID_HANDLE);
  EXPECT_EQ(TacitunePlatformRegistryKeysOpen(), open_before + 1);

  // The values set below are deleted again, so the file must return to exactly this text unless
  // the failed call left something in it.
  const std::string before = sandbox_.ReadFile();
  // Arms a failure of the second call from here and returns how many calls an earlier one still
  // had to go, 0 for none. Hence "first" succeeds, "second" fails and "third" succeeds again.
  EXPECT_EQ(TacitunePlatformFailRegistryCall(2), 0);
  EXPECT_EQ(SetDword(key, "first", 1), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "second", 2), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(SetDword(key, "third", 3), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "third"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "first"), ERROR_SUCCESS);
  EXPECT_EQ(sandbox_.ReadFile(), before) << "the failed call wrote nothing";
  EXPECT_EQ(TacitunePlatformFailRegistryCall(3), 0) << "the fault fired";
  // The 3 armed on the line above comes back whole, as no registry call was made in between.
  // Passing 0 withdraws that failure before it can reach a later call.
  EXPECT_EQ(TacitunePlatformFailRegistryCall(0), 3) << "nothing counted since";
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(TacitunePlatformRegistryKeysOpen(), open_before);
}

// Each call through a handle: refused without the one right it needs,
// allowed with only that right, and ERROR_KEY_DELETED once the key the
// handle names is gone (not FILE_NOT_FOUND, which would speak of the value
// or subkey asked for).
TEST_F(RegistryTest, EachCallNeedsItsRightAndAnswersKeyDeletedThroughADeletedKey) {
  struct Row {
    const char* call;
    REGSAM needed;  // 0: no right of the handle is checked
    std::function<LONG(HKEY)> make;
  };
  // The calls that hand out a handle close it here, so that a row yields nothing but its error
  // code and leaves no key open.
  auto close_on_success = [](LONG error, const HKEY& opened) {
    if (error == ERROR_SUCCESS) {
      EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    }
    return error;
  };
  const Row rows[] = {
      {"RegSetValueExA", KEY_SET_VALUE, [&](HKEY key) { return SetDword(key, "v", 2); }},
      {"RegSetValueA", KEY_SET_VALUE, [](HKEY key) { return RegSetValueA(key, "Child", REG_SZ, "x", 2); }},
      {"RegDeleteValueA", KEY_SET_VALUE, [](HKEY key) { return RegDeleteValueA(key, "v"); }},
      {"RegCreateKeyA", KEY_CREATE_SUB_KEY,
       [&](HKEY key) {
         HKEY made = nullptr;
         const LONG error = RegCreateKeyA(key, "Made", &made);
         return close_on_success(error, made);
       }},
      {"RegQueryValueExA", KEY_QUERY_VALUE,
       [](HKEY key) {
         DWORD size = 0;
         return RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size);
       }},
      {"RegEnumValueA", KEY_QUERY_VALUE,
       [](HKEY key) {
         char name[16];
         DWORD size = sizeof name;
         return RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"RegEnumKeyExA", KEY_ENUMERATE_SUB_KEYS,
       [](HKEY key) {
         char name[16];
         DWORD size = sizeof name;
         return RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"RegOpenKeyExA", 0,
       [&](HKEY key) {
         HKEY opened = nullptr;
         const LONG error = RegOpenKeyExA(key, "Child", 0, KEY_READ, &opened);
         return close_on_success(error, opened);
       }},
      {"RegDeleteKeyA", 0, [](HKEY key) { return RegDeleteKeyA(key, "Child"); }},
  };
  // Sets up what the rows act on: the value v and the subkey Child. It runs anew for each row
  // because some rows use these up or change them.
  auto make_key = [&] {
    HKEY key = Create("Rights");
    EXPECT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueA(key, "Child", REG_SZ, "child", 6), ERROR_SUCCESS);
    return key;
  };
  auto open = [](REGSAM access) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Rights", 0, access, &key), ERROR_SUCCESS);
    return key;
  };
  // Subkeys go first, since a key that has any cannot be deleted. Made exists only after the
  // RegCreateKeyA row, so its delete may find nothing; only the result for Rights itself is
  // checked.
  auto remove_key = [&] {
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "Rights\\Child");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "Rights\\Made");
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Rights"), ERROR_SUCCESS);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    // The handle from creation is closed at once, so that the row is tried only through handles
    // opened with chosen rights.
    EXPECT_EQ(RegCloseKey(make_key()), ERROR_SUCCESS);
    if (row.needed != 0) {
      const std::string before = sandbox_.ReadFile();
      // Every right but one is granted, so a refusal can only be due to the missing one. This half
      // comes first because the successful call below may delete the value it needs.
      HKEY lacking = open(KEY_ALL_ACCESS & ~row.needed);
      EXPECT_EQ(row.make(lacking), ERROR_ACCESS_DENIED);
      EXPECT_EQ(sandbox_.ReadFile(), before);
      EXPECT_EQ(RegCloseKey(lacking), ERROR_SUCCESS);
      HKEY only = open(row.needed);
      EXPECT_EQ(row.make(only), ERROR_SUCCESS);
      EXPECT_EQ(RegCloseKey(only), ERROR_SUCCESS);
    }
    // Opened while the key still exists and with all rights, so that neither a bad handle nor a
    // missing right can explain the error after the key is removed.
    HKEY doomed = open(KEY_ALL_ACCESS);
    remove_key();
    EXPECT_EQ(row.make(doomed), ERROR_KEY_DELETED);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Rights")) << "a call through a deleted key made it again";
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, TheFileIsReadableExportTextAndChangesMadeElsewhereAreSeen) {
  HKEY key = Create("CLSID\\{Persist}");
  ASSERT_EQ(SetText(key, nullptr, "Quote \" and back\\slash"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "Merit", 0x00600000), ERROR_SUCCESS);
  std::string text = sandbox_.ReadFile();
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u) << text;
  // In the file "@" stands for the default value, quotes and backslashes are escaped with a
  // backslash, and a DWORD is written as eight hex digits: 0x00600000 becomes dword:00600000.
  EXPECT_NE(text.find("[" + FileKey("CLSID\\{Persist}") +
                      "]\n@=\"Quote \\\" and back\\\\slash\"\n"
                      "\"Merit\"=dword:00600000\n"),
            std::string::npos)
      << text;

  // Another process rewrites the file: an open handle and a new one both
  // see the new contents.
  sandbox_.WriteFile(
      "Windows Registry Editor Version 5.00\n\n"
      "[" +
      FileKey("CLSID\\{Persist}") + "]\n@=\"rewritten\"\n\n[" + FileKey("CLSID\\{Persist}\\Added") + "]\n");
  EXPECT_EQ(ReadText(key, nullptr, nullptr), "rewritten");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{Persist}\\Added"));
  DWORD size = 0;
  // Merit is missing from the rewritten file, so it must be gone here as well, even for the handle
  // that set it.
  EXPECT_EQ(RegQueryValueExA(key, "Merit", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // A change is made on those latest contents, not on a stale copy.
  ASSERT_EQ(SetDword(key, "After", 7), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(key, nullptr, nullptr), "rewritten");
  // Added was never created through this process, so finding it after the write above shows that
  // the save started from the rewritten file.
  EXPECT_NE(sandbox_.ReadFile().find("[" + FileKey("CLSID\\{Persist}\\Added") + "]"), std::string::npos);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Nothing but the file and its lock file remains beside it.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.dir())) {
    entries.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryTest, ASaveRemovesOnlyTheTemporaryFilesOfSavesThatDied) {
  HKEY key = Create("CLSID\\{Sweep}");
  ASSERT_EQ(SetDword(key, "First", 1), ERROR_SUCCESS);
  const std::string dir = sandbox_.dir();
  // The stream is a temporary, so the file is written and closed by the end of the statement,
  // before the next save looks at the directory.
  auto touch = [](const std::string& path) { std::ofstream(path, std::ios::binary) << "partial"; };
  // What a killed save leaves, and names that only look alike.
  touch(dir + "/registry.reg.tmp.a1B2c3");
  touch(dir + "/registry.reg.tmp.Zz9Yy8");
  touch(dir + "/registry.reg.tmp.toolong7");
  touch(dir + "/other.reg.tmp.a1B2c3");
  std::filesystem::create_directory(dir + "/registry.reg.tmp.dirXYZ");

  // The sweep is part of saving, so it takes another change to set it off.
  ASSERT_EQ(SetDword(key, "Second", 2), ERROR_SUCCESS);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  // The two files with a six-character suffix after ".tmp." are gone. "toolong7" has eight
  // characters, other.reg belongs to another store, and dirXYZ has the right length but is a
  // directory, so these three stay.
  EXPECT_EQ(entries, (std::vector<std::string>{"other.reg.tmp.a1B2c3", "registry.reg", "registry.reg.lock",
                                               "registry.reg.tmp.dirXYZ", "registry.reg.tmp.toolong7"}));
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "Second", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AChangeInAnotherProcessIsSeenHere) {
  HKEY key = Create("Shared");
  // The result counts the processes whose function returned true, so 1 means that the child's
  // write succeeded. key was opened before that write and must see it all the same.
  ASSERT_EQ(RunInProcesses(1,
                           [](int) {
                             return RegSetValueA(HKEY_CLASSES_ROOT, "Shared\\FromChild", REG_SZ, "child", 0) ==
                                    ERROR_SUCCESS;
                           }),
            1);
  EXPECT_EQ(ReadText(key, "FromChild", nullptr), "child");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ACorruptFileIsNeverOverwrittenAndEveryCallFails) {
  // The quoted value breaks off at the end of its line, which makes the whole file unreadable,
  // including the section line before it.
  const std::string corrupt =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\"a\"=\"unterminated\n";
  sandbox_.WriteFile(corrupt);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{New}", &key), ERROR_BADDB);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{New}", REG_SZ, "x", 2), ERROR_BADDB);
  EXPECT_EQ(SetDword(HKEY_CLASSES_ROOT, "x", 1), ERROR_BADDB);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(HKEY_CLASSES_ROOT, "x", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
  char name[MAX_PATH];
  size = MAX_PATH;
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID"), ERROR_BADDB);
  // Creating, setting and deleting were all tried above. The bytes must be the same, since a save
  // made from a half-read file would drop the rest of it.
  EXPECT_EQ(sandbox_.ReadFile(), corrupt);

  // Once the file is mended, the store works again.
  sandbox_.WriteFile("Windows Registry Editor Version 5.00\n\n[" + FileKey("CLSID") + "]\n");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

// Each way a store cannot be written, including ones that stop root, who
// passes every permission check of the kernel.
TEST_F(RegistryTest, AStoreThatCannotBeWrittenDeniesAccessAndStaysAsItWas) {
  const std::string contents = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\Existing]\n@=\"old\"\n";
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // returns the store path to use
  };
  // The directory is fetched once, before UsePath points the store at other places in the loop.
  const std::string base = sandbox_.dir();
  const Case cases[] = {
      {"read-only file",
       [&] {
         // The directory itself stays writable, so a new file could still be renamed over this
         // one: the store has to refuse because of the mode of the file.
         std::string path = base + "/ro-file/registry.reg";
         std::filesystem::create_directories(base + "/ro-file");
         std::ofstream(path) << contents;
         ::chmod(path.c_str(), 0444);
         return path;
       }},
      {"read-only directory",
       [&] {
         std::string dir = base + "/ro-dir";
         std::filesystem::create_directories(dir);
         std::ofstream(dir + "/registry.reg") << contents;
         ::chmod(dir.c_str(), 0555);
         return dir + "/registry.reg";
       }},
      {"directory under a regular file",
       [&] {
         // A path that leads through a regular file cannot be created by anyone, whatever their
         // permissions.
         std::ofstream(base + "/plain-file") << "x";
         return base + "/plain-file/sub/registry.reg";
       }},
      {"under /proc", [] { return std::string("/proc/tacitune-no-such-dir/registry.reg"); }},
  };
  for (const Case& c : cases) {
    std::string path = c.prepare();
    RegistrySandbox::UsePath(path);
    // An empty string stands for a case without a file and also picks the branch below: reading
    // must go on working where there is one, and nothing may have been created where there is
    // none.
    std::string before = std::filesystem::exists(path) ? RegistrySandbox::ReadPath(path) : "";
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{Denied}", &key), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Existing", REG_SZ, "new", 4), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Existing"), ERROR_ACCESS_DENIED) << c.what;
    if (!before.empty()) {
      // Reading still works, and the file is untouched.
      EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Existing", nullptr), "old") << c.what;
      EXPECT_EQ(RegistrySandbox::ReadPath(path), before) << c.what;
    } else {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Existing")) << c.what;
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
  }
}

TEST_F(RegistryTest, ConcurrentWritersInThreadsLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop variable changes while the threads are already
    // running.
    threads.emplace_back([t] {
      for (int i = 0; i < kKeysEach; ++i) {
        std::string path = "Threads\\T" + std::to_string(t) + "K" + std::to_string(i);
        // The result is not checked here; a failed or lost write shows below as a key missing from
        // the 4 * 25 = 100 expected.
        RegSetValueA(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, path.c_str(), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Threads", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ChildNames(key).size(), static_cast<std::size_t>(kThreads * kKeysEach));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ConcurrentWritersInProcessesLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValuesEach = 30;
  // The function reports through its return value, since a gtest failure recorded in another
  // process would not reach this one.
  int finished = RunInProcesses(kProcesses, [](int p) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CLASSES_ROOT, "Processes", &key) != ERROR_SUCCESS) return false;
    bool ok = true;
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = "P" + std::to_string(p) + "V" + std::to_string(i);
      // With i below 30, the numbers of two processes never meet: process 2 writes 2005 for its
      // value 5. A value stored under the wrong name would therefore be noticed.
      DWORD value = static_cast<DWORD>(p * 1000 + i);
      // After the first failure the && skips the remaining writes, while the loop runs out and the
      // key is still closed.
      ok = ok && RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                     ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
  });
  // Stops the test if a process failed, as the values read back below would then be missing for
  // that reason alone.
  ASSERT_EQ(finished, kProcesses);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Processes", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = "P" + std::to_string(p) + "V" + std::to_string(i);
      DWORD value = 0;
      DWORD size = sizeof value;
      // All 4 * 30 = 120 values are read back by name, so a save that overwrote another process's
      // change is reported with the name that was lost.
      ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(value, static_cast<DWORD>(p * 1000 + i));
    }
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace tacitune::testing
