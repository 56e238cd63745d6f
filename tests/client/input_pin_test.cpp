// The input-pin skeleton against scripted hooks: every refusal of
// ReceiveConnection leaves the pin unconnected and the connector's count as
// it was, a connection keeps its own copy of the type, hooks run with no
// lock held (they may call back in), an embedded pin's count is its
// filter's, and the allocator, flushing and ReceiveMultiple rules.
#include "client/input_pin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/empty_type_enumerator.h"
#include "kit/com_implements.h"
#include "platform/linux/public/test_hooks.h"
#include "platform/platform.h"
#include "tests/support/fault_injection.h"
#include "tests/support/idle_filter.h"

namespace tacitune::client {
namespace {

// A pin whose hooks answer as scripted and record that they ran.
class ScriptedPin : public InputPin {
 public:
  // Without a filter the pin stands alone and counts its own references. OwnerFilter passes itself
  // instead, and the pin then counts on that filter.
  explicit ScriptedPin(IBaseFilter* filter = nullptr, std::u16string_view name = u"Scripted")
      : InputPin(name, u"In", filter) {}

  // The connector side of a test: a pin that answers `direction`.
  PIN_DIRECTION direction = PINDIR_INPUT;
  // A failure here is returned before the out-parameter is written, so the caller's variable keeps
  // whatever it held.
  HRESULT direction_result = S_OK;
  // Read by both ReceiveConnection and QueryAccept. False gives VFW_E_TYPE_NOT_ACCEPTED from the
  // first but the success code S_FALSE from the second.
  bool accepts = true;
  // Gates connecting and disconnecting alike, and the tests expect either call to return this
  // value unchanged.
  HRESULT can_change = S_OK;
  HRESULT check_connection = S_OK;
  HRESULT check_allocator = S_OK;
  std::vector<HRESULT> receive_results;  // per sample; S_OK past the end
  // Only CheckConnection, OnConnected and OnDisconnected add entries, in the order they run. Tests
  // compare the whole list, so a new entry from another hook would break them.
  std::vector<std::string> calls;
  std::function<void()> during_check;  // runs inside CheckConnection
  bool flushing_seen_in_hook = false;

  // The answer is scripted so that one class can play both ends of a connection. InputPin's own
  // answer is reached only by a qualified call.
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* out) override {
    if (FAILED(direction_result)) return direction_result;
    *out = direction;
    return S_OK;
  }
  // The sample is never touched, which lets the ReceiveMultiple test pass an array of null
  // pointers. The post-increment makes the first call read entry 0, and calls past the end of the
  // script answer S_OK.
  HRESULT TT_STDCALL Receive(IMediaSample*) override {
    const size_t n = received++;
    return n < receive_results.size() ? receive_results[n] : S_OK;
  }
  // Nothing resets this count, so a test that scripts new answers needs a new pin.
  size_t received = 0;

