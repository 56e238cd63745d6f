// The built module used as a COM client uses it: loaded with LoadLibraryA
// and reached only through its exported functions and the interfaces they
// hand out. Every test runs against each module file of the build: the
// Linux module, and on i386 also the real 32-bit Windows module.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/module_client.h"
#include "platform/linux/public/host.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "silence/tacitune.h"
#include "tests/support/bounded.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/scripted_allocator.h"
#include "tests/support/wide_text.h"

namespace tacitune {
namespace {

using namespace std::chrono_literals;
using testing::FakeGraph;
using testing::FakeInputPin;
using testing::MakeDouble;
using testing::ReceivedSample;
using testing::RegistrySandbox;
using testing::ScriptedAllocator;

// Bounds each wait for end-of-stream, so a stream that never ends fails its test instead of
// hanging the run.
constexpr auto kStreamTimeout = 20s;
// 100 ms of the fixed format in bytes: 22,050 blocks a second times 4 bytes a block (two channels
// of 16 bits) is 88,200 bytes a second, and a tenth of that is 8,820.
constexpr LONG kFullBuffer = 8820;
// The same 100 ms in the 100 ns units of REFERENCE_TIME.
constexpr REFERENCE_TIME kBufferTime = 1000000;

// The module files a test runs against.
struct ModuleFile {
  const char* name;  // for the test's name
  const char* path;  // empty: not built in this tree
};

// The Linux module is listed even when its path is empty, and its tests then skip themselves. The
// Windows module is listed only when it has a path, so no skipped tests appear for it.
std::vector<ModuleFile> ModuleFiles() {
  std::vector<ModuleFile> files{{"ElfModule", TACITUNE_MODULE_PATH}};
  if (std::string(TACITUNE_PE_MODULE_PATH).size() > 0) files.push_back({"PeModule", TACITUNE_PE_MODULE_PATH});
  return files;
}

// A filter created through the module's class object, joined to a
// recording graph and connected to a recording downstream pin on demand.
class SilenceModuleTest : public ::testing::TestWithParam<ModuleFile> {
  // COM initialised on the test's thread, as a client's thread must be.
  testing::ComApartment com_;

 protected:
  SilenceModuleTest() : module_path_(GetParam().path) {}

  // The steps build on one another, so a fatal failure ends SetUp with the later members still
  // null. GoogleTest calls TearDown after a failed or skipped SetUp too, which is why TearDown
  // checks what it has.
  void SetUp() override {
    if (module_path_.empty()) GTEST_SKIP() << "the module is not built in this tree";
    auto loaded = client::ModuleClient::Load(module_path_);
    ASSERT_TRUE(loaded) << loaded.Error().message;
    module_ = loaded.Take();
    ASSERT_EQ(module_->GetClassObject(CLSID_Tacitune, IID_IClassFactory, factory_.PutVoid()), S_OK);
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IBaseFilter, filter_.PutVoid()), S_OK);
    ASSERT_EQ(filter_->QueryInterface(IID_ISilenceLength, length_.PutVoid()), S_OK);
    ASSERT_EQ(filter_->FindPin(u"1", pin_.Put()), S_OK);
  }
  // Undoes the setup from the outside in: streaming ends, both pins disconnect, the interfaces are
  // released, and only then is the module asked whether it can unload. One reference left over by
  // a test body makes that last check fail.
  void TearDown() override {
    if (!module_) return;
    if (filter_) {
      // A test that left on a failed assertion may still be streaming, and the worker must be gone
      // before the pins are disconnected. The timeout of 0 asks for the state without waiting for
      // a transition.
      FILTER_STATE state = State_Stopped;
      if (filter_->GetState(0, &state) == S_OK && state != State_Stopped) filter_->Stop();
    }
    if (pin_) pin_->Disconnect();
    if (downstream_) downstream_->Disconnect();
    pin_.Reset();
    length_.Reset();
    if (filter_) {
      // The filter leaves the graph before its last reference goes. By COM convention a filter
      // holds its graph without a reference, so the graph double has to stay alive up to here.
      filter_->JoinFilterGraph(nullptr, nullptr);
      filter_.Reset();
    }
    factory_.Reset();
    EXPECT_EQ(module_->CanUnloadNow(), S_OK) << "everything was released";
  }

