/*
 * Drives the sink filter through its pin and filter interfaces as a source and a graph would, and
 * checks what it returns, writes and reports. The fixture joins the sink to a HostGraph, with a
 * fake pin as the source, so a sample goes from Receive through the sink's checks into
 * RecordingOutput, while completions and failures come back as graph events. A test connects,
 * pauses and usually runs before it delivers, and stops before it disconnects. Two tests add
 * threads to check that leaving a graph excludes a running Notify. The paced tests put the sink on
 * a fake clock and watch when a blocked Receive or EndOfStream returns.
 */
#include "tools/sink_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "client/host_graph.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tests/support/com_apartment.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_graph.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/scripted_allocator.h"

namespace tacitune::host {
namespace {

using namespace std::chrono_literals;
using client::GraphEvent;
using client::HostGraph;
using tacitune::testing::FakeClock;
using tacitune::testing::FakeInputPin;
using tacitune::testing::ScriptedAllocator;
using tacitune::testing::ScriptedSample;

// Keeps what the sink writes; can be told to fail.
class RecordingOutput final : public PcmOutput {
 public:
  bool Begin(const std::vector<BYTE>&, unsigned long long) override { return true; }
  // Runs on whichever thread delivers the sample, which in the threaded tests is not the test's
  // own, so the byte store and the failure switch share one lock with Size, Clear and FailWrites.
  bool TT_CDECL Write(const BYTE* data, size_t size) override {
    std::lock_guard lock(mutex_);
    // A failing write stores nothing and leaves its reason in error_, inherited from PcmOutput.
    // AWriteFailureAbortsWithTheOutputsMessage expects the sink to report exactly this text, so
    // the two strings must change together.
    if (fail_writes_) {
      error_ = "cannot write out.wav: No space left on device";
      return false;
    }
    bytes_.insert(bytes_.end(), data, data + size);
    data_bytes_ += size;
    return true;
  }
  bool Finish() override { return true; }
  void Abandon() override {}
  void FailWrites() {
    std::lock_guard lock(mutex_);
    fail_writes_ = true;
  }
  size_t Size() {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }
  // Lets a test with several rows count each row's bytes from 0. It leaves fail_writes_ alone, so
  // an output told to fail keeps failing.
  void Clear() {
    std::lock_guard lock(mutex_);
    bytes_.clear();
    data_bytes_ = 0;
  }

 private:
  std::mutex mutex_;
  std::vector<BYTE> bytes_;
  bool fail_writes_ = false;
};

// Holds the format block beside the media type, so that pbFormat can point at storage that no test
// has to allocate or free.
struct TypeWithFormat {
  WAVEFORMATEX format;
  AM_MEDIA_TYPE type;
};

// The default is 16-bit stereo PCM at 22050 Hz: a block is 2 * 16 / 8 = 4 bytes and a second is
// 22050 * 4 = 88200 bytes. That makes 8820 bytes 0.1 s, or 1'000'000 in the 100 ns units of
// REFERENCE_TIME, which is why the two numbers go together in the tests below.
TypeWithFormat PcmType(WAVEFORMATEX format = {1, 2, 22050, 88200, 4, 16, 0}) {
  TypeWithFormat t{format, {}};
  t.type.majortype = MEDIATYPE_Audio;
  t.type.subtype = MEDIASUBTYPE_PCM;
  t.type.bFixedSizeSamples = TRUE;
  t.type.lSampleSize = format.nBlockAlign;
  t.type.formattype = FORMAT_WaveFormatEx;
  t.type.cbFormat = sizeof(WAVEFORMATEX);
  t.type.pbFormat = reinterpret_cast<BYTE*>(&t.format);
  return t;
}

// The order of the members matters, as they are destroyed in reverse: com_ comes first and so
// outlives the COM objects held by the pointers below it.
class SinkFilterTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  tacitune::testing::ComApartment com_;

 protected:
  // Reads pace_ when it creates the sink, so a derived fixture must set that field before it calls
  // this.
  void SetUp() override {
    graph_.Attach(HostGraph::Create());
    sink_.Attach(SinkFilter::Create(&output_, pace_));
    ASSERT_EQ(graph_->AddFilter(sink_.Get(), u"Sink"), S_OK);
    connector_ = tacitune::testing::MakeDouble<FakeInputPin>();
    // The double is an input pin by name, but the sink refuses a peer that is not an output, so it
    // is turned round to play the source.
    connector_->SetDirection(PINDIR_OUTPUT);
    allocator_.Attach(new ScriptedAllocator());
  }
  // Stop has to come first, since a sink that is not stopped refuses to disconnect. Tests that
  // have already disconnected may still end here: a second Disconnect only answers S_FALSE.
  void TearDown() override {
    sink_->Stop();
    sink_->InputPin()->Disconnect();
    graph_->RemoveAll();
    // The one reference left is connector_'s own; a higher count means that a connection, or a
    // refused attempt at one, kept a reference.
    EXPECT_EQ(connector_->References(), 1) << "the sink must release its peer";
  }

