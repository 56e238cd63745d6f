// The ownership kit: RefPtr's hand-out and query helpers, and Owned with its
// close policies.
#include <gtest/gtest.h>

#include <vector>

#include "com/owned.h"
#include "com/ref_ptr.h"
#include "com/wide_string.h"
#include "platform/linux/public/test_hooks.h"
#include "tests/support/counted_object.h"
#include "tests/support/registry_sandbox.h"

namespace tacitune {
namespace {

using testing::CountedObject;
using testing::MakeDouble;
using testing::ReferencesOf;

// Answers IUnknown and IPersist only.
class Persisted final : public IPersist, public CountedObject {
 public:
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The refusal clears the result and leaves the count alone, which the reference checks in the
    // query test rely on.
    if (riid != IID_IUnknown && riid != IID_IPersist) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IPersist*>(this);
    // This reference belongs to the caller, who must release it.
    AddRef();
    return S_OK;
  }
  ULONG TT_STDCALL AddRef() override { return AddReference(); }
  ULONG TT_STDCALL Release() override { return ReleaseReference(); }
  HRESULT TT_STDCALL GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
};

TEST(RefPtrHandOut, CopyOutAddsOneReferenceForTheReceiverOrNoneOnFailure) {
  RefPtr<Persisted> held = MakeDouble<Persisted>();
  // A marker that is never dereferenced. Resetting out to it before a call shows whether null was
  // really written or the variable was just left alone.
  IPersist* const unwritten = reinterpret_cast<IPersist*>(0x1);

  IPersist* out = unwritten;
  EXPECT_EQ(CopyOut<IPersist>(held.Get(), nullptr), E_POINTER);
  EXPECT_EQ(ReferencesOf(held.Get()), 1u);

  EXPECT_EQ(CopyOut<IPersist>(held.Get(), &out), S_OK);
  EXPECT_EQ(out, held.Get());
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);
  out->Release();

  out = unwritten;
  // An empty source is a success that hands out null. Only a missing receiver is an error.
  EXPECT_EQ(CopyOut<IPersist>(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);

  RefPtr<IPersist> as_interface;
  as_interface.Copy(held.Get());
  IPersist* copied = unwritten;
  EXPECT_EQ(as_interface.CopyTo(&copied), S_OK);
  EXPECT_EQ(copied, held.Get());
  // Three holders: held, as_interface and copied. The reference given to out was released above.
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);
  copied->Release();
  EXPECT_EQ(as_interface.CopyTo(nullptr), E_POINTER);

  RefPtr<IPersist> empty;
  copied = unwritten;
  EXPECT_EQ(empty.CopyTo(&copied), S_OK);
  EXPECT_EQ(copied, nullptr);
}

TEST(RefPtrHandOut, QueryAsHoldsTheAnsweredInterfaceAndNothingOnRefusal) {
  RefPtr<Persisted> held = MakeDouble<Persisted>();
  RefPtr<IUnknown> unknown;
  unknown.Copy(static_cast<IPersist*>(held.Get()));
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);

  RefPtr<IPersist> persist;
  EXPECT_EQ(unknown.QueryAs(IID_IPersist, persist), S_OK);
  EXPECT_EQ(persist.Get(), held.Get());
  // Three holders: held, unknown and persist.
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);

  // A refusal empties the target, releasing what it held.
  RefPtr<IBaseFilter> filter;
  EXPECT_EQ(unknown.QueryAs(IID_IBaseFilter, filter), E_NOINTERFACE);
  EXPECT_FALSE(filter);
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);

  // Into itself: the answer replaces what it held.
  EXPECT_EQ(persist.QueryAs(IID_IPersist, persist), S_OK);
  EXPECT_EQ(persist.Get(), held.Get());
  // The new reference and the release of the old one cancel out. The object must stay alive
  // throughout, since the pointer being queried is also the one being overwritten.
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);
  RefPtr<IUnknown> self;
  self.Copy(static_cast<IPersist*>(held.Get()));
  EXPECT_EQ(self.QueryAs(IID_IBaseFilter, self), E_NOINTERFACE);
  EXPECT_FALSE(self);
  persist.Reset();
  // Only held and unknown remain. The refused query into self must have dropped the reference self
  // held, or this would be 3.
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);

  RefPtr<IUnknown> empty;
  persist.Copy(held.Get());
  // With nothing to ask, the query fails, but the target is still emptied: persist had raised the
  // count to 3, and it falls back to 2.
  EXPECT_EQ(empty.QueryAs(IID_IPersist, persist), E_POINTER);
  EXPECT_FALSE(persist);
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);
}