  // Joins a graph and connects the pin to a new downstream pin, which
  // offers `own_allocator` when it is given.
  void Connect(IMemAllocator* own_allocator = nullptr) {
    graph_ = MakeDouble<FakeGraph>();
    ASSERT_EQ(filter_->JoinFilterGraph(graph_.Get(), u"Silence"), S_OK);
    downstream_ = MakeDouble<FakeInputPin>();
    // The allocator is chosen while the pins connect, so the downstream pin must have its own one
    // before Connect is called.
    if (own_allocator != nullptr) downstream_->SetOwnAllocator(own_allocator);
    // The null media type leaves the choice to the pin, which proposes its own format.
    ASSERT_EQ(pin_->Connect(downstream_.Get(), nullptr), S_OK);
  }

  // Runs the filter until end-of-stream and stops it; the samples of the run.
  std::vector<ReceivedSample> RunToEnd() {
    // The checks are EXPECT ones because a fatal assertion cannot be used in a function that
    // returns a value. End-of-stream counts and samples add up over the runs of a downstream pin,
    // so waiting for a count of 1 suits the first run of a test.
    EXPECT_EQ(filter_->Run(0), S_OK);
    EXPECT_TRUE(downstream_->WaitForEndOfStream(1, kStreamTimeout));
    EXPECT_EQ(filter_->Stop(), S_OK);
    return downstream_->Samples();
  }

  // Every sample is a sync point of zero bytes, timed on from 0 in full
  // buffers except, perhaps, the last.
  static void ExpectStream(const std::vector<ReceivedSample>& samples, size_t full_buffers, LONG last_length,
                           REFERENCE_TIME last_end) {
    // A last_length of 0 means that the stream ends on a buffer boundary, and last_end is then not
    // looked at. With 123 full buffers and a last length of 3,972 there must be 124 samples, the
    // last one starting at 123,000,000.
    ASSERT_EQ(samples.size(), full_buffers + (last_length ? 1 : 0));
    for (size_t i = 0; i < samples.size(); ++i) {
      const ReceivedSample& s = samples[i];
      const bool last = last_length && i + 1 == samples.size();
      EXPECT_EQ(s.time_result, S_OK) << i;
      EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * kBufferTime) << i;
      EXPECT_EQ(s.end, last ? last_end : static_cast<REFERENCE_TIME>(i + 1) * kBufferTime) << i;
      EXPECT_EQ(s.actual_length, last ? last_length : kFullBuffer) << i;
      // The buffer may be larger than what was asked for; the actual length is what has to be
      // exact.
      EXPECT_GE(s.size, kFullBuffer) << i;
      EXPECT_TRUE(s.sync_point) << i;
      EXPECT_FALSE(s.discontinuity) << i;
      EXPECT_TRUE(s.all_zero) << i;
    }
  }

  const std::string module_path_;
  // Declared before the interface pointers so that it is destroyed after them: members go in
  // reverse order, and an interface released after its module was unloaded would call code that is
  // no longer mapped.
  std::unique_ptr<client::ModuleClient> module_;
  RefPtr<IClassFactory> factory_;
  RefPtr<IBaseFilter> filter_;
  RefPtr<ISilenceLength> length_;
  RefPtr<IPin> pin_;
  RefPtr<FakeGraph> graph_;
  RefPtr<FakeInputPin> downstream_;
};

