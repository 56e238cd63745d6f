// The objects group: IUnknown's rules on every object the filter hands out
// (the filter, each pin, the pin enumerator and each pin's media-type
// enumerator), over every interface the tool knows that the object answers.
//
// Reflexive, symmetric and transitive are judged among the answered
// interfaces other than IUnknown: through IUnknown they follow from
// identity, which has its own check, so each fault fails one check.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/known_guids.h"

namespace tacitune::host::check {
namespace {

// NoInterface needs an IID that no object answers: one that did would return success and fail that
// check.
constexpr IID kUnservedInterface{0x6d1f07a4, 0x33c4, 0x4b8e, {0x9a, 0x51, 0x0e, 0x7c, 0x24, 0xd8, 0x61, 0x3f}};
// Non-null on purpose, so that an out-pointer nobody wrote can be told from one set to null. It is
// only compared, never dereferenced.
void* const kUnwritten = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5eed0bad));

struct Face {
  // Points at the entry in the ProbedInterfaces list rather than a copy, so that list must outlive
  // the face.
  const NamedGuid* id;
  RefPtr<IUnknown> pointer;  // as the object's first answer gave it
};

struct Subject {
  std::string name;
  RefPtr<IUnknown> object;
  std::vector<Face> faces;  // the answered interfaces, IUnknown first
};

// Asks `from` for one interface and returns the answer as an owned reference, which is released
// when the caller lets it go. A success that leaves the pointer null gives an empty answer too, so
// callers that report a refusal also take the HRESULT through `result`.
RefPtr<IUnknown> Ask(Probe& probe, IUnknown* from, const NamedGuid& id, HRESULT* result = nullptr) {
  void* out = nullptr;
  const HRESULT hr =
      probe.Do(std::string("QueryInterface(") + id.name + ")", [&] { return from->QueryInterface(*id.guid, &out); });
  if (result) *result = hr;
  RefPtr<IUnknown> answer;
  // Attach takes over the reference QueryInterface added; another AddRef here would upset the
  // count that CountsBalanced compares.
  if (SUCCEEDED(hr)) answer.Attach(static_cast<IUnknown*>(out));
  return answer;
}

// Faces keep the order of ProbedInterfaces and refused interfaces are left out, so IUnknown comes
// first only if the list starts with it and the object answers it.
void Survey(Probe& probe, Subject& subject) {
  for (const NamedGuid& id : ProbedInterfaces()) {
    RefPtr<IUnknown> face = Ask(probe, subject.object.Get(), id);
    if (face) subject.faces.push_back(Face{&id, std::move(face)});
  }
}

// Collects the objects to judge, then surveys each. An enumerator that cannot be had is just left
// out, while a failure to list the pins fails the whole call. A filter with two pins and working
// enumerators gives 1 + 1 + 2 * 2 = 6 subjects.
Result<std::vector<Subject>> Subjects(Probe& probe, IBaseFilter* filter) {
  std::vector<Subject> subjects;
  subjects.push_back(Subject{"the filter", RefPtr<IUnknown>::CopyOf(filter), {}});
  RefPtr<IEnumPins> pin_list;
  if (SUCCEEDED(TT_DO(probe, filter->EnumPins(pin_list.Put()))) && pin_list) {
    subjects.push_back(Subject{"the pin enumerator", RefPtr<IUnknown>::CopyOf(pin_list.Get()), {}});
  }
  auto pins = probe.Pins(filter);
  if (!pins) return pins.TakeError();
  int index = 0;
  for (RefPtr<IPin>& pin : *pins) {
    // Raised before use, so the names count from "pin 1".
    ++index;
    const std::string name = "pin " + std::to_string(index);
    subjects.push_back(Subject{name, RefPtr<IUnknown>::CopyOf(pin.Get()), {}});
    RefPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(TT_DO(probe, pin->EnumMediaTypes(types.Put()))) && types) {
      subjects.push_back(Subject{name + "'s media-type enumerator", RefPtr<IUnknown>::CopyOf(types.Get()), {}});
    }
  }
  for (Subject& subject : subjects) Survey(probe, subject);
  return subjects;
}

// Runs `judge` on every subject of a new filter.
template <typename Judge>
Outcome OnEverySubject(Probe& probe, Judge&& judge) {
  auto filter = probe.NewFilter();
  // Without a filter or its subjects there is nothing to judge, so the check is skipped rather
  // than failed.
  if (!filter) return Skipped(filter.Error().message);
  auto subjects = Subjects(probe, filter->Get());
  if (!subjects) return Skipped(subjects.Error().message);
  for (Subject& subject : *subjects) {
    // An empty optional means the subject passed; the first failure ends the check and later
    // subjects are not judged.
    if (std::optional<Outcome> failed = judge(subject)) return *failed;
  }
  return Pass();
}

