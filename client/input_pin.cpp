/*
 * Implements the connection, allocator and streaming calls of an input pin around overridable
 * hooks. A connection is made in three steps: reserve the pin under the lock, run the checks and
 * copy the format unlocked, then store the result under the lock. Disconnecting moves the held
 * references out under the lock and releases them after it. Streaming calls pass straight to the
 * hooks without the lock; flushing adds an atomic flag.
 */
#include "client/input_pin.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/empty_type_enumerator.h"

namespace tacitune::client {

namespace {

// `text` in task memory, terminated, for an out-parameter the caller frees.
LPWSTR TaskText(const std::u16string& text) {
  // The extra unit is the terminator: "In" takes (2 + 1) * 2 = 6 bytes.
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

}  // namespace

InputPin::InputPin(std::u16string_view name, std::u16string_view id, IBaseFilter* filter)
    : filter_(filter), name_(name.substr(0, MAX_PIN_NAME - 1)), id_(id) {}

InputPin::~InputPin() = default;

// The qualified call skips virtual dispatch, which would come back to this override and recurse.
ULONG TT_STDCALL InputPin::AddRef() { return filter_ ? filter_->AddRef() : ComImplements::AddRef(); }

ULONG TT_STDCALL InputPin::Release() { return filter_ ? filter_->Release() : ComImplements::Release(); }

// ---------------------------------------------------------------- queries

bool InputPin::IsConnected() const {
  MutexLock lock(&mutex_);
  return static_cast<bool>(peer_);
}

// The reference is taken under the lock, so the peer stays valid for the caller even if Disconnect
// runs right after.
RefPtr<IPin> InputPin::Peer() const {
  MutexLock lock(&mutex_);
  return RefPtr<IPin>::CopyOf(peer_.Get());
}

RefPtr<IMemAllocator> InputPin::Allocator() const {
  MutexLock lock(&mutex_);
  return RefPtr<IMemAllocator>::CopyOf(allocator_.Get());
}

std::vector<BYTE> InputPin::ConnectionFormat() const {
  MutexLock lock(&mutex_);
  // A connection whose type has no format block gives the same empty result as no connection;
  // IsConnected tells them apart.
  if (!peer_ || !format_) return {};
  return std::vector<BYTE>(format_.Get(), format_.Get() + type_.cbFormat);
}

HRESULT TT_STDCALL InputPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  MutexLock lock(&mutex_);
  peer_.CopyTo(pin);
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT TT_STDCALL InputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  MutexLock lock(&mutex_);
  if (!peer_) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // Allocated and copied under the lock, so the type and its block come from the same connection.
  // When memory runs out, `*type` is left as it was.
  BYTE* block = nullptr;
  if (type_.cbFormat > 0) {
    block = static_cast<BYTE*>(CoTaskMemAlloc(type_.cbFormat));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, format_.Get(), type_.cbFormat);
  }
  *type = type_;
  // The assignment above copied the pin's own block pointer. The caller gets its own block
  // instead, or null when the format is empty, and can free it without touching `format_`.
  type->pbFormat = block;
  return S_OK;
}

HRESULT TT_STDCALL InputPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  CopyOut(filter_, &info->pFilter);
  info->dir = PINDIR_INPUT;
  // The constructor's cut to MAX_PIN_NAME - 1 units leaves room for the terminator, which this
  // copy does not write.
  std::copy(name_.begin(), name_.end(), info->achName);
  info->achName[name_.size()] = 0;
  return S_OK;
}

HRESULT TT_STDCALL InputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

HRESULT TT_STDCALL InputPin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = TaskText(id_);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT TT_STDCALL InputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return Accepts(*type) ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL InputPin::EnumMediaTypes(IEnumMediaTypes** out) { return EmptyTypeEnumerator::Create(out); }

HRESULT TT_STDCALL InputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// ------------------------------------------------------------- connection

HRESULT TT_STDCALL InputPin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE*) {
  if (!receive_pin) return E_POINTER;
  return E_UNEXPECTED;
}

HRESULT TT_STDCALL InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  {
    // Reserved while the checks below call out with no lock held.
    MutexLock lock(&mutex_);
    if (peer_ || connecting_) return VFW_E_ALREADY_CONNECTED;
    connecting_ = true;
  }
  HRESULT hr = CanChangeConnection();
  // Starts as the wrong direction, so a connector that reports success without writing an answer
  // is refused.
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (SUCCEEDED(hr) && (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)) {
    hr = VFW_E_INVALID_DIRECTION;
  }
  // Read once, so the limit check, the allocation, the copy and the stored length all use the same
  // value.
  const ULONG size = type->cbFormat;
  // Accepts runs before the block's size and pointer are checked, so an override must check both
  // before it reads the format. A block of exactly 1,048,576 bytes still passes the limit.
  if (SUCCEEDED(hr) && (!Accepts(*type) || size > kMaxFormatBytes || (size > 0 && !type->pbFormat))) {
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  OwnedTaskMemory<BYTE> format;
  if (SUCCEEDED(hr) && size > 0) {
    format.Reset(static_cast<BYTE*>(CoTaskMemAlloc(size)));
    if (format) {
      std::memcpy(format.Get(), type->pbFormat, size);
    } else {
      hr = E_OUTOFMEMORY;
    }
  }
  if (SUCCEEDED(hr)) hr = CheckConnection(connector, *type);
  if (FAILED(hr)) {
    // Each refusal after the reservation ends here. If `connecting_` stayed set, later connections
    // would be answered as already connected.
    CancelReservation();
    return hr;
  }
  AM_MEDIA_TYPE kept = *type;
  kept.pUnk = nullptr;  // not held: the connection keeps the type's values only
  kept.cbFormat = size;
  // Stays valid after the move into `format_` below, which hands over the block without copying
  // it.
  kept.pbFormat = format.Get();
  {
    MutexLock lock(&mutex_);
    // Cleared in the same locked section that sets `peer_`, so no other thread can find the pin
    // neither reserved nor connected.
    connecting_ = false;
    peer_.Copy(connector);
    format_ = std::move(format);
    type_ = kept;
  }
  OnConnected(kept);
  return hr;  // CheckConnection's success code
}

