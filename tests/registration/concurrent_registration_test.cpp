// Processes registering different classes at the same moment lose nothing:
// every change is made under the store's lock on its latest contents.
#include <gtest/gtest.h>

#include <set>

#include "platform/linux/public/host.h"
#include "registration/server_registration.h"
#include "tests/registration/registration_fixture.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

// Forks processes that each register a class table of their own, several times over, in one shared
// registry, and then checks from the parent that the class keys and the filter list both hold all
// the rows. An update built on stale contents would drop another process's rows. No mapper double
// is installed, so the real mapper takes part.
constexpr int kProcesses = 3;
constexpr int kRowsEach = 6;
constexpr int kRounds = 4;

// Tables built before the fork, so every child has its own copy to register.
struct ProcessTable {
  std::vector<CLSID> clsids;
  std::vector<std::u16string> names;
  std::vector<FilterSetupRecord> setups;
  std::vector<ClassEntry> rows;
  ClassTable table{};

  explicit ProcessTable(int process) {
    // All four vectors get their full size first, because the loop stores addresses of their
    // elements; growing one later would leave those pointers dangling.
    clsids.resize(kRowsEach);
    names.resize(kRowsEach);
    setups.resize(kRowsEach);
    rows.resize(kRowsEach);
    for (int i = 0; i < kRowsEach; ++i) {
      // Row 5 of process 2 gets 0x5eed0000 + 205, that is 5EED00CD. The step of 100 keeps the
      // processes apart while a table has at most 100 rows.
      clsids[i] =
          CLSID{0x5eed0000u + static_cast<std::uint32_t>(process * 100 + i), 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
      std::string name = "P" + std::to_string(process) + " row " + std::to_string(i);
      names[i].assign(name.begin(), name.end());
      setups[i] = FilterSetupRecord{&clsids[i], names[i].c_str(), MERIT_NORMAL, 1, kOutputPins};
      rows[i] = ClassEntry{names[i].c_str(), &clsids[i], &CreateNothing, nullptr, &setups[i]};
    }
    table = ClassTable{rows.data(), kRowsEach};
  }
};

using ConcurrentRegistrationTest = RegistrationTest;

TEST_F(ConcurrentRegistrationTest, ProcessesRegisteringAtOnceLoseNothing) {
  std::vector<ProcessTable> tables;
  // Growth of this vector moves the tables. A moved vector keeps its heap buffer, so the pointers
  // between the rows stay valid; a copied table would still point into its source.
  for (int p = 0; p < kProcesses; ++p) tables.emplace_back(p);

  int succeeded = RunInProcesses(kProcesses, [&](int p) {
    for (int round = 0; round < kRounds; ++round) {
      if (UpdateRegistration(tables[p].table, ModuleHandle(), TRUE) != S_OK) return false;
    }
    return true;
  });
  ASSERT_EQ(succeeded, kProcesses);

  std::set<std::string> registered;
  for (const platform::RegisteredFilter& filter : Filters()) registered.insert(filter.name);
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kRowsEach; ++i) {
      WCHAR text[39];
      // 38 characters of braces, digits and hyphens, plus the terminator.
      ASSERT_EQ(StringFromGUID2(tables[p].clsids[i], text, 39), 39);
      std::string key = "CLSID\\" + Narrow(text);
      std::string name = Narrow(tables[p].names[i].c_str());
      EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, key.c_str(), nullptr), name) << key;
      EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(key.c_str()).c_str(), "ThreadingModel"), "Both") << key;
      EXPECT_EQ(registered.count(name), 1u) << name;
    }
  }
  // 3 x 6 = 18 names, so the repeated rounds added no others.
  EXPECT_EQ(registered.size(), static_cast<std::size_t>(kProcesses * kRowsEach));
}

}  // namespace
}  // namespace tacitune::testing
