// The one format the silence pin produces and accepts: 16-bit stereo PCM at
// 22,050 samples per second; and its unit of time.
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

// Stream times and lengths are in REFERENCE_TIME units of 100 ns, set and
// stepped in whole milliseconds.
inline constexpr REFERENCE_TIME kUnitsPerMillisecond = 10000;

}  // namespace tacitune
