// IAMovieSetup on a filter that reports a setup record: registration with
// the older filter mapper, and which results it reports.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <tuple>

#include <vector>

#include "kit/com_implements.h"
#include "platform/linux/public/test_hooks.h"
#include "tests/support/com_apartment.h"
#include "tests/support/counted_object.h"
#include "tests/support/test_filter.h"

namespace tacitune::testing {
namespace {

// A code that nothing else here returns, so a result equal to it can only have come from the
// mapper.
constexpr HRESULT kMapperFailure = static_cast<HRESULT>(0x80043001u);

// IFilterMapper that records which calls it got.
class FakeMapper final : public ComImplements<FakeMapper, IFilterMapper> {
 public:
  // Tests set these two results before calling setup; pin and pin type registration have no such
  // switch and always succeed.
  HRESULT unregister_result = S_OK;
  HRESULT register_result = S_OK;
  std::vector<const char*> calls;

  HRESULT TT_STDCALL RegisterFilter(CLSID, LPCWSTR, DWORD) override {
    calls.push_back("RegisterFilter");
    return register_result;
  }
  // The methods that return E_NOTIMPL record nothing.
  HRESULT TT_STDCALL RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL RegisterPin(CLSID, LPCWSTR, BOOL, BOOL, BOOL, BOOL, CLSID, LPCWSTR) override {
    calls.push_back("RegisterPin");
    return S_OK;
  }
  HRESULT TT_STDCALL RegisterPinType(CLSID, LPCWSTR, CLSID, CLSID) override {
    calls.push_back("RegisterPinType");
    return S_OK;
  }
  HRESULT TT_STDCALL UnregisterFilter(CLSID) override {
    calls.push_back("UnregisterFilter");
    return unregister_result;
  }
  HRESULT TT_STDCALL UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                         CLSID) override {
    return E_NOTIMPL;
  }

 private:
  // Being private, it keeps the object off the stack and away from a plain delete, so its lifetime
  // rests on the reference count.
  ~FakeMapper() override = default;
};

// The platform takes a plain function as class factory, which cannot carry an object along, so the
// fixture leaves its mapper here. This pointer holds no reference.
FakeMapper* g_mapper = nullptr;

// Hands out the same mapper each time instead of a new one, with a reference added by
// QueryInterface. It may be called only while a fixture has `g_mapper` set.
HRESULT CreateFakeMapper(REFIID riid, void** ppv) { return g_mapper->QueryInterface(riid, ppv); }

const REGPINTYPES kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// Not const, because the pin description takes a pointer to writable text.
WCHAR kPinName[] = u"Output";
// The flags describe an output pin that is not rendered. The 1 before `kPinTypes` is that array's
// length and must change along with it.
const REGFILTERPINS kPins[] = {{kPinName, FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPinTypes}};
// The record points into the tables above, which have static storage and so outlive any filter
// that is given it. Its 1 is the number of entries in `kPins`.
const FilterSetupRecord kRecord{&kTestFilterClsid, u"Test", 0x200000, 1, kPins};

// Member order matters: `com_` comes first, so COM is ready before the mapper and the filter are
// made and is shut down after both are gone.
class FilterSetupTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;

 protected:
  FilterSetupTest() {
    g_mapper = mapper_.Get();
    TacitunePlatformSetClass(CLSID_FilterMapper, &CreateFakeMapper);
    filter_->SetSetupRecord(&kRecord);
  }
  // The body runs before the members are destroyed, so the platform stops using the factory and
  // the pointer is cleared while the mapper still exists.
  ~FilterSetupTest() override {
    TacitunePlatformRestoreClasses();
    g_mapper = nullptr;
  }
  IAMovieSetup* setup() { return filter_.Get(); }

  RefPtr<FakeMapper> mapper_ = MakeDouble<FakeMapper>();
  ComponentRef<TestFilter> filter_{new TestFilter};
};

