// Media type records and the operations every pin uses on them.
//
// Ownership of an AM_MEDIA_TYPE: the format block is task memory owned by
// the record and counts as present only when cbFormat is non-zero; pUnk is a
// counted reference owned by the record. A record handed across an interface
// is itself one task-memory block, freed by the receiver with DeleteTaskType.
//
// None of these operations locks: a record belongs to one owner at a time.
#pragma once

#include "platform/platform.h"

namespace tacitune {

// Overwrites every field with the defaults (GUID_NULL types, fixed-size
// samples, no temporal compression, sample size 1, no object, no block).
// The previous contents are not released.
void ResetType(AM_MEDIA_TYPE& type);

// Deep copy into `destination`, whose previous contents are overwritten,
// not released. Without task memory for the block, or when the source
// claims a size without a block, the copy completes with no block
// (cbFormat 0) and nothing is reported.
void CopyTypeContents(AM_MEDIA_TYPE& destination, const AM_MEDIA_TYPE& source);

// Frees the format block and releases the attached object; leaves the
// record without either.
void ReleaseTypeContents(AM_MEDIA_TYPE& type);

// Releases the contents of a task-memory record and frees the record.
// Null does nothing.
void DeleteTaskType(AM_MEDIA_TYPE* type);

// Equal major type, subtype, format type, format size and, when the size is
// non-zero, format bytes (a size without a block equals only the same
// pointer). Flags, sample size and pUnk take no part.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// `type` matches `pattern`, where the pattern's GUID_NULL major type,
// subtype or format type stands for any value (a GUID_NULL format type also
// skips the format block).
bool MatchesPattern(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& pattern);

// The major type or the format type is GUID_NULL.
bool IsPartialType(const AM_MEDIA_TYPE& type);

// Gives the type a format block of exactly `size` bytes (contents
// undefined) and returns it. Without task memory the type is unchanged and
// the result is the current block if it is large enough, otherwise null.
// Size 0 frees the block and gives null.
BYTE* ReserveFormat(AM_MEDIA_TYPE& type, ULONG size);

// Describes `format` in `type`. With `with_format_block` a new block holding
// the wave format is allocated (18 bytes with cbSize 0 for PCM, else 18 +
// cbSize bytes copied from `format`); otherwise cbFormat and pbFormat stay as
// they are. The previous pUnk and block are overwritten, not released.
// E_OUTOFMEMORY when the block cannot be allocated (the type then has no
// block, the other fields are set).
HRESULT BuildAudioType(const WAVEFORMATEX& format, AM_MEDIA_TYPE& type, bool with_format_block);

// An AM_MEDIA_TYPE that owns its format block and attached object. It adds
// no fields and no virtual operations, so it passes wherever an
// AM_MEDIA_TYPE is expected and its bytes may be moved into a plain record.
class OwnedMediaType : public AM_MEDIA_TYPE {
 public:
  OwnedMediaType() { ResetType(*this); }
  explicit OwnedMediaType(const AM_MEDIA_TYPE& source) { CopyTypeContents(*this, source); }
  OwnedMediaType(const OwnedMediaType& source) : AM_MEDIA_TYPE() { CopyTypeContents(*this, source); }
  ~OwnedMediaType() { ReleaseTypeContents(*this); }

  OwnedMediaType& operator=(const AM_MEDIA_TYPE& source) {
    if (&source != this) {
      ReleaseTypeContents(*this);
      CopyTypeContents(*this, source);
    }
    return *this;
  }
  OwnedMediaType& operator=(const OwnedMediaType& source) { return *this = static_cast<const AM_MEDIA_TYPE&>(source); }
};

static_assert(sizeof(OwnedMediaType) == sizeof(AM_MEDIA_TYPE));

}  // namespace tacitune