// A policy that records what it closes.
std::vector<int> closed;

// Owned takes from its policy the resource type, the value that means "nothing held" and the
// function that closes. Close is static, so it can only record into the global list.
struct RecordingClose {
  using Resource = int;
  // Zero is never closed, so the cases below use other numbers for real resources.
  static constexpr int kEmpty = 0;
  static void Close(int resource) { closed.push_back(resource); }
};

using Recorded = Owned<RecordingClose>;

TEST(OwnedResource, EachResourceIsClosedOnceWhenItsOwnerLetsGo) {
  // Each case pushes -1 once its action is done. Numbers before the marker were closed by the
  // action itself, those after it by destructors at the end of the scope. For example, {3, -1, 4}
  // means Put closed 3 at once and 4 was closed when the owner went away.
  struct Case {
    const char* what;
    void (*run)();
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"scope end", [] { Recorded owned(7); }, {7}},
      {"empty owner", [] { Recorded owned; }, {}},
      {"reset to another",
       [] {
         Recorded owned(1);
         owned.Reset(2);
         closed.push_back(-1);
       },
       {1, -1, 2}},
      {"put closes the old one first",
       [] {
         Recorded owned(3);
         *owned.Put() = 4;
         closed.push_back(-1);
       },
       {3, -1, 4}},
      {"release hands it over unclosed",
       [] {
         Recorded owned(5);
         // The caller now owns 5 and the owner is empty, so its destructor records nothing and the
         // expected list stays empty.
         EXPECT_EQ(owned.Release(), 5);
         EXPECT_FALSE(owned);
       },
       {}},
      {"move construction",
       [] {
         Recorded from(6);
         // The move empties the source, so although two owners are destroyed, 6 is recorded once.
         Recorded to(std::move(from));
         EXPECT_FALSE(from);
         EXPECT_EQ(to.Get(), 6);
         closed.push_back(-1);
       },
       {-1, 6}},
      {"move assignment closes the target's own",
       [] {
         Recorded from(8);
         Recorded to(9);
         to = std::move(from);
         closed.push_back(-1);
       },
       {9, -1, 8}},
  };
  for (const Case& c : cases) {
    // The list is shared by all cases, so leftovers from the previous one must go first.
    closed.clear();
    c.run();
    // Compared only after run has returned, because the closes at scope end happen as its locals
    // are destroyed.
    EXPECT_EQ(closed, c.expected) << c.what;
  }
}

TEST(OwnedResource, PlatformPoliciesGiveTheirResourcesBack) {
  // Declared before the owners below, so it is destroyed after all of them.
  testing::RegistrySandbox sandbox;
  {
    OwnedKey key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "OwnedTest", key.Put()), ERROR_SUCCESS);
    ASSERT_TRUE(key);
    // Reset empties the owner, so the handle's value is saved here to try it once it has been
    // closed.
    const HKEY raw = key.Get();
    key.Reset();
    // The handle is gone: the platform refuses it now.
    EXPECT_NE(RegSetValueA(raw, nullptr, REG_SZ, "x", 2), ERROR_SUCCESS);
  }
  {
    // Only the difference counts: blocks that were outstanding before this point do not disturb
    // the check. The handle check below works the same way.
    const LONG before = TacitunePlatformTaskBlocksOutstanding();
    {
      OwnedTaskMemory<BYTE> block(static_cast<BYTE*>(CoTaskMemAlloc(16)));
      ASSERT_TRUE(block);
      EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before + 1);
    }
    EXPECT_EQ(TacitunePlatformTaskBlocksOutstanding(), before);
  }
  {
    const LONG before = TacitunePlatformHandlesOutstanding();
    {
      OwnedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
      ASSERT_TRUE(event);
      EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before + 1);
    }
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), before);
  }
  {
    OwnedName name(DuplicateWide(u"name"));
    ASSERT_TRUE(name);
    // The length leaves out the terminator.
    EXPECT_EQ(WideLength(name.Get()), 4u);
  }
}

}  // namespace
}  // namespace tacitune
