// ToneFilter: the tone source's COM class, an audio source whose single
// output pin (a TonePin) plays a sine, with IToneSettings for its frequency
// and level and ISilenceLength for its length.
//
// Threads and locks: the filter lock (SourceFilterBase's) is held while the
// pin is made. The settings go straight to the pin's atomic values and take
// no lock, so a client may change them from a peer's streaming thread
// (inside Receive) while a Stop holds the filter lock waiting for that
// thread; pin_ is set once during construction and stays until destruction.
#pragma once

#include "platform/platform.h"
#include "silence/tacitune.h"
#include "source/source_filter_base.h"
#include "tone_settings.h"

namespace tone {

class TonePin;

class ToneFilter : public tacitune::SourceFilterBase, public IToneSettings, public ISilenceLength {
 public:
  static constexpr const WCHAR* kPinName = u"Tone";

  // Failures to make the pin go to *status; the class object destroys a
  // filter whose status is a failure.
  ToneFilter(IUnknown* outer, HRESULT* status);

  HRESULT InnerQueryInterface(REFIID riid, void** ppv) override;

  TACITUNE_FORWARD_UNKNOWN_TO_OUTER

  // IToneSettings
  HRESULT TT_STDCALL SetFrequency(double hz) override;
  HRESULT TT_STDCALL GetFrequency(double* hz) override;
  HRESULT TT_STDCALL SetLevel(double level) override;
  HRESULT TT_STDCALL GetLevel(double* level) override;

  // ISilenceLength: whole milliseconds (seconds × 1000 rounded half up),
  // E_INVALIDARG, changing nothing, outside 0 .. 2,147,483,647 ms or for
  // NaN.
  HRESULT TT_STDCALL SetLength(double seconds) override;

 private:
  TonePin* pin_ = nullptr;  // owned through the pin array
};

// The creation function of the module's class-table row.
tacitune::ComponentBase* CreateToneFilter(IUnknown* outer, HRESULT* status);

}  // namespace tone
