// What the host knows of the Tacitune filter as a client: its published
// class identifier and its length-control interface, from the module's own
// interface header (declarations only, as a client includes an SDK header),
// and where the module is when nothing is registered.
#pragma once

#include <string>

#include "client/module_client.h"
#include "silence/tacitune.h"

namespace tacitune::host {

// <directory of the running tool>/tacitune.so
inline std::string ModuleBesideTool() { return client::BesideExecutable("tacitune.so"); }

inline constexpr CLSID kSilenceFilterClsid = CLSID_Tacitune;
inline constexpr IID kSilenceLengthIid = IID_ISilenceLength;

}  // namespace tacitune::host
