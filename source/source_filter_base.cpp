#include "source/source_filter_base.h"

#include <new>

#include "com/scoped_lock.h"
#include "source/streaming_pin_base.h"

namespace tacitune {

// The critical section is initialised with the member, before the body.
SourceFilterBase::SourceFilterBase(IUnknown* outer, REFCLSID class_id) : FilterBase(outer, &filter_lock_, class_id) {}

StreamingPinBase* SourceFilterBase::LastPin() {
  ScopedLock hold(&pins_lock_);
  return stream_pin_count_ > 0 ? stream_pins_[stream_pin_count_ - 1] : nullptr;
}

SourceFilterBase::~SourceFilterBase() {
  // Workers first, while every pin is whole: a worker may be inside a
  // derived pin's FillSample, which uses members that the pin's own
  // destructor takes apart. Nothing else holds the filter any more, so the
  // array does not change during the walk.
  for (LONG i = PinCount() - 1; i >= 0; --i) static_cast<StreamingPinBase*>(PinAt(i))->StopWorker();
  // Each pin's destructor takes it out of the array (RemoveStreamPin), so
  // the last entry is always the next pin; the array goes with the first.
  while (StreamingPinBase* last = LastPin()) {
    delete last;
    // Never destroy a pin twice, even one that failed to take itself out.
    if (LastPin() == last) RemoveStreamPin(last);
  }
  // The filter lock goes with its member, after this body.
}

HRESULT SourceFilterBase::AddStreamPin(StreamingPinBase* pin) {
  ScopedLock hold(&pins_lock_);
  StreamingPinBase** grown = new (std::nothrow) StreamingPinBase*[static_cast<size_t>(stream_pin_count_) + 1];
  if (grown == nullptr) return E_OUTOFMEMORY;
  for (LONG i = 0; i < stream_pin_count_; ++i) grown[i] = stream_pins_[i];
  delete[] stream_pins_;
  grown[stream_pin_count_] = pin;
  stream_pins_ = grown;
  ++stream_pin_count_;
  return S_OK;
}

HRESULT SourceFilterBase::RemoveStreamPin(StreamingPinBase* pin) {
  ScopedLock hold(&pins_lock_);
  LONG found = -1;
  for (LONG i = 0; i < stream_pin_count_; ++i) {
    if (stream_pins_[i] == pin) {
      found = i;
      break;
    }
  }
  if (found < 0) return S_FALSE;
  if (stream_pin_count_ == 1) {
    delete[] stream_pins_;
    stream_pins_ = nullptr;
  } else {
    for (LONG i = found; i + 1 < stream_pin_count_; ++i) stream_pins_[i] = stream_pins_[i + 1];
  }
  --stream_pin_count_;
  return S_OK;
}

LONG SourceFilterBase::PinIndexOf(const IPin* pin) const {
  ScopedLock hold(&pins_lock_);
  for (LONG i = 0; i < stream_pin_count_; ++i) {
    if (static_cast<const IPin*>(stream_pins_[i]->AsPin()) == pin) return i;
  }
  return -1;
}

LONG SourceFilterBase::PinCount() {
  ScopedLock hold(&pins_lock_);
  return stream_pin_count_;
}

PinBase* SourceFilterBase::PinAt(LONG index) {
  ScopedLock hold(&pins_lock_);
  if (index < 0 || index >= stream_pin_count_) return nullptr;
  return stream_pins_[index];
}

HRESULT TT_STDCALL SourceFilterBase::FindPin(LPCWSTR id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  if (id == nullptr) {
    *ppPin = nullptr;
    return E_POINTER;
  }
  // Unsigned, so a number too long for 32 bits wraps modulo 2^32 instead of
  // overflowing.
  std::uint32_t number = 0;
  for (const WCHAR* unit = id; *unit >= u'0' && *unit <= u'9'; ++unit) {
    number = number * 10u + static_cast<std::uint32_t>(*unit - u'0');
  }
  // The 1-based number becomes a 0-based index; 0 gives -1, which names no
  // pin.
  PinBase* pin = PinAt(static_cast<LONG>(number - 1u));
  if (pin == nullptr) {
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  return CopyOut(pin->AsPin(), ppPin);
}

}  // namespace tacitune
