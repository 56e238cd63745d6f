/*
 * Checks the per-thread COM initialisation count and what depends on it. The first group drives
 * CoInitialize, CoInitializeEx and CoUninitialize and reads the depth through a test hook. The
 * second creates a platform class and an unregistered class, and binds a filter moniker, inside
 * and outside an apartment. An unregistered class serves as a probe there: REGDB_E_CLASSNOTREG
 * means the call got past the apartment check, CO_E_NOTINITIALIZED that it did not. Bodies run on
 * threads of their own, because the state belongs to the thread and would otherwise carry over.
 */
#include <chrono>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/registry_sandbox.h"

namespace {

// Each case runs on a fresh thread, so the depth starts at 0.
template <typename Body>
void OnFreshThread(Body body) {
  // The async policy forces a new thread; the default one may defer the body and run it on the
  // caller's.
  auto done = std::async(std::launch::async, body);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Rethrows on the test's thread whatever exception the body threw.
  done.get();
}

TEST(ComApartmentTest, NestedCallsOfOneKindAreCountedAndBalanced) {
  OnFreshThread([] {
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE) << "CoInitialize is apartment-threaded";
    // S_FALSE is a success and counts like S_OK, so three calls need three CoUninitialize calls.
    EXPECT_EQ(TacitunePlatformComInitDepth(), 3);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 1);
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    // At depth 0 the thread has no kind any more, so it may pick the other one and gets S_OK, not
    // RPC_E_CHANGED_MODE.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "the kind is free again";
    CoUninitialize();
  });
}

TEST(ComApartmentTest, OtherKindFailsAndIsNotCounted) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    // The refused call added nothing and must not be balanced. Two calls succeeded here, so two
    // CoUninitialize calls bring the depth to 0.
    EXPECT_EQ(TacitunePlatformComInitDepth(), 1);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
  });
}

TEST(ComApartmentTest, UninitialiseWithoutInitialiseDoesNothing) {
  OnFreshThread([] {
    CoUninitialize();
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "the stray call left no debt";
    CoUninitialize();
  });
}

TEST(ComApartmentTest, DepthIsPerThreadAndReservedMustBeNull) {
  OnFreshThread([] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Read while the outer thread is at depth 1, so a count shared between threads would show.
    OnFreshThread([] { EXPECT_EQ(TacitunePlatformComInitDepth(), 0); });
    int reserved = 0;
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    // The refused call is not counted, so one CoUninitialize is enough.
    EXPECT_EQ(TacitunePlatformComInitDepth(), 1);
    CoUninitialize();
  });
}

