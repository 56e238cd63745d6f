// ISilenceLength: the module's own interface, with which a client sets how
// many seconds of silence the filter produces before it ends the stream.
#pragma once

#include "platform/platform.h"

// The filter's class identifier.
inline constexpr CLSID CLSID_Tacitune{0x3285C4E8, 0xD76C, 0x4080, {0xBA, 0x84, 0xA1, 0xA9, 0x1A, 0xB4, 0x91, 0xFF}};
// The class identifier with its first field increased by one.
inline constexpr IID IID_ISilenceLength{0x3285C4E9, 0xD76C, 0x4080, {0xBA, 0x84, 0xA1, 0xA9, 0x1A, 0xB4, 0x91, 0xFF}};

struct ISilenceLength : IUnknown {
  // Sets the length in whole milliseconds, seconds × 1000 + 0.5 truncated
  // toward zero (rounded half up), and returns S_OK. When that lies outside
  // 0 .. 2,147,483,647 ms (2,147,483.647 s), or seconds is NaN or an
  // infinity, it returns E_INVALIDARG and the length stays as it was.
  virtual HRESULT TT_STDCALL SetLength(double seconds) = 0;
};
