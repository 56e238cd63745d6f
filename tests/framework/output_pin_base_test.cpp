// OutputPinBase: allocator agreement with its fallback, the delivery path,
// and what an output connection holds.
#include "framework/output_pin_base.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/public/test_hooks.h"
#include "tests/support/com_apartment.h"
#include "tests/support/counted_object.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/scripted_allocator.h"
#include "tests/support/test_filter.h"
#include "tests/support/test_media_types.h"

// Found by argument-dependent lookup, which for a platform record means the
// global namespace.
static bool operator==(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
  return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign && a.cbPrefix == b.cbPrefix;
}

namespace tacitune::testing {
namespace {

// Two different failures, so a test can tell which step's result came back.
constexpr HRESULT kRefusal = static_cast<HRESULT>(0x80042001u);
constexpr HRESULT kSecondRefusal = static_cast<HRESULT>(0x80042002u);

// Members are destroyed in reverse order: the filter with its pin first, then the peer and the
// allocators, and COM last, after the final interface has been released. Keep com_ the first
// member.
class OutputPinTest : public ::testing::Test {
  // COM initialised on the test's thread, as a client's thread must be.
  ComApartment com_;

 protected:
  OutputPinTest() {
    pin_->script.accept_all = true;
    pin_->script.offered = {MakePcmType(2, 22050)};
    // A fallback that is a second scripted allocator, unless a test asks
    // for the platform's.
    pin_->own_allocator_factory = [this](IMemAllocator** out) {
      // The caller of the factory receives a reference of its own; own_ keeps the fixture's.
      own_->AddRef();
      *out = own_.Get();
      return S_OK;
    };
  }
  ~OutputPinTest() override {
    // Stopping decommits the allocator before the connection goes. Both ends are then disconnected
    // by hand, since pin and peer hold each other and would otherwise keep one another alive.
    filter_->Stop();
    pin_->Disconnect();
    peer_->Disconnect();
  }

  // With a null type the pin picks from its own offered list.
  HRESULT Connect() { return pin_->Connect(peer_.Get(), nullptr); }

