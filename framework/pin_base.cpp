#include "framework/pin_base.h"

#include <new>
#include <utility>

#include "com/scoped_lock.h"
#include "com/wide_string.h"
#include "framework/filter_base.h"
#include "framework/media_type_enumerator.h"

namespace tacitune {

namespace {

// Refusals that say nothing about why; a specific failure always wins over
// them.
bool IsGenericRefusal(HRESULT hr) { return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED; }

// AcceptsType answers other than S_OK, as a connection attempt reports them.
HRESULT AsRefusal(HRESULT hr) {
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

}  // namespace

PinBase::PinBase(FilterBase* owner, CriticalSection* pin_lock, const WCHAR* name, PIN_DIRECTION direction)
    : ComponentBase(nullptr),
      pin_name_(DuplicateWide(name)),
      direction_(direction),
      pin_lock_(pin_lock),
      owner_filter_(owner) {}

PinBase::~PinBase() {
  // A pin destroyed while still connected drops its peer reference with
  // it (the RefPtr), rather than leaking it: the filter's count is already
  // gone, so the peer holds nothing of ours that could call back.
}

LONG PinBase::TypeListVersion() { return 1; }

HRESULT PinBase::OnRunStart(REFERENCE_TIME /*start*/) { return S_OK; }

HRESULT PinBase::ApplyType(const AM_MEDIA_TYPE& type) {
  ScopedLock hold(&connection_lock_);
  connection_type_ = type;
  if (type.cbFormat != 0 && type.pbFormat && connection_type_.cbFormat == 0) return E_OUTOFMEMORY;
  return S_OK;
}

IPin* PinBase::PeerPin() const {
  ScopedLock hold(&connection_lock_);
  return peer_pin_.Get();
}

void PinBase::SetPeer(IPin* peer) {
  RefPtr<IPin> incoming = RefPtr<IPin>::CopyOf(peer);
  ScopedLock hold(&connection_lock_);
  peer_pin_ = std::move(incoming);
}

void PinBase::ClearPeer() {
  RefPtr<IPin> outgoing;
  {
    ScopedLock hold(&connection_lock_);
    outgoing = std::move(peer_pin_);
  }
  // Released outside the leaf lock: the peer's last Release may run anything.
}

REFERENCE_TIME PinBase::SegmentStart() const {
  ScopedLock hold(&connection_lock_);
  return segment_start_;
}

REFERENCE_TIME PinBase::SegmentStop() const {
  ScopedLock hold(&connection_lock_);
  return segment_stop_;
}

double PinBase::SegmentRate() const {
  ScopedLock hold(&connection_lock_);
  return segment_rate_;
}

HRESULT PinBase::VetPeer(IPin* peer) {
  PIN_DIRECTION peer_direction = direction_ == PINDIR_INPUT ? PINDIR_OUTPUT : PINDIR_INPUT;
  if (SUCCEEDED(peer->QueryDirection(&peer_direction)) && peer_direction == direction_) {
    return VFW_E_INVALID_DIRECTION;
  }
  return S_OK;
}

HRESULT PinBase::InnerQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return HandOutInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return HandOutInterface(static_cast<IQualityControl*>(this), ppv);
  return ComponentBase::InnerQueryInterface(riid, ppv);
}

ULONG PinBase::InnerAddRef() { return owner_filter_ ? owner_filter_->AsBaseFilter()->AddRef() : 1; }

ULONG PinBase::InnerRelease() { return owner_filter_ ? owner_filter_->AsBaseFilter()->Release() : 1; }

bool PinBase::OwnerStopped() const { return !owner_filter_ || owner_filter_->State() == State_Stopped; }

void PinBase::UndoAttempt() {
  ReleasePeer();
  ClearPeer();
}

HRESULT TT_STDCALL PinBase::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* requested) {
  if (!receive_pin) return E_POINTER;
  ScopedLock lock(pin_lock_);
  if (PeerPin()) return VFW_E_ALREADY_CONNECTED;
  if (!OwnerStopped()) return VFW_E_NOT_STOPPED;
  const HRESULT hr = NegotiateType(receive_pin, requested);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

HRESULT PinBase::NegotiateType(IPin* receive_pin, const AM_MEDIA_TYPE* requested) {
  if (requested && !IsPartialType(*requested)) return TryConnectionType(receive_pin, *requested);

  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;

  IEnumMediaTypes* theirs = nullptr;
  if (SUCCEEDED(receive_pin->EnumMediaTypes(&theirs)) && theirs) {
    const HRESULT hr = TryOfferedTypes(receive_pin, requested, theirs);
    theirs->Release();
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsGenericRefusal(hr)) failure = hr;
  }

  IEnumMediaTypes* ours = nullptr;
  if (FAILED(EnumMediaTypes(&ours)) || !ours) return failure;
  const HRESULT hr = TryOfferedTypes(receive_pin, requested, ours);
  ours->Release();
  if (SUCCEEDED(hr)) return S_OK;
  if (!IsGenericRefusal(hr)) failure = hr;
  return failure;
}

