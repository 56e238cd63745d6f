// The one format the silence pin produces and accepts: 16-bit stereo PCM at
// 22,050 samples per second.
#pragma once

#include "platform/platform.h"

namespace tacitune {

inline constexpr WAVEFORMATEX kSilenceFormat{
    WAVE_FORMAT_PCM,  // wFormatTag
    2,                // nChannels
    22050,            // nSamplesPerSec
    88200,            // nAvgBytesPerSec
    4,                // nBlockAlign
    16,               // wBitsPerSample
    0,                // cbSize
};

}  // namespace tacitune
