// FilterSetupRecord: how a filter describes itself to the filter mapper at
// registration, one record per filter class. Registration reads it from the
// class table; a filter's IAMovieSetup reads its own.
#pragma once

#include "platform/platform.h"

namespace tacitune {

// A pin record has exactly the layout of REGFILTERPINS, because
// registration hands the array to IFilterMapper2 unchanged.
using PinSetupRecord = REGFILTERPINS;
using MediaTypeSetupRecord = REGPINTYPES;

struct FilterSetupRecord {
  const CLSID* clsid;
  const WCHAR* name;
  DWORD merit;
  ULONG pin_count;
  const PinSetupRecord* pins;
};

}  // namespace tacitune