 protected:
  bool Accepts(const AM_MEDIA_TYPE&) override { return accepts; }
  HRESULT CanChangeConnection() override { return can_change; }
  // The entry is recorded before during_check runs, so anything a nested call records comes after
  // it.
  HRESULT CheckConnection(IPin*, const AM_MEDIA_TYPE&) override {
    calls.push_back("check");
    if (during_check) during_check();
    return check_connection;
  }
  // The entry holds the format size and whether the pin already counts as connected. A six-byte
  // format on a connected pin gives "connected:6:yes".
  void OnConnected(const AM_MEDIA_TYPE& type) override {
    calls.push_back("connected:" + std::to_string(type.cbFormat) + (IsConnected() ? ":yes" : ":no"));
  }
  void OnDisconnected() override { calls.push_back(IsConnected() ? "disconnected:yes" : "disconnected:no"); }
  HRESULT CheckAllocator(IMemAllocator*, BOOL) override { return check_allocator; }
  // Samples the flag from inside the hook, because a look after BeginFlush returns could not tell
  // whether it was set before or after the hook ran.
  void OnBeginFlush() override { flushing_seen_in_hook = IsFlushing(); }
};

// The least IBaseFilter, to own an embedded pin.
class OwnerFilter final : public tacitune::testing::IdleFilter {
 public:
  // The pin is a member, so it lives exactly as long as the filter. That is why a reference to the
  // pin has to keep the filter alive.
  OwnerFilter() : pin(this) {}
  ScriptedPin pin;
};

// The least allocator, to be notified and counted.
class CountedAllocator final : public ComImplements<CountedAllocator, IMemAllocator> {
 public:
  // The tests look only at this object's reference count. Its methods all fail, so the pin must be
  // able to keep an allocator without any of them succeeding.
  HRESULT TT_STDCALL SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Commit() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Decommit() override { return E_NOTIMPL; }
  HRESULT TT_STDCALL GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

// The bytes are distinct and not zero, so a copy can be told from a cleared or overwritten block.
struct Format {
  BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
};

// The result borrows the block: pbFormat points into the argument, which must outlive the type. It
// must not be passed to CoTaskMemFree, unlike the block ConnectionMediaType hands out.
AM_MEDIA_TYPE TypeOver(Format& format) {
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.lSampleSize = 4;
  type.cbFormat = sizeof format.bytes;
  type.pbFormat = format.bytes;
  return type;
}

class InputPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pin_);
    ASSERT_TRUE(connector_);
    // A ScriptedPin answers PINDIR_INPUT by default, and ReceiveConnection refuses such a
    // connector, so the connecting side has to be switched to output.
    connector_->direction = PINDIR_OUTPUT;
  }
  // The peer starts as a non-null dummy, so finding null afterwards proves that ConnectedTo
  // cleared it on failure. The count of 1 holds only while the test keeps a single reference to
  // the connector.
  void ExpectUnconnected() {
    IPin* peer = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(pin_->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    EXPECT_FALSE(pin_->IsConnected());
    EXPECT_TRUE(pin_->ConnectionFormat().empty());
    EXPECT_EQ(connector_->CurrentCount(), 1) << "no reference kept on the connector";
  }

  RefPtr<ScriptedPin> pin_ = MakeCom<ScriptedPin>();
  RefPtr<ScriptedPin> connector_ = MakeCom<ScriptedPin>();
  // Must stay declared before type_, whose initializer stores a pointer into it; members are
  // initialized in declaration order.
  Format format_;
  AM_MEDIA_TYPE type_ = TypeOver(format_);
};

TEST_F(InputPinTest, EveryRefusalOfAConnectionLeavesThePinUnconnected) {
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and must reach
    // everything through their three arguments.
    void (*script)(ScriptedPin& pin, ScriptedPin& connector, AM_MEDIA_TYPE& type);
    HRESULT expected;
    bool checked;  // whether CheckConnection was reached
  };
  // Each row spoils one thing in a set-up that would otherwise connect. A connector whose
  // QueryDirection fails with E_FAIL is reported as VFW_E_INVALID_DIRECTION, whereas E_FAIL from
  // CheckConnection comes back as it is.
  const Row rows[] = {
      {"filter running", [](ScriptedPin& p, ScriptedPin&, AM_MEDIA_TYPE&) { p.can_change = VFW_E_NOT_STOPPED; },
       VFW_E_NOT_STOPPED, false},
      {"connector is an input", [](ScriptedPin&, ScriptedPin& c, AM_MEDIA_TYPE&) { c.direction = PINDIR_INPUT; },
       VFW_E_INVALID_DIRECTION, false},
      {"connector's direction fails", [](ScriptedPin&, ScriptedPin& c, AM_MEDIA_TYPE&) { c.direction_result = E_FAIL; },
       VFW_E_INVALID_DIRECTION, false},
      {"type refused", [](ScriptedPin& p, ScriptedPin&, AM_MEDIA_TYPE&) { p.accepts = false; }, VFW_E_TYPE_NOT_ACCEPTED,
       false},
      {"format sized but absent", [](ScriptedPin&, ScriptedPin&, AM_MEDIA_TYPE& t) { t.pbFormat = nullptr; },
       VFW_E_TYPE_NOT_ACCEPTED, false},
      {"format over the cap",
       [](ScriptedPin&, ScriptedPin&, AM_MEDIA_TYPE& t) { t.cbFormat = InputPin::kMaxFormatBytes + 1; },
       VFW_E_TYPE_NOT_ACCEPTED, false},
      {"last word refuses", [](ScriptedPin& p, ScriptedPin&, AM_MEDIA_TYPE&) { p.check_connection = E_FAIL; }, E_FAIL,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // New pins for each row keep the call list empty and the counts at 1, as the checks below
    // expect.
    pin_ = MakeCom<ScriptedPin>();
    connector_ = MakeCom<ScriptedPin>();
    connector_->direction = PINDIR_OUTPUT;
    AM_MEDIA_TYPE type = TypeOver(format_);
    row.script(*pin_.Get(), *connector_.Get(), type);
    EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type), row.expected);
    ExpectUnconnected();
    EXPECT_EQ(pin_->calls, row.checked ? std::vector<std::string>{"check"} : std::vector<std::string>{});
    // The refusal left no reservation behind: the pin connects now.
    pin_->can_change = S_OK;
    // Every scripted answer a row may have changed is put back. The type is rebuilt below instead,
    // since some rows alter its format pointer or size.
    pin_->accepts = true;
    pin_->check_connection = S_OK;
    connector_->direction = PINDIR_OUTPUT;
    connector_->direction_result = S_OK;
    AM_MEDIA_TYPE good = TypeOver(format_);
    EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &good), S_OK);
    EXPECT_EQ(pin_->Disconnect(), S_OK);
  }
}