  RefPtr<ScriptedAllocator> peers_ = MakeDouble<ScriptedAllocator>();
  RefPtr<ScriptedAllocator> own_ = MakeDouble<ScriptedAllocator>();
  RefPtr<FakeInputPin> peer_ = MakeDouble<FakeInputPin>();
  ComponentRef<TestFilter> filter_{new TestFilter};
  // A plain pointer, owned by the filter and valid as long as filter_ is.
  TestOutputPin* pin_ = filter_->AddOutputPin(u"Out");
};

TEST_F(OutputPinTest, PeerWithoutRequirementsGetsZerosWithAlignmentOne) {
  peer_->SetOwnAllocator(peers_.Get());
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(pin_->size_requests.size(), 1u);
  // The record is prepared before the peer is asked, so a peer that states nothing leaves zeros
  // and an alignment of one.
  EXPECT_EQ(pin_->size_requests[0], (ALLOCATOR_PROPERTIES{0, 0, 1, 0}));
  EXPECT_EQ(pin_->Allocator(), static_cast<IMemAllocator*>(peers_.Get()));
  EXPECT_EQ(pin_->PeerInputPin(), static_cast<IMemInputPin*>(peer_.Get()));
  ASSERT_EQ(peer_->NotifiedAllocators().size(), 1u);
  EXPECT_EQ(peer_->NotifiedAllocators()[0].allocator, static_cast<IMemAllocator*>(peers_.Get()));
  EXPECT_EQ(peer_->NotifiedAllocators()[0].read_only, FALSE);
  // The fallback is created only on demand, not kept ready beside a peer allocator that works.
  EXPECT_EQ(pin_->create_own_allocator_calls, 0);
}

TEST_F(OutputPinTest, PeerRequirementsReachSizeBuffers) {
  peer_->SetOwnAllocator(peers_.Get());
  peer_->SetAllocatorRequirements(S_OK, {3, 500, 16, 8});
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(pin_->size_requests.size(), 1u);
  EXPECT_EQ(pin_->size_requests[0], (ALLOCATOR_PROPERTIES{3, 500, 16, 8}));
  // What the peer asked for arrives in its own allocator by way of the pin's sizing step.
  EXPECT_EQ(peers_->Properties(), (ALLOCATOR_PROPERTIES{3, 500, 16, 8}));
}

TEST_F(OutputPinTest, PeerWithoutAllocatorGetsTheFallbackSizedAndNotified) {
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(pin_->create_own_allocator_calls, 1);
  EXPECT_EQ(pin_->Allocator(), static_cast<IMemAllocator*>(own_.Get()));
  EXPECT_EQ(pin_->sized_allocators, (std::vector<IMemAllocator*>{own_.Get()}));
  ASSERT_EQ(peer_->NotifiedAllocators().size(), 1u);
  EXPECT_EQ(peer_->NotifiedAllocators()[0].allocator, static_cast<IMemAllocator*>(own_.Get()));
  EXPECT_EQ(peer_->NotifiedAllocators()[0].read_only, FALSE);
}

TEST_F(OutputPinTest, UnsizeablePeerAllocatorFallsBackWithTheRecordAsLeft) {
  peer_->SetOwnAllocator(peers_.Get());
  // The list is used up one result per sizing: the peer's allocator is refused, the fallback then
  // finds the list empty and succeeds.
  pin_->size_results = {kRefusal};
  pin_->edit_request = [](ALLOCATOR_PROPERTIES& request) { request.cbBuffer += 4242; };
  const LONG peers_before = peers_->CurrentCount();
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(pin_->size_requests.size(), 2u);
  // The same record is passed on without being prepared again. It went in as {0, 0, 1, 0}, the
  // edit made cbBuffer 4242, and the fallback sees exactly that.
  EXPECT_EQ(pin_->size_requests[1], (ALLOCATOR_PROPERTIES{0, 4242, 1, 0}));
  EXPECT_EQ(pin_->sized_allocators, (std::vector<IMemAllocator*>{peers_.Get(), own_.Get()}));
  EXPECT_EQ(pin_->Allocator(), static_cast<IMemAllocator*>(own_.Get()));
  EXPECT_EQ(peers_->CurrentCount(), peers_before);  // the pin let go of it
  // The allocator that could not be sized was not announced to the peer; the one notification is
  // for the fallback.
  EXPECT_EQ(peer_->NotifiedAllocators().size(), 1u);
}

TEST_F(OutputPinTest, PeerRefusingItsOwnAllocatorGetsTheFallback) {
  peer_->SetOwnAllocator(peers_.Get());
  // Here sizing works and the peer turns down its own allocator when notified. The second result
  // is for the fallback.
  peer_->SetNotifyAllocatorResults({kRefusal, S_OK});
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(pin_->Allocator(), static_cast<IMemAllocator*>(own_.Get()));
  ASSERT_EQ(peer_->NotifiedAllocators().size(), 2u);
  EXPECT_EQ(peer_->NotifiedAllocators()[1].allocator, static_cast<IMemAllocator*>(own_.Get()));
}

// A success that hands over no allocator is no allocator: the peer's sends
// the pin to the fallback, the fallback's fails the connection.
TEST_F(OutputPinTest, PeerSucceedingWithoutAnAllocatorGetsTheFallback) {
  peer_->SetOwnAllocator(nullptr, S_OK);
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(peer_->GetAllocatorCalls(), 1);
  EXPECT_EQ(pin_->create_own_allocator_calls, 1);
  EXPECT_EQ(pin_->Allocator(), static_cast<IMemAllocator*>(own_.Get()));
  ASSERT_EQ(peer_->NotifiedAllocators().size(), 1u);
  EXPECT_EQ(peer_->NotifiedAllocators()[0].allocator, static_cast<IMemAllocator*>(own_.Get()));
}

TEST_F(OutputPinTest, FallbackSucceedingWithoutAnAllocatorFailsTheConnection) {
  pin_->own_allocator_factory = [](IMemAllocator** out) {
    *out = nullptr;
    return S_OK;
  };
  // The factory reported success, so this code is made by the pin for the missing pointer. The
  // empty lists below show that it stopped before sizing or announcing anything.
  EXPECT_EQ(Connect(), E_NOINTERFACE);
  EXPECT_EQ(pin_->Allocator(), nullptr);
  EXPECT_EQ(pin_->PeerPin(), nullptr);
  EXPECT_TRUE(peer_->NotifiedAllocators().empty());
  EXPECT_TRUE(pin_->sized_allocators.empty());
}

// Failures of the fallback: the connection fails with the fallback's own
// failure and nothing is held afterwards.
struct FallbackFailure {
  // Each list is consumed in call order, the first entry for the peer's allocator and the second
  // for the fallback; an empty list means success. The create result stands for making the
  // fallback, and S_OK leaves the fixture's factory in place.
  const char* name;
  std::vector<HRESULT> notify;
  std::vector<HRESULT> size;
  HRESULT create;
  HRESULT expected;
};

class FallbackFailureTest : public OutputPinTest, public ::testing::WithParamInterface<FallbackFailure> {};

TEST_P(FallbackFailureTest, ConnectionFailsWithTheLastFailureAndHoldsNothing) {
  const FallbackFailure& c = GetParam();
  peer_->SetOwnAllocator(peers_.Get());
  peer_->SetNotifyAllocatorResults(c.notify);
  pin_->size_results = c.size;
  if (FAILED(c.create)) {
    pin_->own_allocator_factory = [&](IMemAllocator** out) {
      *out = nullptr;
      return c.create;
    };
  }
  // Counts are taken after the setup and compared after the failed connection, so a reference left
  // behind on any of the three objects shows up.
  const LONG peers_before = peers_->CurrentCount();
  const LONG own_before = own_->CurrentCount();
  const LONG peer_before = peer_->References();
  const OwnedMediaType type = MakePcmType(2, 22050);
  EXPECT_EQ(pin_->Connect(peer_.Get(), &type), c.expected);
  EXPECT_EQ(pin_->Allocator(), nullptr);
  EXPECT_EQ(pin_->PeerInputPin(), nullptr);
  EXPECT_EQ(pin_->PeerPin(), nullptr);
  EXPECT_EQ(peers_->CurrentCount(), peers_before);
  EXPECT_EQ(own_->CurrentCount(), own_before);
  // The peer had accepted the connection before the allocators were discussed, so the pin has to
  // undo it there as well. S_FALSE says there is nothing left to disconnect.
  EXPECT_EQ(peer_->Disconnect(), S_FALSE);  // told of the failure already
  EXPECT_EQ(peer_->References(), peer_before);
}

// In the last case the peer's allocator is sized with S_OK and refused on notification, then the
// fallback is created and its sizing gives kSecondRefusal. In each case the expected code is that
// of the fallback's failing step, not the earlier refusal.
INSTANTIATE_TEST_SUITE_P(
    Chain, FallbackFailureTest,
    ::testing::Values(FallbackFailure{"BothNotificationsRefused", {kRefusal, kSecondRefusal}, {}, S_OK, kSecondRefusal},
                      FallbackFailure{"BothSizingsRefused", {}, {kRefusal, kSecondRefusal}, S_OK, kSecondRefusal},
                      FallbackFailure{"NoFallbackAllocator", {kRefusal}, {}, kSecondRefusal, kSecondRefusal},
                      FallbackFailure{
                          "FallbackSizingRefused", {kRefusal}, {S_OK, kSecondRefusal}, S_OK, kSecondRefusal}),
    [](const ::testing::TestParamInfo<FallbackFailure>& info) { return std::string(info.param.name); });

TEST_F(OutputPinTest, PeerWithoutMemInputPinIsRefusedWithThatQuerysFailure) {
  peer_->SetHasMemInputPin(false);
  const OwnedMediaType type = MakePcmType(2, 22050);
  EXPECT_EQ(pin_->Connect(peer_.Get(), &type), E_NOINTERFACE);
  // The interface is queried before the peer is offered the connection, so there is nothing to
  // undo on its side.
  EXPECT_EQ(peer_->ReceiveConnectionCalls(), 0);
  EXPECT_EQ(pin_->PeerInputPin(), nullptr);
}

TEST_F(OutputPinTest, OutputPeerIsTheWrongDirection) {
  peer_->SetDirection(PINDIR_OUTPUT);
  EXPECT_EQ(Connect(), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(pin_->PeerInputPin(), nullptr);
}

TEST_F(OutputPinTest, NothingToSendWithoutAConnection) {
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  // Without an allocator this call answers E_NOINTERFACE, while the sending calls answer
  // VFW_E_NOT_CONNECTED. The marker pointer is not a sample and must not be used.
  EXPECT_EQ(pin_->AcquireBuffer(&sample, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(pin_->SendSample(nullptr), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin_->SendEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin_->SendBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin_->SendEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin_->SendNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
  ScopedLock hold(pin_->PinLock());  // as the filter's state changes hold it
  // The qualified name bypasses any override in the test pin and calls the base class itself.
  // Activation commits the allocator, so without one there is nothing to commit.
  EXPECT_EQ(pin_->OutputPinBase::OnActivate(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(pin_->OutputPinBase::OnDeactivate(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(pin_->ReleasePeer(), S_OK);  // harmless when there is nothing
}

TEST_F(OutputPinTest, StreamNoticesToAnOutputPinAreUnexpected) {
  // These notices travel from an output pin to an input pin; one that arrives at an output pin has
  // no receiver further on.
  EXPECT_EQ(pin_->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(pin_->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(pin_->EndFlush(), E_UNEXPECTED);
}

TEST_F(OutputPinTest, DeliveryPassesResultsBackUnchanged) {
  peer_->SetOwnAllocator(peers_.Get());
  peer_->SetAllocatorRequirements(S_OK, {1, 64, 1, 0});
  ASSERT_EQ(Connect(), S_OK);

  ASSERT_EQ(filter_->Pause(), S_OK);  // commits
  EXPECT_EQ(peers_->CommitCalls(), 1);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(pin_->AcquireBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetSize(), 64);
  peer_->SetReceiveResult(S_FALSE);
  // S_FALSE counts as success for SUCCEEDED, so it would be lost if the pin only told failure from
  // success. The caller needs the exact value.
  EXPECT_EQ(pin_->SendSample(sample), S_FALSE);
  EXPECT_EQ(peer_->Samples().size(), 1u);
  // The allocator was sized for a single buffer, so it is returned before the next request.
  sample->Release();

  peers_->SetGetBufferFailures({kRefusal});
  sample = nullptr;
  EXPECT_EQ(pin_->AcquireBuffer(&sample, nullptr, nullptr, 0), kRefusal);

  peer_->SetEndOfStreamResult(kSecondRefusal);
  // A failing end-of-stream notice does not stop the later ones; each call goes to the peer on its
  // own.
  EXPECT_EQ(pin_->SendEndOfStream(), kSecondRefusal);
  EXPECT_EQ(pin_->SendBeginFlush(), S_OK);
  EXPECT_EQ(pin_->SendEndFlush(), S_OK);
  EXPECT_EQ(pin_->SendNewSegment(5, 50, 2.0), S_OK);
  EXPECT_EQ(peer_->EndOfStreamCount(), 1);
  EXPECT_EQ(peer_->BeginFlushCount(), 1);
  EXPECT_EQ(peer_->EndFlushCount(), 1);
  ASSERT_EQ(peer_->Segments().size(), 1u);
  EXPECT_EQ(peer_->Segments()[0].start, 5);
  EXPECT_EQ(peer_->Segments()[0].stop, 50);
  EXPECT_EQ(peer_->Segments()[0].rate, 2.0);

  ASSERT_EQ(filter_->Stop(), S_OK);  // decommits
  EXPECT_EQ(peers_->DecommitCalls(), 1);
  EXPECT_FALSE(peers_->Committed());
}

TEST_F(OutputPinTest, CommitAndDecommitFailuresReachTheFilter) {
  ASSERT_EQ(Connect(), S_OK);
  own_->SetCommitResult(kRefusal);
  // A commit that fails keeps the filter stopped. Further down a failing decommit is reported too,
  // but the filter is stopped all the same, so that result does not mean it is still paused.
  EXPECT_EQ(filter_->Pause(), kRefusal);
  EXPECT_EQ(filter_->State(), State_Stopped);
  own_->SetCommitResult(S_OK);
  ASSERT_EQ(filter_->Pause(), S_OK);
  own_->SetDecommitResult(kSecondRefusal);
  EXPECT_EQ(filter_->Stop(), kSecondRefusal);
  EXPECT_EQ(filter_->State(), State_Stopped);
}

TEST_F(OutputPinTest, DisconnectReleasesAllocatorAndInputPin) {
  peer_->SetOwnAllocator(peers_.Get());
  const LONG peers_before = peers_->CurrentCount();
  const LONG peer_before = peer_->References();
  const ULONG filter_before = ReferencesOf(filter_->AsBaseFilter());
  // The second round shows that the pin can connect again after a disconnect and that no reference
  // is lost per round.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(pin_->Disconnect(), S_OK);
    EXPECT_EQ(pin_->Allocator(), nullptr);
    EXPECT_EQ(pin_->PeerInputPin(), nullptr);
    // Each end drops its own half. S_OK shows the peer was still connected after the pin had let
    // go, and the counts are even only after both calls.
    ASSERT_EQ(peer_->Disconnect(), S_OK);
    EXPECT_EQ(peers_->CurrentCount(), peers_before);
    EXPECT_EQ(peer_->References(), peer_before);
    EXPECT_EQ(ReferencesOf(filter_->AsBaseFilter()), filter_before);
  }
}

TEST_F(OutputPinTest, ReceiveConnectionAgreesAnAllocatorToo) {
  const OwnedMediaType type = MakePcmType(2, 22050);
  peer_->SetDirection(PINDIR_OUTPUT);
  // Refused before anything is stored, so the same pin can accept the peer once its direction is
  // right.
  EXPECT_EQ(pin_->ReceiveConnection(peer_.Get(), &type), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(pin_->PeerInputPin(), nullptr);
  peer_->SetDirection(PINDIR_INPUT);
  ASSERT_EQ(pin_->ReceiveConnection(peer_.Get(), &type), S_OK);
  EXPECT_EQ(pin_->Allocator(), static_cast<IMemAllocator*>(own_.Get()));
  EXPECT_EQ(pin_->PeerPin(), static_cast<IPin*>(peer_.Get()));
}

TEST_F(OutputPinTest, ReceiveConnectionWithoutAllocatorHoldsNothing) {
  const OwnedMediaType type = MakePcmType(2, 22050);
  // This peer offers no allocator, so the fallback is the first and last candidate and one refusal
  // ends the attempt.
  peer_->SetNotifyAllocatorResults({kRefusal});
  const LONG peer_before = peer_->References();
  EXPECT_EQ(pin_->ReceiveConnection(peer_.Get(), &type), kRefusal);
  EXPECT_EQ(pin_->PeerPin(), nullptr);
  EXPECT_EQ(pin_->PeerInputPin(), nullptr);
  EXPECT_EQ(pin_->Allocator(), nullptr);
  EXPECT_EQ(peer_->References(), peer_before);
}

// With the platform's memory allocator as the fallback.
class PlatformAllocatorTest : public OutputPinTest {
 protected:
  // With no factory set, the test pin uses the base class's way of making the fallback.
  PlatformAllocatorTest() { pin_->own_allocator_factory = nullptr; }
};

TEST_F(PlatformAllocatorTest, FallbackIsAWorkingPlatformAllocator) {
  peer_->SetAllocatorRequirements(S_OK, {1, 8820, 1, 0});
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(pin_->create_own_allocator_calls, 1);
  ASSERT_NE(pin_->Allocator(), nullptr);
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(pin_->Allocator()->GetProperties(&actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 1);
  // At least the requested size, since the allocator may round it up.
  EXPECT_GE(actual.cbBuffer, 8820);

  ASSERT_EQ(filter_->Pause(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(pin_->AcquireBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_GE(sample->GetSize(), 8820);
  EXPECT_EQ(pin_->SendSample(sample), S_OK);
  sample->Release();
  EXPECT_EQ(peer_->Samples().size(), 1u);
  ASSERT_EQ(filter_->Stop(), S_OK);
  // Decommitted: no more buffers.
  EXPECT_TRUE(FAILED(pin_->AcquireBuffer(&sample, nullptr, nullptr, 0)));
}

TEST_F(PlatformAllocatorTest, MissingPlatformAllocatorFailsTheConnection) {
  TacitunePlatformRemoveClass(CLSID_MemoryAllocator);
  const HRESULT hr = Connect();
  // Restored before the first expectation, so that later tests find the class whatever this one
  // reports.
  TacitunePlatformRestoreClasses();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(pin_->PeerPin(), nullptr);
  EXPECT_EQ(pin_->Allocator(), nullptr);
}

}  // namespace
}  // namespace tacitune::testing

namespace tacitune::testing {
namespace {

// A filter whose last reference goes while its pin is still connected (the
// peer dropped its connector without the pin being disconnected) lets go of
// the peer, its input pin and the allocator rather than leaking them.
TEST(OutputPinLifetimeTest, DestroyingAConnectedFilterReleasesWhatTheConnectionHeld) {
  RefPtr<FakeInputPin> peer = MakeDouble<FakeInputPin>();
  RefPtr<ScriptedAllocator> allocator = MakeDouble<ScriptedAllocator>();
  peer->SetOwnAllocator(allocator.Get());
  // Taken after the peer has its allocator, so the reference it keeps is part of the baseline.
  const LONG peer_before = peer->References();
  const LONG allocator_before = allocator->CurrentCount();
  {
    ComponentRef<TestFilter> filter(new TestFilter);
    TestOutputPin* pin = filter->AddOutputPin(u"Out");
    pin->script.accept_all = true;
    pin->script.offered = {MakePcmType(2, 22050)};
    ASSERT_EQ(pin->Connect(peer.Get(), nullptr), S_OK);
    EXPECT_GT(peer->References(), peer_before);
    // The peer's reference on the pin would keep the filter alive past the scope. Once it is gone,
    // the ComponentRef holds the last one and the closing brace destroys the filter, with the
    // pin's half of the connection still in place.
    ASSERT_EQ(peer->Disconnect(), S_OK);  // the peer lets go of us only
  }
  // Nobody called Disconnect on the pin, so the references were returned by its destruction.
  EXPECT_EQ(peer->References(), peer_before);
  EXPECT_EQ(allocator->CurrentCount(), allocator_before);
}

}  // namespace
}  // namespace tacitune::testing
