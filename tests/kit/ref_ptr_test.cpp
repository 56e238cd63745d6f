// RefPtr's ownership verbs against a counting double: which calls each verb
// makes, in which order, and what it holds afterwards.
#include "kit/ref_ptr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace tacitune {
namespace {

// Counts its references and writes each call into a log shared with the
// other double, so the order across objects shows ("a+" = AddRef on a).
// Never deletes itself: a count that reaches 0 in the middle of a verb is
// in the log for the test to see.
class CountingDouble final : public IUnknown {
 public:
  CountingDouble(char name, std::string* log) : name_(name), log_(log) {}

  HRESULT TT_STDCALL QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG TT_STDCALL AddRef() override {
    *log_ += std::string(1, name_) + "+";
    return static_cast<ULONG>(++count_);
  }
  ULONG TT_STDCALL Release() override {
    *log_ += std::string(1, name_) + "-";
    return static_cast<ULONG>(--count_);
  }
  LONG count() const { return count_; }

 private:
  const char name_;
  std::string* log_;
  LONG count_ = 1;  // the reference its creator holds
};

using Pointer = RefPtr<CountingDouble>;

struct Doubles {
  std::string log;
  CountingDouble a{'a', &log};
  CountingDouble b{'b', &log};
};

TEST(RefPtrTest, EachVerbMakesItsCallsInOrderAndHoldsWhatItSays) {
  using Step = std::function<void(Pointer & p, Pointer & other, Doubles & d)>;
  struct Row {
    const char* verb;
    Step setup;  // before the log is cleared
    Step act;
    char p_holds;      // 'a', 'b' or '-' (empty)
    char other_holds;  // likewise
    LONG a_count;
    LONG b_count;
    const char* log;
  };
  const Step nothing = [](Pointer&, Pointer&, Doubles&) {};
  const Step p_has_a = [](Pointer& p, Pointer&, Doubles& d) { p.Attach(&d.a); };  // a's only reference
  const Row rows[] = {
      {"Attach into empty", nothing, [](Pointer& p, Pointer&, Doubles& d) { p.Attach(&d.a); }, 'a', '-', 1, 1, ""},
      {"Attach over a held reference", p_has_a, [](Pointer& p, Pointer&, Doubles& d) { p.Attach(&d.b); }, 'b', '-', 0,
       1, "a-"},
      {"Copy into empty", nothing, [](Pointer& p, Pointer&, Doubles& d) { p.Copy(&d.a); }, 'a', '-', 2, 1, "a+"},
      {"Copy over a held reference: the new one is taken first", p_has_a,
       [](Pointer& p, Pointer&, Doubles& d) { p.Copy(&d.b); }, 'b', '-', 0, 2, "b+a-"},
      {"Copy of the object held, its only reference", p_has_a, [](Pointer& p, Pointer&, Doubles& d) { p.Copy(&d.a); },
       'a', '-', 1, 1, "a+a-"},
      {"Copy of what Get answers (self-copy)", p_has_a, [](Pointer& p, Pointer&, Doubles&) { p.Copy(p.Get()); }, 'a',
       '-', 1, 1, "a+a-"},
      {"Copy of null", p_has_a, [](Pointer& p, Pointer&, Doubles&) { p.Copy(nullptr); }, '-', '-', 0, 1, "a-"},
      {"Put releases first and hands out an empty slot", p_has_a,
       [](Pointer& p, Pointer&, Doubles& d) {
         CountingDouble** slot = p.Put();
         d.log += *slot == nullptr ? "empty;" : "not empty;";
         *slot = &d.b;  // an out parameter handing over b's reference
       },
       'b', '-', 0, 1, "a-empty;"},
      {"Put on empty", nothing,
       [](Pointer& p, Pointer&, Doubles& d) {
         void** slot = p.PutVoid();
         d.log += *slot == nullptr ? "empty;" : "not empty;";
         *slot = &d.a;
       },
       'a', '-', 1, 1, "empty;"},
      {"Detach hands the reference over without a call", p_has_a,
       [](Pointer& p, Pointer&, Doubles& d) {
         CountingDouble* out = p.Detach();
         d.log += out == &d.a ? "got a;" : "got something else;";
         out->Release();
       },
       '-', '-', 0, 1, "got a;a-"},
      {"Reset", p_has_a, [](Pointer& p, Pointer&, Doubles&) { p.Reset(); }, '-', '-', 0, 1, "a-"},
      {"Reset on empty", nothing, [](Pointer& p, Pointer&, Doubles&) { p.Reset(); }, '-', '-', 1, 1, ""},
      {"Move construction", p_has_a,
       [](Pointer& p, Pointer& other, Doubles&) {
         Pointer moved(std::move(p));
         other = std::move(moved);
       },
       '-', 'a', 1, 1, ""},
      {"Move assignment over a held reference",
       [](Pointer& p, Pointer& other, Doubles& d) {
         p.Attach(&d.a);
         other.Attach(&d.b);
       },
       [](Pointer& p, Pointer& other, Doubles&) { other = std::move(p); }, '-', 'a', 1, 0, "b-"},
      {"Self-move keeps the reference", p_has_a,
       [](Pointer& p, Pointer&, Doubles&) {
         Pointer& alias = p;
         p = std::move(alias);
       },
       'a', '-', 1, 1, ""},
      {"CopyOf", nothing, [](Pointer&, Pointer& other, Doubles& d) { other = Pointer::CopyOf(&d.a); }, '-', 'a', 2, 1,
       "a+"},
      {"CopyOf null", nothing, [](Pointer&, Pointer& other, Doubles&) { other = Pointer::CopyOf(nullptr); }, '-', '-',
       1, 1, ""},
      {"The destructor releases", nothing,
       [](Pointer&, Pointer&, Doubles& d) {
         Pointer scoped;
         scoped.Copy(&d.a);
       },
       '-', '-', 1, 1, "a+a-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.verb);
    Doubles d;
    auto holds = [&](const Pointer& pointer) -> char {
      if (pointer.Get() == nullptr) return bool(pointer) ? '?' : '-';
      if (!pointer) return '?';  // operator bool disagrees with Get
      return pointer.Get() == &d.a ? 'a' : pointer.Get() == &d.b ? 'b' : '?';
    };
    Pointer p;
    Pointer other;
    row.setup(p, other, d);
    d.log.clear();
    row.act(p, other, d);
    EXPECT_EQ(d.log, row.log);
    EXPECT_EQ(holds(p), row.p_holds);
    EXPECT_EQ(holds(other), row.other_holds);
    EXPECT_EQ(d.a.count(), row.a_count);
    EXPECT_EQ(d.b.count(), row.b_count);
    // Dropped without a call; the checks are done.
    (void)p.Detach();
    (void)other.Detach();
  }
}

TEST(RefPtrTest, ArrowAndGetReachTheHeldObject) {
  std::string log;
  CountingDouble a('a', &log);
  Pointer p;
  p.Copy(&a);
  EXPECT_EQ(p->count(), 2);
  EXPECT_EQ(p.Get(), &a);
  log.clear();
  p.Reset();
  EXPECT_EQ(log, "a-");
  EXPECT_EQ(a.count(), 1);
}

}  // namespace
}  // namespace tacitune
