// The pins group: direction, the media types a pin offers and accepts,
// connection through each allocator path (the peer's allocator, the
// source's own, a peer granting less than asked, refusals of both), and
// the rules of Disconnect, with the checker's recording pin as the peer.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/check/check_probe.h"
#include "tools/check/check_registry.h"
#include "tools/check/hostile_allocator.h"
#include "tools/check/stream_session.h"
#include "tools/media_type_text.h"

namespace tacitune::host::check {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstSamples{2000};

// A media type as offered, copied so it outlives the enumerator's block.
struct OwnedType {
  // NextType copies this struct whole, so pbFormat then still holds the address of a block that
  // has been freed. Get() points it at `format` again, so hand the type to a pin through Get(),
  // not through this field.
  AM_MEDIA_TYPE type{};
  std::vector<BYTE> format;
  // Sets the pointer on each call, because copying an OwnedType gives the copy's vector a buffer
  // of its own. The result is good only while this object lives and `format` is unchanged. pUnk is
  // cleared since the copy took no reference to it.
  const AM_MEDIA_TYPE* Get() {
    type.pbFormat = format.empty() ? nullptr : format.data();
    type.pUnk = nullptr;
    return &type;
  }
};

// Compares the format block by its bytes, since pbFormat differs between two enumerations of the
// same type. The sample size and the fixed-size and compression flags play no part.
bool SameType(const OwnedType& a, const OwnedType& b) {
  return a.type.majortype == b.type.majortype && a.type.subtype == b.type.subtype &&
         a.type.formattype == b.type.formattype && a.format == b.format;
}

// Next(1) on `types`: the type, or nothing at the end (or on failure).
std::optional<OwnedType> NextType(Probe& probe, IEnumMediaTypes* types, HRESULT* result = nullptr) {
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  const HRESULT hr = TT_DO(probe, types->Next(1, &type, &fetched));
  if (result) *result = hr;
  // S_FALSE is a success code, so the end of the list is told by anything other than S_OK, not by
  // FAILED.
  if (hr != S_OK || !type) {
    DiscardTaskType(type);
    return std::nullopt;
  }
  OwnedType owned;
  owned.type = *type;
  // The assignment above copied only the pointer, so the bytes must be taken before the block is
  // freed below. A type with no format block leaves `format` empty, and Get() then gives a null
  // pbFormat.
  if (type->pbFormat) owned.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
  DiscardTaskType(type);
  return owned;
}

// Collects the types in the enumerator's order. An error means that EnumMediaTypes itself failed
// or gave no enumerator; a pin with no types gives an empty list, and a Next that fails part way
// just ends the list there.
Result<std::vector<OwnedType>> Offered(Probe& probe, IPin* pin) {
  RefPtr<IEnumMediaTypes> types;
  const HRESULT hr = TT_DO(probe, pin->EnumMediaTypes(types.Put()));
  if (FAILED(hr) || !types) return Fail(hr, "EnumMediaTypes failed: %s", ResultText(hr).c_str());
  std::vector<OwnedType> all;
  // Bounded: an enumerator that never ends is not followed forever.
  for (int i = 0; i < 64; ++i) {
    auto type = NextType(probe, types.Get());
    if (!type) break;
    all.push_back(std::move(*type));
  }
  return all;
}

Outcome Direction(Probe& probe) {
  auto session = PrepareSession(probe, MakeCom<RecordingPin>());
  if (!session) return Failed("the filter has an output pin", session.Error().message);
  auto pins = probe.Pins(session->filter.Get());
  if (!pins) return Skipped(pins.Error().message);
  for (RefPtr<IPin>& pin : *pins) {
    // Starts as the wrong answer, so a pin that reports success without writing the direction
    // fails the test below instead of passing by luck.
    PIN_DIRECTION direction = PINDIR_INPUT;
    const HRESULT hr = TT_DO(probe, pin->QueryDirection(&direction));
    if (FAILED(hr)) return Failed("QueryDirection succeeds", "it returned " + ResultText(hr));
    if (direction != PINDIR_OUTPUT) return Failed("a source filter's pins are output pins", "an input pin");
  }
  const HRESULT hr = TT_DO(probe, session->output->QueryDirection(nullptr));
  if (auto failed = ExpectResult("QueryDirection(nullptr)", hr, E_POINTER)) return *failed;
  CloseSession(probe, *session);
  return Pass();
}

// Takes the full list with Offered, then measures a second enumerator against it: one oversized
// Next, a Reset, a single step, and a Clone made at that point. The order matters, since each step
// starts from the position the one before it left.
Outcome EnumMediaTypes(Probe& probe) {
  auto session = PrepareSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  IPin* const pin = session->output.Get();
  auto all = Offered(probe, pin);
  if (!all) return Failed("EnumMediaTypes succeeds", all.Error().message);
  if (all->empty()) return Failed("the output pin offers a media type", "none");
  RefPtr<IEnumMediaTypes> types;
  TT_DO(probe, pin->EnumMediaTypes(types.Put()));
  // Next for more than there are: S_FALSE with what there was.
  const ULONG count = static_cast<ULONG>(all->size());
  // One slot more than there are types. With 2 types this has 3 slots, and Next(3) must return
  // S_FALSE with `fetched` at 2.
  std::vector<AM_MEDIA_TYPE*> got(count + 1, nullptr);
  ULONG fetched = 0;
  HRESULT hr = TT_DO(probe, types->Next(count + 1, got.data(), &fetched));
  // Frees the types before the result is judged, so the failure return does not leak them. The
  // second bound keeps a `fetched` larger than the array from reading past its end.
  for (ULONG i = 0; i < fetched && i < got.size(); ++i) DiscardTaskType(got[i]);
  if (hr != S_FALSE || fetched != count) {
    return Failed(
        "Next(" + std::to_string(count + 1) + ") returns S_FALSE with the " + std::to_string(count) + " types",
        "it returned " + ResultText(hr) + " with " + std::to_string(fetched));
  }
  hr = TT_DO(probe, types->Reset());
  // Besides proving the Reset, this step leaves `types` at the second position, which is where the
  // clone below has to begin.
  auto first = NextType(probe, types.Get());
  if (!first || !SameType(*first, (*all)[0])) return Failed("Reset goes back to the first type", "it does not");
  RefPtr<IEnumMediaTypes> clone;
  hr = TT_DO(probe, types->Clone(clone.Put()));
  if (FAILED(hr) || !clone) return Failed("Clone(&copy) succeeds", "it returned " + ResultText(hr));
  HRESULT next = S_OK;
  auto from_clone = NextType(probe, clone.Get(), &next);
  // With one type, the single step has already reached the end, so the clone must give nothing.
  // With two or more it must give (*all)[1]; a clone that began again at the start would give
  // (*all)[0].
  const bool at_end = all->size() == 1;
  if (at_end ? from_clone.has_value() : !from_clone || !SameType(*from_clone, (*all)[1])) {
    return Failed("a clone made after one step goes on from the second position",
                  from_clone ? "it gave another type" : "it returned " + ResultText(next));
  }
  CloseSession(probe, *session);
  return Pass();
}

Outcome QueryAcceptOffered(Probe& probe) {
  auto session = PrepareSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  auto all = Offered(probe, session->output.Get());
  if (!all || all->empty()) return Skipped("the pin offers no media type");
  for (size_t i = 0; i < all->size(); ++i) {
    const HRESULT hr = TT_DO(probe, session->output->QueryAccept((*all)[i].Get()));
    // Compared with S_OK and not tested with FAILED, because QueryAccept says no with S_FALSE,
    // which is a success code.
    if (hr != S_OK) {
      return Failed("QueryAccept of offered type " + std::to_string(i + 1) + " returns S_OK",
                    "it returned " + ResultText(hr));
    }
  }
  CloseSession(probe, *session);
  return Pass();
}

// Connects with `input`, runs, and expects samples that fit their buffers.
// Where a refusal is right too, one that leaves the peer unconnected passes.
Outcome ConnectAndStream(Probe& probe, RefPtr<RecordingPin> input, const std::string& path,
                         bool refusal_allowed = false) {
  RecordingPin* const peer = input.Get();
  auto session = OpenSession(probe, std::move(input));
  if (!session && refusal_allowed) {
    if (peer->IsConnected()) return Failed("a refused connection leaves the peer unconnected", "it is connected");
    return Pass();
  }
  if (!session) return Failed("the filter connects " + path, session.Error().message);
  RecordingPin& in = *session->input.Get();
  // The count comes from RecordingPin::CheckAllocator. It is read before Pause, because the
  // allocator has to be agreed while the pins connect, not once streaming has begun.
  if (in.NotifiedAllocators() == 0 || !in.Allocator()) {
    CloseSession(probe, *session);
    return Failed("NotifyAllocator names the connection's allocator " + path, "it was never called");
  }
  TT_DO(probe, session->filter->Pause());
  TT_DO(probe, session->filter->Run(0));
  // The final false means an end-of-stream does not stand in for a sample: a stream that ends
  // empty waits out the bound and fails.
  const bool arrived = probe.Do("wait for samples", [&] { return in.WaitSamples(1, kFirstSamples, false); });
  const auto samples = in.Samples();
  CloseSession(probe, *session);
  if (!arrived) return Failed("samples " + path, "none within " + std::to_string(kFirstSamples.count()) + " ms");
  for (const SampleRecord& sample : samples) {
    if (sample.length < 0 || sample.length > sample.size) {
      return Failed("each sample's data within its buffer " + path,
                    std::to_string(sample.length) + " bytes in " + std::to_string(sample.size));
    }
  }
  return Pass();
}

// A fresh RecordingPin has a null proposed_allocator, so its ProposeAllocator answers
// VFW_E_NO_ALLOCATOR and the source has to bring its own.
Outcome ConnectOwnAllocator(Probe& probe) {
  return ConnectAndStream(probe, MakeCom<RecordingPin>(), "with its own allocator (the peer offers none)");
}

Outcome ConnectPeerAllocator(Probe& probe) {
  RefPtr<RecordingPin> input = MakeCom<RecordingPin>();
  if (!input) return Skipped("out of memory");
  // The HRESULT is not kept, since the pointer tested below tells success from failure. Having no
  // platform allocator says nothing about the filter, so that case is skipped, not failed.
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   input->proposed_allocator.PutVoid());
  if (!input->proposed_allocator) return Skipped("no platform memory allocator to offer");
  return ConnectAndStream(probe, std::move(input), "with the peer's allocator on offer");
}

