#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/platform/com/activation_server.h"
#include "tests/support/com_apartment.h"
#include "tests/support/polling.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/server_gate.h"

namespace {

using tacitune::testing::EventuallyTrue;
using tacitune::testing::HeldServer;
using tacitune::testing::kGateAfterLastRelease;
using tacitune::testing::kGateAtGetClassObject;
using tacitune::testing::kGateAtLoad;
using tacitune::testing::kLiveObjectsProbe;
using tacitune::testing::kLoadsProbe;
using tacitune::testing::kLockProbe;
using tacitune::testing::kServedClass;
using tacitune::testing::kUnservedClass;
using tacitune::testing::RegistrySandbox;

constexpr CLSID kUnregisteredClass{0x5e1f0a13, 0x7c3d, 0x4b2a, {0x9e, 0x01, 0x52, 0x41, 0x43, 0x54, 0x49, 0x56}};

std::string KeyOf(REFCLSID clsid) {
  WCHAR wide[39];
  StringFromGUID2(clsid, wide, 39);
  std::string key = "CLSID\\";
  for (int i = 0; i < 38; ++i) key += static_cast<char>(wide[i]);
  return key;
}

// Whether the library at `path` is loaded, and a probe's value if it is.
struct LoadedState {
  bool loaded = false;
  LONG live_objects = -1;
  LONG loads = -1;
};

LoadedState StateOf(const char* path) {
  LoadedState state;
  void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return state;
  state.loaded = true;
  if (auto* live = reinterpret_cast<LONG (*)()>(dlsym(library, kLiveObjectsProbe))) state.live_objects = live();
  if (auto* loads = reinterpret_cast<LONG (*)()>(dlsym(library, kLoadsProbe))) state.loads = loads();
  dlclose(library);
  return state;
}

// Whether the library is loaded now.
bool Loaded(const char* path) { return StateOf(path).loaded; }

// Each test gets its own registry file and leaves no server loaded. The
// tests that are not about the unload delay ask for none: they unload only
// once every thread of theirs is out of the server.
class ActivationTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  tacitune::testing::ComApartment com_;

 protected:
  void TearDown() override {
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(Loaded(ACTIVATION_SERVER_PATH)) << "a test left the server loaded";
  }

  static void Register(REFCLSID clsid, const std::string& server_path) {
    ASSERT_EQ(
        RegSetValueA(HKEY_CLASSES_ROOT, (KeyOf(clsid) + "\\InprocServer32").c_str(), REG_SZ, server_path.c_str(), 0),
        ERROR_SUCCESS);
  }

  static HRESULT Create(REFCLSID clsid, IPersist** object, IUnknown* outer = nullptr, REFIID riid = IID_IPersist) {
    *object = reinterpret_cast<IPersist*>(0x2);
    return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, riid, reinterpret_cast<void**>(object));
  }

  RegistrySandbox sandbox_;
};

TEST_F(ActivationTest, CreatesAnObjectOfARegisteredServerThroughItsClassObject) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  IPersist* object = nullptr;
  ASSERT_EQ(Create(kServedClass, &object), S_OK);
  ASSERT_NE(object, nullptr);
  CLSID reported{};
  EXPECT_EQ(object->GetClassID(&reported), S_OK);
  EXPECT_EQ(reported, kServedClass);

  const LoadedState state = StateOf(ACTIVATION_SERVER_PATH);
  EXPECT_TRUE(state.loaded);
  EXPECT_EQ(state.loads, 1) << "loading ran the server's load-time constructor";
  EXPECT_EQ(state.live_objects, 1) << "the class object was released, the object kept";
  EXPECT_EQ(object->Release(), 0u);
}

