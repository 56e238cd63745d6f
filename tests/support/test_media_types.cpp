/*
 * Builds OwnedMediaType records either from GUIDs plus raw format bytes or from a channel count
 * and sample rate. MakePcmType fills a WAVEFORMATEX and leaves the conversion to BuildAudioType.
 */
#include "tests/support/test_media_types.h"

#include <cstring>

namespace tacitune::testing {

OwnedMediaType MakeType(REFGUID major, REFGUID subtype, REFGUID format_type, const std::vector<BYTE>& format) {
  OwnedMediaType type;
  type.majortype = major;
  type.subtype = subtype;
  type.formattype = format_type;
  if (!format.empty()) {
    // A null block skips the copy; the type is then returned with its GUIDs set and no bytes
    // written.
    BYTE* block = ReserveFormat(type, static_cast<ULONG>(format.size()));
    if (block) std::memcpy(block, format.data(), format.size());
  }
  return type;
}

OwnedMediaType MakePcmType(WORD channels, DWORD samples_per_second) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = 1;
  wave.nChannels = channels;
  wave.nSamplesPerSec = samples_per_second;
  wave.wBitsPerSample = 16;
  // Two bytes per 16-bit sample: stereo at 44100 Hz gives 4 bytes per frame and 176400 bytes per
  // second.
  wave.nBlockAlign = static_cast<WORD>(channels * 2);
  wave.nAvgBytesPerSec = samples_per_second * wave.nBlockAlign;
  OwnedMediaType type;
  BuildAudioType(wave, type, true);
  return type;
}

OwnedMediaType MakePattern(REFGUID major, REFGUID subtype, REFGUID format_type) {
  return MakeType(major, subtype, format_type);
}

}  // namespace tacitune::testing
