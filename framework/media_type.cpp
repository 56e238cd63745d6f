#include "framework/media_type.h"

#include <cstring>

namespace tacitune {
namespace {

// The platform's subtype for a wave format tag: the tag in Data1 of the
// fixed base GUID.
GUID SubtypeForWaveTag(WORD tag) {
  return GUID{static_cast<std::uint32_t>(tag), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

bool SameFormatBlock(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.cbFormat != b.cbFormat) return false;
  if (a.cbFormat == 0 || a.pbFormat == b.pbFormat) return true;
  // A record from a careless peer may claim a size without a block.
  if (!a.pbFormat || !b.pbFormat) return false;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

constexpr ULONG kWaveFormatSize = sizeof(WAVEFORMATEX);
// The fields of a WAVEFORMATEX that precede cbSize.
constexpr ULONG kPcmFieldsSize = offsetof(WAVEFORMATEX, cbSize);

}  // namespace

void ResetType(AM_MEDIA_TYPE& type) {
  type.majortype = GUID_NULL;
  type.subtype = GUID_NULL;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = 1;
  type.formattype = GUID_NULL;
  type.pUnk = nullptr;
  type.cbFormat = 0;
  type.pbFormat = nullptr;
}

void CopyTypeContents(AM_MEDIA_TYPE& destination, const AM_MEDIA_TYPE& source) {
  destination = source;
  if (source.cbFormat != 0) {
    // A size without a block copies as no block, like a failed allocation.
    destination.pbFormat = source.pbFormat ? static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat)) : nullptr;
    if (destination.pbFormat) {
      std::memcpy(destination.pbFormat, source.pbFormat, source.cbFormat);
    } else {
      destination.cbFormat = 0;
    }
  }
  if (destination.pUnk) destination.pUnk->AddRef();
}

void ReleaseTypeContents(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0) {
    CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
  }
  if (type.pUnk) {
    IUnknown* object = type.pUnk;
    type.pUnk = nullptr;
    object->Release();
  }
}

void DeleteTaskType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  ReleaseTypeContents(*type);
  CoTaskMemFree(type);
}

bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype && SameFormatBlock(a, b);
}

bool MatchesPattern(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& pattern) {
  if (pattern.majortype != GUID_NULL && pattern.majortype != type.majortype) return false;
  if (pattern.subtype != GUID_NULL && pattern.subtype != type.subtype) return false;
  if (pattern.formattype == GUID_NULL) return true;
  if (pattern.formattype != type.formattype) return false;
  return SameFormatBlock(type, pattern);
}

bool IsPartialType(const AM_MEDIA_TYPE& type) { return type.majortype == GUID_NULL || type.formattype == GUID_NULL; }

BYTE* ReserveFormat(AM_MEDIA_TYPE& type, ULONG size) {
  if (size == type.cbFormat) return type.pbFormat;
  if (size == 0) {
    // A block of no bytes would count as absent and never be freed, so the
    // type is left without one.
    CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    return nullptr;
  }
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return size > type.cbFormat ? nullptr : type.pbFormat;
  if (type.cbFormat != 0) CoTaskMemFree(type.pbFormat);
  type.cbFormat = size;
  type.pbFormat = block;
  return block;
}

HRESULT BuildAudioType(const WAVEFORMATEX& format, AM_MEDIA_TYPE& type, bool with_format_block) {
  type.majortype = MEDIATYPE_Audio;
  type.subtype = SubtypeForWaveTag(format.wFormatTag);
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = format.nBlockAlign;
  type.pUnk = nullptr;
  if (!with_format_block) return S_OK;

  const bool pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  const ULONG size = pcm ? kWaveFormatSize : kWaveFormatSize + format.cbSize;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) {
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    return E_OUTOFMEMORY;
  }
  if (pcm) {
    // A caller may pass a 16-byte PCM record, so cbSize is not read.
    std::memcpy(block, &format, kPcmFieldsSize);
    std::memset(block + kPcmFieldsSize, 0, kWaveFormatSize - kPcmFieldsSize);
  } else {
    std::memcpy(block, &format, size);
  }
  type.cbFormat = size;
  type.pbFormat = block;
  return S_OK;
}

}  // namespace tacitune
