// A registry file that is truncated or corrupt is refused by every reading
// and changing call with ERROR_BADDB, and stays byte for byte as it was:
// nothing the module does may replace it with something it half understood.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "registration/class_keys.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::testing {
namespace {

constexpr CLSID kClass{0xc0c0c0c0, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
// The registry spelling of kClass, kept in step by hand: 0x1 and 0x2 are padded to 0001 and 0002,
// bytes 3 and 4 form the group 0304, and the other six give 05060708090A. If the two differ,
// opening this key fails before any corruption is tried.
constexpr const char* kClassKey = "CLSID\\{C0C0C0C0-0001-0002-0304-05060708090A}";

// One way to damage a sound file. `make` is a plain function pointer, so its lambdas can't
// capture; they work only from the text they are given. `what` also becomes the test's name, so
// labels must still differ once their punctuation is replaced.
struct Corruption {
  const char* what;
  std::string (*make)(const std::string& valid);
};

const Corruption kCorruptions[] = {
    {"cut inside the last section name", [](const std::string& v) { return v.substr(0, v.rfind('[') + 5); }},
    {"cut inside the last quoted value", [](const std::string& v) { return v.substr(0, v.rfind("=\"") + 4); }},
    {"cut inside the header", [](const std::string& v) { return v.substr(0, 12); }},
    {"header missing", [](const std::string& v) { return v.substr(v.find('\n') + 1); }},
    {"a stray line between values",
     [](const std::string& v) {
       // Both halves split just after the newline that precedes the last line starting with a
       // quote, so the stray text gets a line of its own and the values around it stay whole.
       return v.substr(0, v.rfind("\n\"") + 1) + "garbage\n" + v.substr(v.rfind("\n\"") + 1);
     }},
    {"a hex continuation cut at the end", [](const std::string& v) { return v + "\"Blob\"=hex:00,01,\\\n"; }},
    {"NUL bytes in a section name",
     [](const std::string& v) {
       std::string c = v;
       // Overwrites the third character after the last '['. The erase below then drops the closing
       // bracket and everything after it, so the section is also left unterminated.
       c[c.rfind('[') + 3] = '\0';
       c.erase(c.rfind(']'));
       return c;
     }},
    {"binary garbage",
     [](const std::string&) {
       // The length is explicit because the bytes include NULs: without it the string would end
       // after 7 of the 10. The literal is split because the E of ELF would otherwise be read as
       // another hex digit of \x7f.
       return std::string(
           "\x7f"
           "ELF\x02\x01\x01\0\0\0",
           10);
     }},
    {"a deletion entry", [](const std::string& v) { return v + "\n[-HKEY_CLASSES_ROOT\\CLSID]\n"; }},
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failures.
void PrintTo(const Corruption& corruption, std::ostream* out) { *out << corruption.what; }

class RegistryCorruptFileTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(RegistryCorruptFileTest, IsRefusedAndKeptByteForByte) {
  RegistrySandbox sandbox;
  ASSERT_EQ(WriteClassKeys(kClass, u"Victim", u"/opt/victim.so", "Both", "InprocServer32"), S_OK);
  // A handle opened while the file was still sound.
  HKEY open_key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_ALL_ACCESS, &open_key), ERROR_SUCCESS);

  const std::string corrupt = GetParam().make(sandbox.ReadFile());
  sandbox.WriteFile(corrupt);
  ASSERT_EQ(sandbox.ReadFile(), corrupt);

  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\New", &key), ERROR_BADDB);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey), ERROR_BADDB);
  char name[64];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
  const BYTE data[] = "x";
  // The value calls need a key handle, and opening one is already refused by now, hence the handle
  // taken before the damage.
  EXPECT_EQ(RegSetValueExA(open_key, "New", 0, REG_SZ, data, sizeof data), ERROR_BADDB);
  EXPECT_EQ(RegDeleteValueA(open_key, nullptr), ERROR_BADDB);
  DWORD size = sizeof name;
  EXPECT_EQ(RegQueryValueExA(open_key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size), ERROR_BADDB);
  // Registration and unregistration both report the refusal, and neither
  // writes.
  EXPECT_EQ(WriteClassKeys(kClass, u"Again", u"/opt/victim.so", "Both", "InprocServer32"),
            HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(RemoveClassKeys(kClass), HRESULT_FROM_WIN32(ERROR_BADDB));
  RegCloseKey(open_key);

  EXPECT_EQ(sandbox.ReadFile(), corrupt);
  // Comparing the registry file alone would miss a save that was started and then abandoned beside
  // it.
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Corruptions, RegistryCorruptFileTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) {
                           std::string name;
                           // GoogleTest parameter names may hold only letters, digits and
                           // underscores, so "header missing" becomes "header_missing".
                           for (const char* c = info.param.what; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace tacitune::testing
