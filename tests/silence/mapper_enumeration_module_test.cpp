// The built module, registered with DllRegisterServer, is found through the
// filter mapper's enumeration as a graph-building client asks for it, and
// the moniker it is found by makes a filter that streams.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "silence/tacitune.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {
namespace {

using namespace std::chrono_literals;

// Both tests load the built module, register it through its own exported entry point, and then
// search with the filter mapper as a client would. FindPcmSources turns the answer into
// FoundFilter records: the name and class id are text copies, while the moniker is a live
// reference that can still create the filter. One test follows the registration through merit
// limits and removal, the other binds the moniker and runs the filter into a fake input pin.
// Registration must come before the search, and objects made from the module must be released
// before TearDown closes its handle.
struct FoundFilter {
  std::string name;
  std::string clsid;
  RefPtr<IMoniker> moniker;
};

// What IFilterMapper2 finds for an output pin of 16-bit PCM audio at
// `minimum` merit, read through each moniker's property bag.
std::vector<FoundFilter> FindPcmSources(IFilterMapper2* mapper, DWORD minimum) {
  // A major type and its subtype form one pair, which is why the call passes a count of 1 for
  // these two GUIDs.
  const GUID types[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
  RefPtr<IEnumMoniker> monikers;
  EXPECT_EQ(mapper->EnumMatchingFilters(monikers.Put(), 0, FALSE, minimum, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                        TRUE, 1, types, nullptr, nullptr),
            S_OK);
  std::vector<FoundFilter> found;
  // EXPECT_EQ does not leave the function, so a failed search arrives here with no enumerator to
  // read.
  if (!monikers) return found;
  RefPtr<IMoniker> moniker;
  ULONG fetched = 0;
  while (monikers->Next(1, moniker.Put(), &fetched) == S_OK) {
    EXPECT_EQ(fetched, 1u);
    RefPtr<IPropertyBag> bag;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    FoundFilter filter;
    // Pairs a property name with the field that receives it. A value that is not a string leaves
    // that field empty, which the callers' comparisons then show.
    for (auto [property, text] : {std::pair{u"FriendlyName", &filter.name}, std::pair{u"CLSID", &filter.clsid}}) {
      VARIANT value;
      VariantInit(&value);
      EXPECT_EQ(bag->Read(property, &value, nullptr), S_OK);
      EXPECT_EQ(value.vt, VT_BSTR);
      if (value.vt == VT_BSTR) *text = Narrow(value.bstrVal);
      // VariantClear frees the BSTR, so the text has to be copied out first.
      EXPECT_EQ(VariantClear(&value), S_OK);
    }
    filter.moniker = std::move(moniker);
    found.push_back(std::move(filter));
  }
  return found;
}

class MapperEnumerationModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or failed assertion in SetUp prevents the test body from running, but TearDown still
    // runs and must cope with members that are still null.
    if (std::string(TACITUNE_MODULE_PATH).empty()) GTEST_SKIP() << "the module is not built in this tree";
    module_ = dlopen(TACITUNE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    register_server_ = reinterpret_cast<Entry>(dlsym(module_, "DllRegisterServer"));
    unregister_server_ = reinterpret_cast<Entry>(dlsym(module_, "DllUnregisterServer"));
    ASSERT_TRUE(register_server_ && unregister_server_);
    ASSERT_EQ(com_.result(), S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2_.PutVoid()),
        S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper1_.PutVoid()),
        S_OK);
  }
  void TearDown() override {
    // The mappers go first so that COM can let go of libraries no longer in use; the handle from
    // dlopen is closed last.
    mapper1_.Reset();
    mapper2_.Reset();
    CoFreeUnusedLibraries();
    if (module_ != nullptr) dlclose(module_);
  }

  using Entry = HRESULT(TT_STDCALL*)();
  // Declared before com_, so the sandbox exists before COM starts and outlasts it when the fixture
  // is destroyed.
  RegistrySandbox sandbox_;
  ComApartment com_;
  void* module_ = nullptr;
  Entry register_server_ = nullptr;
  Entry unregister_server_ = nullptr;
  RefPtr<IFilterMapper2> mapper2_;
  RefPtr<IFilterMapper> mapper1_;
};

