// The filter layer of registration: describing a filter's setup record to
// the platform's filter mapper, or removing the description. Used by
// UpdateRegistration and by every filter's IAMovieSetup.
//
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) from the mapper counts as
// success, so unregistering a filter that was never registered succeeds.
// Takes no lock.
#pragma once

#include "platform/platform.h"
#include "registration/class_table.h"

namespace tacitune {

// UnregisterFilter, then (registering) one RegisterFilter with a version-1
// REGFILTER2 carrying the record's merit and its pin array unchanged.
HRESULT RegisterWithMapper2(const FilterSetupRecord& record, IFilterMapper2* mapper, BOOL do_register);

// UnregisterFilter, then (registering) RegisterFilter, and for each pin
// RegisterPin and one RegisterPinType per media type, stopping at the first
// failure. A missing connects-to filter or media type GUID is sent as
// GUID_NULL.
HRESULT RegisterWithMapper1(const FilterSetupRecord& record, IFilterMapper* mapper, BOOL do_register);

}  // namespace tacitune