namespace strictness {

using tacitune::testing::RegistrySandbox;

constexpr CLSID kUnregistered{0x0c0ffee0, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};

// What creation answers on a thread: a platform class, and a class looked
// up in the registry (registered nowhere).
struct Creation {
  HRESULT platform_class;
  HRESULT registry_class;
};

// Runs on the calling thread, whose apartment state decides both results. Both pointers start
// non-null, so finding them null afterwards shows that the failing call cleared them.
Creation CreateHere() {
  Creation result{};
  IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(0x1);
  result.platform_class = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                           reinterpret_cast<void**>(&allocator));
  // Only a successful creation leaves a reference to give back.
  if (SUCCEEDED(result.platform_class)) {
    allocator->Release();
  } else {
    EXPECT_EQ(allocator, nullptr) << "a refusal leaves the result null";
  }
  IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
  result.registry_class =
      CoCreateInstance(kUnregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
  // Holds in every case, since the class is registered nowhere; that is also why there is nothing
  // to release.
  EXPECT_EQ(object, nullptr);
  return result;
}

// Creating needs COM on the calling thread, as on the platform: its own
// apartment of either kind, or the multithreaded apartment that another
// thread holds open, which an uninitialised thread joins implicitly.
TEST(ComStrictnessTest, CreationNeedsTheThreadInAnApartment) {
  RegistrySandbox sandbox;
  struct Case {
    const char* what;
    std::function<void()> enter;  // on the creating thread, before it creates
    // Runs on the same thread after the creation and must undo exactly the depth that enter left.
    std::function<void()> leave;
    bool holds_multithreaded_elsewhere;
    // True expects S_OK for the platform class and REGDB_E_CLASSNOTREG for the other; false
    // expects CO_E_NOTINITIALIZED for both.
    bool creates;
  };
  const Case cases[] = {
      {"never initialised", [] {}, [] {}, false, false},
      {"single-threaded apartment", [] { ASSERT_EQ(CoInitialize(nullptr), S_OK); }, [] { CoUninitialize(); }, false,
       true},
      {"multithreaded apartment", [] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); },
       [] { CoUninitialize(); }, false, true},
      {"initialised and left again",
       [] {
         ASSERT_EQ(CoInitialize(nullptr), S_OK);
         ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
         // The depth goes from 2 to 0, so having been initialised once is not enough at the time
         // of creation.
         CoUninitialize();
         CoUninitialize();
       },
       [] {}, false, false},
      {"left once of twice",
       [] {
         ASSERT_EQ(CoInitialize(nullptr), S_OK);
         ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
         // The depth goes from 2 to 1, so the apartment is still open and leave closes it.
         CoUninitialize();
       },
       [] { CoUninitialize(); }, false, true},
      {"a refused change of kind keeps the apartment",
       [] {
         ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
         // The failed call leaves the depth at 1, so leave calls CoUninitialize once.
         ASSERT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
       },
       [] { CoUninitialize(); }, false, true},
      {"uninitialised beside a multithreaded apartment", [] {}, [] {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Another thread in the multithreaded apartment, when the case wants
    // one, held until this case's creation is done.
    std::promise<void> entered;
    std::promise<void> done;
    std::future<void> holder;
    if (c.holds_multithreaded_elsewhere) {
      // The promises fix the order: the holder enters its apartment, then the case creates, then
      // the holder leaves.
      holder = std::async(std::launch::async, [&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        entered.set_value();
        done.get_future().wait();
        CoUninitialize();
      });
      // Without this wait the creating thread could run before the multithreaded apartment exists
      // and be refused.
      entered.get_future().wait();
    }
    Creation result{};
    OnFreshThread([&] {
      c.enter();
      result = CreateHere();
      c.leave();
    });
    if (c.holds_multithreaded_elsewhere) {
      done.set_value();
      // The holder must have left before the loop goes on, or a later creation on an uninitialised
      // thread could still join its apartment.
      ASSERT_EQ(holder.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(result.platform_class, c.creates ? S_OK : CO_E_NOTINITIALIZED);
    EXPECT_EQ(result.registry_class, c.creates ? REGDB_E_CLASSNOTREG : CO_E_NOTINITIALIZED);
  }
  // Once the multithreaded apartment is gone, an uninitialised thread is
  // in none again.
  Creation after{};
  // The result starts zeroed, which reads as S_OK, so the check below also fails if the creation
  // never ran.
  OnFreshThread([&] { after = CreateHere(); });
  EXPECT_EQ(after.platform_class, CO_E_NOTINITIALIZED);
}

// A filter moniker binds through CoCreateInstance, so the same holds there.
TEST(ComStrictnessTest, AMonikerBindsOnlyInAnApartment) {
  RegistrySandbox sandbox;
  // Receives a reference in the first thread, outlives that thread and its apartment, and is
  // released at the end of the test.
  IMoniker* moniker = nullptr;
  OnFreshThread([&] {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    REGFILTER2 description{};
    description.dwVersion = 1;
    // Registers a filter whose class has no server, so the moniker exists but binding it cannot
    // find the class.
    ASSERT_EQ(mapper->RegisterFilter(kUnregistered, u"Nowhere", &moniker, nullptr, nullptr, &description), S_OK);
    mapper->Release();
    CoUninitialize();
  });
  ASSERT_NE(moniker, nullptr);
  // Neither expected result is S_OK, so a bind that never ran is noticed.
  HRESULT outside = S_OK;
  HRESULT inside = S_OK;
  OnFreshThread([&] {
    IUnknown* object = nullptr;
    outside = moniker->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    inside = moniker->BindToObject(nullptr, nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    CoUninitialize();
  });
  EXPECT_EQ(outside, CO_E_NOTINITIALIZED);
  EXPECT_EQ(inside, REGDB_E_CLASSNOTREG) << "in an apartment it gets as far as the registry";
  moniker->Release();
}

TEST(ComStrictnessTest, UnknownInitialisationFlagsAreRefused) {
  OnFreshThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    EXPECT_EQ(TacitunePlatformComInitDepth(), 0);
    // A combination of known flags is accepted, and S_OK rather than S_FALSE shows that the
    // refused call left no initialisation behind.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
    CoUninitialize();
  });
}

}  // namespace strictness

}  // namespace