  // The media type lives only for this call, while ConnectionMediaType and ConnectionFormat are
  // asked for it later, so the sink has to keep its own copy. The result is returned unchecked
  // because some tests expect a refusal.
  HRESULT Connect() {
    TypeWithFormat t = PcmType();
    return sink_->InputPin()->ReceiveConnection(connector_.Get(), &t.type);
  }
  // Hands out a borrowed pointer: callers must not release it, and it is good only while sink_
  // keeps the filter alive.
  IMemInputPin* Input() {
    IMemInputPin* input = nullptr;
    EXPECT_EQ(sink_->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    input->Release();  // the test holds the sink
    return input;
  }
  // A sample timed [start, end) holding `length` bytes.
  RefPtr<ScriptedSample> Sample(REFERENCE_TIME start, REFERENCE_TIME end, LONG length) {
    // The buffer is 8820 bytes, 0.1 s in the default format, so callers keep `length` within that.
    // The times and the length are set separately and not compared, which lets a test build a
    // sample that contradicts itself.
    RefPtr<ScriptedSample> sample;
    sample.Attach(new ScriptedSample(allocator_.Get(), 8820));
    sample->SetTime(&start, &end);
    sample->SetActualDataLength(length);
    std::fill(sample->Buffer().begin(), sample->Buffer().end(), 0);
    return sample;
  }
  // The sink takes these steps in this order, and the stream time of Run(0) starts at clock time
  // 0. A failed ASSERT leaves only this helper, not the test that called it.
  void Start() {
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(sink_->Pause(), S_OK);
    ASSERT_EQ(sink_->Run(0), S_OK);
  }
  // Waits up to 5 s and gives an empty optional if no event came, so callers check it before they
  // read the code.
  std::optional<GraphEvent> NextEvent() { return graph_->WaitEvent(5s); }

  // False lets samples through as fast as they are delivered; true makes the sink hold them for
  // its clock.
  bool pace_ = false;
  // Declared before sink_, and so destroyed after it, because the sink is created with a plain
  // pointer to this object.
  RecordingOutput output_;
  RefPtr<HostGraph> graph_;
  RefPtr<SinkFilter> sink_;
  RefPtr<FakeInputPin> connector_;
  RefPtr<ScriptedAllocator> allocator_;
};

TEST_F(SinkFilterTest, AsksForNoAllocatorOfItsOwnAndTakesTheSourcesOne) {
  // Starts as a non-null junk value, so the check for null proves that GetAllocator cleared it and
  // did not just leave it alone.
  IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
  EXPECT_EQ(Input()->GetAllocator(&allocator), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(Input()->GetAllocator(nullptr), E_POINTER);
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(Input()->GetAllocatorRequirements(&props), E_NOTIMPL);
  const LONG before = allocator_->References();
  // The source may name its allocator before the pins are connected. The sink then holds exactly
  // one reference to it, through the connection, until Disconnect.
  EXPECT_EQ(Input()->NotifyAllocator(allocator_.Get(), FALSE), S_OK);
  EXPECT_EQ(allocator_->References(), before + 1);
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(sink_->InputPin()->Disconnect(), S_OK);
  EXPECT_EQ(allocator_->References(), before) << "disconnecting lets the allocator go";
}

TEST_F(SinkFilterTest, AcceptsConsistentPcmOnly) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    bool accepted;
  };
  // Each refused row is wrong in one respect where it can be, so that no other check hides the one
  // meant. The float row has a correct block (2 * 32 / 8 = 8) and byte rate (22050 * 8 = 176400),
  // and only its format tag differs. The 12-bit row rounds 1.5 bytes up to a block of 2 and has
  // the matching rate of 44100, so the bit depth alone must refuse it.
  const Case cases[] = {
      {"the silence format", {1, 2, 22050, 88200, 4, 16, 0}, true},
      {"CD audio", {1, 2, 44100, 176400, 4, 16, 0}, true},
      {"8-bit mono", {1, 1, 8000, 8000, 1, 8, 0}, true},
      {"float", {3, 2, 22050, 176400, 8, 32, 0}, false},
      {"wrong block alignment", {1, 2, 22050, 88200, 2, 16, 0}, false},
      {"wrong byte rate", {1, 2, 22050, 88000, 4, 16, 0}, false},
      {"no channels", {1, 0, 22050, 0, 0, 16, 0}, false},
      {"12 bits", {1, 1, 22050, 44100, 2, 12, 0}, false},
  };
  for (const Case& c : cases) {
    TypeWithFormat t = PcmType(c.format);
    // A refusal here is S_FALSE, which SUCCEEDED counts as success, so the exact value is
    // compared. ReceiveConnection refuses a type with a real failure code instead.
    EXPECT_EQ(sink_->InputPin()->QueryAccept(&t.type), c.accepted ? S_OK : S_FALSE) << c.what;
  }
  TypeWithFormat t = PcmType();
  t.type.majortype = MEDIASUBTYPE_PCM;
  EXPECT_EQ(sink_->InputPin()->QueryAccept(&t.type), S_FALSE) << "not audio";
  t = PcmType();
  t.type.pbFormat = nullptr;
  EXPECT_EQ(sink_->InputPin()->QueryAccept(&t.type), S_FALSE) << "no format block";
  t = PcmType();
  t.type.cbFormat = 14;
  EXPECT_EQ(sink_->InputPin()->ReceiveConnection(connector_.Get(), &t.type), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(SinkFilterTest, ConnectionRules) {
  EXPECT_EQ(sink_->InputPin()->ReceiveConnection(nullptr, nullptr), E_POINTER);
  RefPtr<FakeInputPin> input_peer;
  input_peer = tacitune::testing::MakeDouble<FakeInputPin>();
  input_peer->SetDirection(PINDIR_INPUT);
  TypeWithFormat t = PcmType();
  EXPECT_EQ(sink_->InputPin()->ReceiveConnection(input_peer.Get(), &t.type), VFW_E_INVALID_DIRECTION);
  // A peer refused for its direction must not keep a reference from the attempt.
  EXPECT_EQ(input_peer->References(), 1);
  // The sink's pin is only ever connected to, through ReceiveConnection; it does not start a
  // connection itself.
  EXPECT_EQ(sink_->InputPin()->Connect(connector_.Get(), nullptr), E_UNEXPECTED);

  ASSERT_EQ(Connect(), S_OK);
  // The second attempt must also leave the first connection as it was, which the questions about
  // the peer and the type below confirm.
  EXPECT_EQ(Connect(), VFW_E_ALREADY_CONNECTED);
  RefPtr<IPin> peer;
  ASSERT_EQ(sink_->InputPin()->ConnectedTo(peer.Put()), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(connector_.Get()));
  peer.Reset();
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(sink_->InputPin()->ConnectionMediaType(&copy), S_OK);
  EXPECT_EQ(copy.majortype, MEDIATYPE_Audio);
  ASSERT_EQ(copy.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(copy.pbFormat)->nSamplesPerSec, 22050u);
  // ConnectionMediaType fills the caller's structure with a format block of its own, which the
  // caller has to free.
  CoTaskMemFree(copy.pbFormat);
  EXPECT_EQ(sink_->ConnectionFormat().size(), sizeof(WAVEFORMATEX));

  ASSERT_EQ(sink_->Pause(), S_OK);
  // Paused counts as not stopped: the connection can be broken only after Stop, so that it cannot
  // vanish under a running stream.
  EXPECT_EQ(sink_->InputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(sink_->Stop(), S_OK);
  EXPECT_EQ(sink_->InputPin()->Disconnect(), S_OK);
  EXPECT_EQ(sink_->InputPin()->Disconnect(), S_FALSE);
  EXPECT_EQ(sink_->InputPin()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(sink_->InputPin()->ConnectionMediaType(&copy), VFW_E_NOT_CONNECTED);
}

TEST_F(SinkFilterTest, PinIdentityAndFilterFace) {
  PIN_INFO info{};
  ASSERT_EQ(sink_->InputPin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(sink_.Get()));
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Input");
  // QueryPinInfo hands over a reference to the filter, as QueryFilterInfo does below for the
  // graph. Without these releases both would outlive the test.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(sink_->InputPin()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"In");
  RefPtr<IPin> found;
  EXPECT_EQ(sink_->FindPin(id, found.Put()), S_OK);
  EXPECT_EQ(found.Get(), sink_->InputPin());
  CoTaskMemFree(id);
  EXPECT_EQ(sink_->FindPin(u"Out", found.Put()), VFW_E_NOT_FOUND);
  found.Reset();

  RefPtr<IEnumPins> pins;
  ASSERT_EQ(sink_->EnumPins(pins.Put()), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  // The sink has a single pin, so asking for two gives that one with S_FALSE and a count of 1.
  // Skip(2) after the reset runs past the end in the same way.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], sink_->InputPin());
  got[0]->Release();
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(2), S_FALSE);

  FILTER_INFO filter_info{};
  ASSERT_EQ(sink_->QueryFilterInfo(&filter_info), S_OK);
  EXPECT_EQ(std::u16string(filter_info.achName), u"Sink");
  EXPECT_EQ(filter_info.pGraph, static_cast<IFilterGraph*>(graph_.Get()));
  filter_info.pGraph->Release();
  CLSID clsid{};
  EXPECT_EQ(sink_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kHostSinkClsid);

  // The pin's count is the filter's.
  const ULONG before = tacitune::testing::ReferencesOf(sink_.Get());
  // A reference taken on the pin keeps the whole filter alive, so neither can be destroyed while
  // someone still holds the other.
  sink_->InputPin()->AddRef();
  EXPECT_EQ(tacitune::testing::ReferencesOf(sink_.Get()), before + 1);
  sink_->InputPin()->Release();
}

TEST_F(SinkFilterTest, ContiguousWholeBlockSamplesAreWrittenAndEndOfStreamCompletes) {
  Start();
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
  // 3972 bytes are 993 whole blocks, about 45.03 ms, while the time stamps span 45 ms. The sink
  // accepts this: it wants whole blocks and times that join up, not a length that matches the
  // times exactly.
  EXPECT_EQ(Input()->Receive(Sample(1'000'000, 1'450'000, 3972).Get()), S_OK);
  EXPECT_EQ(output_.Size(), 8820u + 3972u);
  // The position is the end time of the last accepted sample, not its start.
  EXPECT_EQ(sink_->Position(), 1'450'000);
  EXPECT_EQ(sink_->SamplesAccepted(), 2u);
  EXPECT_EQ(sink_->InputPin()->EndOfStream(), S_OK);
  const auto event = NextEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, EC_COMPLETE);
  EXPECT_TRUE(sink_->EndOfStreamSeen());
  EXPECT_TRUE(sink_->Failure().empty());
}

TEST_F(SinkFilterTest, ASecondEndOfStreamRaisesNoSecondCompletion) {
  Start();
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
  EXPECT_EQ(sink_->InputPin()->EndOfStream(), S_OK);
  const auto event = NextEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, EC_COMPLETE);
  // Notify runs inside EndOfStream, so a second event would be queued by now.
  EXPECT_EQ(sink_->InputPin()->EndOfStream(), S_OK);
  EXPECT_FALSE(graph_->WaitEvent(0ms)) << "a second EC_COMPLETE";
  EXPECT_EQ(output_.Size(), 8820u);
}

TEST_F(SinkFilterTest, ReceiveMultipleTakesSamplesInOrderAndStopsAtTheFirstRefusal) {
  struct Row {
    const char* what;
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, LONG>> samples;
    HRESULT result;
    LONG processed;
    size_t written;
  };
  // In the last row the second sample starts 100 ns late. The count then covers only the one
  // sample taken before it, and the third is not tried although it follows on from the second.
  const Row rows[] = {
      {"none", {}, S_OK, 0, 0},
      {"three in a row",
       {{0, 1'000'000, 8820}, {1'000'000, 2'000'000, 8820}, {2'000'000, 2'450'000, 3972}},
       S_OK,
       3,
       8820 + 8820 + 3972},
      {"a gap after the first",
       {{0, 1'000'000, 8820}, {1'000'001, 2'000'000, 8820}, {2'000'000, 3'000'000, 8820}},
       S_FALSE,
       1,
       8820},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Start();
    std::vector<RefPtr<ScriptedSample>> held;
    std::vector<IMediaSample*> samples;
    for (const auto& [start, end, length] : row.samples) {
      held.push_back(Sample(start, end, length));
      samples.push_back(held.back().Get());
    }
    IMediaSample* none = nullptr;
    // An empty vector's data() may be null, and a null list is an error of its own, tested at the
    // end. The address of a null entry keeps this row about the count of 0.
    IMediaSample** list = samples.empty() ? &none : samples.data();
    // Starts at a value no call can report, so a count left unwritten shows up even in the row
    // that expects 0.
    LONG processed = -1;
    EXPECT_EQ(Input()->ReceiveMultiple(list, static_cast<LONG>(samples.size()), &processed), row.result);
    EXPECT_EQ(processed, row.processed);
    EXPECT_EQ(output_.Size(), row.written);
    sink_->Stop();
    sink_->InputPin()->Disconnect();
    // The refused row leaves an abort event in the graph. All rows share that graph, so its queue
    // is emptied before the next one.
    while (graph_->WaitEvent(0ms)) {
    }
    output_.Clear();
  }
  IMediaSample* one = nullptr;
  LONG processed = 0;
  EXPECT_EQ(Input()->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
  EXPECT_EQ(Input()->ReceiveMultiple(&one, 1, nullptr), E_POINTER);
}

TEST_F(SinkFilterTest, BrokenStreamsAreRefusedWithAnAbortEvent) {
  struct Case {
    const char* what;
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, LONG>> samples;
    std::string says;
  };
  // The gap and the overlap are the smallest possible, one unit of 100 ns. 8818 bytes make 2204.5
  // blocks. The backwards sample is empty, so it passes the check for whole blocks and only its
  // times can refuse it.
  const Case cases[] = {
      {"first start not 0", {{1, 1'000'000, 8820}}, "expected a start of 0, got 1"},
      {"a gap", {{0, 1'000'000, 8820}, {1'000'001, 2'000'000, 8820}}, "expected a start of 1000000, got 1000001"},
      {"an overlap", {{0, 1'000'000, 8820}, {999'999, 2'000'000, 8820}}, "not contiguous"},
      {"a partial block", {{0, 1'000'000, 8818}}, "does not hold whole blocks of 4 bytes"},
      {"backwards times", {{0, -1, 0}}, "before it starts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start();
    HRESULT last = S_OK;
    // Only the last result is kept, as the sample at fault is the last in each case.
    for (const auto& [start, end, length] : c.samples) last = Input()->Receive(Sample(start, end, length).Get());
    EXPECT_EQ(last, S_FALSE);
    EXPECT_NE(sink_->Failure().find(c.says), std::string::npos) << sink_->Failure();
    const auto event = NextEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, EC_ERRORABORT);
    // The source sees only S_FALSE, which tells it to stop sending. The failure code itself
    // travels in the event's first parameter, and the words are in Failure().
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(event->param1)));
    // Refused for good: later samples and end-of-stream change nothing.
    EXPECT_EQ(Input()->Receive(Sample(sink_->Position(), sink_->Position(), 0).Get()), S_FALSE);
    EXPECT_EQ(sink_->InputPin()->EndOfStream(), S_OK);
    EXPECT_FALSE(graph_->WaitEvent(0ms));
    sink_->Stop();
    sink_->InputPin()->Disconnect();
  }
}

TEST_F(SinkFilterTest, AnUntimedSampleIsRefused) {
  Start();
  RefPtr<ScriptedSample> sample;
  // Its times are never set, which is the one thing wrong with it.
  sample.Attach(new ScriptedSample(allocator_.Get(), 8820));
  EXPECT_EQ(Input()->Receive(sample.Get()), S_FALSE);
  EXPECT_NE(sink_->Failure().find("without time stamps"), std::string::npos);
}

TEST_F(SinkFilterTest, ASampleWhoseDataCannotBeReachedIsRefused) {
  Start();
  RefPtr<ScriptedSample> sample;
  sample.Attach(new ScriptedSample(allocator_.Get(), 8820, E_FAIL));
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 1'000'000;
  // The times are valid, so that the refusal can come only from the data pointer.
  sample->SetTime(&start, &end);
  EXPECT_EQ(Input()->Receive(sample.Get()), S_FALSE);
  EXPECT_NE(sink_->Failure().find("no data pointer"), std::string::npos) << sink_->Failure();
  EXPECT_EQ(output_.Size(), 0u);
}

TEST_F(SinkFilterTest, AWriteFailureAbortsWithTheOutputsMessage) {
  Start();
  output_.FailWrites();
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_FALSE);
  EXPECT_EQ(sink_->Failure(), "cannot write out.wav: No space left on device");
  const auto event = NextEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, EC_ERRORABORT);
  // The event carries a general write fault whatever the output's reason was; the detail is only
  // in Failure().
  EXPECT_EQ(static_cast<HRESULT>(event->param1), HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
}

TEST_F(SinkFilterTest, StateGovernsDelivery) {
  ASSERT_EQ(Connect(), S_OK);
  // A connected but stopped sink has no stream yet, so it answers a sample and an end of stream
  // with an error rather than S_FALSE.
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), VFW_E_WRONG_STATE);
  EXPECT_EQ(sink_->InputPin()->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink_->Pause(), S_OK);
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK) << "an unpaced sink takes samples when paused";
  EXPECT_EQ(sink_->InputPin()->BeginFlush(), S_OK);
  // This sample would have been in order, so it is the flush alone that turns it away. S_FALSE is
  // the answer a source gets for data that is no longer wanted.
  EXPECT_EQ(Input()->Receive(Sample(1'000'000, 2'000'000, 8820).Get()), S_FALSE);
  EXPECT_EQ(sink_->InputPin()->EndFlush(), S_OK);
  // A new stream starts at 0 after a stop.
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  EXPECT_EQ(sink_->Position(), 0);
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
}

TEST_F(SinkFilterTest, EveryNewStreamStartsAtZeroWithNothingCounted) {
  // A stream begins at Pause or at Run straight from Stopped; either way
  // the position and the count start again with the expected start.
  struct Row {
    const char* what;
    bool pause_first;
  };
  for (const Row& row : {Row{"Pause, then Run", true}, Row{"Run from Stopped", false}}) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(Connect(), S_OK);
    // The first stream moves the position to 2'000'000 and the count to 2, so the zeros checked
    // after the restart show a real reset and not values that never changed.
    ASSERT_EQ(sink_->Pause(), S_OK);
    ASSERT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
    ASSERT_EQ(Input()->Receive(Sample(1'000'000, 2'000'000, 8820).Get()), S_OK);
    ASSERT_EQ(sink_->Stop(), S_OK);
    if (row.pause_first) {
      ASSERT_EQ(sink_->Pause(), S_OK);
    }
    ASSERT_EQ(sink_->Run(0), S_OK);
    EXPECT_EQ(sink_->Position(), 0);
    EXPECT_EQ(sink_->SamplesAccepted(), 0u);
    EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK) << "the new stream starts at 0";
    EXPECT_EQ(sink_->Position(), 1'000'000);
    EXPECT_EQ(sink_->SamplesAccepted(), 1u);
    ASSERT_EQ(sink_->Stop(), S_OK);
    ASSERT_EQ(sink_->InputPin()->Disconnect(), S_OK);
  }
}