Outcome ConnectPeerGrantsLess(Probe& probe) {
  RefPtr<RecordingPin> input = MakeCom<RecordingPin>();
  if (!input) return Skipped("out of memory");
  AllocatorFaults faults;
  faults.grants_less = true;
  RefPtr<HostileAllocator> allocator = HostileAllocator::Create(faults);
  if (!allocator) return Skipped("no platform memory allocator to wrap");
  input->proposed_allocator.Copy(allocator.Get());
  // Refusing the connection, or taking another allocator, are both right;
  // writing past the buffers it granted is not.
  return ConnectAndStream(probe, std::move(input), "when the peer's allocator grants less than asked", true);
}

Outcome ConnectRefusedBoth(Probe& probe) {
  RefPtr<RecordingPin> input = MakeCom<RecordingPin>();
  if (!input) return Skipped("out of memory");
  input->notify_answer = E_FAIL;  // no allocator of its own, and none of the source's
  // The session gets a second reference, so `input` stays in hand here for the Connect call and
  // for reading its state afterwards.
  auto session = PrepareSession(probe, RefPtr<RecordingPin>::CopyOf(input.Get()));
  if (!session) return Skipped(session.Error().message);
  IPin* const peer = input->AsPin();
  // Connects by hand, since the HRESULT of a failing Connect is what gets judged. The peer has no
  // allocator to propose and answers E_FAIL to the one named to it, so no agreement is possible.
  const HRESULT hr = TT_DO(probe, session->output->Connect(peer, nullptr));
  RefPtr<IPin> connected;
  const HRESULT asked = TT_DO(probe, session->output->ConnectedTo(connected.Put()));
  // Both pins' states are read before CloseSession and judged after it, so closing the session
  // cannot change the answers.
  const bool peer_connected = input->IsConnected();
  CloseSession(probe, *session);
  if (SUCCEEDED(hr)) return Failed("Connect fails when no allocator is agreed", "it returned " + ResultText(hr));
  if (asked != VFW_E_NOT_CONNECTED || connected) {
    return Failed("the output pin unconnected after the refusal (VFW_E_NOT_CONNECTED)",
                  "ConnectedTo returned " + ResultText(asked));
  }
  if (peer_connected) return Failed("the peer unconnected after the refusal", "it is still connected");
  return Pass();
}