TEST_F(FilterSetupTest, RegisterDescribesTheFilterAndLeavesComAsItWas) {
  // Taken as a starting value, because the fixture has already initialised COM on this thread.
  // `Register` must undo just what it added itself.
  const LONG depth = TacitunePlatformComInitDepth();
  EXPECT_EQ(setup()->Register(), S_OK);
  EXPECT_EQ(mapper_->calls,
            (std::vector<const char*>{"UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"}));
  EXPECT_EQ(mapper_->CurrentCount(), 1);  // released again
  EXPECT_EQ(TacitunePlatformComInitDepth(), depth);
}

TEST_F(FilterSetupTest, RegisterIsBestEffort) {
  // A refused filter registration ends the sequence before any pin is described, yet the caller
  // still gets S_OK. The second half shows the same result when no mapper can be created.
  mapper_->register_result = kMapperFailure;
  EXPECT_EQ(setup()->Register(), S_OK);
  EXPECT_EQ(mapper_->calls, (std::vector<const char*>{"UnregisterFilter", "RegisterFilter"}));

  TacitunePlatformRemoveClass(CLSID_FilterMapper);
  EXPECT_EQ(setup()->Register(), S_OK);
}

TEST_F(FilterSetupTest, UnregisterReportsTheMappersAnswer) {
  struct Case {
    HRESULT mapper;
    HRESULT expected;
  };
  // "File not found" means that there was no registration to remove, so it counts as success;
  // another failure passes through unchanged.
  for (const Case& c :
       {Case{S_OK, S_OK}, Case{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK}, Case{kMapperFailure, kMapperFailure}}) {
    mapper_->unregister_result = c.mapper;
    // The list grows across calls, so each case starts it afresh.
    mapper_->calls.clear();
    EXPECT_EQ(setup()->Unregister(), c.expected);
    EXPECT_EQ(mapper_->calls, (std::vector<const char*>{"UnregisterFilter"}));
  }
  // Back to the fixture's own reference after three calls, the failed one included.
  EXPECT_EQ(mapper_->CurrentCount(), 1);
}

TEST_F(FilterSetupTest, UnregisterWithoutAMapperReportsWhyItCouldNotBeMade) {
  TacitunePlatformRemoveClass(CLSID_FilterMapper);
  IFilterMapper* mapper = nullptr;
  // Asks the platform for the same object to learn which error to expect, so the test does not fix
  // a particular code.
  const HRESULT creation = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                            reinterpret_cast<void**>(&mapper));
  ASSERT_TRUE(FAILED(creation));
  EXPECT_EQ(setup()->Unregister(), creation);
}

}  // namespace
}  // namespace tacitune::testing

namespace tacitune::testing {
namespace {

// A thread already in another apartment kind refuses CoInitialize; setup
// must then not uninitialise the caller's own apartment.
TEST_F(FilterSetupTest, ThreadInTheOtherApartmentKindKeepsItsInitialisation) {
  // Needs a thread of its own, since the fixture has already chosen the apartment kind on the
  // test's thread. The results travel back in a tuple and are checked there.
  auto run = std::async(std::launch::async, [this] {
    const HRESULT own = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const LONG depth = TacitunePlatformComInitDepth();
    const HRESULT registered = setup()->Register();
    const HRESULT unregistered = setup()->Unregister();
    // Read before the thread's own CoUninitialize, so an unmatched one inside `Register` or
    // `Unregister` would show as a lower depth.
    const LONG depth_after = TacitunePlatformComInitDepth();
    if (SUCCEEDED(own)) CoUninitialize();
    return std::make_tuple(own, depth, registered, unregistered, depth_after);
  });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [own, depth, registered, unregistered, depth_after] = run.get();
  EXPECT_EQ(own, S_OK);
  EXPECT_EQ(registered, S_OK);
  EXPECT_EQ(unregistered, S_OK);
  EXPECT_EQ(depth_after, depth);
}

}  // namespace
}  // namespace tacitune::testing
