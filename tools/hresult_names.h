// Names of result codes, for messages a person reads.
#pragma once

#include <string>

#include "platform/types.h"

namespace tacitune::host {

// The platform name of a known HRESULT ("E_ACCESSDENIED"), of a Win32 error
// wrapped as an HRESULT ("HRESULT_FROM_WIN32(ERROR_DISK_FULL)"), or empty.
std::string HresultName(HRESULT hr);
// "E_ACCESSDENIED (0x80070005)"; just "0x80049999" for an unknown code.
std::string DescribeHresult(HRESULT hr);

}  // namespace tacitune::host