TEST_P(SilenceModuleTest, ClassObjectsAreServedForTheFilterClassOnly) {
  RefPtr<IUnknown> unknown;
  ASSERT_EQ(module_->GetClassObject(CLSID_Tacitune, IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_EQ(testing::ReferencesOf(unknown.Get()), 1u);
  // A recognisable non-null value, to show that the two refused requests below leave the caller's
  // pointer as it was.
  void* result = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(module_->GetClassObject(CLSID_Tacitune, IID_IBaseFilter, &result), E_NOINTERFACE);
  // An interface ID stands in as a class ID the module does not know.
  EXPECT_EQ(module_->GetClassObject(IID_ISilenceLength, IID_IClassFactory, &result), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(result, reinterpret_cast<void*>(0x77));
  EXPECT_EQ(module_->GetClassObject(CLSID_Tacitune, IID_IClassFactory, nullptr), E_POINTER);
}

// Takes away one reason to stay loaded after another: first the objects, then the server lock,
// then the class object made to undo the lock. S_OK may come only after the last of them.
TEST_P(SilenceModuleTest, TheModuleStaysLoadedWhileAnythingIsAliveOrLocked) {
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE);
  // The raw pointer takes its own reference before the fixture's goes, so the class object lives
  // just long enough to set the lock. After its Release the lock is the one thing that outlasts
  // the objects.
  IClassFactory* factory = factory_.Get();
  factory->AddRef();
  factory_.Reset();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  pin_.Reset();
  length_.Reset();
  filter_.Reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE) << "a server lock is held";
  // The lock belongs to the module and not to the class object that set it, so a new class object
  // can take it off.
  RefPtr<IClassFactory> again;
  ASSERT_EQ(module_->GetClassObject(CLSID_Tacitune, IID_IClassFactory, again.PutVoid()), S_OK);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE) << "a class object is alive";
  again.Reset();
  EXPECT_EQ(module_->CanUnloadNow(), S_OK);
}

TEST_P(SilenceModuleTest, TheFilterShowsOneOutputPin) {
  RefPtr<IEnumPins> pins;
  ASSERT_EQ(filter_->EnumPins(pins.Put()), S_OK);
  IPin* listed[2] = {};
  ULONG fetched = 0;
  // Two pins are asked for and one exists, so Next fills one entry and answers S_FALSE. The entry
  // carries a reference that the caller has to release.
  EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0], pin_.Get());
  listed[0]->Release();

  PIN_INFO info{};
  ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(testing::Narrow(info.achName), "A (very) Quiet Stream!");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, filter_.Get());
  // QueryPinInfo hands out the filter with a reference; keeping it would make the unload check in
  // TearDown fail.
  info.pFilter->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(pin_->QueryId(&id), S_OK);
  EXPECT_EQ(testing::Narrow(id), "1");
  // The identifier is a copy in task memory that the caller owns.
  CoTaskMemFree(id);
  IPin* none = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(filter_->FindPin(u"2", &none), VFW_E_NOT_FOUND);

  CLSID clsid{};
  EXPECT_EQ(filter_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Tacitune);
}

TEST_P(SilenceModuleTest, AggregatedFilterAnswersThroughTheOuterObject) {
  // Stands for the object that contains the filter. It answers a request for any interface with
  // itself and notes the last ID asked for, so its answers may be compared but not called as that
  // interface. It is declared before the inner pointer and so outlives the filter made inside it.
  struct Outer final : IUnknown {
    HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
      last = riid;
      *ppv = this;
      ++references;
      return S_OK;
    }
    ULONG TT_STDCALL AddRef() override { return static_cast<ULONG>(++references); }
    ULONG TT_STDCALL Release() override { return static_cast<ULONG>(--references); }
    IID last = GUID_NULL;
    int references = 0;
  } outer;
  RefPtr<IUnknown> inner;
  void* refused = reinterpret_cast<void*>(0x5);
  // With an outer object the first request must be for IUnknown, since that is the one interface
  // whose reference count stays with the inner object.
  EXPECT_EQ(factory_->CreateInstance(&outer, IID_IBaseFilter, &refused), E_NOINTERFACE);
  ASSERT_EQ(factory_->CreateInstance(&outer, IID_IUnknown, inner.PutVoid()), S_OK);
  ISilenceLength* length = nullptr;
  // Asking the inner IUnknown reaches the filter's own interfaces, but the reference it hands out
  // is counted on the outer object, which goes from 0 to 1.
  ASSERT_EQ(inner->QueryInterface(IID_ISilenceLength, reinterpret_cast<void**>(&length)), S_OK);
  EXPECT_EQ(outer.references, 1);
  void* answered = nullptr;
  // A query through any other interface of the filter is passed to the outer object, so the answer
  // is the outer object and not the filter.
  ASSERT_EQ(length->QueryInterface(IID_IBaseFilter, &answered), S_OK);
  EXPECT_EQ(answered, &outer);
  EXPECT_EQ(outer.last, IID_IBaseFilter);
  // Gives back the reference taken by the query just above; the one held through the length
  // interface is still counted.
  outer.Release();
  EXPECT_EQ(length->SetLength(1.0), S_OK);
  length->Release();
  EXPECT_EQ(outer.references, 0);
  // The references taken through the length interface never touched the inner count.
  EXPECT_EQ(testing::ReferencesOf(inner.Get()), 1u);
}