void InputPin::CancelReservation() {
  MutexLock lock(&mutex_);
  connecting_ = false;
}

HRESULT TT_STDCALL InputPin::Disconnect() {
  // Asked before the connection is looked at, so a refusal is returned even by an unconnected pin.
  const HRESULT allowed = CanChangeConnection();
  if (FAILED(allowed)) return allowed;
  // Declared outside the locked block so that the references outlive both the lock and
  // OnDisconnected. A release can run foreign code that calls back into the pin.
  RefPtr<IPin> peer;
  RefPtr<IMemAllocator> allocator;
  {
    MutexLock lock(&mutex_);
    // A connection still being checked has no peer yet: the answer is S_FALSE and its reservation
    // stands.
    if (!peer_) return S_FALSE;
    TakeConnection(&peer, &allocator);
  }
  OnDisconnected();
  return S_OK;  // the peer and the allocator are released here, unlocked
}

void InputPin::TakeConnection(RefPtr<IPin>* peer, RefPtr<IMemAllocator>* allocator) {
  *peer = std::move(peer_);
  *allocator = std::move(allocator_);
  // Reset together with `type_`, whose pbFormat would otherwise point at freed memory.
  format_.Reset();
  type_ = AM_MEDIA_TYPE{};
}

// -------------------------------------------------------------- allocator

HRESULT TT_STDCALL InputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  return ProposeAllocator(allocator);
}

HRESULT TT_STDCALL InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
  if (!allocator) return E_POINTER;
  const HRESULT hr = CheckAllocator(allocator, read_only);
  if (FAILED(hr)) return hr;
  RefPtr<IMemAllocator> kept = RefPtr<IMemAllocator>::CopyOf(allocator);
  {
    MutexLock lock(&mutex_);
    // The new reference is taken before the old one is dropped, so being notified of the same
    // allocator twice is harmless.
    std::swap(allocator_, kept);
  }
  return hr;  // the one held before is released here, unlocked
}

HRESULT TT_STDCALL InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  return AllocatorRequirements(props);
}

// ---------------------------------------------------------------- streaming

HRESULT TT_STDCALL InputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Counts only samples answered with S_OK: if the third of five answers S_FALSE, `*processed` is
  // 2 and S_FALSE is returned. A count of zero or less calls nothing and gives S_OK.
  while (*processed < count && hr == S_OK) {
    hr = Receive(samples[*processed]);
    if (hr == S_OK) ++*processed;
  }
  return hr;
}

HRESULT TT_STDCALL InputPin::ReceiveCanBlock() { return S_FALSE; }

HRESULT TT_STDCALL InputPin::EndOfStream() { return OnEndOfStream(); }

HRESULT TT_STDCALL InputPin::BeginFlush() {
  // Set before the hook, so a Receive that the hook wakes already sees IsFlushing as true. The
  // release store pairs with the acquire load there.
  flushing_.store(true, std::memory_order_release);
  OnBeginFlush();
  return S_OK;
}

HRESULT TT_STDCALL InputPin::EndFlush() {
  flushing_.store(false, std::memory_order_release);
  OnEndFlush();
  return S_OK;
}

HRESULT TT_STDCALL InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return OnNewSegment(start, stop, rate);
}

// ------------------------------------------------------------ default hooks

bool InputPin::Accepts(const AM_MEDIA_TYPE&) { return true; }
// With the defaults from here on, a pin takes any output pin and any type within the format
// limits, and keeps whichever allocator it is notified of.
HRESULT InputPin::CanChangeConnection() { return S_OK; }
HRESULT InputPin::CheckConnection(IPin*, const AM_MEDIA_TYPE&) { return S_OK; }
void InputPin::OnConnected(const AM_MEDIA_TYPE&) {}
void InputPin::OnDisconnected() {}
HRESULT InputPin::ProposeAllocator(IMemAllocator**) { return VFW_E_NO_ALLOCATOR; }
HRESULT InputPin::AllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }
HRESULT InputPin::CheckAllocator(IMemAllocator*, BOOL) { return S_OK; }
HRESULT InputPin::OnEndOfStream() { return S_OK; }
void InputPin::OnBeginFlush() {}
void InputPin::OnEndFlush() {}
HRESULT InputPin::OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

}  // namespace tacitune::client
