// Eight processes registering and unregistering classes of their own at
// the same moment, round after round: the file ends with exactly the keys
// that the last round of each process leaves, nothing lost and nothing
// extra, and the keys written before the processes started are untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/class_keys.h"
#include "tests/reliability/registry_tree_reader.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

constexpr int kProcesses = 8;
constexpr int kClassesEach = 5;
constexpr int kRounds = 3;

CLSID ClassOf(int process, int index) {
  return CLSID{
      0xfa110000u + static_cast<std::uint32_t>(process * 100 + index), 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}};
}

std::string ClassKey(const CLSID& clsid) {
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(clsid, text, 39), 39);
  return "CLSID\\" + Narrow(text);
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string NameOf(int process, int index) {
  return "Process " + std::to_string(process) + " class " + std::to_string(index);
}
std::string PathOf(int process) { return "/opt/tacitune/process" + std::to_string(process) + ".so"; }

// What a class survives the last round with: every class is written each
// round, then a different subset removed; the last round removes every
// third one.
bool RemovedInRound(int index, int round) { return round == kRounds - 1 ? index % 3 == 0 : (index + round) % 2 == 0; }

TEST(RegistryConcurrentWritersTest, ProcessesRegisteringAndUnregisteringAtOnceLoseNothing) {
  RegistrySandbox sandbox;
  // Written before the processes start; must survive all their saves.
  const CLSID kept{0x0ee00001, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ(WriteClassKeys(kept, u"Kept", u"/opt/kept.so", "Both", "InprocServer32"), S_OK);

  std::vector<std::u16string> names, paths;
  for (int p = 0; p < kProcesses; ++p) {
    paths.push_back(Wide(PathOf(p)));
    for (int i = 0; i < kClassesEach; ++i) names.push_back(Wide(NameOf(p, i)));
  }

  const int succeeded = RunInProcesses(kProcesses, [&](int p) {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kClassesEach; ++i) {
        const std::u16string& name = names[p * kClassesEach + i];
        if (WriteClassKeys(ClassOf(p, i), name.c_str(), paths[p].c_str(), "Both", "InprocServer32") != S_OK) {
          return false;
        }
      }
      for (int i = 0; i < kClassesEach; ++i) {
        if (RemovedInRound(i, round) && RemoveClassKeys(ClassOf(p, i)) != S_OK) return false;
      }
    }
    return true;
  });
  ASSERT_EQ(succeeded, kProcesses);

  KeyMap expected;
  auto expect_class = [&](const CLSID& clsid, const std::string& name, const std::string& path) {
    const std::string key = StoredKey(ClassKey(clsid));
    expected[key].default_text = name;
    KeyContents& server = expected[key + "\\InprocServer32"];
    server.default_text = path;
    server.named_texts["ThreadingModel"] = "Both";
  };
  expected[StoredKey("CLSID")];
  if (StoredKey("CLSID") != "CLSID") expected["WOW6432Node"];
  expect_class(kept, "Kept", "/opt/kept.so");
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kClassesEach; ++i) {
      if (!RemovedInRound(i, kRounds - 1)) expect_class(ClassOf(p, i), NameOf(p, i), PathOf(p));
    }
  }

  KeyMap actual;
  ASSERT_EQ(ReadClassesRoot(actual), ERROR_SUCCESS);
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [key, contents] : expected) {
    auto found = actual.find(key);
    if (found == actual.end()) {
      ADD_FAILURE() << "lost: " << key;
      continue;
    }
    EXPECT_EQ(found->second, contents) << key;
  }
  for (const auto& [key, contents] : actual) EXPECT_EQ(expected.count(key), 1u) << "extra: " << key;
}

}  // namespace
}  // namespace tacitune::testing