TEST_P(SilenceModuleTest, ConnectsWithTheFixedPcmFormat) {
  Connect();
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(pin_->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  // Fatal because the copy below reads sizeof(WAVEFORMATEX), which is 18 bytes, from the block.
  ASSERT_EQ(type.cbFormat, 18u);
  WAVEFORMATEX format{};
  std::memcpy(&format, type.pbFormat, sizeof format);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nSamplesPerSec, 22050u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  // ConnectionMediaType returns a copy, so its format block and any object it refers to are the
  // caller's to free.
  CoTaskMemFree(type.pbFormat);
  if (type.pUnk) type.pUnk->Release();
}

TEST_P(SilenceModuleTest, RunDeliversTenSecondsOfSilenceThenEndOfStream) {
  Connect();
  const std::vector<ReceivedSample> samples = RunToEnd();
  // The default length is ten seconds, which is exactly 100 buffers of 100 ms, so no short buffer
  // follows.
  ExpectStream(samples, 100, 0, 0);
  EXPECT_EQ(downstream_->EndOfStreamCount(), 1);
  EXPECT_TRUE(graph_->Events().empty()) << "no abort";
}

TEST_P(SilenceModuleTest, SetLengthShortensTheLastBuffer) {
  Connect();
  // 12.345 s is 123,450,000 units: 123 full buffers and 45 ms over. 45 ms is 3,969 bytes, rounded
  // up to a whole 4-byte block as 3,972.
  ASSERT_EQ(length_->SetLength(12.345), S_OK);
  const std::vector<ReceivedSample> samples = RunToEnd();
  ExpectStream(samples, 123, 3972, 123450000);
  EXPECT_EQ(downstream_->EndOfStreamCount(), 1);
}

TEST_P(SilenceModuleTest, ZeroLengthGivesEndOfStreamWithoutData) {
  Connect();
  ASSERT_EQ(length_->SetLength(0), S_OK);
  const std::vector<ReceivedSample> samples = RunToEnd();
  EXPECT_TRUE(samples.empty());
  // An empty stream must still report its end once, or whoever waits for the end would wait
  // forever.
  EXPECT_EQ(downstream_->EndOfStreamCount(), 1);
}

// Holds the worker inside Receive at one sample until released, with
// bounded waits on both sides.
class ReceiveGate {
 public:
  explicit ReceiveGate(size_t hold_at) : hold_at_(hold_at) {}
  // Called on the worker's thread for each sample. The wait gives up the mutex, so WaitReached and
  // Release can get in. After ten seconds the sample goes through regardless, so a test that
  // failed early does not leave the worker stuck.
  HRESULT OnReceive() {
    std::unique_lock lock(mutex_);
    // Equality holds a single sample; those before and after it pass straight through.
    if (++seen_ == hold_at_) {
      reached_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 10s, [this] { return released_; });
    }
    return S_OK;
  }
  // False when the sample did not arrive in time. The predicate also covers a worker that got
  // there before this call, whose notification would otherwise be missed.
  bool WaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return reached_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t hold_at_;
  // Not reset between runs, so a second run through the same gate counts on past the hold and is
  // not stopped again.
  size_t seen_ = 0;
  bool reached_ = false;
  bool released_ = false;
};

