/*
 * Checks what ModuleEntry does when a module is loaded or unloaded, by running it on a three-row
 * class table with made-up module handles. A replacement for DisableThreadLibraryCalls and the
 * RecordInit routine append to one shared log, so comparing the whole log checks the calls, their
 * arguments and their order at once. The fixture clears the log before each test; the kept module
 * handle is not reset and carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/entry_points.h"
#include "server/module_state.h"

namespace {

// Everything the entry point did, in order.
std::vector<std::string> g_log;
// Taken inside the init routine, because reading the handle after ModuleEntry returns could not
// show that it was kept first.
HMODULE g_handle_seen_by_init = nullptr;

}  // namespace

// Stands in for the platform's DisableThreadLibraryCalls in this binary only,
// so the test can see that and when the entry point calls it.
extern "C" BOOL TT_STDCALL DisableThreadLibraryCalls(HMODULE module) {
  g_log.push_back("disable " + std::to_string(reinterpret_cast<std::uintptr_t>(module)));
  return TRUE;
}

namespace tacitune {
namespace {

constexpr CLSID kClassA{0xaaaaaaaa, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr CLSID kClassB{0xbbbbbbbb, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr CLSID kClassC{0xcccccccc, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

std::string NameOf(const CLSID* clsid) {
  // Compares addresses and not CLSID values, so a letter in the log means the init routine got the
  // table's own pointer.
  if (clsid == &kClassA) return "A";
  if (clsid == &kClassB) return "B";
  if (clsid == &kClassC) return "C";
  return "?";
}

void RecordInit(BOOL loading, const CLSID* clsid) {
  g_handle_seen_by_init = ModuleHandle();
  g_log.push_back("init " + NameOf(clsid) + (loading == TRUE ? " TRUE" : loading == FALSE ? " FALSE" : " ?"));
}

ComponentBase* CreateNothing(IUnknown*, HRESULT*) { return nullptr; }

// Row B has no init routine and must be skipped without ending the walk before C.
constexpr ClassEntry kRows[] = {
    {u"A", &kClassA, CreateNothing, RecordInit, nullptr},
    {u"B", &kClassB, CreateNothing, nullptr, nullptr},
    {u"C", &kClassC, CreateNothing, RecordInit, nullptr},
};
constexpr ClassTable kTable{kRows, 3};

HINSTANCE FakeHandle(std::uintptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

class ModuleEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_handle_seen_by_init = nullptr;
  }
};

TEST_F(ModuleEntryTest, AttachDisablesThreadCallsKeepsTheHandleThenRunsInitRoutinesInOrder) {
  EXPECT_EQ(ModuleEntry(kTable, FakeHandle(0x4000), DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(g_log, (std::vector<std::string>{"disable 16384", "init A TRUE", "init C TRUE"}));
  EXPECT_EQ(ModuleHandle(), FakeHandle(0x4000));
  EXPECT_EQ(g_handle_seen_by_init, FakeHandle(0x4000)) << "the handle is kept before the init routines run";
}

TEST_F(ModuleEntryTest, DetachRunsInitRoutinesWithFalseOnly) {
  ASSERT_EQ(ModuleEntry(kTable, FakeHandle(0x8000), DLL_PROCESS_ATTACH, nullptr), TRUE);
  // Dropping the attach entries lets the next comparison show that detach makes no disable call.
  g_log.clear();
  EXPECT_EQ(ModuleEntry(kTable, FakeHandle(0x8000), DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(g_log, (std::vector<std::string>{"init A FALSE", "init C FALSE"}));
  EXPECT_EQ(ModuleHandle(), FakeHandle(0x8000));
}

TEST_F(ModuleEntryTest, OtherReasonsAreIgnored) {
  KeepModuleHandle(FakeHandle(0x1000));
  // Thread attach (2), thread detach (3) and anything else.
  for (DWORD reason : {2u, 3u, 4u, 0xffffffffu}) {
    EXPECT_EQ(ModuleEntry(kTable, FakeHandle(0x2000), reason, nullptr), TRUE) << reason;
  }
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(ModuleHandle(), FakeHandle(0x1000));
}

TEST_F(ModuleEntryTest, TablesWithoutRowsRunNoInitRoutine) {
  for (LONG count : {0, -1, -100}) {
    g_log.clear();
    EXPECT_EQ(ModuleEntry(ClassTable{kRows, count}, FakeHandle(0x3000), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(ModuleEntry(ClassTable{kRows, count}, FakeHandle(0x3000), DLL_PROCESS_DETACH, nullptr), TRUE);
    // One entry for two calls: attach logs its disable (0x3000 is 12288) even without rows, and
    // detach logs nothing.
    EXPECT_EQ(g_log, (std::vector<std::string>{"disable 12288"})) << count;
  }
}

}  // namespace
}  // namespace tacitune
