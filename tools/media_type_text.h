// Media types as a person reads them.
#pragma once

#include <string>
#include <vector>

#include "platform/records.h"

namespace tacitune::host {

// Lines such as "major type: MEDIATYPE_Audio {73647561-...}" and, for a
// wave format, its channels, rate, bits, block alignment and byte rate.
std::vector<std::string> DescribeMediaType(const AM_MEDIA_TYPE& type);
// "PCM, 2 channels, 22050 Hz, 16 bits" for a wave format block, or empty.
std::string SummariseWaveFormat(const BYTE* block, ULONG size);

// Frees a media type handed out in task memory, with its format block.
void DiscardTaskType(AM_MEDIA_TYPE* type);

}  // namespace tacitune::host
