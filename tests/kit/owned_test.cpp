// The ownership kit: RefPtr's hand-out and query helpers, Owned, and the
// file-descriptor policy.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kit/com_implements.h"
#include "kit/file_descriptor.h"
#include "kit/owned.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tests/support/counted_object.h"

namespace tacitune {
namespace {

using testing::MakeDouble;
using testing::ReferencesOf;

// Answers IUnknown and IPersist only.
class Persisted final : public ComImplements<Persisted, IPersist> {
 public:
  HRESULT TT_STDCALL GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
};

TEST(RefPtrHandOut, CopyOutAddsOneReferenceForTheReceiverOrNoneOnFailure) {
  RefPtr<Persisted> held = MakeDouble<Persisted>();
  // A non-null marker that is never dereferenced: a result of null later proves that the call
  // wrote the slot, rather than left it alone.
  IPersist* const unwritten = reinterpret_cast<IPersist*>(0x1);

  IPersist* out = unwritten;
  // With nowhere to put the pointer, the call must fail before it takes a reference, so the count
  // stays at 1.
  EXPECT_EQ(CopyOut<IPersist>(held.Get(), nullptr), E_POINTER);
  EXPECT_EQ(ReferencesOf(held.Get()), 1u);

  EXPECT_EQ(CopyOut<IPersist>(held.Get(), &out), S_OK);
  EXPECT_EQ(out, held.Get());
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);
  // Gives back the receiver's reference by hand, since out is a raw pointer; the counts below
  // start again from 1.
  out->Release();

  out = unwritten;
  // A null source is still a success: the receiver gets null over the marker, and no object is
  // counted.
  EXPECT_EQ(CopyOut<IPersist>(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);

  RefPtr<IPersist> as_interface;
  as_interface.Copy(held.Get());
  IPersist* copied = unwritten;
  EXPECT_EQ(as_interface.CopyTo(&copied), S_OK);
  EXPECT_EQ(copied, held.Get());
  // Three holders: held, as_interface and the raw copied, which the next line releases.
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
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);

  // A refusal empties the target, releasing what it held.
  RefPtr<IBaseFilter> filter;
  EXPECT_EQ(unknown.QueryAs(IID_IBaseFilter, filter), E_NOINTERFACE);
  EXPECT_FALSE(filter);
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);

  // Into itself: the answer replaces what it held.
  EXPECT_EQ(persist.QueryAs(IID_IPersist, persist), S_OK);
  EXPECT_EQ(persist.Get(), held.Get());
  EXPECT_EQ(ReferencesOf(held.Get()), 3u);
  RefPtr<IUnknown> self;
  // Makes a fourth reference beside held, unknown and persist. The refused query into itself drops
  // it to 3, and resetting persist leaves 2.
  self.Copy(static_cast<IPersist*>(held.Get()));
  EXPECT_EQ(self.QueryAs(IID_IBaseFilter, self), E_NOINTERFACE);
  EXPECT_FALSE(self);
  persist.Reset();
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);

  RefPtr<IUnknown> empty;
  // Fills the target again (count 3), so that the failing query from an empty pointer can be seen
  // to release it (back to 2).
  persist.Copy(held.Get());
  EXPECT_EQ(empty.QueryAs(IID_IPersist, persist), E_POINTER);
  EXPECT_FALSE(persist);
  EXPECT_EQ(ReferencesOf(held.Get()), 2u);
}

// A policy that records what it closes.
std::vector<int> closed;

struct RecordingClose {
  using Resource = int;
  // The value that means nothing is held, so the cases below own only non-zero numbers.
  static constexpr int kEmpty = 0;
  static void Close(int resource) { closed.push_back(resource); }
};

using Recorded = Owned<RecordingClose>;

TEST(OwnedResource, EachResourceIsClosedOnceWhenItsOwnerLetsGo) {
  // The run functions are lambdas without captures, as a plain function pointer requires; they
  // report through the shared closed list instead.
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
         // Marks the end of the body: numbers before -1 were closed by the verb itself, those
         // after it by destructors. Here Reset closes 1 at once, and 2 follows at scope end.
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
         EXPECT_EQ(owned.Release(), 5);
         EXPECT_FALSE(owned);
       },
       {}},
      {"move construction",
       [] {
         Recorded from(6);
         // The source is left empty, so although both owners are destroyed, 6 is closed once.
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
    // The list outlives each case, so it must be emptied or earlier closes would count against
    // this one.
    closed.clear();
    c.run();
    EXPECT_EQ(closed, c.expected) << c.what;
  }
}

TEST(OwnedResource, FileDescriptorPolicyClosesTheDescriptorOnceAndTakesAFailedOpenAsEmpty) {
  int raw = -1;
  {
    OwnedFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd) << "open /dev/null: errno " << errno;
    // Keeps the bare number beyond the owner's scope, to ask the system about it after the close.
    raw = fd.Get();
    // F_GETFD only reads the descriptor's flags, so it tests whether the number is open without
    // changing it.
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  }
  // Closed at the end of the scope: the number names nothing now (nothing
  // else in this test opens a descriptor meanwhile).
  errno = 0;
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  OwnedFd missing(::open("/nonexistent/owned-fd-test", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Get(), -1);

  // Released: the caller closes it, and the owner does not again.
  OwnedFd handed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(handed);
  const int taken = handed.Release();
  EXPECT_FALSE(handed);
  // Success here shows that Release left the descriptor open.
  EXPECT_EQ(::close(taken), 0);
}

}  // namespace
}  // namespace tacitune
