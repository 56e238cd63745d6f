// The platform's filter mappers, CLSID_FilterMapper2 and CLSID_FilterMapper.
//
// Both classes make the same object, which answers IFilterMapper2 and
// IFilterMapper and keeps what it is told in the registry with the layout of
// filter_registry.h, so the two interfaces see the same entries. Every call
// is one change of the registry store, made whole or not at all.
//
// IFilterMapper2: CreateCategory, UnregisterFilter, RegisterFilter with a
// version-1 REGFILTER2 (version 2 gives E_INVALIDARG; when asked, the new
// entry's moniker comes back; a moniker handed in to say where to write
// gives E_INVALIDARG), and EnumMatchingFilters. IFilterMapper:
// UnregisterFilter, RegisterFilter, RegisterPin, RegisterPinType and
// EnumMatchingFilters. The enumeration's rules and objects are in
// dshow/filter_enumeration.h. Other methods give E_NOTIMPL. Unregistering a filter that is not registered
// gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); registering a pin or a pin
// type of a filter or pin that is not registered gives VFW_E_NOT_FOUND.
// Pin names must be 1 to 255 bytes of UTF-8 without a backslash or a control
// character, and unique within a filter (else E_INVALIDARG). Registry
// failures come back as HRESULT_FROM_WIN32 of their Win32 error.
#pragma once

#include "platform/platform.h"

namespace tacitune::platform {

// The platform class table's creation function for both classes: a new
// mapper with one reference, asked for `riid`.
HRESULT CreateFilterMapper(REFIID riid, void** ppv);

}  // namespace tacitune::platform