Outcome DisconnectRules(Probe& probe) {
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  IPin* const output = session->output.Get();
  TT_DO(probe, session->filter->Pause());
  // Held here and judged after Stop, so the filter is stopped on the failing path as well as the
  // passing one.
  HRESULT hr = TT_DO(probe, output->Disconnect());
  TT_DO(probe, session->filter->Stop());
  if (SUCCEEDED(hr)) {
    CloseSession(probe, *session);
    return Failed("Disconnect while paused returns VFW_E_NOT_STOPPED", "it returned " + ResultText(hr));
  }
  hr = TT_DO(probe, output->Disconnect());
  // Exact codes matter from here on: the first Disconnect of a connected pin gives S_OK and a
  // repeat gives S_FALSE, and SUCCEEDED would accept either in both places.
  if (auto failed = ExpectResult("Disconnect() when stopped", hr, S_OK)) return *failed;
  RefPtr<IPin> connected;
  hr = TT_DO(probe, output->ConnectedTo(connected.Put()));
  if (hr != VFW_E_NOT_CONNECTED || connected) {
    return Failed("ConnectedTo after Disconnect returns VFW_E_NOT_CONNECTED and no pin", ResultText(hr));
  }
  hr = TT_DO(probe, output->Disconnect());
  if (auto failed = ExpectResult("Disconnect() again", hr, S_FALSE)) return *failed;
  CloseSession(probe, *session);
  return Pass();
}

