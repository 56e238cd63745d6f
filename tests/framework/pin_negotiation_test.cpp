// Connection negotiation: the order of type sources, which failure is
// reported, ReceiveConnection and Disconnect, and reference balance.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/com_apartment.h"
#include "tests/support/counted_object.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_filter.h"
#include "tests/support/test_media_types.h"

namespace tacitune::testing {
namespace {

// Runs a TestPin through Connect, ReceiveConnection and Disconnect against a FakeInputPin. In
// Connect a candidate type comes from the caller, the receiver's list or the pin's own list,
// passes the pin's scripted acceptance check, goes to the peer's ReceiveConnection and ends in the
// pin's finishing step. Scripts on both sides choose the answers, and their records show which
// types were tried and in what order. A connected pair holds references on each other, so both
// sides have to be disconnected, with the filter stopped.
constexpr HRESULT kX = static_cast<HRESULT>(0x80041001u);
// The three codes have the failure bit set and differ from one another and from the generic
// refusals, so a result shows which attempt it came from.
constexpr HRESULT kY = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT kZ = static_cast<HRESULT>(0x80041003u);

// A fully specified test type told apart by its subtype's first field.
OwnedMediaType TypeNumber(uint32_t n) {
  // Major and format type are always filled in, so the result is concrete and not a pattern.
  // TypeNumber(101) has Data1 101 and a format block of 101, 0x55, so two numbers differ in
  // content as well.
  GUID subtype = kTestSubtypeA;
  subtype.Data1 = n;
  return MakeType(kTestMajorType, subtype, kTestFormatType, {BYTE(n), 0x55});
}
uint32_t NumberOf(const AM_MEDIA_TYPE& type) { return type.subtype.Data1; }

// The connection type, read as a holder of the filter lock reads it.
OwnedMediaType ConnectionTypeOf(PinBase* pin) {
  // The return value is built before hold is destroyed, so the caller gets a copy made under the
  // lock and may keep it afterwards.
  ScopedLock hold(pin->PinLock());
  return pin->ConnectionType();
}

std::vector<uint32_t> Numbers(const std::vector<OwnedMediaType>& types) {
  std::vector<uint32_t> numbers;
  for (const OwnedMediaType& type : types) numbers.push_back(NumberOf(type));
  return numbers;
}

// com_ is the first member and so is destroyed last, after the filter and the peer have been
// released.
class NegotiationTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;

 protected:
  // Disconnect is refused unless the filter is stopped, so Stop comes first. The pin holds the
  // peer and the peer's connector holds the filter; undoing only one side would leave a reference
  // behind.
  ~NegotiationTest() override {
    filter_->Stop();
    pin_->Disconnect();
    peer_->Disconnect();
  }

  // Types 1.. go to the receiver's list, 101.. to the pin's own list.
  void GiveTypes(size_t theirs, size_t ours) {
    std::vector<OwnedMediaType> list;
    for (size_t i = 0; i < theirs; ++i) list.push_back(TypeNumber(1 + uint32_t(i)));
    peer_->SetTypes(list);
    pin_->script.offered.clear();
    for (size_t i = 0; i < ours; ++i) pin_->script.offered.push_back(TypeNumber(101 + uint32_t(i)));
  }

