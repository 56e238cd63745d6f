/*
 * Checks class lookup, class objects, object creation and the module lock count of a COM server by
 * calling it directly on a small constant class table. Stub creation functions in the table leave
 * traces in globals, which tests read to learn which function ran, how often and with what outer.
 * Those traces, the live object count and the lock count are process-wide and carry over between
 * tests, so the fixture works from baselines and each test must give back its references and
 * locks.
 */
#include "server/class_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/entry_points.h"
#include "server/module_state.h"
#include "tests/support/fault_injection.h"
#include "tests/support/probe_component.h"

namespace tacitune {
namespace {

using testing::ProbeComponent;
using testing::RecordingOuter;

constexpr CLSID kFirstClass{0x11111111, 0x0001, 0x0001, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr CLSID kSecondClass{0x22222222, 0x0002, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};
// Equal to kFirstClass except for the last byte of the last field, 2 instead of 1, so a lookup
// that compared anything less than the whole CLSID would wrongly find it.
constexpr CLSID kUnlistedClass{0x11111111, 0x0001, 0x0001, {1, 1, 1, 1, 1, 1, 1, 2}};
constexpr IID kOtherInterface{0xabcdef01, 0x0003, 0x0003, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr HRESULT kCreationFailure = static_cast<HRESULT>(0x80040277u);
// Never dereferenced: a non-null marker that shows whether a call left the result alone or set it
// to null.
void* const kUnwritten = reinterpret_cast<void*>(0x5a5a);

// Which creation function ran last, and with which outer unknown.
std::atomic<int> g_created_by{0};
std::atomic<int> g_creations{0};
IUnknown* g_last_outer = nullptr;

ComponentBase* CreateFirst(IUnknown* outer, HRESULT*) {
  g_created_by = 1;
  ++g_creations;
  g_last_outer = outer;
  return new ProbeComponent(outer);
}
ComponentBase* CreateSecond(IUnknown* outer, HRESULT*) {
  g_created_by = 2;
  ++g_creations;
  return new ProbeComponent(outer);
}
ComponentBase* CreateNothingSilently(IUnknown*, HRESULT*) { return nullptr; }
ComponentBase* CreateNothingWithSuccessCode(IUnknown*, HRESULT* status) {
  *status = S_FALSE;
  return nullptr;
}
ComponentBase* CreateNothingWithFailure(IUnknown*, HRESULT* status) {
  *status = kCreationFailure;
  return nullptr;
}
ComponentBase* CreateObjectWithFailure(IUnknown* outer, HRESULT* status) {
  *status = kCreationFailure;
  return new ProbeComponent(outer);
}

// The third row repeats kFirstClass with the other creation function, so a search that ran past
// the first match would show as g_created_by 2 instead of 1.
constexpr ClassEntry kRows[] = {
    {u"First", &kFirstClass, CreateFirst, nullptr, nullptr},
    {u"Second", &kSecondClass, CreateSecond, nullptr, nullptr},
    {u"First again", &kFirstClass, CreateSecond, nullptr, nullptr},
};
constexpr ClassTable kTable{kRows, 3};

// Counters are compared with the values they had at SetUp, since they run on for the life of the
// process. TearDown fails a test that ends with a live object count other than the one it began
// with.
class ClassObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = LiveObjectCount();
    destroyed_before_ = ProbeComponent::Destructions().load();
  }
  void TearDown() override { EXPECT_EQ(LiveObjectCount(), live_before_) << "an object leaked"; }
  int DestroyedSince() const { return ProbeComponent::Destructions().load() - destroyed_before_; }

  // The caller owns the one reference returned and must Release it. A failed lookup is recorded
  // without stopping the test, because ASSERT macros cannot be used in a function that returns a
  // value, so null can come back.
  IClassFactory* FactoryFor(REFCLSID clsid) {
    void* factory = nullptr;
    EXPECT_EQ(GetClassObjectFrom(kTable, clsid, IID_IClassFactory, &factory), S_OK);
    return static_cast<IClassFactory*>(factory);
  }

  LONG live_before_ = 0;
  int destroyed_before_ = 0;
};

TEST_F(ClassObjectTest, GetClassObjectForFactoryOrUnknownGivesANewObjectWithCountOne) {
  for (const IID* riid : {&IID_IClassFactory, &IID_IUnknown}) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(GetClassObjectFrom(kTable, kFirstClass, *riid, &first), S_OK);
    ASSERT_EQ(GetClassObjectFrom(kTable, kFirstClass, *riid, &second), S_OK);
    EXPECT_NE(first, second) << "class objects are never shared";
    EXPECT_EQ(LiveObjectCount(), live_before_ + 2) << "class objects count as live objects";
    auto* factory = static_cast<IClassFactory*>(first);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(static_cast<IClassFactory*>(second)->Release(), 0u);
  }
}

// Each case must fail without writing the result. The last three pass the same rows with a
// different count: with count 1 only the row for kFirstClass is searched, so kSecondClass in the
// second row is not found.
TEST_F(ClassObjectTest, GetClassObjectRefusalsLeaveTheResultUnwritten) {
  struct Case {
    const char* what;
    ClassTable table;
    const CLSID* clsid;
    const IID* riid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"listed class, other interface", kTable, &kFirstClass, &kOtherInterface, E_NOINTERFACE},
      {"listed class, IPersist", kTable, &kSecondClass, &IID_IPersist, E_NOINTERFACE},
      {"unlisted class", kTable, &kUnlistedClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"empty table", ClassTable{kRows, 0}, &kFirstClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"negative row count", ClassTable{kRows, -1}, &kFirstClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"row count limits the search", ClassTable{kRows, 1}, &kSecondClass, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    void* result = kUnwritten;
    EXPECT_EQ(GetClassObjectFrom(c.table, *c.clsid, *c.riid, &result), c.expected) << c.what;
    EXPECT_EQ(result, kUnwritten) << c.what;
    EXPECT_EQ(LiveObjectCount(), live_before_) << c.what;
  }
}

TEST_F(ClassObjectTest, GetClassObjectWithNullResultGivesPointerError) {
  EXPECT_EQ(GetClassObjectFrom(kTable, kFirstClass, IID_IClassFactory, nullptr), E_POINTER);
  // An unlisted class and an unsupported interface are passed as well, so E_POINTER here shows
  // that the null result is checked before either of them.
  EXPECT_EQ(GetClassObjectFrom(kTable, kUnlistedClass, kOtherInterface, nullptr), E_POINTER);
  EXPECT_EQ(LiveObjectCount(), live_before_);
}

TEST_F(ClassObjectTest, GetClassObjectUsesTheFirstMatchingRow) {
  IClassFactory* factory = FactoryFor(kFirstClass);
  ASSERT_NE(factory, nullptr);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(g_created_by, 1);
  object->Release();
  factory->Release();

  factory = FactoryFor(kSecondClass);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(g_created_by, 2);
  object->Release();
  factory->Release();
}

TEST_F(ClassObjectTest, GetClassObjectReportsOutOfMemoryWhenTheClassObjectCannotBeMade) {
  void* result = kUnwritten;
  {
    // The inner block ends the injected allocation failure before the checks below run.
    testing::ScopedNothrowNewFailure fail_next(1);
    EXPECT_EQ(GetClassObjectFrom(kTable, kFirstClass, IID_IClassFactory, &result), E_OUTOFMEMORY);
  }
  // Unlike a refused class or interface, a failed allocation sets the result to null.
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(LiveObjectCount(), live_before_);
  EXPECT_EQ(ServerLockCount(), 0);
}

TEST_F(ClassObjectTest, FactoryQueryInterface) {
  IClassFactory* factory = FactoryFor(kFirstClass);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  for (const IID* riid : {&IID_IUnknown, &IID_IClassFactory}) {
    void* result = nullptr;
    ASSERT_EQ(factory->QueryInterface(*riid, &result), S_OK);
    EXPECT_EQ(result, factory);
    EXPECT_EQ(factory->Release(), 1u);
  }
  void* result = kUnwritten;
  EXPECT_EQ(factory->QueryInterface(kOtherInterface, &result), E_NOINTERFACE);
  // The factory's own QueryInterface nulls the result on refusal, where GetClassObjectFrom leaves
  // it unwritten.
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassObjectTest, CreateInstanceHandsOutTheOnlyReference) {
  IClassFactory* factory = FactoryFor(kFirstClass);
  IPersist* persist = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  factory->Release();
  EXPECT_EQ(g_last_outer, nullptr);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(DestroyedSince(), 0);
  // Zero here means CreateInstance left no creation reference behind; a leftover one would make
  // this return 1 and the destructor count would stay at 0.
  EXPECT_EQ(persist->Release(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
}

TEST_F(ClassObjectTest, CreateInstanceAggregatedReturnsTheInnerUnknown) {
  RecordingOuter outer;
  IClassFactory* factory = FactoryFor(kFirstClass);
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  factory->Release();
  EXPECT_EQ(g_last_outer, &outer);
  EXPECT_EQ(outer.references, 0) << "the one reference is on the inner unknown";
  // The inner unknown does not delegate: a sub-object it hands out does.
  IPersist* persist = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  // The IPersist reference is counted on the outer, 0 to 1 and back, while the inner unknown keeps
  // its own count of 1. That is why the inner Release below reaches 0 and destroys the object.
  EXPECT_EQ(outer.references, 1);
  persist->Release();
  EXPECT_EQ(outer.references, 0);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
}

TEST_F(ClassObjectTest, CreateInstanceAggregatedForAnotherInterfaceCreatesNothing) {
  RecordingOuter outer;
  IClassFactory* factory = FactoryFor(kFirstClass);
  const int creations = g_creations;
  void* result = kUnwritten;
  // COM lets a new aggregated object be requested as IUnknown only, so this is refused before the
  // creation function runs and the result stays unwritten.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &result), E_NOINTERFACE);
  EXPECT_EQ(result, kUnwritten);
  EXPECT_EQ(g_creations, creations);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(g_creations, creations);
  factory->Release();
}

TEST_F(ClassObjectTest, CreateInstanceForAMissingInterfaceDestroysTheNewObject) {
  IClassFactory* factory = FactoryFor(kFirstClass);
  void* result = kUnwritten;
  // Here the creation function does run: the new object is made, turns out not to have the
  // interface, and is destroyed. The result comes back null, not unwritten as in the aggregated
  // refusal.
  EXPECT_EQ(factory->CreateInstance(nullptr, kOtherInterface, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(DestroyedSince(), 1);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassObjectTest, CreateInstanceReportsCreationFailures) {
  struct Case {
    const char* what;
    CreateFunction create;
    HRESULT expected;
    int destroyed;
  };
  // A missing object is reported as E_OUTOFMEMORY unless the creation function set a real failure
  // code; S_FALSE counts as success and so is not passed on.
  const Case cases[] = {
      {"no object, status untouched", CreateNothingSilently, E_OUTOFMEMORY, 0},
      {"no object, success code", CreateNothingWithSuccessCode, E_OUTOFMEMORY, 0},
      {"no object, failure status", CreateNothingWithFailure, kCreationFailure, 0},
      // The probe's destructor takes and drops a reference pair: it must
      // still be destroyed exactly once.
      {"object with failure status", CreateObjectWithFailure, kCreationFailure, 1},
  };
  for (const Case& c : cases) {
    const ClassEntry row{u"Failing", &kFirstClass, c.create, nullptr, nullptr};
    const int destroyed = DestroyedSince();
    IClassFactory* factory = nullptr;
    ASSERT_EQ(ClassObject::Create(row, &factory), S_OK);
    void* result = kUnwritten;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &result), c.expected) << c.what;
    EXPECT_EQ(result, kUnwritten) << c.what;
    // DestroyedSince counts from SetUp, so the value taken before the call is subtracted to leave
    // this case's share: 0 for the null cases, 1 for the object that came with a failure.
    EXPECT_EQ(DestroyedSince() - destroyed, c.destroyed) << c.what;
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(LiveObjectCount(), live_before_) << c.what;
  }
}

TEST_F(ClassObjectTest, FailuresDoNotChangeTheServerLock) {
  IClassFactory* factory = FactoryFor(kFirstClass);
  void* result = reinterpret_cast<void*>(0x1);
  // Both calls must really fail, or the test would say nothing about
  // failures.
  EXPECT_EQ(factory->CreateInstance(nullptr, kOtherInterface, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  result = kUnwritten;
  EXPECT_EQ(GetClassObjectFrom(kTable, kUnlistedClass, IID_IClassFactory, &result), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(result, kUnwritten);
  EXPECT_EQ(ServerLockCount(), 0);
  factory->Release();
}

TEST_F(ClassObjectTest, CanUnloadNowFollowsLiveObjectsAndServerLocks) {
  ASSERT_EQ(ServerLockCount(), 0);
  EXPECT_EQ(CanUnloadNow(), S_OK);

  IClassFactory* factory = FactoryFor(kFirstClass);
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a class object is alive";
  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(ServerLockCount(), 1);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "an object is alive and a lock is held";
  object->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a lock is held";

  // The count is still 1 from the released factory's lock, because a lock belongs to the module
  // and not to the factory that took it. The calls below take it to 2, then 1, then 0.
  factory = FactoryFor(kFirstClass);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(ServerLockCount(), 0);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// An unmatched unlock must not hide a later client's lock: with the count
// at -1 that lock would leave it at 0 and the module would unload under it.
TEST_F(ClassObjectTest, UnbalancedUnlocksNeverTakeTheCountBelowZero) {
  IClassFactory* factory = FactoryFor(kFirstClass);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(ServerLockCount(), 0);
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the class object is still alive";
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // A later client's lock counts in full. Nonzero values other than TRUE
  // lock too.
  ChangeServerLock(2);
  // The argument is a flag and not an amount, so 2 adds a single lock, and the first FALSE below
  // already brings the count to 0.
  EXPECT_EQ(ServerLockCount(), 1);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  ChangeServerLock(FALSE);
  ChangeServerLock(FALSE);  // unmatched again
  EXPECT_EQ(ServerLockCount(), 0);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// Unlocks racing a lock: the count ends where the matched calls put it,
// never below zero on the way (a negative read would show in the sampler).
TEST_F(ClassObjectTest, ConcurrentUnmatchedUnlocksStayAtZero) {
  std::atomic<bool> went_negative{false};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      if (ServerLockCount() < 0) went_negative = true;
    }
  });
  std::vector<std::thread> unlockers;
  for (int t = 0; t < 4; ++t) {
    unlockers.emplace_back([] {
      // Each round is one lock and two unlocks. Every lock is followed by two unlocks from its own
      // thread, so no lock can be left over once all threads finish: the count ends at 0 however
      // the calls interleave, provided it stops at 0 on the way down.
      for (int i = 0; i < 5000; ++i) {
        ChangeServerLock(TRUE);
        ChangeServerLock(FALSE);
        ChangeServerLock(FALSE);
      }
    });
  }
  // The unlockers are joined before the sampler is told to stop, so it keeps sampling until the
  // last change.
  for (std::thread& unlocker : unlockers) unlocker.join();
  done = true;
  sampler.join();
  EXPECT_FALSE(went_negative.load());
  EXPECT_EQ(ServerLockCount(), 0);
}

}  // namespace
}  // namespace tacitune
