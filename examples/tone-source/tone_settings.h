// The tone source's public header, for its clients: its class identifier
// and IToneSettings, with which a client sets the tone's frequency and
// level. The filter also answers ISilenceLength (<silence/tacitune.h>), the
// length control that `tacitune render --seconds` sets.
#pragma once

#include "platform/interface_ids.h"
#include "platform/platform.h"

// {DAF6542D-7D3A-4175-94B3-074E184DDCA0}
inline constexpr CLSID CLSID_ToneSource{0xDAF6542D, 0x7D3A, 0x4175, {0x94, 0xB3, 0x07, 0x4E, 0x18, 0x4D, 0xDC, 0xA0}};
// {103E5BC8-0E76-4E56-8A69-45EFCFEB754C}
inline constexpr IID IID_IToneSettings{0x103E5BC8, 0x0E76, 0x4E56, {0x8A, 0x69, 0x45, 0xEF, 0xCF, 0xEB, 0x75, 0x4C}};

// The ranges the settings take; both ends included.
inline constexpr double kToneMinHz = 1.0;
inline constexpr double kToneMaxHz = 11000.0;  // below half the 22,050 Hz rate
inline constexpr double kToneMinLevel = 0.0;   // silence
inline constexpr double kToneMaxLevel = 1.0;   // full scale (peak 32,767)

struct IToneSettings : IUnknown {
  // The tone's frequency in Hz (440 at first). E_INVALIDARG, changing
  // nothing, for NaN or a value outside kToneMinHz .. kToneMaxHz. A change
  // takes effect at the next buffer, in phase with the last.
  virtual HRESULT TT_STDCALL SetFrequency(double hz) = 0;
  // E_POINTER for a null hz.
  virtual HRESULT TT_STDCALL GetFrequency(double* hz) = 0;
  // The peak amplitude as a fraction of full scale (0.5 at first).
  // E_INVALIDARG, changing nothing, for NaN or a value outside
  // kToneMinLevel .. kToneMaxLevel. Takes effect at the next buffer.
  virtual HRESULT TT_STDCALL SetLevel(double level) = 0;
  // E_POINTER for a null level.
  virtual HRESULT TT_STDCALL GetLevel(double* level) = 0;
};

TT_DECLARE_INTERFACE_ID(IToneSettings, IUnknown, IID_IToneSettings);
