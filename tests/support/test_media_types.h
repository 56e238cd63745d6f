// Media types for tests: the audio PCM type and a few other distinct types,
// built as OwnedMediaType records.
#pragma once

#include <vector>

#include "framework/media_type.h"
#include "platform/platform.h"

namespace tacitune::testing {

// GUIDs that no platform type uses, to tell types apart.
inline constexpr GUID kTestMajorType{0x7e57a101, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr GUID kTestSubtypeA{0x7e57a102, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr GUID kTestSubtypeB{0x7e57a103, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
inline constexpr GUID kTestFormatType{0x7e57a104, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};

// A type with the given GUIDs and a copy of `format` as its block.
OwnedMediaType MakeType(REFGUID major, REFGUID subtype, REFGUID format_type, const std::vector<BYTE>& format = {});

// 16-bit PCM with the given channel count and rate, with its format block.
OwnedMediaType MakePcmType(WORD channels, DWORD samples_per_second);

// A pattern: GUID_NULL fields are wildcards.
OwnedMediaType MakePattern(REFGUID major, REFGUID subtype, REFGUID format_type);

}  // namespace tacitune::testing
