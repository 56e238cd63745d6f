// UpdateRegistration end to end: class keys, the filter mapper, the order of
// the two layers and their failures.
#include "registration/server_registration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/registration/recording_mapper.h"
#include "tests/registration/registration_fixture.h"
#include "tests/support/com_apartment.h"

namespace tacitune::testing {
namespace {

using ServerRegistrationTest = RegistrationTest;

// Runs whole registrations and removals and reads the outcome back from the registry, the list of
// registered filters or the recording mapper. Registering writes the class keys first and then
// describes the rows with a setup record to a filter mapper; unregistering goes to the mapper
// first and deletes the keys last. The first failure is returned and later steps do not run, so a
// failing mapper leaves the class keys in place in both directions. Tests with the real mapper
// check stored data, while those that install the double check the calls and their order.
TEST_F(ServerRegistrationTest, RegisteringWritesTheClassKeysOfEveryRowAndDescribesTheFilter) {
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);

  // ReadText answers only for REG_SZ values.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kFilterKey, nullptr), "Test Filter");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str(), nullptr), ModulePath());
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str(), "ThreadingModel"), "Both");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, kPlainKey, nullptr), "Plain Class");
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kPlainKey).c_str(), nullptr), ModulePath());
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, InprocKey(kPlainKey).c_str(), "ThreadingModel"), "Both");

  // Only the row with a setup record reaches the mapper.
  auto filters = Filters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].clsid, kFilterClass);
  EXPECT_EQ(filters[0].name, "Test Filter");
  EXPECT_EQ(filters[0].merit, 0x00200000u);
  ASSERT_EQ(filters[0].pins.size(), 1u);
  EXPECT_EQ(filters[0].pins[0].name, "Output");
  EXPECT_TRUE(filters[0].pins[0].output);
  ASSERT_EQ(filters[0].pins[0].media_types.size(), 1u);
  EXPECT_EQ(filters[0].pins[0].media_types[0].major_type, MEDIATYPE_Audio);
  EXPECT_EQ(filters[0].pins[0].media_types[0].subtype, MEDIASUBTYPE_PCM);
  // COM was initialised for the mapper step only.
  EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
}

TEST_F(ServerRegistrationTest, RegisteringTwiceRewritesTheSameEntries) {
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  std::string first = sandbox_.ReadFile();
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  // Compares the whole file, so a second run may not add, reorder or reformat anything.
  EXPECT_EQ(sandbox_.ReadFile(), first);
  EXPECT_EQ(Filters().size(), 1u);

  // The mapper entry is removed and written again each time.
  RecordingMapper::Install(false, true);
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  RecordingMapper& mapper = RecordingMapper::Instance();
  // The table has two rows but only one setup record, so there is one removal and one
  // registration, in that order. The other way round, the new entry would be deleted again.
  ASSERT_EQ(mapper.calls.size(), 2u);
  EXPECT_EQ(mapper.calls[0].method, "Unregister2");
  EXPECT_EQ(mapper.calls[1].method, "Register2");
}

TEST_F(ServerRegistrationTest, UnregisteringRemovesWholeTreesAndTheFilterDescription) {
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  // Something else added keys and values under the class key.
  std::string extra = std::string(kFilterKey) + "\\Extra\\Deeper\\Deepest";
  // Creates the missing keys along the path as well, which gives the removal three levels that
  // registration itself never wrote.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, extra.c_str(), REG_SZ, "x", 0), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, kFilterKey, &key), ERROR_SUCCESS);
  DWORD value = 5;
  // RegSetValueA can set only the text of a key, so a named number needs the key opened and the Ex
  // function.
  ASSERT_EQ(RegSetValueExA(key, "AddedValue", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A neighbour under the same parent key, to show that removal is limited to the classes of the
  // table.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{Unrelated}", REG_SZ, "stays", 0), ERROR_SUCCESS);

  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "CLSID\\{Unrelated}", nullptr), "stays");
  EXPECT_TRUE(Filters().empty());
}

// Subkeys of the class key named with the longest legal names, far longer in
// UTF-8 than MAX_PATH bytes: unregistering removes them and the class key.
TEST_F(ServerRegistrationTest, UnregisteringRemovesSubkeysWithTheLongestLegalNames) {
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  std::string euros;
  for (int i = 0; i < 255; ++i) euros += "\xE2\x82\xAC";  // 765 bytes
  std::string text = sandbox_.ReadFile();
  text += "[" + FileKey(kFilterKey) + "\\" + euros + "\\" + euros + "]\n@=\"x\"\n\n";
  sandbox_.WriteFile(text);
  ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, (std::string(kFilterKey) + "\\" + euros).c_str()));

  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
}

// A child name longer than the platform allows, written into the file by
// hand, makes the file unreadable: unregistering reports it (not S_OK, which
// would say the class is gone) and leaves the file as it was.
TEST_F(ServerRegistrationTest, AChildNameOverTheLimitFailsUnregistrationAndLeavesTheFile) {
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  std::string text = sandbox_.ReadFile();
  text += "[" + FileKey(kFilterKey) + "\\" + std::string(300, 'c') + "]\n\n";
  sandbox_.WriteFile(text);

  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(sandbox_.ReadFile(), text);
}

