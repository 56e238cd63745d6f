/*
 * Checks how CoCreateInstance treats classes that tests install as platform classes through the
 * hooks. Each test binds one probe class identifier to a create function, calls CoCreateInstance,
 * and looks at the result code, the returned pointer and two global counters. One counter tells
 * whether creation was attempted at all, the other whether every probe was destroyed again. The
 * fixture empties the registry before each test, so a class without a create function has nowhere
 * else to be found, and it undoes both settings afterwards.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "kit/com_implements.h"
#include "platform/linux/public/host.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/module_object.h"

namespace {

// A class identifier no real class uses.
constexpr CLSID kProbeClass{0x7a3c0de1, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Probe implements IUnknown only, so asking for this one makes creation end in E_NOINTERFACE.
constexpr IID kOtherInterface{0x7a3c0de2, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Must be back at 0 when a test ends; TearDown checks it, so a leaked reference fails the test
// that leaked it.
std::atomic<int> probes_alive{0};
std::atomic<int> creations{0};

// The smallest COM object: IUnknown only, counted.
class Probe final : public tacitune::ComImplements<Probe, IUnknown> {
 public:
  Probe() { probes_alive.fetch_add(1); }

 private:
  // Private, so a test cannot delete a probe or put one on the stack; its life ends through
  // Release.
  ~Probe() override { probes_alive.fetch_sub(1); }
};

HRESULT NewProbe(REFIID riid, void** ppv) {
  // Counted before the interface is asked for, so an attempt that ends in E_NOINTERFACE still
  // counts as one.
  creations.fetch_add(1);
  return tacitune::testing::HandOutNew<Probe>(riid, ppv);
}

// Leaves creations alone, which is why its row in the failure table expects 0 although the
// function does run.
HRESULT FailingCreate(REFIID, void** ppv) {
  *ppv = reinterpret_cast<void*>(0x1);  // garbage the caller must not see
  return E_OUTOFMEMORY;
}

class CoCreateInstanceTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  tacitune::testing::ComApartment com_;

 protected:
  // Classes that are not platform classes go to the registry: point it at
  // a file that does not exist, so nothing is registered.
  void SetUp() override {
    creations.store(0);
    ASSERT_EQ(TacitunePlatformSetRegistryFilePath("/nonexistent-tacitune-test/registry.reg"), ERROR_SUCCESS);
  }
  void TearDown() override {
    TacitunePlatformResetRegistryFilePath();
    // The class settings are made through free functions and not held by the fixture, so they have
    // to be undone here or the next test would start with them.
    TacitunePlatformRestoreClasses();
    EXPECT_EQ(probes_alive.load(), 0);
  }
};

TEST_F(CoCreateInstanceTest, CreatesAPlatformClassWithOneReference) {
  TacitunePlatformSetClass(kProbeClass, &NewProbe);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(probes_alive.load(), 1);
  // A remaining count of 0 shows that creation handed out exactly one reference.
  EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
}

TEST_F(CoCreateInstanceTest, FailuresLeaveTheResultNull) {
  struct Case {
    const char* name;
    PlatformClassCreate create;
    IUnknown* outer;
    DWORD context;
    IID interface_id;
    HRESULT expected;
    int expected_creations;
  };
  // The probe starts without a reference. This AddRef takes the only one, and the Release after
  // the loop drops it and destroys the probe, as TearDown requires.
  Probe* outer = new Probe;
  outer->AddRef();
  const Case cases[] = {
      {"unknown interface", &NewProbe, nullptr, CLSCTX_INPROC_SERVER, kOtherInterface, E_NOINTERFACE, 1},
      {"create fails", &FailingCreate, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, E_OUTOFMEMORY, 0},
      {"aggregation", &NewProbe, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, CLASS_E_NOAGGREGATION, 0},
      {"no context", &NewProbe, nullptr, 0, IID_IUnknown, E_INVALIDARG, 0},
      {"local server only", &NewProbe, nullptr, 0x4, IID_IUnknown, REGDB_E_CLASSNOTREG, 0},
  };
  // The two context rows differ: 0 is an invalid argument, while a context without the in-process
  // server only means the class is not found, even though a create function is set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    creations.store(0);
    TacitunePlatformSetClass(kProbeClass, c.create);
    // Starts as a non-null value, so the null check below proves that the failing call wrote the
    // pointer.
    void* object = reinterpret_cast<void*>(0x2);
    EXPECT_EQ(CoCreateInstance(kProbeClass, c.outer, c.context, c.interface_id, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(creations.load(), c.expected_creations);
  }
  outer->Release();
}

TEST_F(CoCreateInstanceTest, NullResultPointerIsRefusedBeforeCreating) {
  TacitunePlatformSetClass(kProbeClass, &NewProbe);
  // With nowhere to put the pointer, an object created here could never be released, so the
  // refusal has to come first.
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(creations.load(), 0);
}

TEST_F(CoCreateInstanceTest, RemovedAndRestoredClassesAreNoLongerPlatformClasses) {
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restored" : "removed");
    TacitunePlatformSetClass(kProbeClass, &NewProbe);
    if (restore) {
      TacitunePlatformRestoreClasses();
    } else {
      TacitunePlatformRemoveClass(kProbeClass);
    }
    void* object = reinterpret_cast<void*>(0x2);
    // Nothing registers the probe class either, so it is unknown.
    EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // SetUp zeroed the counter and it is not reset between the passes, so neither pass may have
    // reached NewProbe.
    EXPECT_EQ(creations.load(), 0);
  }
}

TEST_F(CoCreateInstanceTest, SettingAClassAgainReplacesItsCreateFunction) {
  TacitunePlatformSetClass(kProbeClass, &FailingCreate);
  TacitunePlatformSetClass(kProbeClass, &NewProbe);
  void* object = nullptr;
  // Had the first function stayed in place, this would return E_OUTOFMEMORY.
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
}

}  // namespace