Outcome ConnectTwice(Probe& probe) {
  auto session = OpenSession(probe, MakeCom<RecordingPin>());
  if (!session) return Skipped(session.Error().message);
  RefPtr<RecordingPin> second = MakeCom<RecordingPin>();
  IPin* const other = second->AsPin();
  const HRESULT hr = TT_DO(probe, session->output->Connect(other, nullptr));
  // Reached only when the source accepted the second peer. It is disconnected here because the
  // session was opened with the first peer and not with this one.
  if (SUCCEEDED(hr)) second->Disconnect();
  CloseSession(probe, *session);
  if (auto failed = ExpectResult("Connect(another pin) while connected", hr, VFW_E_ALREADY_CONNECTED)) return *failed;
  return Pass();
}

constexpr unsigned kBound = 6000;

// The check functions above sit in an unnamed namespace, so code outside can reach one only
// through its row here.
constexpr CheckDefinition kChecks[] = {
    {"pins.direction", Group::kPins, Severity::kWarning,
     "a source filter's pins are output pins, and QueryDirection refuses a null pointer", Direction, kBound},
    {"pins.enum-media-types", Group::kPins, Severity::kCritical,
     "the output pin offers a type; Next past the end returns S_FALSE with the count; Reset and Clone keep their "
     "places",
     EnumMediaTypes, kBound},
    {"pins.query-accept-offered", Group::kPins, Severity::kCritical, "QueryAccept of every offered type is S_OK",
     QueryAcceptOffered, kBound},
    {"pins.connect-own-allocator", Group::kPins, Severity::kCritical,
     "with a peer that offers no allocator, the filter connects with its own, names it, and streams",
     ConnectOwnAllocator, kBound},
    {"pins.connect-peer-allocator", Group::kPins, Severity::kCritical,
     "with a peer that offers its allocator, the filter connects, names the allocator it uses, and streams",
     ConnectPeerAllocator, kBound},
    {"pins.connect-peer-grants-less", Group::kPins, Severity::kCritical,
     "a peer's allocator that grants smaller buffers is refused or coped with: no sample overruns its buffer",
     ConnectPeerGrantsLess, kBound},
    {"pins.connect-refused-both", Group::kPins, Severity::kCritical,
     "when the peer offers no allocator and refuses the filter's, Connect fails and leaves both pins unconnected",
     ConnectRefusedBoth, kBound},
    {"pins.disconnect", Group::kPins, Severity::kCritical,
     "Disconnect is refused while active, succeeds when stopped, then ConnectedTo says not connected and a second "
     "Disconnect returns S_FALSE",
     DisconnectRules, kBound},
    {"pins.connect-twice", Group::kPins, Severity::kWarning, "Connect while connected returns VFW_E_ALREADY_CONNECTED",
     ConnectTwice, kBound},
};

}  // namespace

std::span<const CheckDefinition> PinChecks() { return kChecks; }

}  // namespace tacitune::host::check
