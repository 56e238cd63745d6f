/*
 * Hands out a filter's pins by index and remembers each one returned, so that a change in the pin
 * set restarts the walk without repeating the pins it recorded. Next compares the stored version
 * with the filter's and, when they differ, rewinds before it walks; Skip and Clone refuse instead.
 * Reset also forgets the returned pins, so the whole set comes round again.
 */
#include "framework/pin_enumerator.h"

#include <new>

#include "com/component.h"
#include "framework/filter_base.h"
#include "framework/pin_base.h"

namespace tacitune {

PinEnumerator::PinEnumerator(FilterBase* filter, const PinEnumerator* clone_source) : filter_(filter) {
  filter_->AsBaseFilter()->AddRef();
  if (clone_source) {
    position_ = clone_source->position_;
    pin_count_ = clone_source->pin_count_;
    version_ = clone_source->version_;
    // Short of memory the clone remembers fewer pins, and may hand the
    // rest out again after a later synchronisation.
    returned_pins_.AppendAll(clone_source->returned_pins_);
  } else {
    version_ = filter_->PinSetVersion();
    pin_count_ = filter_->PinCount();
  }
}

PinEnumerator::~PinEnumerator() { filter_->AsBaseFilter()->Release(); }

HRESULT PinEnumerator::Create(FilterBase* filter, const PinEnumerator* clone_source, IEnumPins** out) {
  PinEnumerator* created = new (std::nothrow) PinEnumerator(filter, clone_source);
  *out = created;
  if (!created) return E_OUTOFMEMORY;
  created->AddRef();
  return S_OK;
}

bool PinEnumerator::OutOfSync() const { return filter_->PinSetVersion() != version_; }

void PinEnumerator::Synchronise() {
  // The version is read before the count, so a version change between the two reads shows up as
  // out of sync on the next call. returned_pins_ is kept, which lets the rewound walk pass over
  // pins already seen.
  version_ = filter_->PinSetVersion();
  pin_count_ = filter_->PinCount();
  position_ = 0;
}

HRESULT TT_STDCALL PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (fetched) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }
  if (OutOfSync()) Synchronise();

  // An upper bound, since pins already returned still count. With 3 pins, 2 of them seen before a
  // rewind, Next(3) wants 3, stores 1 and ends with S_FALSE.
  const LONG remaining = pin_count_ - position_;
  ULONG wanted = remaining > 0 ? static_cast<ULONG>(remaining) : 0;
  if (count < wanted) wanted = count;
  if (wanted == 0) return S_FALSE;

  ULONG stored = 0;
  while (position_ < pin_count_) {
    PinBase* pin = filter_->PinAt(position_++);
    if (!pin) {
      // The pin set changed under us. Take back what this call handed out,
      // so that no reference leaks and those pins count as not yet seen.
      while (stored > 0) {
        --stored;
        IPin* handed = pins[stored];
        pins[stored] = nullptr;
        // Find gives null for a pin whose Append failed, and Remove accepts that.
        PointerList::Position position = returned_pins_.Find(static_cast<PinBase*>(handed));
        returned_pins_.Remove(position);
        handed->Release();
      }
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (returned_pins_.Find(pin)) continue;
    IPin* face = pin->AsPin();
    pins[stored++] = face;
    face->AddRef();
    returned_pins_.Append(pin);  // short of memory: may be handed out again
    if (--wanted == 0) break;
  }
  if (fetched) *fetched = stored;
  return stored == count ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL PinEnumerator::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const LONG remaining = pin_count_ - position_;
  // Skip counts positions, seen pins included; too large a count moves nothing.
  if (remaining < 0 || count > static_cast<ULONG>(remaining)) return S_FALSE;
  position_ += static_cast<LONG>(count);
  return S_OK;
}

HRESULT TT_STDCALL PinEnumerator::Reset() {
  Synchronise();
  returned_pins_.Clear();
  return S_OK;
}

HRESULT TT_STDCALL PinEnumerator::Clone(IEnumPins** enumerator) {
  if (!enumerator) return E_POINTER;
  if (OutOfSync()) {
    *enumerator = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  return Create(filter_, this, enumerator);
}

}  // namespace tacitune