std::string On(const Subject& subject, const Face& face) { return subject.name + "'s " + face.id->name; }

Outcome Identity(Probe& probe) {
  return OnEverySubject(probe, [&](Subject& subject) -> std::optional<Outcome> {
    // The empty test must come first, since faces[0] does not exist when nothing was answered. If
    // only IUnknown was refused, faces[0] is some other interface, which the GUID comparison
    // catches.
    if (subject.faces.empty() || *subject.faces[0].id->guid != IID_IUnknown) {
      return Failed(subject.name + " answers IUnknown", "it does not");
    }
    // Not counted here: the face in the subject holds the reference that keeps it valid.
    IUnknown* const identity = subject.faces[0].pointer.Get();
    for (Face& face : subject.faces) {
      HRESULT hr = S_OK;
      RefPtr<IUnknown> unknown = Ask(probe, face.pointer.Get(), ProbedInterfaces()[0], &hr);
      // A refusal leaves `unknown` null, which differs from the identity as well, so one
      // comparison catches both faults and the HRESULT picks the message.
      if (unknown.Get() != identity) {
        return Failed("QueryInterface(IUnknown) on " + On(subject, face) + " gives the object's one identity",
                      FAILED(hr) ? "it returned " + ResultText(hr) : std::string("another pointer"));
      }
    }
    return std::nullopt;
  });
}

Outcome Reflexive(Probe& probe) {
  return OnEverySubject(probe, [&](Subject& subject) -> std::optional<Outcome> {
    for (Face& face : subject.faces) {
      if (*face.id->guid == IID_IUnknown) continue;
      HRESULT hr = S_OK;
      RefPtr<IUnknown> again = Ask(probe, face.pointer.Get(), *face.id, &hr);
      if (!again) {
        return Failed(On(subject, face) + " answers " + face.id->name + " itself", "it returned " + ResultText(hr));
      }
    }
    return std::nullopt;
  });
}

Outcome Symmetric(Probe& probe) {
  return OnEverySubject(probe, [&](Subject& subject) -> std::optional<Outcome> {
    // Every face was reached from the object's first interface; each must
    // lead back to each other face.
    for (Face& from : subject.faces) {
      if (*from.id->guid == IID_IUnknown) continue;
      for (Face& to : subject.faces) {
        if (*to.id->guid == IID_IUnknown || &to == &from) continue;
        HRESULT hr = S_OK;
        if (!Ask(probe, to.pointer.Get(), *from.id, &hr)) {
          return Failed(std::string(from.id->name) + " -> " + to.id->name + " works, so " + On(subject, to) +
                            " answers " + from.id->name,
                        "it returned " + ResultText(hr));
        }
      }
    }
    return std::nullopt;
  });
}

Outcome Transitive(Probe& probe) {
  return OnEverySubject(probe, [&](Subject& subject) -> std::optional<Outcome> {
    for (Face& a : subject.faces) {
      if (*a.id->guid == IID_IUnknown) continue;
      for (Face& b : subject.faces) {
        if (*b.id->guid == IID_IUnknown) continue;
        // The middle step is asked from `a` anew instead of taken from the survey, so the path
        // tested is really a -> b -> c. With three faces that all answer, this makes 9 first
        // steps, 27 second steps and 27 direct queries.
        RefPtr<IUnknown> ab = Ask(probe, a.pointer.Get(), *b.id);
        // A step that is refused proves nothing about the third interface, so the path is dropped
        // without a failure.
        if (!ab) continue;
        for (Face& c : subject.faces) {
          if (*c.id->guid == IID_IUnknown) continue;
          if (!Ask(probe, ab.Get(), *c.id)) continue;
          HRESULT hr = S_OK;
          if (!Ask(probe, a.pointer.Get(), *c.id, &hr)) {
            return Failed(std::string(a.id->name) + " -> " + b.id->name + " -> " + c.id->name + " works, so " +
                              On(subject, a) + " answers " + c.id->name,
                          "it returned " + ResultText(hr));
          }
        }
      }
    }
    return std::nullopt;
  });
}