TEST_F(MapperEnumerationModuleTest, ARegisteredModuleIsFoundAtItsMeritAndGoneAfterUnregistering) {
  ASSERT_EQ(register_server_(), S_OK);

  struct Case {
    DWORD minimum;
    bool found;
  };
  // The two middle rows fix the registered merit exactly: found at MERIT_DO_NOT_USE but not at one
  // more, it can have no other value.
  const Case cases[] = {
      {0, true},
      {MERIT_DO_NOT_USE - 1, true},
      {MERIT_DO_NOT_USE, true},  // an equal merit is kept
      {MERIT_DO_NOT_USE + 1, false},
      {MERIT_NORMAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    const std::vector<FoundFilter> found = FindPcmSources(mapper2_.Get(), c.minimum);
    if (!c.found) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Tacitune");
    EXPECT_EQ(found[0].clsid, "{3285C4E8-D76C-4080-BA84-A1A91AB491FF}");
  }

  // The older interface answers the same question with a REGFILTER.
  RefPtr<IEnumRegFilters> records;
  ASSERT_EQ(mapper1_->EnumMatchingFilters(records.Put(), MERIT_DO_NOT_USE, FALSE, GUID_NULL, GUID_NULL, FALSE, TRUE,
                                          MEDIATYPE_Audio, MEDIASUBTYPE_PCM),
            S_OK);
  REGFILTER* record = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(records->Next(1, &record, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(record->Clsid, CLSID_Tacitune);
  EXPECT_EQ(Narrow(record->Name), "Tacitune");
  // The name is read through the record, so both checks come before this free.
  CoTaskMemFree(record);
  EXPECT_EQ(records->Next(1, &record, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  ASSERT_EQ(unregister_server_(), S_OK);
  // A minimum of 0 rules out merit as the reason for an empty answer.
  EXPECT_TRUE(FindPcmSources(mapper2_.Get(), 0).empty());
  ASSERT_EQ(records->Reset(), S_OK);  // a snapshot: the old answer stays until asked again
  // This drops the enumerator itself, unlike the call through the arrow above, which only rewinds
  // it.
  records.Reset();
  ASSERT_EQ(mapper1_->EnumMatchingFilters(records.Put(), 0, FALSE, GUID_NULL, GUID_NULL, FALSE, TRUE, MEDIATYPE_Audio,
                                          MEDIASUBTYPE_PCM),
            S_OK);
  EXPECT_EQ(records->Next(1, &record, &fetched), S_FALSE);
}

TEST_F(MapperEnumerationModuleTest, TheMonikerMakesAFilterThatStreams) {
  ASSERT_EQ(register_server_(), S_OK);
  std::vector<FoundFilter> found = FindPcmSources(mapper2_.Get(), MERIT_DO_NOT_USE);
  ASSERT_EQ(found.size(), 1u);
  {
    // The inner block releases the filter, pin and doubles before the moniker is dropped and the
    // module unregistered.
    RefPtr<IBaseFilter> filter;
    ASSERT_EQ(found[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Tacitune);

    RefPtr<ISilenceLength> length;
    ASSERT_EQ(filter->QueryInterface(IID_ISilenceLength, length.PutVoid()), S_OK);
    ASSERT_EQ(length->SetLength(0.3), S_OK);
    RefPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(u"1", pin.Put()), S_OK);
    auto graph = MakeDouble<FakeGraph>();
    ASSERT_EQ(filter->JoinFilterGraph(graph.Get(), u"Silence"), S_OK);
    auto downstream = MakeDouble<FakeInputPin>();
    ASSERT_EQ(pin->Connect(downstream.Get(), nullptr), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);
    // Waiting for the end of the stream before Stop keeps Stop from cutting the sample count
    // short.
    EXPECT_TRUE(downstream->WaitForEndOfStream(1, 20s));
    EXPECT_EQ(filter->Stop(), S_OK);
    const std::vector<ReceivedSample> samples = downstream->Samples();
    ASSERT_EQ(samples.size(), 3u);  // three buffers of 100 ms
    for (const ReceivedSample& sample : samples) {
      // 22050 frames a second, 2 channels and 2 bytes a sample make 88200 bytes a second, so 100
      // ms is 8820 bytes.
      EXPECT_EQ(sample.actual_length, 8820);
      EXPECT_TRUE(sample.all_zero);
    }
    // Both ends are disconnected, since each pin keeps its own side of the connection.
    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(downstream->Disconnect(), S_OK);
    EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  }
  found.clear();
  ASSERT_EQ(unregister_server_(), S_OK);
}

}  // namespace
}  // namespace tacitune::testing