TEST_F(SinkFilterTest, NoSampleIsTakenAfterEndOfStream) {
  Start();
  ASSERT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
  ASSERT_EQ(sink_->InputPin()->EndOfStream(), S_OK);
  const auto event = NextEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, EC_COMPLETE);
  // What follows the end is refused, one at a time or several, and written
  // nowhere: the render took the stream as complete.
  EXPECT_EQ(Input()->Receive(Sample(1'000'000, 2'000'000, 8820).Get()), VFW_E_WRONG_STATE);
  // Kept in a variable because the array below holds a plain pointer, which does not keep the
  // sample alive.
  auto next = Sample(1'000'000, 2'000'000, 8820);
  IMediaSample* samples[] = {next.Get()};
  LONG processed = -1;
  EXPECT_EQ(Input()->ReceiveMultiple(samples, 1, &processed), VFW_E_WRONG_STATE);
  // The count is written even though the call fails, replacing the -1 it started with.
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(output_.Size(), 8820u);
  EXPECT_EQ(sink_->Position(), 1'000'000);
  EXPECT_EQ(sink_->SamplesAccepted(), 1u);
  EXPECT_FALSE(graph_->WaitEvent(0ms)) << "a refusal after the end raises nothing";
  EXPECT_TRUE(sink_->Failure().empty());
  // The next stream takes samples again.
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
}

