/*
 * Turns media types into text, either as a one-line summary of a wave format block or as a list of
 * labelled lines for a whole AM_MEDIA_TYPE. Both ways copy the block into a zeroed local structure
 * before reading it, and share the naming of format tags. The last function frees a media type
 * held in task memory.
 */
#include "tools/media_type_text.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "tools/known_guids.h"

namespace tacitune::host {

namespace {

std::string FormatTagName(WORD tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM:
      return "PCM";
    case 3:
      return "IEEE float";
    case 0xFFFE:
      return "extensible";
    default:
      return "format tag " + std::to_string(tag);
  }
}

}  // namespace

std::string SummariseWaveFormat(const BYTE* block, ULONG size) {
  // 16 bytes reach to the end of wBitsPerSample, the last field used here; only cbSize lies beyond
  // them.
  if (!block || size < 16) return {};
  WAVEFORMATEX format{};
  // Copies no more than the block holds and no more than the structure takes. With a 16-byte block
  // cbSize keeps its zero.
  std::memcpy(&format, block, std::min<size_t>(size, sizeof format));
  return FormatTagName(format.wFormatTag) + ", " + std::to_string(format.nChannels) +
         (format.nChannels == 1 ? " channel, " : " channels, ") + std::to_string(format.nSamplesPerSec) + " Hz, " +
         std::to_string(format.wBitsPerSample) + " bits";
}

std::vector<std::string> DescribeMediaType(const AM_MEDIA_TYPE& type) {
  std::vector<std::string> lines;
  lines.push_back("major type:  " + DescribeGuid(type.majortype));
  lines.push_back("subtype:     " + DescribeGuid(type.subtype));
  lines.push_back("format type: " + DescribeGuid(type.formattype));
  lines.push_back(std::string("samples:     ") + (type.bFixedSizeSamples ? "fixed size" : "variable size") +
                  (type.bTemporalCompression ? ", temporally compressed" : ", not compressed") + ", sample size " +
                  std::to_string(type.lSampleSize));
  if (type.formattype == FORMAT_WaveFormatEx) {
    // The format type alone does not prove that a usable block is there, so pointer and size are
    // checked before the copy, and the size found is reported.
    if (!type.pbFormat || type.cbFormat < 16) {
      lines.push_back("format:      missing or short wave format (" + std::to_string(type.cbFormat) + " bytes)");
      return lines;
    }
    WAVEFORMATEX format{};
    std::memcpy(&format, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof format));
    lines.push_back("format:      " + FormatTagName(format.wFormatTag) + " (tag " + std::to_string(format.wFormatTag) +
                    "), " + std::to_string(type.cbFormat) + " bytes");
    lines.push_back("  channels:        " + std::to_string(format.nChannels));
    lines.push_back("  sample rate:     " + std::to_string(format.nSamplesPerSec) + " Hz");
    lines.push_back("  bits per sample: " + std::to_string(format.wBitsPerSample));
    lines.push_back("  block alignment: " + std::to_string(format.nBlockAlign) + " bytes");
    lines.push_back("  avg bytes/s:     " + std::to_string(format.nAvgBytesPerSec));
    // Shown only when the block really contained cbSize; a 16-byte block would otherwise seem to
    // state a zero.
    if (type.cbFormat >= sizeof(WAVEFORMATEX)) {
      lines.push_back("  extra bytes:     " + std::to_string(format.cbSize));
    }
  } else if (type.cbFormat > 0) {
    lines.push_back("format:      " + std::to_string(type.cbFormat) + " bytes");
  }
  return lines;
}

// The structure goes last, since both pointers are read from it. It must itself come from the task
// allocator, so never pass one on the stack.
void DiscardTaskType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  if (type->pbFormat) CoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  CoTaskMemFree(type);
}

}  // namespace tacitune::host