TEST_P(SilenceModuleTest, SetLengthWhileStreamingTakesEffectAtTheNextBuffer) {
  Connect();
  // The tenth buffer covers 0.9 s to 1.0 s, so the position already stands at 1.0 s while the
  // worker is held.
  ReceiveGate gate(10);
  downstream_->SetReceiveCallback([&gate](IMediaSample*) { return gate.OnReceive(); });
  ASSERT_EQ(filter_->Run(0), S_OK);
  ASSERT_TRUE(gate.WaitReached());
  // The new end lies ahead of the position: five more full buffers reach 1.5 s, and a short one
  // covers the last 50 ms. That makes 15 full buffers in all.
  EXPECT_EQ(length_->SetLength(1.55), S_OK);
  gate.Release();
  ASSERT_TRUE(downstream_->WaitForEndOfStream(1, kStreamTimeout));
  EXPECT_EQ(filter_->Stop(), S_OK);
  ExpectStream(downstream_->Samples(), 15, 4412, 15500000);  // 50 ms: 4,410 bytes rounded up
}

TEST_P(SilenceModuleTest, ShortenedBelowThePositionEndsAtOnce) {
  Connect();
  ReceiveGate gate(10);
  downstream_->SetReceiveCallback([&gate](IMediaSample*) { return gate.OnReceive(); });
  ASSERT_EQ(filter_->Run(0), S_OK);
  ASSERT_TRUE(gate.WaitReached());
  // The new end is behind the position of 1.0 s. The ten buffers already handed over stay as they
  // are, and the next one is replaced by end-of-stream.
  EXPECT_EQ(length_->SetLength(0.5), S_OK);
  gate.Release();
  ASSERT_TRUE(downstream_->WaitForEndOfStream(1, kStreamTimeout));
  EXPECT_EQ(filter_->Stop(), S_OK);
  ExpectStream(downstream_->Samples(), 10, 0, 0);
}

