// The filter layer of registration: describing a filter's setup record to
// the platform's filter mapper, or removing the description. Used by
// UpdateRegistration and by every filter's IAMovieSetup.
//
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) from the mapper counts as
// success (NotFoundIsSuccess), so unregistering a filter that was never
// registered succeeds. Takes no lock.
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

// RegisterWithMapper1 with a new CLSID_FilterMapper, COM initialised on the
// calling thread around it (ScopedComInit): a filter's own IAMovieSetup.
// The mapper's creation failure is returned as it is; a creation that
// succeeds without a mapper does nothing and gives S_OK.
HRESULT RegisterWithNewMapper1(const FilterSetupRecord& record, BOOL do_register);

// S_OK for HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), otherwise `hr`.
HRESULT NotFoundIsSuccess(HRESULT hr);

}  // namespace tacitune