TEST_F(InputPinTest, NullArgumentsAndASecondConnectionAreRefused) {
  EXPECT_EQ(pin_->ReceiveConnection(nullptr, &type_), E_POINTER);
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), nullptr), E_POINTER);
  ASSERT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), S_OK);
  RefPtr<ScriptedPin> other = MakeCom<ScriptedPin>();
  other->direction = PINDIR_OUTPUT;
  // The refused connector must gain no reference, and the first peer must stay in place.
  EXPECT_EQ(pin_->ReceiveConnection(other.Get(), &type_), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(other->CurrentCount(), 1);
  EXPECT_EQ(pin_->Peer().Get(), connector_.Get());
}

TEST_F(InputPinTest, AConnectionKeepsItsOwnCopyOfTheType) {
  ASSERT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), S_OK);
  // The order matters: CheckConnection runs first, and by the time OnConnected runs the pin
  // already reports itself connected.
  EXPECT_EQ(pin_->calls, (std::vector<std::string>{"check", "connected:6:yes"}));
  std::memset(format_.bytes, 0xEE, sizeof format_.bytes);  // the caller's block changes; the pin's must not

  AM_MEDIA_TYPE got{};
  ASSERT_EQ(pin_->ConnectionMediaType(&got), S_OK);
  EXPECT_EQ(got.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(got.lSampleSize, 4u);
  EXPECT_EQ(got.pUnk, nullptr);
  ASSERT_EQ(got.cbFormat, 6u);
  ASSERT_NE(got.pbFormat, nullptr);
  EXPECT_NE(got.pbFormat, format_.bytes);
  EXPECT_EQ(std::vector<BYTE>(got.pbFormat, got.pbFormat + 6), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  // ConnectionMediaType gives the caller a format block from the task allocator, and the caller
  // has to free it.
  CoTaskMemFree(got.pbFormat);
  EXPECT_EQ(pin_->ConnectionFormat(), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));

  IPin* peer = nullptr;
  ASSERT_EQ(pin_->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, connector_.Get());
  EXPECT_EQ(connector_->CurrentCount(), 3);  // the test's, the pin's and ConnectedTo's
  peer->Release();
}

TEST_F(InputPinTest, ATypeWithoutAFormatBlockConnects) {
  // Size zero with a null pointer is a valid type. The refusal table covers the other case, a
  // nonzero size with a null pointer.
  type_.cbFormat = 0;
  type_.pbFormat = nullptr;
  ASSERT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), S_OK);
  AM_MEDIA_TYPE got{};
  ASSERT_EQ(pin_->ConnectionMediaType(&got), S_OK);
  EXPECT_EQ(got.cbFormat, 0u);
  EXPECT_EQ(got.pbFormat, nullptr);
}