HRESULT PinBase::TryOfferedTypes(IPin* receive_pin, const AM_MEDIA_TYPE* requested, IEnumMediaTypes* types) {
  HRESULT hr = types->Reset();
  if (FAILED(hr)) return hr;

  HRESULT failure = S_OK;  // none remembered yet
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    const HRESULT next = types->Next(1, &type, &fetched);
    if (next != S_OK) {
      // A misbehaving enumerator may still have handed something over.
      DeleteTaskType(type);
      // A list cut short by lack of memory is not a list without a match.
      if (next == E_OUTOFMEMORY && SUCCEEDED(failure)) failure = next;
      break;
    }
    if (!type) break;
    HRESULT outcome;
    if (requested && !MatchesPattern(*type, *requested)) {
      outcome = VFW_E_NO_ACCEPTABLE_TYPES;
    } else {
      outcome = TryConnectionType(receive_pin, *type);
      if (FAILED(outcome) && SUCCEEDED(failure) && !IsGenericRefusal(outcome)) failure = outcome;
    }
    DeleteTaskType(type);
    if (outcome == S_OK) return S_OK;
  }
  return FAILED(failure) ? failure : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT PinBase::TryConnectionType(IPin* receive_pin, const AM_MEDIA_TYPE& type) {
  HRESULT hr = VetPeer(receive_pin);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  hr = AcceptsType(type);
  if (hr != S_OK) {
    UndoAttempt();
    return AsRefusal(hr);
  }
  SetPeer(receive_pin);
  hr = ApplyType(type);
  if (FAILED(hr)) {
    UndoAttempt();
    return hr;
  }
  hr = receive_pin->ReceiveConnection(static_cast<IPin*>(this), &type);
  if (FAILED(hr)) {
    UndoAttempt();
    return hr;
  }
  hr = FinishConnection(receive_pin);
  if (FAILED(hr)) {
    receive_pin->Disconnect();
    UndoAttempt();
    return hr;
  }
  return S_OK;
}

HRESULT TT_STDCALL PinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  ScopedLock lock(pin_lock_);
  if (PeerPin()) return VFW_E_ALREADY_CONNECTED;
  if (!OwnerStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = VetPeer(connector);
  if (FAILED(hr)) {
    ReleasePeer();
    return hr;
  }
  hr = AcceptsType(*type);
  if (hr != S_OK) {
    ReleasePeer();
    return AsRefusal(hr);
  }
  SetPeer(connector);
  hr = ApplyType(*type);
  if (SUCCEEDED(hr)) hr = FinishConnection(connector);
  if (FAILED(hr)) {
    ClearPeer();
    ReleasePeer();
    return hr;
  }
  return S_OK;
}

HRESULT TT_STDCALL PinBase::Disconnect() {
  ScopedLock lock(pin_lock_);
  if (!OwnerStopped()) return VFW_E_NOT_STOPPED;
  if (!PeerPin()) return S_FALSE;
  ReleasePeer();
  ClearPeer();
  return S_OK;
}

HRESULT TT_STDCALL PinBase::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  // The reference is added under the leaf lock, so a Disconnect cannot
  // release the peer between the read and the AddRef.
  ScopedLock hold(&connection_lock_);
  peer_pin_.CopyTo(pin);
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TT_STDCALL PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // The leaf lock, not the filter lock: a peer asks this from its streaming
  // thread while a Stop may hold the filter lock waiting for that thread.
  ScopedLock hold(&connection_lock_);
  if (!peer_pin_) {
    ResetType(*type);
    return VFW_E_NOT_CONNECTED;
  }
  CopyTypeContents(*type, connection_type_);
  if (connection_type_.cbFormat != 0 && type->cbFormat == 0) {
    // The copy lost its format block to a failed allocation; a type
    // without its format is not the connection type.
    ReleaseTypeContents(*type);
    ResetType(*type);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT TT_STDCALL PinBase::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  CopyOut(owner_filter_ ? owner_filter_->AsBaseFilter() : nullptr, &info->pFilter);
  CopyWideBounded(info->achName, sizeof(info->achName) / sizeof(info->achName[0]), pin_name_.Get());
  info->dir = direction_;
  return S_OK;
}

HRESULT TT_STDCALL PinBase::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT TT_STDCALL PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const HRESULT hr = AcceptsType(*type);
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT TT_STDCALL PinBase::EnumMediaTypes(IEnumMediaTypes** enumerator) {
  if (!enumerator) return E_POINTER;
  return MediaTypeEnumerator::Create(this, nullptr, enumerator);
}

HRESULT TT_STDCALL PinBase::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) { return E_NOTIMPL; }

HRESULT TT_STDCALL PinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  ScopedLock hold(&connection_lock_);
  segment_start_ = start;
  segment_stop_ = stop;
  segment_rate_ = rate;
  return S_OK;
}

HRESULT TT_STDCALL PinBase::Notify(IBaseFilter* /*sender*/, Quality /*quality*/) { return E_NOTIMPL; }

HRESULT TT_STDCALL PinBase::SetSink(IQualityControl* sink) {
  // One word, stored whole: no lock, so a peer may set it from any thread.
  quality_sink_.store(sink, std::memory_order_release);
  return S_OK;
}

}  // namespace tacitune