  ComponentRef<TestFilter> filter_{new TestFilter};
  TestPin* pin_ = filter_->AddPin(u"Out", PINDIR_OUTPUT);
  RefPtr<FakeInputPin> peer_ = MakeDouble<FakeInputPin>();
};

TEST_F(NegotiationTest, ConnectRefusesWithoutReceivePinWhenConnectedOrWhenNotStopped) {
  EXPECT_EQ(pin_->Connect(nullptr, nullptr), E_POINTER);

  ASSERT_EQ(filter_->Pause(), S_OK);
  EXPECT_EQ(pin_->Connect(peer_.Get(), nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(filter_->Stop(), S_OK);
  // The state is checked before the receiver is asked for anything.
  EXPECT_EQ(peer_->EnumMediaTypesCalls(), 0);

  pin_->script.accept_all = true;
  GiveTypes(1, 0);
  ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
  ASSERT_EQ(filter_->Run(0), S_OK);
  RefPtr<FakeInputPin> other = MakeDouble<FakeInputPin>();
  // The filter is running as well, so this answer shows that an existing connection is checked
  // before the state.
  EXPECT_EQ(pin_->Connect(other.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(other->ReceiveConnectionCalls(), 0);
}

TEST_F(NegotiationTest, ReceiverTypesComeFirstThenThePinsOwn) {
  GiveTypes(2, 2);
  pin_->script.accepted = {TypeNumber(102)};
  ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
  // The pin refuses 1, 2 and 101 itself, so these never reach the peer, which sees only 102.
  EXPECT_EQ(Numbers(pin_->record.accepts_asked), (std::vector<uint32_t>{1, 2, 101, 102}));
  EXPECT_EQ(Numbers(peer_->ReceivedConnectionTypes()), (std::vector<uint32_t>{102}));
  EXPECT_EQ(NumberOf(ConnectionTypeOf(pin_)), 102u);
  IPin* connected = nullptr;
  ASSERT_EQ(pin_->ConnectedTo(&connected), S_OK);
  EXPECT_EQ(connected, static_cast<IPin*>(peer_.Get()));
  // ConnectedTo hands out a counted reference, which has to go back or the peer would outlive the
  // test.
  connected->Release();
  EXPECT_EQ(peer_->Connector(), pin_->AsPin());
}

TEST_F(NegotiationTest, FirstTypeThatBothSidesTakeWinsAndTheRestIsNotLookedAt) {
  GiveTypes(3, 1);
  pin_->script.accept_all = true;
  // The pin takes every type, so the peer decides: it refuses 1 and takes 2, and 3 is never
  // offered to it.
  peer_->SetReceiveConnectionCallback([](const AM_MEDIA_TYPE& t) { return NumberOf(t) == 2 ? S_OK : E_FAIL; });
  ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
  EXPECT_EQ(Numbers(peer_->ReceivedConnectionTypes()), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(NumberOf(ConnectionTypeOf(pin_)), 2u);
  EXPECT_TRUE(pin_->record.offered_asked.empty());
}

TEST_F(NegotiationTest, AcceptsTypeFalseIsARefusalThatDoesNotStopTheWalk) {
  GiveTypes(2, 0);
  pin_->script.accepted = {TypeNumber(2)};
  // S_FALSE is a success code, so a check for failure alone would take it as acceptance and send
  // type 1 to the peer.
  pin_->script.refusal = S_FALSE;
  ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
  EXPECT_EQ(Numbers(peer_->ReceivedConnectionTypes()), (std::vector<uint32_t>{2}));
}

TEST_F(NegotiationTest, ConcreteRequestedTypeIsTriedAloneAndItsOwnFailureReported) {
  GiveTypes(2, 2);
  pin_->script.accept_all = true;
  peer_->SetReceiveConnectionResult(kX);
  const OwnedMediaType requested = TypeNumber(7);
  // With a single candidate the peer's code is returned unchanged; neither list is opened as a
  // fallback.
  EXPECT_EQ(pin_->Connect(peer_.Get(), &requested), kX);
  EXPECT_EQ(peer_->EnumMediaTypesCalls(), 0);
  EXPECT_TRUE(pin_->record.offered_asked.empty());
  EXPECT_EQ(Numbers(peer_->ReceivedConnectionTypes()), (std::vector<uint32_t>{7}));
  EXPECT_EQ(pin_->PeerPin(), nullptr);
}

TEST_F(NegotiationTest, ConcreteRequestedTypeRefusedByThePinIsTypeNotAccepted) {
  pin_->script.refusal = S_FALSE;
  const OwnedMediaType requested = TypeNumber(7);
  // The pin's S_FALSE is turned into a failure; passed on as it is, it would look like success to
  // a caller that tests with SUCCEEDED.
  EXPECT_EQ(pin_->Connect(peer_.Get(), &requested), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(peer_->ReceiveConnectionCalls(), 0);
}

TEST_F(NegotiationTest, RequestedTypeWithNullSubtypeStillCountsAsConcrete) {
  GiveTypes(2, 0);
  pin_->script.accept_all = true;
  // The format type is set, so the null subtype does not make this a pattern. The type goes to the
  // peer as it stands, and the receiver's list is not opened.
  OwnedMediaType requested = MakeType(kTestMajorType, GUID_NULL, kTestFormatType);
  ASSERT_EQ(pin_->Connect(peer_.Get(), &requested), S_OK);
  EXPECT_EQ(peer_->EnumMediaTypesCalls(), 0);
  EXPECT_EQ(ConnectionTypeOf(pin_).subtype, GUID_NULL);
}

TEST_F(NegotiationTest, PartialRequestedTypeIsAPatternOverBothLists) {
  std::vector<OwnedMediaType> theirs = {MakePcmType(2, 22050), TypeNumber(1)};
  peer_->SetTypes(theirs);
  pin_->script.offered = {TypeNumber(101), TypeNumber(102)};
  pin_->script.accepted = {TypeNumber(102)};
  // The null subtype and format type match anything, so only the major type selects.
  const OwnedMediaType pattern = MakePattern(kTestMajorType, GUID_NULL, GUID_NULL);
  ASSERT_EQ(pin_->Connect(peer_.Get(), &pattern), S_OK);
  // The PCM type does not match the pattern and is never attempted.
  EXPECT_EQ(Numbers(pin_->record.accepts_asked), (std::vector<uint32_t>{1, 101, 102}));
}

TEST_F(NegotiationTest, PatternThatMatchesNothingGivesNoAcceptableTypes) {
  GiveTypes(2, 2);
  pin_->script.accept_all = true;
  const OwnedMediaType pattern = MakePattern(MEDIATYPE_Audio, GUID_NULL, GUID_NULL);
  EXPECT_EQ(pin_->Connect(peer_.Get(), &pattern), VFW_E_NO_ACCEPTABLE_TYPES);
  // Matching comes before the acceptance check, so the pin is never asked about types outside the
  // pattern.
  EXPECT_TRUE(pin_->record.accepts_asked.empty());
}

// Which failure a whole negotiation reports.
struct FailureCase {
  const char* name;
  std::vector<HRESULT> theirs;  // ReceiveConnection's answer per receiver type
  std::vector<HRESULT> ours;    // ... per own type
  bool their_enum_fails;
  // Result of Reset on the receiver's enumerator; a failure means its types are not tried.
  HRESULT their_reset;
  bool our_enum_fails;
  HRESULT expected;
};

// Within a list the first specific failure counts; E_FAIL, E_INVALIDARG and
// VFW_E_TYPE_NOT_ACCEPTED are generic and skipped. Once the pin's own list has been walked, its
// outcome replaces the receiver's, even if it is empty. With kX from the receiver and E_FAIL, kZ,
// kY from the own list, the result is kZ. If nothing specific remains, VFW_E_NO_ACCEPTABLE_TYPES
// is reported.
class NegotiationFailureTest : public NegotiationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NegotiationFailureTest, ReportsTheRightFailure) {
  const FailureCase& c = GetParam();
  GiveTypes(c.theirs.size(), c.ours.size());
  std::map<uint32_t, HRESULT> outcome;
  for (size_t i = 0; i < c.theirs.size(); ++i) outcome[1 + uint32_t(i)] = c.theirs[i];
  for (size_t i = 0; i < c.ours.size(); ++i) outcome[101 + uint32_t(i)] = c.ours[i];
  // The map is captured by value because the peer keeps the callback. at() throws for a number in
  // neither list, so an unexpected type cannot pass unnoticed.
  peer_->SetReceiveConnectionCallback([outcome](const AM_MEDIA_TYPE& t) { return outcome.at(NumberOf(t)); });
  if (c.their_enum_fails) peer_->SetEnumMediaTypesResult(E_OUTOFMEMORY);
  peer_->SetEnumeratorResetResult(c.their_reset);
  // The pin accepts everything, so the reported failure can come only from the peer's answers or
  // from the enumerators.
  pin_->script.accept_all = true;

  HRESULT hr;
  if (c.our_enum_fails) {
    // The pin's own enumerator is the only nothrow allocation on the way.
    ScopedNothrowNewFailure fail(1);
    hr = pin_->Connect(peer_.Get(), nullptr);
    // Without its enumerator the pin's own types are never looked at, so the receiver's failure is
    // left in place.
    EXPECT_TRUE(pin_->record.offered_asked.empty());
  } else {
    hr = pin_->Connect(peer_.Get(), nullptr);
  }
  EXPECT_EQ(hr, c.expected);
  // A peer is kept exactly when the negotiation succeeded; a failed one may not leave the pin half
  // connected.
  EXPECT_EQ(pin_->PeerPin() != nullptr, c.expected == S_OK);
}

// Rows whose own enumerator fails show the receiver's result by itself. In the two reset rows the
// receiver's type would have been taken, but the failed Reset keeps it from being tried; kZ is
// then reported, while E_FAIL counts as generic. A receiver that fails to give an enumerator is
// not reported either, as NeitherListAvailable shows. The row names become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, NegotiationFailureTest,
    ::testing::Values(
        FailureCase{"OnlyGenericRefusals",
                    {E_FAIL, E_INVALIDARG},
                    {VFW_E_TYPE_NOT_ACCEPTED},
                    false,
                    S_OK,
                    false,
                    VFW_E_NO_ACCEPTABLE_TYPES},
        FailureCase{"NoTypesAnywhere", {}, {}, false, S_OK, false, VFW_E_NO_ACCEPTABLE_TYPES},
        FailureCase{"FirstSpecificInTheReceiversListWins", {E_FAIL, kX, kY}, {}, false, S_OK, true, kX},
        FailureCase{
            "OwnEmptyListReplacesTheReceiversFailure", {kX, kY}, {}, false, S_OK, false, VFW_E_NO_ACCEPTABLE_TYPES},
        FailureCase{"OwnGenericListAlsoReplacesIt", {kX}, {E_FAIL}, false, S_OK, false, VFW_E_NO_ACCEPTABLE_TYPES},
        FailureCase{"OwnSpecificFailureReplacesIt", {kX}, {E_FAIL, kZ, kY}, false, S_OK, false, kZ},
        FailureCase{"LaterSuccessInTheReceiversList", {kX, S_OK}, {kZ}, false, S_OK, false, S_OK},
        FailureCase{"ReceiverWithoutEnumeratorStillGetsOwnTypes", {}, {kY, S_OK}, true, S_OK, false, S_OK},
        FailureCase{"ReceiverWithoutEnumeratorAndOwnFailure", {}, {kY}, true, S_OK, false, kY},
        FailureCase{"NeitherListAvailable", {}, {}, true, S_OK, true, VFW_E_NO_ACCEPTABLE_TYPES},
        FailureCase{"ReceiversResetFailureIsRemembered", {S_OK}, {}, false, kZ, true, kZ},
        FailureCase{"ReceiversGenericResetFailureIsNot", {S_OK}, {}, false, E_FAIL, true, VFW_E_NO_ACCEPTABLE_TYPES}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(NegotiationTest, AcceptsTypeAnswersBecomeTheAttemptsResult) {
  struct Case {
    HRESULT accepts;
    HRESULT expected;
  };
  const OwnedMediaType requested = TypeNumber(9);
  // Generic answers and S_FALSE are folded into one code, while a specific failure such as kY
  // passes through unchanged.
  for (const Case& c : {Case{S_FALSE, VFW_E_TYPE_NOT_ACCEPTED}, Case{E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
                        Case{E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED}, Case{kY, kY}}) {
    pin_->script.accepts = [&](const AM_MEDIA_TYPE&) { return c.accepts; };
    EXPECT_EQ(pin_->Connect(peer_.Get(), &requested), c.expected);
  }
  EXPECT_EQ(peer_->ReceiveConnectionCalls(), 0);
}

TEST_F(NegotiationTest, FinishConnectionFailureDisconnectsTheReceiverAndUndoes) {
  pin_->script.accept_all = true;
  pin_->finish_result = kZ;
  const OwnedMediaType requested = TypeNumber(3);
  EXPECT_EQ(pin_->Connect(peer_.Get(), &requested), kZ);
  // The peer had already accepted by the time the finishing step failed, so it has to be told;
  // otherwise it would still believe itself connected.
  EXPECT_EQ(peer_->DisconnectCalls(), 1);
  EXPECT_EQ(pin_->PeerPin(), nullptr);
  EXPECT_EQ(peer_->Connector(), nullptr);
  // The attempt's undo, then the failed Connect's own ReleasePeer.
  EXPECT_EQ(pin_->record.release_peer_calls, 2);
  // The last applied type stays.
  EXPECT_EQ(NumberOf(ConnectionTypeOf(pin_)), 3u);
}

TEST_F(NegotiationTest, OutputToOutputIsTheWrongDirection) {
  peer_->SetDirection(PINDIR_OUTPUT);
  GiveTypes(1, 1);
  pin_->script.accept_all = true;
  // The wrong direction is reported as such and not as a lack of types, although both lists had
  // one to offer.
  EXPECT_EQ(pin_->Connect(peer_.Get(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(peer_->ReceiveConnectionCalls(), 0);
  EXPECT_TRUE(pin_->record.accepts_asked.empty());
}

TEST_F(NegotiationTest, PeerThatCannotTellItsDirectionIsAccepted) {
  // Only a direction known to be the same as the pin's rules a peer out; a failed query does not.
  peer_->SetQueryDirectionResult(E_NOTIMPL);
  GiveTypes(1, 0);
  pin_->script.accept_all = true;
  EXPECT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
}

TEST_F(NegotiationTest, ConnectAndDisconnectLeaveEveryCountWhereItWas) {
  GiveTypes(1, 0);
  pin_->script.accept_all = true;
  const ULONG filter_before = ReferencesOf(filter_->AsBaseFilter());
  // Includes the reference peer_ itself holds, so only the change is compared.
  const LONG peer_before = peer_->References();
  // Repeating the round would show a reference lost or left over each time.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
    EXPECT_EQ(peer_->References(), peer_before + 1);                      // the pin's PeerPin
    EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), filter_before + 1);  // the peer's connector
    ASSERT_EQ(pin_->Disconnect(), S_OK);
    // The pin's Disconnect does not reach the peer, so each side is undone separately to release
    // what it holds.
    ASSERT_EQ(peer_->Disconnect(), S_OK);
    EXPECT_EQ(peer_->References(), peer_before);
    EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), filter_before);
  }
  // Failed attempts too.
  peer_->SetReceiveConnectionResult(kX);
  // The peer answers kX, but the pin's own empty list is walked afterwards and its outcome
  // replaces that failure.
  EXPECT_EQ(pin_->Connect(peer_.Get(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(peer_->References(), peer_before);
  EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), filter_before);
}

TEST_F(NegotiationTest, DisconnectNeedsAStoppedFilterAndLeavesTheConnectionType) {
  EXPECT_EQ(pin_->Disconnect(), S_FALSE);
  ASSERT_EQ(filter_->Pause(), S_OK);
  // Here the state is checked before the connection, the reverse of the order in Connect.
  EXPECT_EQ(pin_->Disconnect(), VFW_E_NOT_STOPPED);  // unconnected, still refused
  ASSERT_EQ(filter_->Stop(), S_OK);

  GiveTypes(1, 0);
  pin_->script.accept_all = true;
  ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
  ASSERT_EQ(filter_->Pause(), S_OK);
  EXPECT_EQ(pin_->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_NE(pin_->PeerPin(), nullptr);
  ASSERT_EQ(filter_->Stop(), S_OK);

  // The record adds up over the pin's life and Connect may have counted already, so only the
  // increase is tested.
  const int releases = pin_->record.release_peer_calls;
  ASSERT_EQ(pin_->Disconnect(), S_OK);
  EXPECT_EQ(pin_->record.release_peer_calls, releases + 1);
  EXPECT_EQ(peer_->DisconnectCalls(), 0);  // the peer is not told
  // The stored type survives as a leftover; ConnectionMediaType below still reports an empty type,
  // since it depends on the connection.
  EXPECT_EQ(NumberOf(ConnectionTypeOf(pin_)), 1u);

  IPin* connected = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(pin_->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected, nullptr);
  OwnedMediaType reported = TypeNumber(5);
  // An out parameter may be overwritten without its old format block being freed, so the block is
  // given up first.
  ReleaseTypeContents(reported);
  EXPECT_EQ(pin_->ConnectionMediaType(&reported), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(reported.majortype, GUID_NULL);
  EXPECT_EQ(reported.cbFormat, 0u);
  EXPECT_EQ(pin_->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(pin_->ConnectionMediaType(nullptr), E_POINTER);
}

TEST_F(NegotiationTest, ConnectionMediaTypeIsADeepCopy) {
  GiveTypes(1, 0);
  pin_->script.accept_all = true;
  ASSERT_EQ(pin_->Connect(peer_.Get(), nullptr), S_OK);
  OwnedMediaType copy;
  ASSERT_EQ(pin_->ConnectionMediaType(&copy), S_OK);
  EXPECT_TRUE(SameType(copy, TypeNumber(1)));
  // Reading ConnectionType needs the lock. It is released when the test body ends, before the
  // fixture stops and disconnects.
  ScopedLock hold(pin_->PinLock());
  // Separate blocks let the caller free or change its copy without touching the pin's type.
  EXPECT_NE(copy.pbFormat, pin_->ConnectionType().pbFormat);
}

// ReceiveConnection on an input pin that an output pin connects to.
class ReceiveTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;

 protected:
  // The connector plays an output pin here; left as an input, it would be refused for having the
  // same direction as pin_.
  ReceiveTest() { connector_->SetDirection(PINDIR_OUTPUT); }
  // Some tests end with the filter paused, and Disconnect would then be refused and keep the
  // connector referenced, so Stop comes first.
  ~ReceiveTest() override {
    filter_->Stop();
    pin_->Disconnect();
  }
  ComponentRef<TestFilter> filter_{new TestFilter};
  TestPin* pin_ = filter_->AddPin(u"In", PINDIR_INPUT);
  RefPtr<FakeInputPin> connector_ = MakeDouble<FakeInputPin>();
  OwnedMediaType type_ = TypeNumber(4);
};

TEST_F(ReceiveTest, AcceptedTypeConnectsAndIsApplied) {
  pin_->script.accept_all = true;
  const LONG before = connector_->References();
  ASSERT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), S_OK);
  EXPECT_EQ(pin_->PeerPin(), static_cast<IPin*>(connector_.Get()));
  EXPECT_EQ(connector_->References(), before + 1);
  EXPECT_TRUE(SameType(ConnectionTypeOf(pin_), type_));
  EXPECT_EQ(pin_->record.finish_connection_calls, 1);
  // Even the same connector with the same type is refused while the connection stands.
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(pin_->Disconnect(), S_OK);
  EXPECT_EQ(connector_->References(), before);
}

TEST_F(ReceiveTest, RefusesNullsAndAFilterThatIsNotStopped) {
  EXPECT_EQ(pin_->ReceiveConnection(nullptr, &type_), E_POINTER);
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), nullptr), E_POINTER);
  ASSERT_EQ(filter_->Pause(), S_OK);
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), VFW_E_NOT_STOPPED);
}

TEST_F(ReceiveTest, ConnectorOfTheSameDirectionIsRefused) {
  connector_->SetDirection(PINDIR_INPUT);
  pin_->script.accept_all = true;
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), VFW_E_INVALID_DIRECTION);
  // The peer is dropped through ReleasePeer on this early refusal too, not only after a type was
  // tried.
  EXPECT_EQ(pin_->record.release_peer_calls, 1);
  EXPECT_EQ(pin_->PeerPin(), nullptr);
}