TEST_F(InputPinTest, NoMemoryForTheFormatBlockRefusesTheConnection) {
  // The failure is armed just before the call and disarmed just after, so later allocations are
  // unaffected. The empty call list shows that the format is copied before CheckConnection is
  // asked.
  TacitunePlatformFailTaskAllocation(1);
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), E_OUTOFMEMORY);
  TacitunePlatformFailTaskAllocation(0);
  ExpectUnconnected();
  EXPECT_TRUE(pin_->calls.empty()) << "CheckConnection ran for a connection that cannot be made";
}

TEST_F(InputPinTest, DisconnectDropsPeerAndAllocatorAndAnswersSFalseAfter) {
  RefPtr<CountedAllocator> allocator = MakeCom<CountedAllocator>();
  ASSERT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), S_OK);
  ASSERT_EQ(pin_->NotifyAllocator(allocator.Get(), FALSE), S_OK);
  // One reference is the test's and one is the pin's.
  EXPECT_EQ(allocator->CurrentCount(), 2);

  pin_->can_change = VFW_E_NOT_STOPPED;
  EXPECT_EQ(pin_->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_TRUE(pin_->IsConnected());

  pin_->can_change = S_OK;
  // Drops the entries made while connecting, so the next comparison sees only what Disconnect
  // records.
  pin_->calls.clear();
  EXPECT_EQ(pin_->Disconnect(), S_OK);
  // The "no" shows that the connection is already gone when OnDisconnected runs.
  EXPECT_EQ(pin_->calls, std::vector<std::string>{"disconnected:no"});
  EXPECT_EQ(allocator->CurrentCount(), 1);
  EXPECT_FALSE(pin_->Allocator());
  ExpectUnconnected();
  AM_MEDIA_TYPE got;
  // Filling the structure with junk proves that the failing call itself clears the format fields.
  // A caller that frees the block without looking at the result then frees null.
  std::memset(&got, 0xAB, sizeof got);
  EXPECT_EQ(pin_->ConnectionMediaType(&got), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(got.pbFormat, nullptr);
  EXPECT_EQ(got.cbFormat, 0u);
  EXPECT_EQ(pin_->Disconnect(), S_FALSE);
}

// Hooks run with no lock held: one that calls back into the pin does not
// deadlock, and sees the connection reserved but not yet made.
TEST_F(InputPinTest, HooksMayCallBackAndSeeTheReservation) {
  RefPtr<ScriptedPin> other = MakeCom<ScriptedPin>();
  other->direction = PINDIR_OUTPUT;
  HRESULT nested = S_OK;
  HRESULT nested_disconnect = S_OK;
  bool connected_inside = true;
  bool once = false;  // without the reservation the nested call would nest again
  pin_->during_check = [&] {
    if (once) return;
    once = true;
    nested = pin_->ReceiveConnection(other.Get(), &type_);
    nested_disconnect = pin_->Disconnect();
    connected_inside = pin_->IsConnected();
  };
  ASSERT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), S_OK);
  // The reservation refuses a second connector although IsConnected is still false. The nested
  // Disconnect finds nothing to undo and does not cancel the reservation, so the outer call still
  // succeeds.
  EXPECT_EQ(nested, VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(nested_disconnect, S_FALSE);
  EXPECT_FALSE(connected_inside);
  EXPECT_EQ(pin_->Peer().Get(), connector_.Get());
  EXPECT_EQ(other->CurrentCount(), 1);
}

