/*
 * Checks how a component object counts its references and answers interface queries, both standing
 * alone and aggregated into another object. Tests create a bare probe on the heap with a count of
 * zero, so each must take a reference before it uses the probe, and the release that returns 0
 * destroys it. Destruction and live-object counters are shared between tests, so checks compare
 * them with values saved beforehand. In the aggregated case a recording outer object has its own
 * counters, which show whether a call was forwarded or handled by the probe itself.
 */
#include "com/component.h"

#include <gtest/gtest.h>

#include "tests/support/probe_component.h"

namespace tacitune {
namespace {

using testing::ProbeComponent;
using testing::RecordingOuter;

constexpr IID kUnknownInterface{0xdeadbeef, 0x1111, 0x2222, {9, 9, 9, 9, 9, 9, 9, 9}};

// A probe with one reference held by the fixture, released at the end unless
// the test has done so already.
class ComponentTest : public ::testing::Test {
 protected:
  // The baseline must be taken before the test makes its probe: a probe already alive here would
  // be part of live_before_, and the later "+ 1" checks would fail.
  void SetUp() override {
    live_before_ = LiveObjectCount();
    destroyed_before_ = ProbeComponent::Destructions().load();
  }
  int DestroyedSince() const { return ProbeComponent::Destructions().load() - destroyed_before_; }

  LONG live_before_ = 0;
  int destroyed_before_ = 0;
};

TEST_F(ComponentTest, FirstAddRefReturnsOneAndLastReleaseReturnsZeroExactlyOnDestruction) {
  auto* probe = new ProbeComponent(nullptr);
  // Construction alone makes the object live, while its reference count is still 0.
  EXPECT_EQ(LiveObjectCount(), live_before_ + 1);
  EXPECT_EQ(probe->InnerAddRef(), 1u);
  EXPECT_EQ(probe->InnerAddRef(), 2u);
  EXPECT_EQ(probe->InnerRelease(), 1u);
  EXPECT_EQ(DestroyedSince(), 0);
  // The destructor's own AddRef/Release pair does not destroy it again.
  EXPECT_EQ(probe->InnerRelease(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
  EXPECT_EQ(LiveObjectCount(), live_before_);
}

TEST_F(ComponentTest, QueryInterfaceWithNullResultChangesNoCount) {
  auto* probe = new ProbeComponent(nullptr);
  probe->InnerAddRef();
  EXPECT_EQ(probe->InnerQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(probe->InnerQueryInterface(IID_IPersist, nullptr), E_POINTER);
  // The null check comes before the interface lookup, so even an id that would be refused gives
  // E_POINTER, not E_NOINTERFACE.
  EXPECT_EQ(probe->InnerQueryInterface(kUnknownInterface, nullptr), E_POINTER);
  // Still exactly one reference: the next release destroys it.
  EXPECT_EQ(probe->InnerRelease(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
}

TEST_F(ComponentTest, UnknownInterfaceGivesNoInterfaceAndNullResult) {
  auto* probe = new ProbeComponent(nullptr);
  probe->InnerAddRef();
  // A non-null marker, so that the null seen afterwards must have been written by the failing
  // query. It is never dereferenced.
  void* result = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(probe->InnerQueryInterface(kUnknownInterface, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  result = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(probe->Persist()->QueryInterface(kUnknownInterface, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  // Neither refusal added a reference; otherwise this would return 1 or more.
  EXPECT_EQ(probe->InnerRelease(), 0u);
}

TEST_F(ComponentTest, NotAggregatedObjectAnswersThroughEveryInterfaceWithOneIdentity) {
  auto* probe = new ProbeComponent(nullptr);
  EXPECT_EQ(probe->OuterUnknown(), probe->InnerUnknown());
  IUnknown* inner = probe->InnerUnknown();
  EXPECT_EQ(inner->AddRef(), 1u);

  IPersist* persist = nullptr;
  // The query adds the second reference for its caller, and the identity query below adds the
  // third.
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(persist, probe->Persist());
  IUnknown* identity = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, inner);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, testing::kProbeClassId);

  // Three references now (inner, persist, identity); the sub-object's
  // AddRef/Release act on the object's own count.
  EXPECT_EQ(persist->AddRef(), 4u);
  EXPECT_EQ(persist->Release(), 3u);
  EXPECT_EQ(identity->Release(), 2u);
  EXPECT_EQ(persist->Release(), 1u);
  EXPECT_EQ(DestroyedSince(), 0);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
  EXPECT_EQ(LiveObjectCount(), live_before_);
}

TEST_F(ComponentTest, AggregatedObjectKeepsItsInnerIdentityAndForwardsTheRest) {
  RecordingOuter outer;
  // The probe keeps a plain pointer to outer and no reference, so outer has to outlive it. Being a
  // local of the test, it does.
  auto* probe = new ProbeComponent(&outer);
  EXPECT_EQ(probe->OuterUnknown(), &outer);
  IUnknown* inner = probe->InnerUnknown();
  EXPECT_EQ(inner->AddRef(), 1u);
  EXPECT_EQ(outer.references, 0) << "no reference is held on the outer unknown";

  // IID_IUnknown asked of the inner unknown: the inner unknown itself, on
  // the object's own count.
  IUnknown* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, inner);
  EXPECT_EQ(outer.queries, 0);
  EXPECT_EQ(outer.references, 0);
  EXPECT_EQ(self->Release(), 1u);

  // The sub-object is handed out by the inner unknown, but its AddRef went
  // to the outer object.
  IPersist* persist = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.references, 1);

  // Through the sub-object, the aggregating object answers.
  IUnknown* answered = nullptr;
  // This query reaches the outer object, which adds a reference for the answer: 1 becomes 2. The
  // earlier queries on the inner unknown never got there, so this is the first one recorded.
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&answered)), S_OK);
  EXPECT_EQ(answered, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.queries, 1);
  EXPECT_EQ(outer.last_query, IID_IUnknown);
  EXPECT_EQ(outer.references, 2);
  // Both references are counted on the outer object, which goes from 2 to 0. The probe survives
  // because its own count still holds the one from inner->AddRef().
  answered->Release();
  persist->Release();
  EXPECT_EQ(outer.references, 0);

  EXPECT_EQ(DestroyedSince(), 0);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
  EXPECT_EQ(outer.references, 0);
  EXPECT_EQ(LiveObjectCount(), live_before_);
}

TEST_F(ComponentTest, HandOutInterfaceRefusesNullResultAndAddsOneReferenceOtherwise) {
  auto* probe = new ProbeComponent(nullptr);
  probe->InnerAddRef();
  EXPECT_EQ(HandOutInterface(probe->InnerUnknown(), nullptr), E_POINTER);
  void* result = nullptr;
  ASSERT_EQ(HandOutInterface(probe->Persist(), &result), S_OK);
  EXPECT_EQ(result, probe->Persist());
  // Without an outer object the handed-out reference sits on the probe's own count, so
  // InnerRelease can give it back: 2 to 1, then 1 to 0. The refused call before it had added
  // nothing.
  EXPECT_EQ(probe->InnerRelease(), 1u);
  EXPECT_EQ(probe->InnerRelease(), 0u);
  EXPECT_EQ(DestroyedSince(), 1);
}

}  // namespace
}  // namespace tacitune