TEST_P(SilenceModuleTest, StopMidStreamThenPauseRestartsAtTimeZero) {
  // The downstream's own allocator shows when Stop has begun: it decommits
  // first.
  RefPtr<ScriptedAllocator> allocator = MakeDouble<ScriptedAllocator>();
  Connect(allocator.Get());
  ReceiveGate gate(5);
  downstream_->SetReceiveCallback([&](IMediaSample*) { return gate.OnReceive(); });
  ASSERT_EQ(filter_->Pause(), S_OK);
  ASSERT_TRUE(gate.WaitReached());
  // The worker is held inside Receive, so Stop waits for it: stop from
  // another thread, then let the worker go.
  ASSERT_EQ(allocator->CommitCalls(), 1) << "the filter streams through the downstream's allocator";
  // The async policy forces a real second thread; a deferred call would not begin until get and
  // the wait below would run out.
  auto stopping = std::async(std::launch::async, [this] { return filter_->Stop(); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (allocator->DecommitCalls() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(allocator->DecommitCalls(), 1) << "Stop never began";
  // A zero wait that times out shows that Stop is still running after its decommit, held up by the
  // worker.
  EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout) << "Stop did not wait for the worker in Receive";
  gate.Release();
  // The bounded wait comes before get, which has no time limit of its own.
  testing::AwaitOrEnd(stopping, std::chrono::steady_clock::now() + 10s, "Stop did not return once Receive did");
  EXPECT_EQ(stopping.get(), S_OK);
  // The downstream pin keeps its samples from run to run, so this count marks where the second run
  // begins.
  const size_t first_run = downstream_->Samples().size();
  // The held sample counts as received, hence at least five. The exact number is left open because
  // the worker may deliver more between its release and its end.
  EXPECT_GE(first_run, 5u);
  EXPECT_LT(first_run, 100u) << "stopped part-way";
  EXPECT_EQ(downstream_->EndOfStreamCount(), 0) << "a stopped stream sends no end-of-stream";

  // 0.25 s is two full buffers and 50 ms, and those 50 ms are 4,410 bytes rounded up to 4,412.
  ASSERT_EQ(length_->SetLength(0.25), S_OK);
  // Pause alone starts the worker; data flows in the paused state without Run.
  ASSERT_EQ(filter_->Pause(), S_OK);
  ASSERT_TRUE(downstream_->WaitForEndOfStream(1, kStreamTimeout));
  EXPECT_EQ(filter_->Stop(), S_OK);
  const std::vector<ReceivedSample> all = downstream_->Samples();
  ASSERT_GE(all.size(), first_run);
  // Checked by itself, the second run has to start at time 0 again, which shows that no position
  // was carried over from the stopped one.
  const std::vector<ReceivedSample> second(all.begin() + static_cast<std::ptrdiff_t>(first_run), all.end());
  ExpectStream(second, 2, 4412, 2500000);
}

TEST_P(SilenceModuleTest, ManyRunsLeaveNoThreadOrHandleBehind) {
  Connect();
  ASSERT_EQ(length_->SetLength(0.3), S_OK);
  // Read after connecting, so that whatever the connection itself holds belongs to the baseline.
  const LONG handles = TacitunePlatformHandlesOutstanding();
  for (int run = 0; run < 20; ++run) {
    ASSERT_EQ(filter_->Run(0), S_OK) << run;
    // The count is a running total: the first run waits for 1 and the twentieth for 20.
    ASSERT_TRUE(downstream_->WaitForEndOfStream(run + 1, kStreamTimeout)) << run;
    ASSERT_EQ(filter_->Stop(), S_OK) << run;
  }
  // 0.3 s is three full buffers, and 20 runs of three make 60.
  EXPECT_EQ(downstream_->Samples().size(), 60u);
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
}

// The default (or named) string value of HKEY_CLASSES_ROOT\<key>, or
// nothing when the key or value is absent.
std::string ReadValue(const std::string& key, const char* name = nullptr) {
  // Each failure comes back as its own bracketed text, so a failed comparison prints what went
  // wrong and a missing value cannot pass for an empty one.
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return "<no key>";
  char data[520] = {};
  // One byte is held back so that the zeroed array stays terminated even when the value was stored
  // without its terminator. A value that does not fit makes the query fail and reads as missing.
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(opened);
  if (result != ERROR_SUCCESS) return "<no value>";
  if (type != REG_SZ) return "<not a string>";
  return std::string(data);
}

// The filter-mapper entries of the silence filter's class.
std::vector<platform::RegisteredFilter> RegisteredTacituneFilters() {
  std::vector<platform::RegisteredFilter> all;
  EXPECT_EQ(platform::ListRegisteredFilters(&all), ERROR_SUCCESS);
  std::vector<platform::RegisteredFilter> ours;
  // Other filters may be registered as well, so the list is narrowed by class ID before the test
  // counts its entries.
  for (const platform::RegisteredFilter& filter : all) {
    if (filter.clsid == CLSID_Tacitune) ours.push_back(filter);
  }
  return ours;
}

TEST_P(SilenceModuleTest, RegistersItsClassAndFilterAndUnregistersThem) {
  RegistrySandbox registry;
  const std::string key = "CLSID\\{3285C4E8-D76C-4080-BA84-A1A91AB491FF}";
  // Registration may initialise COM for itself. The depth is compared before and after because a
  // missing CoUninitialize would otherwise go unnoticed.
  const LONG depth = TacitunePlatformComInitDepth();
  ASSERT_EQ(module_->RegisterServer(), S_OK);
  EXPECT_EQ(ReadValue(key), "Tacitune");
  const std::string server = ReadValue(key + "\\InprocServer32");
  // Both paths are brought to canonical form, so that two spellings of the same file compare
  // equal.
  EXPECT_EQ(std::filesystem::weakly_canonical(server), std::filesystem::weakly_canonical(module_path_));
  EXPECT_EQ(ReadValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(TacitunePlatformComInitDepth(), depth) << "COM initialisation is balanced";

  const std::vector<platform::RegisteredFilter> filters = RegisteredTacituneFilters();
  ASSERT_EQ(filters.size(), 1u);
  const platform::RegisteredFilter& filter = filters[0];
  EXPECT_EQ(filter.name, "Tacitune");
  EXPECT_EQ(filter.merit, MERIT_DO_NOT_USE);
  // The number is checked next to the constant, so a wrong constant in the headers cannot hide a
  // wrong merit.
  EXPECT_EQ(filter.merit, 0x00200000u);
  ASSERT_EQ(filter.pins.size(), 1u);
  const platform::RegisteredPin& pin = filter.pins[0];
  EXPECT_EQ(pin.name, "Output");
  EXPECT_TRUE(pin.output);
  EXPECT_FALSE(pin.rendered);
  EXPECT_FALSE(pin.zero);
  EXPECT_FALSE(pin.many);
  EXPECT_EQ(pin.connects_to_filter, GUID_NULL);
  EXPECT_TRUE(pin.connects_to_pin.empty());
  ASSERT_EQ(pin.media_types.size(), 1u);
  EXPECT_EQ(pin.media_types[0].major_type, MEDIATYPE_Audio);
  EXPECT_EQ(pin.media_types[0].subtype, MEDIASUBTYPE_PCM);

  ASSERT_EQ(module_->UnregisterServer(), S_OK);
  EXPECT_EQ(ReadValue(key), "<no key>");
  EXPECT_TRUE(RegisteredTacituneFilters().empty());
  EXPECT_EQ(TacitunePlatformComInitDepth(), depth);
}

// The file's name becomes the suffix of the test's name, so it may hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachModuleFile, SilenceModuleTest, ::testing::ValuesIn(ModuleFiles()),
                         [](const ::testing::TestParamInfo<ModuleFile>& info) { return std::string(info.param.name); });

// COM activation of the registered class loads the module file named by
// InprocServer32, and CoFreeUnusedLibraries unloads it once nothing of it
// is alive (asked for no delay: nothing of the test runs in it any more).
class ModuleActivationTest : public ::testing::TestWithParam<ModuleFile> {};

TEST_P(ModuleActivationTest, CoCreateInstanceLoadsTheRegisteredFileAndCoFreeUnusedLibrariesUnloadsIt) {
  const std::string path = GetParam().path;
  if (path.empty()) GTEST_SKIP() << "the module is not built in this tree";
  // The loader is asked by bare file name, which tells whether the module is mapped without
  // loading it.
  const std::string file_name = std::filesystem::path(path).filename().string();
  RegistrySandbox registry;
  {
    // The scope frees this load before COM is involved. Otherwise the later checks could not tell
    // the activation's load from this one.
    auto module = client::ModuleClient::Load(path);
    ASSERT_TRUE(module) << module.Error().message;
    ASSERT_EQ((*module)->RegisterServer(), S_OK);
  }
  ASSERT_EQ(GetModuleHandleA(file_name.c_str()), nullptr) << "the registering load was freed";

  // S_OK and not S_FALSE shows that this is the thread's first initialisation, so the single
  // CoUninitialize at the end balances it.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  {
    // The inner scope releases the pin and the filter before the unload and before COM is shut
    // down.
    RefPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_Tacitune, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
    EXPECT_NE(GetModuleHandleA(file_name.c_str()), nullptr);
    RefPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(u"1", pin.Put()), S_OK);
    // COM asks the module whether it can unload; with the filter alive the answer is no and the
    // file stays mapped.
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleA(file_name.c_str()), nullptr) << "the filter is still alive";
  }
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_EQ(GetModuleHandleA(file_name.c_str()), nullptr) << "nothing of the module is alive";
  CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(EachModuleFile, ModuleActivationTest, ::testing::ValuesIn(ModuleFiles()),
                         [](const ::testing::TestParamInfo<ModuleFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tacitune