TEST_F(InputPinTest, NotifyAllocatorKeepsTheLastOneItsHookAgrees) {
  RefPtr<CountedAllocator> first = MakeCom<CountedAllocator>();
  RefPtr<CountedAllocator> second = MakeCom<CountedAllocator>();
  EXPECT_EQ(pin_->NotifyAllocator(nullptr, FALSE), E_POINTER);
  ASSERT_EQ(pin_->NotifyAllocator(first.Get(), FALSE), S_OK);
  // A refused allocator must neither replace the first one nor keep a reference.
  pin_->check_allocator = E_FAIL;
  EXPECT_EQ(pin_->NotifyAllocator(second.Get(), TRUE), E_FAIL);
  EXPECT_EQ(pin_->Allocator().Get(), first.Get());
  EXPECT_EQ(second->CurrentCount(), 1);
  pin_->check_allocator = S_OK;
  ASSERT_EQ(pin_->NotifyAllocator(second.Get(), TRUE), S_OK);
  EXPECT_EQ(first->CurrentCount(), 1) << "the replaced allocator was not released";
  EXPECT_EQ(second->CurrentCount(), 2);
  pin_.Reset();
  EXPECT_EQ(second->CurrentCount(), 1) << "the pin's destruction did not release its allocator";
}

TEST_F(InputPinTest, AllocatorQueriesAnswerTheDefaults) {
  auto* const poison = reinterpret_cast<IMemAllocator*>(0x1);
  IMemAllocator* allocator = poison;
  EXPECT_EQ(pin_->GetAllocator(&allocator), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(allocator, nullptr);
  EXPECT_EQ(pin_->GetAllocator(nullptr), E_POINTER);
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(pin_->GetAllocatorRequirements(&props), E_NOTIMPL);
  EXPECT_EQ(pin_->GetAllocatorRequirements(nullptr), E_POINTER);
  EXPECT_EQ(pin_->ReceiveCanBlock(), S_FALSE);
}

// The processed count covers only samples answered with S_OK. For S_OK, S_FALSE, S_OK the second
// answer ends the loop, giving S_FALSE with 1 processed; E_FAIL on the first gives 0. A zero or
// negative count succeeds with nothing processed.
TEST_F(InputPinTest, ReceiveMultipleStopsAtTheFirstAnswerOtherThanSOk) {
  struct Row {
    std::vector<HRESULT> answers;
    LONG count;
    HRESULT expected;
    LONG processed;
  };
  const Row rows[] = {
      {{}, 3, S_OK, 3},  {{S_OK, S_FALSE, S_OK}, 3, S_FALSE, 1}, {{E_FAIL}, 3, E_FAIL, 0}, {{}, 0, S_OK, 0},
      {{}, -1, S_OK, 0},
  };
  IMediaSample* samples[3] = {};
  for (const Row& row : rows) {
    pin_ = MakeCom<ScriptedPin>();
    pin_->receive_results = row.answers;
    // An impossible starting value shows that the count is written even when no sample is handled.
    LONG processed = -7;
    EXPECT_EQ(pin_->ReceiveMultiple(samples, row.count, &processed), row.expected);
    EXPECT_EQ(processed, row.processed);
  }
  LONG processed = 0;
  EXPECT_EQ(pin_->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
  EXPECT_EQ(pin_->ReceiveMultiple(samples, 1, nullptr), E_POINTER);
}

TEST_F(InputPinTest, FlushingIsSetBeforeTheHookAndClearedByEndFlush) {
  EXPECT_FALSE(pin_->IsFlushing());
  EXPECT_EQ(pin_->BeginFlush(), S_OK);
  EXPECT_TRUE(pin_->flushing_seen_in_hook);
  EXPECT_TRUE(pin_->IsFlushing());
  EXPECT_EQ(pin_->EndFlush(), S_OK);
  EXPECT_FALSE(pin_->IsFlushing());
}

TEST_F(InputPinTest, QueriesAnswerAnInputPinOfItsNameAndId) {
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  // The qualified call bypasses ScriptedPin's override, which would only repeat the scripted
  // direction.
  EXPECT_EQ(pin_->InputPin::QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_INPUT);
  PIN_INFO info{};
  ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, nullptr);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Scripted");
  LPWSTR id = nullptr;
  ASSERT_EQ(pin_->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"In");
  CoTaskMemFree(id);
  EXPECT_EQ(pin_->QueryId(nullptr), E_POINTER);
  EXPECT_EQ(pin_->QueryAccept(nullptr), E_POINTER);
  EXPECT_EQ(pin_->QueryAccept(&type_), S_OK);
  pin_->accepts = false;
  EXPECT_EQ(pin_->QueryAccept(&type_), S_FALSE);
  // An input pin does not start connections, so even valid arguments are refused; a null peer is
  // reported first as E_POINTER.
  EXPECT_EQ(pin_->Connect(connector_.Get(), &type_), E_UNEXPECTED);
  EXPECT_EQ(pin_->Connect(nullptr, &type_), E_POINTER);
  EXPECT_EQ(pin_->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);

  // A name longer than the field is cut, terminated.
  const std::u16string long_name(MAX_PIN_NAME + 10, u'x');
  RefPtr<ScriptedPin> named = MakeCom<ScriptedPin>(nullptr, long_name);
  ASSERT_EQ(named->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), long_name.substr(0, MAX_PIN_NAME - 1));
}

