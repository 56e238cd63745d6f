// What the host knows of the Tacitune filter as a client: its published
// class identifier and its length-control interface, from the module's own
// interface header (declarations only, as a client includes an SDK header).
#pragma once

#include "silence/tacitune.h"

namespace tacitune::host {

inline constexpr CLSID kSilenceFilterClsid = CLSID_Tacitune;
inline constexpr IID kSilenceLengthIid = IID_ISilenceLength;

}  // namespace tacitune::host