// Holds a graph's Notify until opened (or for at most 20 s), so that a test
// can act while it runs.
class NotifyGate {
 public:
  // Called on the thread that raises the event. It reports its arrival before it waits, and the
  // time limit keeps a failed test from hanging for good.
  void Enter() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock before any waiting, so an Enter that came first is
    // not missed. The limit is shorter than Enter's, so a thread seen here has not yet given up by
    // itself.
    return changed_.wait_for(lock, 10s, [&] { return entered_; });
  }
  // The gate stays open from here on, so each row makes a new one.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST_F(SinkFilterTest, LeavingAGraphWaitsForItsNotifyToReturn) {
  graph_->RemoveAll();  // the sink joins graphs of the test's own
  struct Row {
    const char* what;
    bool refusal;
    LONG code;
  };
  const Row rows[] = {{"end of stream", false, EC_COMPLETE}, {"a refusal", true, EC_ERRORABORT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Detach gives the test the only reference to begin with. Once the sink has left, the Release
    // at the end of the row destroys the graph.
    auto* graph = tacitune::testing::MakeDouble<tacitune::testing::FakeGraph>().Detach();  // the test's reference
    NotifyGate gate;
    graph->SetNotifyCallback([&](LONG) { gate.Enter(); });
    ASSERT_EQ(sink_->JoinFilterGraph(graph, u"gated"), S_OK);
    Start();
    auto raised = std::async(std::launch::async, [&] {
      // A start of 1 breaks the rule that a stream starts at 0, so this sample is refused and
      // raises the abort event. Either way the event is raised inside the call, which therefore
      // stays blocked at the gate.
      return row.refusal ? Input()->Receive(Sample(1, 1'000'000, 8820).Get()) : sink_->InputPin()->EndOfStream();
    });
    const bool entered = gate.WaitEntered();
    auto left = std::async(std::launch::async, [&] { return sink_->JoinFilterGraph(nullptr, nullptr); });
    // Until Notify returns, the graph cannot leave: it might go at once.
    const bool left_early = left.wait_for(100ms) == std::future_status::ready;
    // Opened before anything is asserted: a failed ASSERT returns from the test, and the futures'
    // destructors would then wait for threads still stuck at the gate.
    gate.Open();
    ASSERT_TRUE(entered) << "Notify never ran";
    EXPECT_FALSE(left_early) << "the sink left its graph while that graph's Notify ran";
    ASSERT_EQ(left.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(raised.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(left.get(), S_OK);
    // The result differs by row, S_OK for the end of stream and S_FALSE for the refusal, and is
    // not what this test is about.
    raised.get();
    ASSERT_EQ(graph->Events().size(), 1u);
    EXPECT_EQ(graph->Events()[0].code, row.code);
    graph->Release();  // gone
    sink_->Stop();
    sink_->InputPin()->Disconnect();
  }
}

TEST_F(SinkFilterTest, EventsNeverReachAGraphTheSinkHasLeft) {
  // One thread raises events (an end of stream, then a refusal, each in a
  // stream of its own) while another joins graphs and leaves them, each
  // destroyed as soon as it is left: under AddressSanitizer a Notify after
  // the leave is a use of freed memory, under ThreadSanitizer a race.
  graph_->RemoveAll();
  ASSERT_EQ(Connect(), S_OK);
  std::atomic<bool> done{false};
  std::atomic<int> raised{0};
  std::thread streaming([&] {
    for (int round = 0; !done.load(); ++round) {
      // Each Pause begins a new stream, which clears the end or the refusal of the round before.
      // Without it the sink would raise nothing after the first event. As it is unpaced, it takes
      // both while paused.
      sink_->Pause();
      if (round % 2 == 0) {
        sink_->InputPin()->EndOfStream();
      } else {
        Input()->Receive(Sample(1, 1'000'000, 8820).Get());
      }
      sink_->Stop();
      ++raised;
    }
  });
  int delivered = 0;
  int late = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Runs at least 2000 rounds, then goes on until 200 events have landed or 20 s have passed, so
  // that a slow machine still gets enough real overlaps for the result to mean something.
  for (int round = 0; round < 2000 || (delivered < 200 && std::chrono::steady_clock::now() < deadline); ++round) {
    auto* graph = tacitune::testing::MakeDouble<tacitune::testing::FakeGraph>().Detach();
    ASSERT_EQ(sink_->JoinFilterGraph(graph, u"graph"), S_OK);
    // Rejoin another graph or leave altogether, alternately.
    auto* next = round % 2 == 0 ? tacitune::testing::MakeDouble<tacitune::testing::FakeGraph>().Detach() : nullptr;
    ASSERT_EQ(sink_->JoinFilterGraph(next, next ? u"next" : nullptr), S_OK);
    // The sink has left `graph` by now, so its list of events should be final. The yield gives the
    // other thread a chance to run, and any growth after it counts as late.
    const size_t seen = graph->Events().size();
    std::this_thread::yield();
    late += static_cast<int>(graph->Events().size() - seen);
    delivered += static_cast<int>(seen);
    graph->Release();
    if (next) {
      ASSERT_EQ(sink_->JoinFilterGraph(nullptr, nullptr), S_OK);
      // Counted only after the sink has left this graph too, when nothing more can be added.
      delivered += static_cast<int>(next->Events().size());
      next->Release();
    }
  }
  done = true;
  streaming.join();
  EXPECT_EQ(late, 0) << "events reached graphs the sink had left";
  EXPECT_GE(delivered, 200) << "the streaming thread seldom raised an event into a graph";
  // A round raises at most one event, so graphs cannot have received more events than there were
  // rounds.
  EXPECT_GE(raised.load(), delivered);
}

class PacedSinkTest : public SinkFilterTest {
 protected:
  void SetUp() override {
    // Has to precede the base SetUp, which passes the value to the sink's constructor function.
    pace_ = true;
    SinkFilterTest::SetUp();
    clock_.Attach(new FakeClock());
    ASSERT_EQ(sink_->SetSyncSource(clock_.Get()), S_OK);
  }
  void TearDown() override {
    // The base class stops the sink first, so the clock is taken away only when nothing can be
    // waiting on it.
    SinkFilterTest::TearDown();
    sink_->SetSyncSource(nullptr);
  }
  // True once Receive holds a sample (asleep until Run or the clock), and
  // has looked at the clock `reads` more times since `reads_before`.
  bool HeldAfterClockReads(int reads_before, int reads) {
    // The deadline runs on real time, because the sink's own clock moves only when a test sets it.
    // A timeout gives false, so the caller fails instead of spinning for ever.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sink_->HeldSamples() != 1 || clock_->GetTimeCalls() < reads_before + reads) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  RefPtr<FakeClock> clock_;
};

TEST_F(PacedSinkTest, HoldsEachSampleUntilTheClockReachesItsStart) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  clock_->SetTime(5'000'000);
  ASSERT_EQ(sink_->Run(5'000'000), S_OK);  // stream time 0 is clock time 0.5 s
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK) << "due at once";
  auto second = Sample(1'000'000, 2'000'000, 8820);
  int reads = clock_->GetTimeCalls();
  auto pending = std::async(std::launch::async, [&] { return Input()->Receive(second.Get()); });
  // Held, having seen the clock short of its start at least twice.
  ASSERT_TRUE(HeldAfterClockReads(reads, 2)) << "not due before clock time 0.6 s";
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  reads = clock_->GetTimeCalls();
  // The sample starts at 1'000'000 in a stream that began at clock time 5'000'000, so it is due at
  // 6'000'000. This is one unit short of that.
  clock_->SetTime(5'999'999);
  ASSERT_TRUE(HeldAfterClockReads(reads, 2)) << "not due 100 ns before";
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  clock_->SetTime(6'000'000);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), S_OK);
  EXPECT_EQ(output_.Size(), 2u * 8820u);
  EXPECT_EQ(Input()->ReceiveCanBlock(), S_OK);
}