// A class key that stays is reported, and the other rows are removed still.
TEST_F(ServerRegistrationTest, UnregisteringReportsAClassKeyThatStaysAndRemovesTheOthers) {
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  std::string text = sandbox_.ReadFile();
  // The registry functions refuse to open a name with a tab, written by hand.
  text += "[" + FileKey(kFilterKey) + "\\Stuck\there]\n\n";
  sandbox_.WriteFile(text);

  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), E_INVALIDARG);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InprocKey(kFilterKey).c_str()));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
  EXPECT_TRUE(Filters().empty());
}

TEST_F(ServerRegistrationTest, UnregisteringWhenNothingIsRegisteredSucceeds) {
  // The real mapper answers file-not-found.
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), S_OK);
  // The parent key must not appear as a side effect of looking for classes to remove.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));

  // A mapper answering success does as well.
  RecordingMapper::Install(false, true);
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), S_OK);
  EXPECT_EQ(RecordingMapper::Instance().Count("Unregister2"), 1u);
  // A single call in all: the plain row has no setup record and adds none, and unregistering does
  // not register anything afterwards.
  EXPECT_EQ(RecordingMapper::Instance().calls.size(), 1u);
}

TEST_F(ServerRegistrationTest, Mapper2GetsTheRecordInOneCall) {
  RecordingMapper::Install(false, true);
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  RecordingMapper& mapper = RecordingMapper::Instance();
  ASSERT_EQ(mapper.Count("Register2"), 1u);
  // The removal of the old entry comes first in the log, so the registration is the last call.
  const MapperCall& call = mapper.calls.back();
  EXPECT_EQ(call.clsid, kFilterClass);
  EXPECT_EQ(call.name, "Test Filter");
  EXPECT_FALSE(call.asked_moniker || call.had_category || call.had_instance);
  EXPECT_EQ(call.description.dwVersion, 1u);
  EXPECT_EQ(call.description.dwMerit, 0x00200000u);
  EXPECT_EQ(call.description.cPins, 1u);
  EXPECT_EQ(call.description.rgPins, kOutputPins);  // the record's own array
  EXPECT_EQ(mapper.references, 0);                  // released
}

TEST_F(ServerRegistrationTest, WithoutMapper2TheOlderMapperGetsFilterPinAndType) {
  // With the newer class gone, its creation fails and registration falls back to the older
  // interface. The fixture brings the class back in TearDown.
  TacitunePlatformRemoveClass(CLSID_FilterMapper2);
  // The real older mapper stores the same description...
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  auto filters = Filters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].merit, 0x00200000u);
  ASSERT_EQ(filters[0].pins.size(), 1u);
  ASSERT_EQ(filters[0].pins[0].media_types.size(), 1u);
  EXPECT_EQ(filters[0].pins[0].media_types[0].subtype, MEDIASUBTYPE_PCM);

  // ...in exactly one call of each kind.
  RecordingMapper::Install(true, false);
  // The double replaced only the older class, and the newer one is still removed, so this run
  // takes the fallback as well.
  ASSERT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), S_OK);
  RecordingMapper& mapper = RecordingMapper::Instance();
  EXPECT_EQ(mapper.Count("UnregisterFilter"), 1u);
  EXPECT_EQ(mapper.Count("RegisterFilter"), 1u);
  EXPECT_EQ(mapper.Count("RegisterPin"), 1u);
  EXPECT_EQ(mapper.Count("RegisterPinType"), 1u);
  // One removal, one filter, one pin and one type. The indexes below rely on that order, with the
  // removal at 0.
  EXPECT_EQ(mapper.calls.size(), 4u);
  EXPECT_EQ(mapper.calls[1].merit, 0x00200000u);
  EXPECT_EQ(mapper.calls[2].name, "Output");
  EXPECT_EQ(mapper.calls[3].major_type, MEDIATYPE_Audio);
  EXPECT_EQ(mapper.references, 0);
}

TEST_F(ServerRegistrationTest, WithoutAnyMapperTheClassKeysStayAndTheFailureIsReturned) {
  TacitunePlatformRemoveClass(CLSID_FilterMapper2);
  TacitunePlatformRemoveClass(CLSID_FilterMapper);
  RecordingMapper::Instance().Clear();
  IFilterMapper* probe = nullptr;
  HRESULT create_failure = E_FAIL;
  {
    // What a client finds, asking as registration does: with COM initialised.
    ComApartment com;
    // Asks for the older mapper, the last one registration can try, so this result is the one it
    // should pass on.
    create_failure = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                      reinterpret_cast<void**>(&probe));
  }
  ASSERT_EQ(create_failure, REGDB_E_CLASSNOTREG);

  // The keys were written before the mapper was looked for, and the failure does not take them
  // back.
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), create_failure);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  // Here the mapper comes first, so its failure ends the call before a key is deleted. Both rows
  // keep their keys, even the plain one that has nothing to do with a mapper.
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), create_failure);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
}