Outcome NoInterface(Probe& probe) {
  return OnEverySubject(probe, [&](Subject& subject) -> std::optional<Outcome> {
    for (Face& face : subject.faces) {
      // Set again for each face, so a null written by an earlier call cannot pass for this one's.
      void* out = kUnwritten;
      const HRESULT hr = probe.Do("QueryInterface(unserved interface)",
                                  [&] { return face.pointer->QueryInterface(kUnservedInterface, &out); });
      // An object that wrongly answers has handed out a reference; it is given back before the
      // failure is reported. The sentinel is excluded because calling through it would crash.
      if (SUCCEEDED(hr) && out && out != kUnwritten) static_cast<IUnknown*>(out)->Release();
      if (auto failed = ExpectResult("QueryInterface(unserved) on " + On(subject, face), hr, E_NOINTERFACE)) {
        return failed;
      }
      // Reached only with the expected result, so E_NOINTERFACE with the sentinel still in place
      // fails here as unwritten.
      if (out != nullptr) {
        return Failed("QueryInterface(unserved) on " + On(subject, face) + " sets the out-pointer to null",
                      out == kUnwritten ? "it left it unwritten" : "it wrote a pointer");
      }
    }
    return std::nullopt;
  });
}

Outcome NullOut(Probe& probe) {
  return OnEverySubject(probe, [&](Subject& subject) -> std::optional<Outcome> {
    // Each face is asked for the interface it was surveyed as, so the null out-pointer is the
    // reason to refuse. With nowhere to store an answer, there is no reference to release.
    for (Face& face : subject.faces) {
      const HRESULT hr = probe.Do(std::string("QueryInterface(") + face.id->name + ", nullptr)",
                                  [&] { return face.pointer->QueryInterface(*face.id->guid, nullptr); });
      if (auto failed = ExpectResult("QueryInterface(iid, nullptr) on " + On(subject, face), hr, E_POINTER)) {
        return failed;
      }
    }
    return std::nullopt;
  });
}

// The object's count as its AddRef reports it, less the probe's own.
ULONG CountOf(Probe& probe, IUnknown* object) {
  // If the object stands at 1, AddRef reports 2 and the result is 1; the Release puts the object
  // back as it was.
  const ULONG with_probe = probe.Do("AddRef()", [&] { return object->AddRef(); });
  probe.Do("Release()", [&] { return object->Release(); });
  return with_probe - 1;
}

// Compares the filter's own count before and after a full round of queries. A query that forgets
// its AddRef leaves the count lower, one that adds too many leaves it higher.
Outcome CountsBalanced(Probe& probe) {
  auto filter = probe.NewFilter();
  if (!filter) return Skipped(filter.Error().message);
  IUnknown* const object = filter->Get();
  const ULONG before = CountOf(probe, object);
  {
    // The inner block matters: the subjects hold references to the filter, and these must be gone
    // before the second count.
    auto subjects = Subjects(probe, filter->Get());
    if (!subjects) return Skipped(subjects.Error().message);
    // Every answer is asked again from every face and released.
    for (Subject& subject : *subjects) {
      for (Face& from : subject.faces) {
        // The returned reference is dropped at the end of each statement, so nothing piles up.
        for (Face& to : subject.faces) Ask(probe, from.pointer.Get(), *to.id);
      }
    }
  }
  const ULONG after = CountOf(probe, object);
  if (after != before) {
    return Failed(
        "the filter's count back at " + std::to_string(before) + " once every reference handed out is released",
        "it is " + std::to_string(after));
  }
  return Pass();
}

constexpr unsigned kBound = 5000;

constexpr CheckDefinition kChecks[] = {
    {"objects.identity", Group::kObjects, Severity::kCritical,
     "QueryInterface(IID_IUnknown) on every interface of an object gives the same pointer", Identity, kBound},
    {"objects.reflexive", Group::kObjects, Severity::kCritical, "every interface answers QueryInterface for itself",
     Reflexive, kBound},
    {"objects.symmetric", Group::kObjects, Severity::kCritical, "an interface reached from another leads back to it",
     Symmetric, kBound},
    {"objects.transitive", Group::kObjects, Severity::kCritical, "an interface reached in two steps is reached in one",
     Transitive, kBound},
    {"objects.no-interface", Group::kObjects, Severity::kCritical,
     "QueryInterface for an interface the object lacks returns E_NOINTERFACE and a null out-pointer", NoInterface,
     kBound},
    {"objects.null-out-refused", Group::kObjects, Severity::kCritical,
     "QueryInterface with a null out-pointer returns E_POINTER", NullOut, kBound},
    {"objects.counts-balanced", Group::kObjects, Severity::kCritical,
     "every reference QueryInterface hands out is one AddRef, undone by one Release", CountsBalanced, kBound},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const CheckDefinition> ObjectChecks() { return kChecks; }

}  // namespace tacitune::host::check
