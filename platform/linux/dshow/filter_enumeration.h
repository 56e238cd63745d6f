// What the filter mappers hand out when asked which filters match: the
// matching rules over the registered filters (filter_registry.h), the
// monikers of IFilterMapper2 with their property bags, and the REGFILTER
// records of IFilterMapper.
//
// Every enumerator works on a snapshot taken when it was made; its clones
// share the snapshot. A moniker keeps its filter's registration as it was
// then, so binding it needs no registry read; BindToObject creates the
// filter through CoCreateInstance, that is through the registry's class
// keys, as a client's own call would.
//
// A filter moniker's property bag answers "FriendlyName" (VT_BSTR),
// "CLSID" (VT_BSTR, the braced upper-case form) and "FilterData"
// (VT_ARRAY | VT_UI1, the registration packed as below). Any other name
// gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), as a registry value that
// is not there. A caller that asks for another type than the property's
// gets DISP_E_TYPEMISMATCH; Write gives E_ACCESSDENIED (the bag is a view of
// the registration). The packed registration, all little-endian:
//
//   DWORD version (1), DWORD merit, DWORD pin count, then per pin:
//   DWORD flags (REG_PINFLAG_B_*), DWORD media type count,
//   GUID connects-to filter, DWORD name length in UTF-16 units,
//   the name's units, then per media type: GUID major type, GUID subtype.
#pragma once

#include <memory>
#include <vector>

#include "platform/linux/dshow/filter_registry.h"
#include "platform/platform.h"

namespace tacitune::platform {

// One side (input or output pins) of an IFilterMapper2 question.
struct PinQuestion {
  bool needed = false;
  bool render = false;                     // input side only
  bool types_given = false;                // false: any media type will do
  std::vector<RegisteredMediaType> types;  // GUID_NULL members match anything
  bool medium_given = false;               // a medium or pin category was asked for:
  bool category_given = false;             // version-1 registrations carry none
};

struct FilterQuestion {
  bool exact_match = false;
  DWORD minimum_merit = 0;
  PinQuestion input;
  PinQuestion output;
};

// The filters of `registered` that answer `question`, highest merit first
// (registry order among equal merits). Only filters of a listed category
// count: the legacy DirectShow category always, another one when it is an
// instance of CLSID_ActiveMovieCategories. Above MERIT_DO_NOT_USE, a
// category of merit MERIT_DO_NOT_USE or less is passed over too.
std::vector<RegisteredFilter> MatchFilters(const std::vector<RegisteredFilter>& registered,
                                           const FilterQuestion& question);

// IFilterMapper's question: legacy filters only; GUID_NULL on either side
// matches any type.
struct LegacyFilterQuestion {
  DWORD minimum_merit = 0;
  bool input_needed = false;
  GUID input_major = GUID_NULL;
  GUID input_subtype = GUID_NULL;
  bool render = false;
  bool output_needed = false;
  GUID output_major = GUID_NULL;
  GUID output_subtype = GUID_NULL;
};
std::vector<RegisteredFilter> MatchLegacyFilters(const std::vector<RegisteredFilter>& registered,
                                                 const LegacyFilterQuestion& question);

// New objects with one reference. E_OUTOFMEMORY when they cannot be made.
HRESULT NewFilterMonikerEnumerator(std::vector<RegisteredFilter> filters, IEnumMoniker** enumerator);
HRESULT NewFilterMoniker(const RegisteredFilter& filter, IMoniker** moniker);
HRESULT NewRegFilterEnumerator(std::vector<RegisteredFilter> filters, IEnumRegFilters** enumerator);

// The packed registration that "FilterData" holds.
std::vector<BYTE> PackFilterData(const RegisteredFilter& filter);

}  // namespace tacitune::platform
