#include "framework/media_type_enumerator.h"

#include <new>

#include "com/component.h"
#include "framework/media_type.h"
#include "framework/pin_base.h"
#include "platform/functions.h"

namespace tacitune {

MediaTypeEnumerator::MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* clone_source) : pin_(pin) {
  pin_->AsPin()->AddRef();
  if (clone_source) {
    position_ = clone_source->position_;
    version_ = clone_source->version_;
  } else {
    version_ = pin_->TypeListVersion();
  }
}

MediaTypeEnumerator::~MediaTypeEnumerator() { pin_->AsPin()->Release(); }

HRESULT MediaTypeEnumerator::Create(PinBase* pin, const MediaTypeEnumerator* clone_source, IEnumMediaTypes** out) {
  MediaTypeEnumerator* created = new (std::nothrow) MediaTypeEnumerator(pin, clone_source);
  *out = created;
  if (!created) return E_OUTOFMEMORY;
  created->AddRef();
  return S_OK;
}

bool MediaTypeEnumerator::OutOfSync() const { return pin_->TypeListVersion() != version_; }

HRESULT TT_STDCALL MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (!types) return E_POINTER;
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }

  ULONG stored = 0;
  HRESULT shortage = S_OK;
  while (count != 0) {
    OwnedMediaType type;
    const LONG index = position_;
    position_ = static_cast<LONG>(static_cast<ULONG>(position_) + 1);
    const HRESULT offered = pin_->OfferedType(index, type);
    if (offered == E_OUTOFMEMORY) {
      // A type that could not be built for lack of memory is still to come.
      position_ = index;
      shortage = offered;
      break;
    }
    if (offered != S_OK) break;
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    types[stored] = record;
    if (!record) {
      position_ = index;
      shortage = E_OUTOFMEMORY;
      break;
    }
    // Move: the record takes the block and the attached object over.
    *record = static_cast<const AM_MEDIA_TYPE&>(type);
    type.pUnk = nullptr;
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    --count;
    ++stored;
  }
  if (fetched) *fetched = stored;
  if (count == 0) return S_OK;
  // Running out of memory before any record is a failure, not the end of
  // the list; after some records the call ends early and the next one
  // meets the shortage again.
  return stored == 0 && FAILED(shortage) ? shortage : S_FALSE;
}

HRESULT TT_STDCALL MediaTypeEnumerator::Skip(ULONG count) {
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Any count is taken; the position wraps rather than overflows.
  position_ = static_cast<LONG>(static_cast<ULONG>(position_) + count);
  OwnedMediaType type;
  return pin_->OfferedType(static_cast<LONG>(static_cast<ULONG>(position_) - 1), type) == S_OK ? S_OK : S_FALSE;
}

HRESULT TT_STDCALL MediaTypeEnumerator::Reset() {
  position_ = 0;
  version_ = pin_->TypeListVersion();
  return S_OK;
}

HRESULT TT_STDCALL MediaTypeEnumerator::Clone(IEnumMediaTypes** enumerator) {
  if (!enumerator) return E_POINTER;
  if (OutOfSync()) {
    *enumerator = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  return Create(pin_, this, enumerator);
}

}  // namespace tacitune
