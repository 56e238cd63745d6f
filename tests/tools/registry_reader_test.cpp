// The host's registry reader against a value that changes between the
// question for its size and the read: it asks again until the data fits,
// a bounded number of times, and never hands out cut or stale bytes.
#include "tools/registry_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune::host {
namespace {

constexpr const char* kKey = "CLSID\\{5D1C0A33-9E2B-4C6D-8F70-1A2B3C4D5E6F}";

// What a hook does to the value before one of the reader's calls.
struct Change {
  int runs = 0;
  int again = 0;  // runs still to come after this one
  std::string text;
  bool to_dword = false;
};

void ChangeValue(void* context) {
  auto* change = static_cast<Change*>(context);
  ++change->runs;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (change->to_dword) {
    const DWORD value = 7;
    RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  } else {
    change->text += std::string(100, 'g');  // longer each time
    RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(change->text.c_str()),
                   static_cast<DWORD>(change->text.size() + 1));
  }
  RegCloseKey(key);
  // Before the reader's next call again.
  if (change->again-- > 0) TacitunePlatformBeforeRegistryCall(1, &ChangeValue, context);
}

TEST(RegistryReaderTest, AValueThatChangesBetweenItsSizeAndItsReadIsAskedForAgain) {
  struct Row {
    const char* what;
    std::string start;  // the value when the reader opens the key
    int again;          // further changes, one before each later call
    bool to_dword;
    std::optional<int> result_length;  // the text read back, or nothing
    int runs;
  };
  const Row rows[] = {
      // The reader opens the key (1), asks for the size (2) and reads (3):
      // the change comes before the read.
      {"grows once", "short", 0, false, 105, 1},
      {"grows before every read: gives up after its four tries", "short", 10, false, std::nullopt, 4},
      {"becomes a number", "short", 0, true, std::nullopt, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing::RegistrySandbox sandbox;
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, kKey, REG_SZ, "x", 2), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(row.start.c_str()),
                             static_cast<DWORD>(row.start.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Change change{0, row.again, row.start, row.to_dword};
    TacitunePlatformBeforeRegistryCall(3, &ChangeValue, &change);
    const std::optional<std::string> text = ReadText(kKey, "Value");
    TacitunePlatformBeforeRegistryCall(0, nullptr, nullptr);
    EXPECT_EQ(change.runs, row.runs);
    if (row.result_length) {
      ASSERT_TRUE(text);
      EXPECT_EQ(text->size(), static_cast<size_t>(*row.result_length));
      EXPECT_EQ(*text, change.text) << "the value as it was when read, whole";
    } else {
      EXPECT_FALSE(text) << *text;
    }
  }
}

TEST(RegistryReaderTest, AValueThatShrinksBeforeItsReadComesBackWithoutItsOldTail) {
  testing::RegistrySandbox sandbox;
  const std::string long_text(300, 'l');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kKey, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(long_text.c_str()),
                           static_cast<DWORD>(long_text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  struct Shrink {
    static void Run(void*) {
      HKEY opened = nullptr;
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kKey, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return;
      RegSetValueExA(opened, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("tiny"), 5);
      RegCloseKey(opened);
    }
  };
  TacitunePlatformBeforeRegistryCall(3, &Shrink::Run, nullptr);
  EXPECT_EQ(ReadText(kKey, "Value"), std::optional<std::string>("tiny"));
  TacitunePlatformBeforeRegistryCall(0, nullptr, nullptr);
}

TEST(RegistryReaderTest, SubkeyNamesOfEveryLegalLengthAreAllListed) {
  testing::RegistrySandbox sandbox;
  // 255 UTF-16 units, the longest key name: 255 bytes of ASCII, 510 of
  // two-byte and 765 of three-byte UTF-8; then a short name after them.
  std::string two_byte, three_byte;
  for (int i = 0; i < 255; ++i) {
    two_byte += "\xC3\xA9";        // U+00E9
    three_byte += "\xE2\x82\xAC";  // U+20AC
  }
  const std::vector<std::string> names = {std::string(255, 'a'), two_byte, three_byte, "z"};
  for (const std::string& name : names) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (std::string(kKey) + "\\" + name).c_str(), &key), ERROR_SUCCESS)
        << name.size();
    RegCloseKey(key);
  }
  std::vector<std::string> listed = SubkeyNames(kKey);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  // Compared by their lengths first, so a failure prints short lines.
  auto sizes = [](const std::vector<std::string>& list) {
    std::vector<size_t> out;
    for (const std::string& name : list) out.push_back(name.size());
    return out;
  };
  EXPECT_EQ(sizes(listed), sizes(expected));
  EXPECT_TRUE(listed == expected);
}

}  // namespace
}  // namespace tacitune::host
