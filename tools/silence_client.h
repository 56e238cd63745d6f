// What the host knows of the Tacitune filter as a client: its published
// class identifier and its length-control interface.
#pragma once

#include "platform/interfaces.h"

namespace tacitune::host {

// {3285C4E8-D76C-4080-BA84-A1A91AB491FF}
inline constexpr CLSID kSilenceFilterClsid{
    0x3285C4E8, 0xD76C, 0x4080, {0xBA, 0x84, 0xA1, 0xA9, 0x1A, 0xB4, 0x91, 0xFF}};
// {3285C4E9-D76C-4080-BA84-A1A91AB491FF}
inline constexpr IID kSilenceLengthIid{0x3285C4E9, 0xD76C, 0x4080, {0xBA, 0x84, 0xA1, 0xA9, 0x1A, 0xB4, 0x91, 0xFF}};

struct ISilenceLength : IUnknown {
  virtual HRESULT TT_STDCALL SetLength(double seconds) = 0;
};

}  // namespace tacitune::host
