// Media types from a hostile peer against the real silence filter: any
// GUIDs, flags, sample sizes and format blocks of any size and content
// (including a size claimed without a block, and a block without a size),
// offered in a downstream pin's type list and given to QueryAccept,
// ReceiveConnection and Connect with a requested type.
//
// Every answer is checked against a model of the pin's one format and of
// negotiation's order; afterwards every reference and block is back. Some
// calls run out of memory part-way and must still not lie or leak.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/silence_harness.h"
#include "tests/support/fake_input_pin.h"
#include "tests/support/fault_injection.h"

namespace tacitune::fuzz {
namespace {

using testing::FakeInputPin;
using testing::MakeDouble;

// Never freed and never read by a correct receiver: a block that a record
// points at while claiming no size.
std::uint8_t stray_block[32] = {0xde, 0xad, 0xbe, 0xef};

// A record as a hostile peer lays it out, with the bytes it points at.
struct HostileType {
  AM_MEDIA_TYPE type{};
  std::vector<std::uint8_t> block;  // exactly cbFormat bytes when pointed at
};

GUID ReadGuid(FuzzInput& in, const GUID& likely) {
  switch (in.Below(4)) {
    case 0:
      return likely;
    case 1:
      return GUID_NULL;
    case 2: {
      GUID near = likely;
      reinterpret_cast<std::uint8_t*>(&near)[in.Below(16)] ^= static_cast<std::uint8_t>(1u << in.Below(8));
      return near;
    }
    default:
      return in.Read<GUID>();
  }
}

void ReadHostileType(FuzzInput& in, AttachedObject* attached, HostileType& out) {
  AM_MEDIA_TYPE& t = out.type;
  t.majortype = ReadGuid(in, MEDIATYPE_Audio);
  t.subtype = ReadGuid(in, MEDIASUBTYPE_PCM);
  t.formattype = ReadGuid(in, FORMAT_WaveFormatEx);
  t.bFixedSizeSamples = in.Read<BOOL>();
  t.bTemporalCompression = in.Read<BOOL>();
  t.lSampleSize = in.Read<ULONG>();
  t.pUnk = in.Bool() ? attached : nullptr;  // borrowed: receivers add their own
  t.cbFormat = 0;
  t.pbFormat = nullptr;
  switch (in.Below(5)) {
    case 0:  // no block
      break;
    case 1:  // a block without a size
      t.pbFormat = stray_block;
      break;
    case 2:  // a size without a block
      t.cbFormat = in.Read<ULONG>() | 1;
      break;
    case 3: {  // the fixed format, edited and cut or padded
      const auto* fixed = reinterpret_cast<const std::uint8_t*>(&kSilenceFormat);
      out.block.assign(fixed, fixed + sizeof(WAVEFORMATEX));
      for (unsigned edits = in.Below(4); edits > 0; --edits) {
        out.block[in.Below(sizeof(WAVEFORMATEX))] = in.Byte();
      }
      out.block.resize(in.Bool() ? in.Below(40) : sizeof(WAVEFORMATEX), 0);
      break;
    }
    default:
      out.block = in.Bytes(300);
      break;
  }
  if (!out.block.empty()) {
    t.cbFormat = static_cast<ULONG>(out.block.size());
    t.pbFormat = out.block.data();
  }
}

bool IsConnected(IPin* pin) {
  IPin* peer = reinterpret_cast<IPin*>(0x1);
  const HRESULT hr = pin->ConnectedTo(&peer);
  if (hr == S_OK) {
    FUZZ_CHECK(peer != nullptr);
    peer->Release();
    return true;
  }
  FUZZ_CHECK(hr == VFW_E_NOT_CONNECTED);
  FUZZ_CHECK(peer == nullptr);
  return false;
}

// On a connected pin: the agreed type is `expected` and one the pin accepts.
void CheckConnectionType(IPin* pin, const AM_MEDIA_TYPE& expected) {
  AM_MEDIA_TYPE type{};
  FUZZ_CHECK(pin->ConnectionMediaType(&type) == S_OK);
  FUZZ_CHECK(SilenceAccepts(type));
  FUZZ_CHECK(SameType(type, expected));
  ReleaseTypeContents(type);
}

template <typename Accepts>
void CheckAcceptedByBoth(IPin* pin, const Accepts& downstream_accepts) {
  AM_MEDIA_TYPE type{};
  FUZZ_CHECK(pin->ConnectionMediaType(&type) == S_OK);
  FUZZ_CHECK(SilenceAccepts(type));
  FUZZ_CHECK(downstream_accepts(type));
  ReleaseTypeContents(type);
}

void Disarm() {
  TacitunePlatformFailTaskAllocation(0);
  testing::FailNthNothrowNew(0);
}

void Unconnect(IPin* pin, FakeInputPin* downstream) {
  if (IsConnected(pin)) FUZZ_CHECK(pin->Disconnect() == S_OK);
  downstream->Disconnect();
  FUZZ_CHECK(!IsConnected(pin));
  FUZZ_CHECK(downstream->Connector() == nullptr);
}

// What the downstream pin answers to ReceiveConnection.
constexpr HRESULT kReceiveAnswers[] = {S_OK, E_FAIL, VFW_E_TYPE_NOT_ACCEPTED, E_INVALIDARG,
                                       static_cast<HRESULT>(0x80040250)};

void RunInput(FuzzInput& in) {
  RefPtr<AttachedObject> attached = MakeDouble<AttachedObject>();
  RefPtr<FakeInputPin> downstream = MakeDouble<FakeInputPin>();
  RefPtr<IBaseFilter> filter = MakeSilenceFilter();
  RefPtr<IPin> pin = FirstPin(filter.Get());

  // The downstream pin's script.
  const bool input_direction = in.Below(8) != 0;
  const bool has_mem_input = in.Below(8) != 0;
  const bool enumerates = in.Below(4) != 0;
  const HRESULT answer = kReceiveAnswers[in.Below(std::size(kReceiveAnswers))];
  const bool wants_pcm_subtype = in.Bool();
  downstream->SetDirection(input_direction ? PINDIR_INPUT : PINDIR_OUTPUT);
  downstream->SetHasMemInputPin(has_mem_input);
  downstream->SetEnumMediaTypesResult(enumerates ? S_OK : E_NOTIMPL);
  downstream->SetReceiveConnectionCallback([answer, wants_pcm_subtype](const AM_MEDIA_TYPE& type) {
    return wants_pcm_subtype && type.subtype != MEDIASUBTYPE_PCM ? VFW_E_TYPE_NOT_ACCEPTED : answer;
  });
  auto downstream_accepts = [&](const AM_MEDIA_TYPE& type) {
    return SUCCEEDED(answer) && (!wants_pcm_subtype || type.subtype == MEDIASUBTYPE_PCM);
  };
  const bool peer_usable = input_direction && has_mem_input;

  // The downstream pin's list, as its enumerator hands it out (copies).
  std::vector<OwnedMediaType> offered;
  for (unsigned count = in.Below(5); count > 0; --count) {
    HostileType hostile;
    ReadHostileType(in, attached.Get(), hostile);
    offered.emplace_back(hostile.type);
  }
  downstream->SetTypes(offered);

  // The pin's own list: its one format.
  OwnedMediaType own;
  BuildAudioType(kSilenceFormat, own, true);

  for (int step = 0; step < 8 && !in.Empty(); ++step) {
    HostileType hostile;
    ReadHostileType(in, attached.Get(), hostile);
    const AM_MEDIA_TYPE& type = hostile.type;
    // Now and then the call runs out of memory (task memory or nothrow new)
    // at its nth allocation; it may then fail, but must not lie or leak.
    const bool faulted = in.Below(8) == 0;
    const bool task_memory = in.Bool();
    const LONG nth = 1 + in.Below(6);
    auto arm = [&] {
      if (!faulted) return;
      if (task_memory) {
        TacitunePlatformFailTaskAllocation(nth);
      } else {
        testing::FailNthNothrowNew(nth);
      }
    };
    switch (in.Below(4)) {
      case 0:
        arm();  // the check allocates nothing, so it stays exact
        FUZZ_CHECK(pin->QueryAccept(&type) == (SilenceAccepts(type) ? S_OK : S_FALSE));
        Disarm();
        break;
      case 1: {
        arm();
        const HRESULT hr = pin->ReceiveConnection(downstream.Get(), &type);
        Disarm();
        const bool expected = peer_usable && SilenceAccepts(type);
        FUZZ_CHECK(SUCCEEDED(hr) == expected || (faulted && expected && FAILED(hr)));
        if (!input_direction) FUZZ_CHECK(hr == VFW_E_INVALID_DIRECTION);
        if (input_direction && has_mem_input && !SilenceAccepts(type)) FUZZ_CHECK(hr == VFW_E_TYPE_NOT_ACCEPTED);
        FUZZ_CHECK(IsConnected(pin.Get()) == SUCCEEDED(hr));
        if (SUCCEEDED(hr)) CheckConnectionType(pin.Get(), type);
        break;
      }
      default: {
        const bool with_request = in.Below(4) != 2;
        const AM_MEDIA_TYPE* request = with_request ? &type : nullptr;
        // The first candidate, in negotiation's order, that both sides take.
        std::optional<OwnedMediaType> winner;
        auto consider = [&](const AM_MEDIA_TYPE& candidate) {
          if (winner || (request && !MatchesPattern(candidate, *request))) return;
          if (SilenceAccepts(candidate) && downstream_accepts(candidate)) winner.emplace(candidate);
        };
        if (request && !IsPartialType(*request)) {
          if (SilenceAccepts(*request) && downstream_accepts(*request)) winner.emplace(*request);
        } else {
          if (enumerates) {
            for (const auto& candidate : offered) consider(candidate);
          }
          consider(own);
        }
        arm();
        const HRESULT hr = pin->Connect(downstream.Get(), request);
        Disarm();
        const bool expected = peer_usable && winner.has_value();
        // Out of memory, a connection may fail where it would have been
        // made, or be made with a later candidate; never the other way.
        FUZZ_CHECK(SUCCEEDED(hr) == expected || (faulted && expected && FAILED(hr)));
        FUZZ_CHECK(hr == S_OK || FAILED(hr));
        FUZZ_CHECK(IsConnected(pin.Get()) == SUCCEEDED(hr));
        FUZZ_CHECK((downstream->Connector() != nullptr) == SUCCEEDED(hr));
        if (SUCCEEDED(hr) && !faulted) CheckConnectionType(pin.Get(), *winner);
        if (SUCCEEDED(hr) && faulted) CheckAcceptedByBoth(pin.Get(), downstream_accepts);
        // An output pin downstream is refused whenever a type is tried; when
        // nothing matches the request, nothing is tried; out of memory, the
        // walk may end before any attempt.
        if (!input_direction) {
          FUZZ_CHECK(hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_NO_ACCEPTABLE_TYPES ||
                     (faulted && hr == E_OUTOFMEMORY));
        }
        break;
      }
    }
    Unconnect(pin.Get(), downstream.Get());
  }

  pin.Reset();
  filter.Reset();
  // Nothing of the filter's may stay on the downstream pin.
  FUZZ_CHECK(downstream->References() == 1);
  downstream.Reset();
  offered.clear();
  FUZZ_CHECK(attached->References() == 1);
}

}  // namespace
}  // namespace tacitune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tacitune::fuzz::Balance balance;
  {
    tacitune::fuzz::FuzzInput in(data, size);
    tacitune::fuzz::RunInput(in);
  }
  balance.Check();
  return 0;
}