TEST_F(ReceiveTest, RefusedTypeMapsGenericAnswersAndPassesSpecificOnes) {
  struct Case {
    HRESULT accepts;
    HRESULT expected;
  };
  for (const Case& c : {Case{S_FALSE, VFW_E_TYPE_NOT_ACCEPTED}, Case{E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
                        Case{E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED}, Case{kX, kX}}) {
    pin_->script.accepts = [&](const AM_MEDIA_TYPE&) { return c.accepts; };
    EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), c.expected);
    // A refused attempt leaves no peer, which is why the next round can start on the same pin
    // without a Disconnect.
    EXPECT_EQ(pin_->PeerPin(), nullptr);
  }
  // One release for each of the four refused attempts.
  EXPECT_EQ(pin_->record.release_peer_calls, 4);
  // A type is applied only after it was accepted, so refusals leave the connection type as it was.
  EXPECT_EQ(pin_->record.apply_type_calls, 0);
}

TEST_F(ReceiveTest, FinishConnectionFailureDropsThePeer) {
  pin_->script.accept_all = true;
  pin_->finish_result = kY;
  const LONG before = connector_->References();
  EXPECT_EQ(pin_->ReceiveConnection(connector_.Get(), &type_), kY);
  EXPECT_EQ(pin_->PeerPin(), nullptr);
  EXPECT_EQ(connector_->References(), before);
  // One release, where a Connect that fails in the same step makes two: one for the attempt and
  // one for the call as a whole.
  EXPECT_EQ(pin_->record.release_peer_calls, 1);
}

}  // namespace
}  // namespace tacitune::testing