TEST_F(PacedSinkTest, EndOfStreamCompletesWhenTheLastSamplePlayedOut) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  ASSERT_EQ(sink_->Run(0), S_OK);
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
  const int reads = clock_->GetTimeCalls();
  auto pending = std::async(std::launch::async, [&] { return sink_->InputPin()->EndOfStream(); });
  // A live render lasts its length: the end is due when the last sample
  // has played, at its end time, not when it began.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (clock_->GetTimeCalls() < reads + 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "EndOfStream never looked at the clock";
    std::this_thread::yield();
  }
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "completed before the last sample's end";
  // The sample ends at 1'000'000 and Run started the stream at 0, so this is one unit early. The
  // 50 ms of real time give a sink that rounds or compares wrongly the chance to complete.
  clock_->SetTime(999'999);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout) << "completed 100 ns before the end";
  clock_->SetTime(1'000'000);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), S_OK);
  const auto event = NextEvent();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->code, EC_COMPLETE);
}

TEST_F(PacedSinkTest, StopReleasesAHeldSample) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  ASSERT_EQ(sink_->Run(0), S_OK);
  EXPECT_EQ(Input()->Receive(Sample(0, 1'000'000, 8820).Get()), S_OK);
  auto held = Sample(1'000'000, 2'000'000, 8820);
  const int reads = clock_->GetTimeCalls();
  auto pending = std::async(std::launch::async, [&] { return Input()->Receive(held.Get()); });
  ASSERT_TRUE(HeldAfterClockReads(reads, 2));
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  // Nothing moves the clock in this test, so only Stop can end the wait.
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), S_FALSE);
  EXPECT_EQ(output_.Size(), 8820u) << "a sample released by Stop is not written";
}

TEST_F(PacedSinkTest, APausedSinkHoldsSamplesUntilRun) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  auto first = Sample(0, 1'000'000, 8820);
  const int reads = clock_->GetTimeCalls();
  auto pending = std::async(std::launch::async, [&] { return Input()->Receive(first.Get()); });
  // Held while paused, without a look at the clock: a paused sink waits
  // for Run whatever the time.
  ASSERT_TRUE(HeldAfterClockReads(reads, 0));
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(clock_->GetTimeCalls(), reads);
  // The stream starts at 0 and so does the sample, so it is due as soon as the sink runs.
  ASSERT_EQ(sink_->Run(0), S_OK);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), S_OK);
}

}  // namespace
}  // namespace tacitune::host