TEST_F(ServerRegistrationTest, AMapperFailureStopsLaterRowsAndKeepsTheClassKeys) {
  // The second row needs a setup record of its own here. Without one it would never reach the
  // mapper, and a count of one call would prove nothing.
  static const FilterSetupRecord second{&kPlainClass, u"Second", MERIT_NORMAL, 1, kOutputPins};
  static const ClassEntry rows[] = {
      {u"Test Filter", &kFilterClass, &CreateNothing, nullptr, &kFilterSetup},
      {u"Second", &kPlainClass, &CreateNothing, nullptr, &second},
  };
  const ClassTable table{rows, 2};
  RecordingMapper::Install(false, true);
  RecordingMapper& mapper = RecordingMapper::Instance();
  // The answer holds for every call of that method, so had the second row been tried, the count
  // would be 2.
  mapper.results["Register2"] = E_OUTOFMEMORY;
  EXPECT_EQ(UpdateRegistration(table, ModuleHandle(), TRUE), E_OUTOFMEMORY);
  EXPECT_EQ(mapper.Count("Register2"), 1u);

  // Unregistering: the description stays, so the class keys stay too.
  mapper.Clear();
  mapper.results["Unregister2"] = E_ACCESSDENIED;
  EXPECT_EQ(UpdateRegistration(table, ModuleHandle(), FALSE), E_ACCESSDENIED);
  // The first row's removal was refused, and the second row's was not attempted.
  EXPECT_EQ(mapper.calls.size(), 1u);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kFilterKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kPlainKey));
}

TEST_F(ServerRegistrationTest, AStoreThatCannotBeWrittenIsDeniedBeforeTheMapperIsTouched) {
  sandbox_.WriteFile("Windows Registry Editor Version 5.00\n\n");
  ::chmod(sandbox_.path().c_str(), 0444);  // read-only even for root, see registry_store.h
  RecordingMapper::Install(true, true);
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), E_ACCESSDENIED);
  // Both mapper classes lead to the double, so zero creations means that neither was asked for.
  // The class keys failed first and ended the call.
  EXPECT_EQ(RecordingMapper::Instance().creations, 0);
  EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
}

TEST_F(ServerRegistrationTest, ACorruptRegistryFileIsLeftByteForByte) {
  // The key line lacks its closing bracket, which makes the file unreadable as a registry although
  // its header is valid.
  const std::string corrupt = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID\n";
  sandbox_.WriteFile(corrupt);
  // This result comes from writing the class keys. When unregistering, the same code has to come
  // from the mapper step, because removing class keys reports success even on a corrupt store.
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), TRUE), HRESULT_FROM_WIN32(ERROR_BADDB));
  // The real mapper cannot read its entries either.
  EXPECT_EQ(UpdateRegistration(kTable, ModuleHandle(), FALSE), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(sandbox_.ReadFile(), corrupt);
}

TEST_F(ServerRegistrationTest, AnUnknownModuleHandleRegistersNothing) {
  static int not_a_module;
  // The address of a variable is not the load address of a module, so no path can be found for it.
  // TearDown puts the saved handle back.
  KeepModuleHandle(reinterpret_cast<HMODULE>(&not_a_module));
  HRESULT hr = UpdateRegistration(kTable, ModuleHandle(), TRUE);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // The path is needed before the first write, so the store file was not created.
  EXPECT_FALSE(sandbox_.FileExists());
}

// CoUninitialize follows only a CoInitialize that succeeded, so a caller's
// apartment of the other kind is not undone.
TEST_F(ServerRegistrationTest, TheCallersOwnApartmentIsLeftInitialised) {
  // COM is initialised per thread. A new thread has no apartment yet, so the first call here
  // returns S_OK and the test's own thread is left alone.
  auto run = std::async(std::launch::async, [] {
    HRESULT own = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = UpdateRegistration(kTable, ModuleHandle(), TRUE);
    // Read on this thread before it leaves its own apartment. A CoUninitialize without a matching
    // success inside registration would have brought the depth from 1 to 0.
    LONG depth = TacitunePlatformComInitDepth();
    CoUninitialize();
    return std::make_tuple(own, hr, depth);
  });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [own, hr, depth] = run.get();
  EXPECT_EQ(own, S_OK);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(Filters().size(), 1u);

  // An apartment of the same kind is entered once more and left once.
  auto same = std::async(std::launch::async, [] {
    // This apartment is of the kind registration enters itself, so the inner call succeeds and has
    // to be balanced: the depth goes from 1 to 2 and back to 1.
    CoInitialize(nullptr);
    UpdateRegistration(kTable, ModuleHandle(), FALSE);
    LONG depth_after = TacitunePlatformComInitDepth();
    CoUninitialize();
    return depth_after;
  });
  ASSERT_EQ(same.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(same.get(), 1);
}

}  // namespace
}  // namespace tacitune::testing