// A server path stored as REG_EXPAND_SZ names environment variables, which
// activation expands before it loads the module; REG_SZ is taken as it is.
TEST_F(ActivationTest, AnExpandableServerPathIsExpanded) {
  const std::filesystem::path server(ACTIVATION_SERVER_PATH);
  setenv("TACITUNE_TEST_SERVER_DIR", server.parent_path().c_str(), 1);
  struct Case {
    DWORD type;
    std::string stored;
    HRESULT expected;
  };
  const Case cases[] = {
      {REG_EXPAND_SZ, "%TACITUNE_TEST_SERVER_DIR%/" + server.filename().string(), S_OK},
      {REG_SZ, "%TACITUNE_TEST_SERVER_DIR%/" + server.filename().string(), CO_E_DLLNOTFOUND},
      {REG_EXPAND_SZ, "%TACITUNE_TEST_UNDEFINED%/" + server.filename().string(), CO_E_DLLNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (KeyOf(kServedClass) + "\\InprocServer32").c_str(), &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, c.type, reinterpret_cast<const BYTE*>(c.stored.c_str()),
                             static_cast<DWORD>(c.stored.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    IPersist* object = nullptr;
    EXPECT_EQ(Create(kServedClass, &object), c.expected);
    if (object != nullptr) {
      EXPECT_EQ(object->Release(), 0u);
    }
  }
  unsetenv("TACITUNE_TEST_SERVER_DIR");
}

TEST_F(ActivationTest, ServerIsLoadedOnceAndUnloadedOnlyWhenItAgrees) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  IPersist* first = nullptr;
  IPersist* second = nullptr;
  ASSERT_EQ(Create(kServedClass, &first), S_OK);
  ASSERT_EQ(Create(kServedClass, &second), S_OK);
  EXPECT_EQ(StateOf(ACTIVATION_SERVER_PATH).loads, 1);

  // Objects are alive: DllCanUnloadNow says no.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(StateOf(ACTIVATION_SERVER_PATH).live_objects, 2);
  first->Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(StateOf(ACTIVATION_SERVER_PATH).loaded);
  second->Release();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(StateOf(ACTIVATION_SERVER_PATH).loaded);

  // A later activation loads it afresh.
  IPersist* again = nullptr;
  ASSERT_EQ(Create(kServedClass, &again), S_OK);
  EXPECT_EQ(StateOf(ACTIVATION_SERVER_PATH).loads, 1);
  again->Release();
}

TEST_F(ActivationTest, FailuresAreReportedAndLeaveTheResultNull) {
  Register(kServedClass, "/nonexistent/server.so");
  Register(kUnservedClass, ACTIVATION_NO_ENTRY_PATH);
  HKEY empty_server_key = nullptr;
  ASSERT_EQ(
      RegCreateKeyA(HKEY_CLASSES_ROOT, (KeyOf(kUnregisteredClass) + "\\InprocServer32").c_str(), &empty_server_key),
      ERROR_SUCCESS);
  RegCloseKey(empty_server_key);
  struct Case {
    const char* name;
    CLSID clsid;
    HRESULT expected;
  } cases[] = {
      {"registered path cannot be loaded", kServedClass, CO_E_DLLNOTFOUND},
      {"module without DllGetClassObject", kUnservedClass, CO_E_ERRORINDLL},
      {"server key without a path", kUnregisteredClass, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IPersist* object = nullptr;
    EXPECT_EQ(Create(c.clsid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_FALSE(StateOf(ACTIVATION_NO_ENTRY_PATH).loaded) << "a module that is no server is not kept";
}

TEST_F(ActivationTest, UnregisteredClassIsNotRegistered) {
  IPersist* object = nullptr;
  EXPECT_EQ(Create(kUnregisteredClass, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ActivationTest, ServersOwnRefusalsArePassedBack) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  Register(kUnservedClass, ACTIVATION_SERVER_PATH);
  IPersist* object = nullptr;
  EXPECT_EQ(Create(kUnservedClass, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Create(kServedClass, &object, nullptr, IID_IClassFactory), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  IPersist* outer = nullptr;
  ASSERT_EQ(Create(kServedClass, &outer), S_OK);
  EXPECT_EQ(Create(kServedClass, &object, outer, IID_IUnknown), CLASS_E_NOAGGREGATION)
      << "aggregation is the server's decision";
  EXPECT_EQ(object, nullptr);
  outer->Release();
  EXPECT_EQ(StateOf(ACTIVATION_SERVER_PATH).live_objects, 0) << "failed creations leave nothing alive";
}

// Creates an object on a thread of its own; the result checks it too.
std::future<HRESULT> CreateOnAThread() {
  return std::async(std::launch::async, [] {
    tacitune::testing::ComApartment com(COINIT_MULTITHREADED);
    IPersist* object = nullptr;
    HRESULT hr =
        CoCreateInstance(kServedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) {
      CLSID reported{};
      if (object->GetClassID(&reported) != S_OK || reported != kServedClass) hr = E_UNEXPECTED;
      object->Release();
    }
    return hr;
  });
}

bool Ready(std::future<HRESULT>& result) {
  return result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// A server inside DllGetClassObject, with no object alive yet, answers
// DllCanUnloadNow with S_OK; only the activation in progress keeps it
// loaded, even when no delay is asked for. A second activation goes through meanwhile, and the server goes
// once both are over.
TEST_F(ActivationTest, AServerIsNotUnloadedWhileAnActivationIsInsideIt) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  {
    HeldServer held(kGateAtGetClassObject);
    std::future<HRESULT> first = CreateOnAThread();
    ASSERT_TRUE(held.WaitUntilHeld()) << "the first activation never reached DllGetClassObject";
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(StateOf(ACTIVATION_SERVER_PATH).loaded) << "unloaded under a running DllGetClassObject";

    std::future<HRESULT> second = CreateOnAThread();
    ASSERT_TRUE(Ready(second));
    EXPECT_EQ(second.get(), S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    ASSERT_TRUE(StateOf(ACTIVATION_SERVER_PATH).loaded) << "the second activation's end unloaded the first's server";

    held.Open();
    ASSERT_TRUE(Ready(first));
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_FALSE(held.TimedOut());
  }
  EXPECT_EQ(StateOf(ACTIVATION_SERVER_PATH).loads, 1);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(StateOf(ACTIVATION_SERVER_PATH).loaded);
}

// Two activations of a server not loaded yet: the second finds no server,
// then waits for the loader while the first is still in the server's
// constructor, so it loads the same copy after the first has listed it. It
// uses the first's entry and drops its own load: one copy, one entry, and
// the server unloads once nothing uses it.
TEST_F(ActivationTest, AnActivationThatLoadedAServerAnotherHadListedMeanwhileDropsItsLoad) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  {
    HeldServer held(kGateAtLoad);
    std::future<HRESULT> first = CreateOnAThread();
    ASSERT_TRUE(held.WaitUntilHeld()) << "the first activation never ran the server's constructor";
    const LONG waiting_before = TacitunePlatformLoadsWaiting();
    std::future<HRESULT> second = CreateOnAThread();
    ASSERT_TRUE(EventuallyTrue([&] { return TacitunePlatformLoadsWaiting() > waiting_before; }))
        << "the second activation never reached the loader";
    held.Open();
    ASSERT_TRUE(Ready(first));
    ASSERT_TRUE(Ready(second));
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_EQ(second.get(), S_OK);
  }
  const LoadedState state = StateOf(ACTIVATION_SERVER_PATH);
  EXPECT_EQ(state.loads, 1);
  EXPECT_EQ(state.live_objects, 0);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(StateOf(ACTIVATION_SERVER_PATH).loaded) << "a load of the server was never freed";
}

// Rounds of activations on several threads, which race each other's loads
// and the calls that note their server as a candidate (the default delay:
// none of them frees it); then, once every Release has returned, unloads
// without delay that race each other. Each round ends with the server
// unloaded, so no busy count or entry was left behind, and the next round
// loads it afresh.
TEST_F(ActivationTest, ConcurrentActivationsAndUnloadsAreSafe) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  static constexpr int kThreads = 4;
  static constexpr int kRounds = 50;
  const auto on_each_thread = [](auto&& work) {
    std::vector<std::future<int>> threads;
    for (int t = 0; t < kThreads; ++t) threads.push_back(std::async(std::launch::async, work));
    int failures = 0;
    for (auto& thread : threads) {
      if (thread.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "a thread did not finish within 30 s";
        return kThreads;
      }
      failures += thread.get();
    }
    return failures;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(on_each_thread([] {
                tacitune::testing::ComApartment com(COINIT_MULTITHREADED);
                IPersist* object = nullptr;
                if (Create(kServedClass, &object) != S_OK) return 1;
                CLSID reported{};
                const bool right = object->GetClassID(&reported) == S_OK && reported == kServedClass;
                object->Release();
                CoFreeUnusedLibraries();
                return right ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "freed before its delay";
    EXPECT_EQ(on_each_thread([] {
                CoFreeUnusedLibrariesEx(0, 0);
                return 0;
              }),
              0);
    ASSERT_FALSE(Loaded(ACTIVATION_SERVER_PATH)) << "an unused server was kept";
  }
}

// The thread that releases the last object lowers the server's count and
// is still in the server's code (the rest of Release, operator delete):
// DllCanUnloadNow already says S_OK. CoFreeUnusedLibraries on another
// thread meanwhile only notes the server; it is freed once it has stayed
// unused for the delay, long after the thread left.
TEST_F(ActivationTest, AServerStaysLoadedWhileAThreadFinishesItsLastRelease) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  {
    HeldServer held(kGateAfterLastRelease);
    std::future<HRESULT> releasing = CreateOnAThread();
    ASSERT_TRUE(held.WaitUntilHeld()) << "the object's last Release never reached its tail";
    EXPECT_EQ(StateOf(ACTIVATION_SERVER_PATH).live_objects, 0) << "the object is no longer counted";
    CoFreeUnusedLibraries();
    CoFreeUnusedLibrariesEx(INFINITE, 0);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "unloaded under a thread that is still in its Release";
    held.Open();
    ASSERT_TRUE(Ready(releasing));
    EXPECT_EQ(releasing.get(), S_OK);
    EXPECT_FALSE(held.TimedOut());
  }
  EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "the default delay is ten minutes";
}

// Creates and releases one object of the served class on this thread.
void UseTheServer() {
  IPersist* object = nullptr;
  ASSERT_EQ(
      CoCreateInstance(kServedClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, reinterpret_cast<void**>(&object)),
      S_OK);
  object->Release();
}

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The first call that finds the server idle only notes it, whatever the
// delay asked; a call before the delay is over keeps it, and the default
// delay (CoFreeUnusedLibraries, or INFINITE) is long; the first call after
// the delay since the note frees it.
TEST_F(ActivationTest, AnIdleServerIsFreedByTheFirstCallAfterTheDelay) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  UseTheServer();
  CoFreeUnusedLibrariesEx(20, 0);
  EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "the first call that found it idle freed it";
  CoFreeUnusedLibrariesEx(60000, 0);
  EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "freed before 60 s";
  CoFreeUnusedLibraries();
  CoFreeUnusedLibrariesEx(INFINITE, 0);
  EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "freed before the default delay";
  Pause(30);
  CoFreeUnusedLibrariesEx(20, 0);
  EXPECT_FALSE(Loaded(ACTIVATION_SERVER_PATH)) << "idle for 30 ms since the first call, and the delay is 20 ms";
}

// A server noted as idle loses the note when an activation uses it or a
// call finds it refusing (DllCanUnloadNow S_FALSE): after the delay since
// the first note it stays loaded, noted afresh, and only a call a delay
// after the new note frees it.
TEST_F(ActivationTest, UseOrARefusalBetweenTheNoteAndTheFreeingStartsTheDelayAgain) {
  Register(kServedClass, ACTIVATION_SERVER_PATH);
  using Lock = void (*)(BOOL);
  struct Case {
    const char* name;
    void (*between)();
  };
  const Case cases[] = {
      {"an activation", [] { UseTheServer(); }},
      {"a refusal",
       [] {
         void* server = dlopen(ACTIVATION_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
         ASSERT_NE(server, nullptr);
         auto lock = reinterpret_cast<Lock>(dlsym(server, kLockProbe));
         ASSERT_NE(lock, nullptr);
         lock(TRUE);
         CoFreeUnusedLibrariesEx(60000, 0);
         lock(FALSE);
         dlclose(server);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseTheServer();
    CoFreeUnusedLibrariesEx(60000, 0);
    c.between();
    Pause(30);
    CoFreeUnusedLibrariesEx(20, 0);
    EXPECT_TRUE(Loaded(ACTIVATION_SERVER_PATH)) << "freed on the first note, which it had lost";
    Pause(30);
    CoFreeUnusedLibrariesEx(20, 0);
    EXPECT_FALSE(Loaded(ACTIVATION_SERVER_PATH)) << "idle for 30 ms since the new note";
  }
}

}  // namespace