TEST_F(InputPinTest, AStandAlonePinHasOneIdentityAndItsOwnCount) {
  IUnknown* from_pin = nullptr;
  IMemInputPin* input = nullptr;
  ASSERT_EQ(pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  ASSERT_EQ(input->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&from_pin)), S_OK);
  // COM requires every interface of an object to give the same IUnknown pointer, since clients
  // compare those pointers to tell objects apart.
  EXPECT_EQ(from_pin, pin_->Identity());
  // The three references are pin_, input and from_pin.
  EXPECT_EQ(pin_->CurrentCount(), 3);
  from_pin->Release();
  input->Release();
  EXPECT_EQ(pin_->CurrentCount(), 1);
}

TEST_F(InputPinTest, AnEmbeddedPinCountsOnItsFilter) {
  RefPtr<OwnerFilter> filter = MakeCom<OwnerFilter>();
  ASSERT_TRUE(filter);
  IMemInputPin* input = nullptr;
  ASSERT_EQ(filter->pin.QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  EXPECT_EQ(filter->CurrentCount(), 2);
  PIN_INFO info{};
  ASSERT_EQ(filter->pin.QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter.Get()));
  // QueryPinInfo adds a reference for the pFilter it hands out, and the caller must release it.
  EXPECT_EQ(filter->CurrentCount(), 3);
  info.pFilter->Release();
  // Holding only the pin holds the filter.
  OwnerFilter* raw = filter.Get();
  // From here raw is valid only because input still holds a reference through the pin.
  filter.Reset();
  EXPECT_EQ(raw->CurrentCount(), 1);
  input->Release();  // the last reference: the filter and its pin go (the sanitizers see a double free)
}

TEST(EmptyTypeEnumeratorTest, HandsOutNothing) {
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(EmptyTypeEnumerator::Create(&types), S_OK);
  struct Row {
    ULONG count;
    bool with_fetched;
    HRESULT expected;
  };
  // A null fetched count is allowed only when one item is asked for, because with more the caller
  // could not tell how many arrived. Hence S_FALSE for 1 but E_POINTER for 4.
  const Row rows[] = {
      {0, true, S_OK}, {1, true, S_FALSE}, {1, false, S_FALSE}, {4, true, S_FALSE}, {4, false, E_POINTER}};
  AM_MEDIA_TYPE* slots[4] = {};
  for (const Row& row : rows) {
    ULONG fetched = 99;
    EXPECT_EQ(types->Next(row.count, slots, row.with_fetched ? &fetched : nullptr), row.expected) << row.count;
    if (row.with_fetched) {
      EXPECT_EQ(fetched, 0u);
    }
  }
  EXPECT_EQ(types->Next(1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(types->Skip(0), S_OK);
  EXPECT_EQ(types->Skip(1), S_FALSE);
  EXPECT_EQ(types->Reset(), S_OK);
  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, types);
  EXPECT_EQ(types->Clone(nullptr), E_POINTER);
  clone->Release();
  types->Release();
  {
    // Confined to this block so that only the enumerator's own allocation fails.
    testing::ScopedNothrowNewFailure failure(1);
    EXPECT_EQ(EmptyTypeEnumerator::Create(&types), E_OUTOFMEMORY);
  }
  // The variable still held the address of the released enumerator, so null here shows that Create
  // clears its out-pointer on failure.
  EXPECT_EQ(types, nullptr);
}

}  // namespace
}  // namespace tacitune::client
