// The filter group: the state table, the clock, joining a graph, the
// filter's information, the pin enumerator's semantics and FindPin.
#include <string>
#include <vector>

#include "client/host_graph.h"
#include "client/monotonic_clock.h"
#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/text.h"

namespace tacitune::host::check {
namespace {

// The value may come straight from the filter under check, so one outside the enumeration still
// needs a printable name for the report.
const char* StateName(FILTER_STATE state) {
  switch (state) {
    case State_Stopped:
      return "State_Stopped";
    case State_Paused:
      return "State_Paused";
    case State_Running:
      return "State_Running";
  }
  return "an unknown state";
}

// Makes the one call that leads to `state` and returns its result unjudged, so the caller decides
// what a failure means. Run gets a start time of 0. A value outside the enumeration calls nothing.
HRESULT Enter(Probe& probe, IBaseFilter* filter, FILTER_STATE state) {
  switch (state) {
    case State_Stopped:
      return TT_DO(probe, filter->Stop());
    case State_Paused:
      return TT_DO(probe, filter->Pause());
    case State_Running:
      return TT_DO(probe, filter->Run(0));
  }
  return E_INVALIDARG;
}

// Returns nothing when the state is as wanted and a finished failure otherwise, so callers can
// write "if (auto failed = ...) return *failed". The 1000 ms timeout gives a filter that changes
// state asynchronously time to arrive. Success codes other than S_OK are accepted, and the
// reported state decides.
std::optional<Outcome> ExpectState(Probe& probe, IBaseFilter* filter, FILTER_STATE want, const std::string& after) {
  FILTER_STATE seen = State_Stopped;
  const HRESULT hr = TT_DO(probe, filter->GetState(1000, &seen));
  if (FAILED(hr)) return Failed("GetState after " + after + " succeeds", "it returned " + ResultText(hr));
  if (seen == want) return std::nullopt;
  return Failed(std::string("GetState after ") + after + " reports " + StateName(want),
                std::string("it reported ") + StateName(seen));
}

// Walks all nine ordered pairs of the three states on a single filter, pairs of equal states
// included, so entering a state twice must succeed as well. Each pair begins from wherever the
// last one ended: after Stopped -> Paused, the next pair first calls Stop on a paused filter.
Outcome StateTable(Probe& probe) {
  auto filter = probe.NewFilter();
  // A filter that cannot be created says nothing about the rule under check, so the outcome is a
  // skip and not a failure. The other checks here do the same.
  if (!filter) return Skipped(filter.Error().message);
  constexpr FILTER_STATE kStates[] = {State_Stopped, State_Paused, State_Running};
  for (FILTER_STATE from : kStates) {
    for (FILTER_STATE to : kStates) {
      // Running is reached through Paused, as a graph does.
      if (from == State_Running) Enter(probe, filter->Get(), State_Paused);
      HRESULT hr = Enter(probe, filter->Get(), from);
      // The Pause above is not judged by itself; if it leaves the filter unable to run, the
      // failure shows here. FAILED lets S_FALSE through, which Pause may return while the
      // transition is still under way.
      if (FAILED(hr)) return Failed(std::string("entering ") + StateName(from) + " succeeds", ResultText(hr));
      const std::string step = std::string(StateName(from)) + " -> " + StateName(to);
      hr = Enter(probe, filter->Get(), to);
      if (FAILED(hr)) return Failed(step + " succeeds", "it returned " + ResultText(hr));
      if (auto failed = ExpectState(probe, filter->Get(), to, step)) return *failed;
    }
  }
  // The last pair leaves the filter running, so it is stopped before its reference goes.
  TT_DO(probe, (*filter)->Stop());
  return Pass();
}

// Only E_POINTER passes; another failure code does not. A filter that writes through the null
// pointer crashes this child alone, and the runner reports that as the failure.
Outcome GetStateNull(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return Skipped(filter.Error().message);
  const HRESULT hr = TT_DO(probe, (*filter)->GetState(0, nullptr));
  if (auto failed = ExpectResult("GetState(0, nullptr)", hr, E_POINTER)) return *failed;
  return Pass();
}

// Uses the clock's own reference count as the measure. The check holds one reference throughout,
// so a count of 1 means that the filter holds none, and a count of 3 would be reported as "2
// kept".
Outcome SyncSource(Probe& probe) {
  RefPtr<client::MonotonicClock> clock;
  clock.Attach(client::MonotonicClock::Create());
  if (!clock) return Skipped("out of memory");
  {
    auto filter = probe.NewFilter();
    if (!filter) return Skipped(filter.Error().message);
    HRESULT hr = TT_DO(probe, (*filter)->SetSyncSource(clock.Get()));
    if (auto failed = ExpectResult("SetSyncSource(clock)", hr, S_OK)) return *failed;
    RefPtr<IReferenceClock> got;
    hr = TT_DO(probe, (*filter)->GetSyncSource(got.Put()));
    if (auto failed = ExpectResult("GetSyncSource(&clock)", hr, S_OK)) return *failed;
    if (got.Get() != static_cast<IReferenceClock*>(clock.Get())) {
      return Failed("GetSyncSource gives the clock that was set", got ? "another clock" : "no clock");
    }
    // The reference that GetSyncSource handed out must go first, or the count below would blame
    // the filter for it.
    got.Reset();
    hr = TT_DO(probe, (*filter)->SetSyncSource(nullptr));
    if (auto failed = ExpectResult("SetSyncSource(nullptr)", hr, S_OK)) return *failed;
    hr = TT_DO(probe, (*filter)->GetSyncSource(got.Put()));
    // A failing call is a failure even with no clock given: having no clock is a normal state to
    // report, not an error.
    if (FAILED(hr) || got) {
      return Failed("GetSyncSource after SetSyncSource(nullptr) gives no clock",
                    FAILED(hr) ? "it returned " + ResultText(hr) : std::string("it gave a clock"));
    }
    if (clock->CurrentCount() != 1) {
      return Failed("no reference kept on a clock that was replaced",
                    std::to_string(clock->CurrentCount() - 1) + " kept");
    }
    // Set again, and the filter released with it set: that reference goes too.
    TT_DO(probe, (*filter)->SetSyncSource(clock.Get()));
    // Drops the check's reference to the filter, which should destroy it. The clock stood at 2
    // after the call above and must be back at 1 once the filter is gone.
    probe.Do("filter->Release()", [&] { filter->Reset(); });
  }
  if (clock->CurrentCount() != 1) {
    return Failed("the released filter keeps no reference on its clock",
                  std::to_string(clock->CurrentCount() - 1) + " kept");
  }
  return Pass();
}

// Reads a reference count through the value AddRef returns: an object at 1 gives 2, and 2 - 1 is
// the answer. This relies on AddRef returning the true count, so it is used here on the host's own
// graph and not on the module's objects.
ULONG CountOf(IUnknown* object) {
  const ULONG with_probe = object->AddRef();
  object->Release();
  return with_probe - 1;
}

// Follows one filter into a graph and out again. The graph's count is taken before joining and
// compared afterwards, so whatever references the host itself holds cancel out.
Outcome JoinGraph(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return Skipped(filter.Error().message);
  RefPtr<client::HostGraph> graph;
  graph.Attach(client::HostGraph::Create());
  IFilterGraph* const graph_face = graph.Get();
  const ULONG before = CountOf(graph_face);
  HRESULT hr = TT_DO(probe, (*filter)->JoinFilterGraph(graph_face, u"Checked filter"));
  if (auto failed = ExpectResult("JoinFilterGraph(graph, \"Checked filter\")", hr, S_OK)) return *failed;
  // A filter holds no reference on its graph: the graph holds the filter,
  // and the cycle would keep both alive.
  if (CountOf(graph_face) != before) {
    return Failed("the filter holds no reference on its graph", std::to_string(CountOf(graph_face) - before) + " held");
  }
  FILTER_INFO info{};
  hr = TT_DO(probe, (*filter)->QueryFilterInfo(&info));
  if (auto failed = ExpectResult("QueryFilterInfo(&info)", hr, S_OK)) return *failed;
  RefPtr<IFilterGraph> reported;
  // QueryFilterInfo hands out the graph with a reference added for the caller. Adopting it at once
  // means that each return below releases it.
  reported.Attach(info.pGraph);
  if (std::u16string(info.achName) != u"Checked filter") {
    return Failed("QueryFilterInfo's name \"Checked filter\"", "\"" + Narrow(info.achName) + "\"");
  }
  if (reported.Get() != graph_face) return Failed("QueryFilterInfo's graph is the one joined", "another graph");
  reported.Reset();
  hr = TT_DO(probe, (*filter)->JoinFilterGraph(nullptr, nullptr));
  if (auto failed = ExpectResult("JoinFilterGraph(nullptr, nullptr)", hr, S_OK)) return *failed;
  // Cleared so that the graph pointer from the first query, whose reference is already released,
  // cannot be adopted a second time if the filter leaves the record untouched.
  info = FILTER_INFO{};
  hr = TT_DO(probe, (*filter)->QueryFilterInfo(&info));
  reported.Attach(info.pGraph);
  if (FAILED(hr) || reported) {
    return Failed("QueryFilterInfo after leaving the graph gives no graph",
                  FAILED(hr) ? "it returned " + ResultText(hr) : std::string("it gave a graph"));
  }
  return Pass();
}

// The record is the only argument, so a null one leaves the filter nothing to fill in, and
// E_POINTER is the one answer accepted.
Outcome QueryFilterInfoNull(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return Skipped(filter.Error().message);
  const HRESULT hr = TT_DO(probe, (*filter)->QueryFilterInfo(nullptr));
  if (auto failed = ExpectResult("QueryFilterInfo(nullptr)", hr, E_POINTER)) return *failed;
  return Pass();
}

// COM promises that asking one object for IUnknown gives the same pointer each time, while its
// other interface pointers may differ. Pins and filters are therefore compared through this and
// not by the pointers received. Null means that the query failed.
IUnknown* IdentityOf(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return nullptr;
  identity->Release();  // compared only; the caller holds the object
  return identity;
}

// A filter with its pin count and a fresh pin enumerator.
struct PinWalk {
  RefPtr<IBaseFilter> filter;
  RefPtr<IEnumPins> pins;
  // Held as references so that the pins stay alive for identity comparisons. The size serves as
  // the expected pin count, and the order as the expected order: all[0] is the first pin and
  // all[1] the second.
  std::vector<RefPtr<IPin>> all;
};

// Lists the pins first and only then opens the enumerator the check will use, so `pins` has not
// been moved when the caller gets it. Callers turn an error from here into a skip.
Result<PinWalk> StartWalk(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return filter.TakeError();
  PinWalk walk;
  walk.filter = filter.Take();
  auto all = probe.Pins(walk.filter.Get());
  if (!all) return all.TakeError();
  walk.all = all.Take();
  const HRESULT hr = TT_DO(probe, walk.filter->EnumPins(walk.pins.Put()));
  // An enumerator pointer left null counts as a failure even with a success code, since every
  // caller goes on to use it.
  if (FAILED(hr) || !walk.pins) return Fail(hr, "EnumPins failed: %s", ResultText(hr).c_str());
  return walk;
}

// Next(1) and whether it gave `want` (null: the end, S_FALSE and nothing).
std::optional<Outcome> ExpectNext(Probe& probe, IEnumPins* pins, IPin* want, const std::string& when) {
  IPin* got = nullptr;
  // Neither 0 nor 1, the two counts accepted below, so an enumerator that never writes the count
  // cannot pass by luck.
  ULONG fetched = 99;
  const HRESULT hr = TT_DO(probe, pins->Next(1, &got, &fetched));
  RefPtr<IPin> held;
  // Only S_OK promises a pin here, so only then is there a reference to adopt. It is released on
  // every way out, and lasts through the identity comparison.
  held.Attach(hr == S_OK ? got : nullptr);
  if (!want) {
    if (hr == S_FALSE && fetched == 0) return std::nullopt;
    return Failed("Next(1) " + when + " returns S_FALSE with 0 fetched",
                  "it returned " + ResultText(hr) + " with " + std::to_string(fetched));
  }
  if (hr != S_OK || fetched != 1 || !got) {
    return Failed("Next(1) " + when + " returns S_OK with a pin",
                  "it returned " + ResultText(hr) + " with " + std::to_string(fetched));
  }
  if (IdentityOf(got) != IdentityOf(want)) return Failed("Next(1) " + when + " gives the same pin", "another pin");
  return std::nullopt;
}

// Asks for one pin more than there are. With two pins, Next(3) must return S_FALSE with 2 fetched,
// and the Next(1) that follows must return S_FALSE with 0. A filter without pins goes through the
// same steps with a count of 0.
Outcome EnumPinsNext(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  const ULONG count = static_cast<ULONG>(walk->all.size());
  std::vector<IPin*> got(count + 1, nullptr);
  ULONG fetched = 0;
  const HRESULT hr = TT_DO(probe, walk->pins->Next(count + 1, got.data(), &fetched));
  // Each pin received carries a reference to release. `fetched` is the filter's own claim, so the
  // array's size bounds the loop as well.
  for (ULONG i = 0; i < fetched && i < got.size(); ++i) {
    if (got[i]) got[i]->Release();
  }
  if (hr != S_FALSE || fetched != count) {
    return Failed("Next(" + std::to_string(count + 1) + ") returns S_FALSE with all " + std::to_string(count) + " pins",
                  "it returned " + ResultText(hr) + " with " + std::to_string(fetched));
  }
  if (auto failed = ExpectNext(probe, walk->pins.Get(), nullptr, "at the end")) return *failed;
  return Pass();
}

Outcome EnumPinsNullCount(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  // Two pins are asked for because COM lets the count be null only when a single item is
  // requested. The entries start as null so that the clean-up passes over those the filter left
  // alone.
  IPin* got[2] = {nullptr, nullptr};
  const HRESULT hr = TT_DO(probe, walk->pins->Next(2, got, nullptr));
  for (IPin* pin : got) {
    if (SUCCEEDED(hr) && pin) pin->Release();
  }
  if (auto failed = ExpectFailure("Next(2, pins, nullptr)", hr, "E_POINTER or E_INVALIDARG")) return *failed;
  return Pass();
}

// Tests both sides of the boundary. With two pins, Skip(2) reaches the end and returns S_OK, while
// Skip(3) from the start runs past it and returns S_FALSE.
Outcome EnumPinsSkip(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  const ULONG count = static_cast<ULONG>(walk->all.size());
  HRESULT hr = TT_DO(probe, walk->pins->Skip(count));
  if (auto failed = ExpectResult("Skip(" + std::to_string(count) + ")", hr, S_OK)) return *failed;
  if (auto failed = ExpectNext(probe, walk->pins.Get(), nullptr, "after skipping every pin")) return *failed;
  // The enumerator stands at the end by now. Without going back, the Skip below would start there
  // and not test count + 1 from the first pin.
  TT_DO(probe, walk->pins->Reset());
  hr = TT_DO(probe, walk->pins->Skip(count + 1));
  // Where a Skip past the end leaves the position is the enumerator's own
  // choice; only its answer is a rule.
  if (auto failed = ExpectResult("Skip(past the end)", hr, S_FALSE)) return *failed;
  return Pass();
}

Outcome EnumPinsReset(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  if (walk->all.empty()) return Skipped("the filter has no pins");
  // Moves to the end first, so that a Reset that does nothing is caught: the Next after it would
  // return S_FALSE instead of the first pin.
  TT_DO(probe, walk->pins->Skip(static_cast<ULONG>(walk->all.size())));
  const HRESULT hr = TT_DO(probe, walk->pins->Reset());
  if (auto failed = ExpectResult("Reset()", hr, S_OK)) return *failed;
  if (auto failed = ExpectNext(probe, walk->pins.Get(), walk->all[0].Get(), "after Reset")) return *failed;
  return Pass();
}

Outcome EnumPinsClone(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  if (walk->all.empty()) return Skipped("the filter has no pins");
  // One step in, then cloned: both go on from the second position.
  TT_DO(probe, walk->pins->Skip(1));
  RefPtr<IEnumPins> clone;
  const HRESULT hr = TT_DO(probe, walk->pins->Clone(clone.Put()));
  if (FAILED(hr) || !clone) return Failed("Clone(&copy) succeeds", "it returned " + ResultText(hr));
  // With a single pin, the step has already reached the end, so null makes ExpectNext look for
  // S_FALSE from both enumerators.
  IPin* const second = walk->all.size() > 1 ? walk->all[1].Get() : nullptr;
  if (auto failed = ExpectNext(probe, clone.Get(), second, "on a clone made after one step")) return *failed;
  // The clone has moved on by now. If the two shared a position, then with two pins the original
  // would be at the end here instead of giving the second pin.
  if (auto failed = ExpectNext(probe, walk->pins.Get(), second, "on the original after cloning")) return *failed;
  return Pass();
}

// Takes each pin's identifier through QueryId and back through FindPin, which must lead to the
// same object. A filter without pins goes straight to the unknown identifier.
Outcome FindPin(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  for (RefPtr<IPin>& pin : walk->all) {
    LPWSTR id = nullptr;
    HRESULT hr = TT_DO(probe, pin->QueryId(&id));
    if (FAILED(hr) || !id) return Failed("QueryId(&id) succeeds with an identifier", ResultText(hr));
    // QueryId's string belongs to the caller and is freed with CoTaskMemFree. The copy outlives it
    // for the messages, and makes FindPin match by content, as it gets a different address from
    // the one QueryId gave.
    const std::u16string text = id;
    CoTaskMemFree(id);
    RefPtr<IPin> found;
    hr =
        probe.Do("FindPin(\"" + Narrow(text) + "\")", [&] { return walk->filter->FindPin(text.c_str(), found.Put()); });
    if (FAILED(hr) || !found) {
      return Failed("FindPin(\"" + Narrow(text) + "\") finds the pin", "it returned " + ResultText(hr));
    }
    if (IdentityOf(found.Get()) != IdentityOf(pin.Get())) {
      return Failed("FindPin(\"" + Narrow(text) + "\") gives the pin whose identifier it is", "another pin");
    }
  }
  // Starts as a non-null value that is no real pin, so the null test below passes only if FindPin
  // itself cleared the pointer while refusing.
  IPin* found = reinterpret_cast<IPin*>(static_cast<uintptr_t>(0x5eed0bad));
  const HRESULT hr = TT_DO(probe, walk->filter->FindPin(u"no such pin", &found));
  if (SUCCEEDED(hr)) {
    if (found) found->Release();
    return Failed("FindPin(\"no such pin\") returns VFW_E_NOT_FOUND", "it returned " + ResultText(hr));
  }
  if (found != nullptr) return Failed("FindPin(\"no such pin\") sets the pin to null", "it did not");
  return Pass();
}

Outcome PinInfo(Probe& probe) {
  auto walk = StartWalk(probe);
  if (!walk) return Skipped(walk.Error().message);
  for (RefPtr<IPin>& pin : walk->all) {
    PIN_INFO info{};
    HRESULT hr = TT_DO(probe, pin->QueryPinInfo(&info));
    RefPtr<IBaseFilter> owner;
    // The filter in the record comes with a reference for the caller. It is adopted before the
    // result is judged, so an early return releases it too; the zeroed record makes it null if
    // nothing was written.
    owner.Attach(info.pFilter);
    if (auto failed = ExpectResult("QueryPinInfo(&info)", hr, S_OK)) return *failed;
    if (!owner || IdentityOf(owner.Get()) != IdentityOf(walk->filter.Get())) {
      return Failed("QueryPinInfo names the pin's own filter", owner ? "another filter" : "no filter");
    }
    PIN_DIRECTION direction = PINDIR_INPUT;
    hr = TT_DO(probe, pin->QueryDirection(&direction));
    // The direction starts as input, so the result is tested as well: a failing call on an input
    // pin would otherwise seem to agree.
    if (FAILED(hr) || direction != info.dir) {
      return Failed("QueryDirection agrees with QueryPinInfo", FAILED(hr) ? ResultText(hr) : "it does not");
    }
  }
  return Pass();
}

// Compares what the filter says of itself with the class this run was asked to check.
Outcome ClassId(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return Skipped(filter.Error().message);
  CLSID clsid{};
  const HRESULT hr = TT_DO(probe, (*filter)->GetClassID(&clsid));
  if (auto failed = ExpectResult("GetClassID(&clsid)", hr, S_OK)) return *failed;
  if (clsid != probe.target().clsid) return Failed(GuidText(probe.target().clsid), GuidText(clsid));
  return Pass();
}

// One bound for every check in the group, before the runner multiplies it by the timeout scale.
constexpr unsigned kBound = 5000;

// The identifiers are also what expect files list, and ParseExpectText refuses one it cannot find,
// so renaming a check breaks the expect files that name it.
constexpr CheckDefinition kChecks[] = {
    {"filter.state-table", Group::kFilter, Severity::kCritical,
     "Stop, Pause and Run succeed from every state and GetState then reports the state entered", StateTable, kBound},
    {"filter.get-state-null", Group::kFilter, Severity::kWarning, "GetState with a null state returns E_POINTER",
     GetStateNull, kBound},
    {"filter.sync-source", Group::kFilter, Severity::kCritical,
     "GetSyncSource gives the clock SetSyncSource set (none after null), and no reference outlives the setting",
     SyncSource, kBound},
    {"filter.join-graph", Group::kFilter, Severity::kCritical,
     "JoinFilterGraph keeps the name and the graph without a reference on it, and leaving it clears both", JoinGraph,
     kBound},
    {"filter.query-filter-info-null", Group::kFilter, Severity::kWarning,
     "QueryFilterInfo with a null record returns E_POINTER", QueryFilterInfoNull, kBound},
    {"filter.enum-pins-next", Group::kFilter, Severity::kCritical,
     "Next for more pins than there are returns S_FALSE with the count fetched, and nothing at the end", EnumPinsNext,
     kBound},
    {"filter.enum-pins-null-count", Group::kFilter, Severity::kWarning,
     "Next for more than one pin without a fetched count is refused", EnumPinsNullCount, kBound},
    {"filter.enum-pins-skip", Group::kFilter, Severity::kCritical,
     "Skip to the end returns S_OK and nothing follows; Skip past the end returns S_FALSE", EnumPinsSkip, kBound},
    {"filter.enum-pins-reset", Group::kFilter, Severity::kCritical, "Reset goes back to the first pin", EnumPinsReset,
     kBound},
    {"filter.enum-pins-clone", Group::kFilter, Severity::kCritical,
     "a clone starts where its original stood, and neither moves the other", EnumPinsClone, kBound},
    {"filter.find-pin", Group::kFilter, Severity::kCritical,
     "FindPin of each pin's QueryId gives that pin; an unknown identifier is refused with no pin", FindPin, kBound},
    {"filter.pin-info", Group::kFilter, Severity::kWarning,
     "QueryPinInfo names the pin's filter and agrees with QueryDirection", PinInfo, kBound},
    {"filter.class-id", Group::kFilter, Severity::kWarning, "GetClassID gives the class the filter was created as",
     ClassId, kBound},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CheckDefinition> FilterChecks() { return kChecks; }

}  // namespace tacitune::host::check
