#include "registration/mapper_registration.h"

namespace tacitune {
namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT NotFoundIsSuccess(HRESULT hr) { return hr == kNotFound ? S_OK : hr; }

const GUID& OrNull(const GUID* guid) { return guid != nullptr ? *guid : GUID_NULL; }

}  // namespace

HRESULT RegisterWithMapper2(const FilterSetupRecord& record, IFilterMapper2* mapper, BOOL do_register) {
  HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *record.clsid);
  if (!do_register) return NotFoundIsSuccess(hr);

  REGFILTER2 description{};
  description.dwVersion = 1;
  description.dwMerit = record.merit;
  description.cPins = record.pin_count;
  description.rgPins = record.pins;
  return NotFoundIsSuccess(mapper->RegisterFilter(*record.clsid, record.name, nullptr, nullptr, nullptr, &description));
}

HRESULT RegisterWithMapper1(const FilterSetupRecord& record, IFilterMapper* mapper, BOOL do_register) {
  HRESULT hr = mapper->UnregisterFilter(*record.clsid);
  if (!do_register) return NotFoundIsSuccess(hr);

  hr = mapper->RegisterFilter(*record.clsid, record.name, record.merit);
  for (ULONG p = 0; SUCCEEDED(hr) && p < record.pin_count; ++p) {
    const PinSetupRecord& pin = record.pins[p];
    hr = mapper->RegisterPin(*record.clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                             OrNull(pin.clsConnectsToFilter), pin.strConnectsToPin);
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      hr = mapper->RegisterPinType(*record.clsid, pin.strName, OrNull(pin.lpMediaType[t].clsMajorType),
                                   OrNull(pin.lpMediaType[t].clsMinorType));
    }
  }
  return NotFoundIsSuccess(hr);
}

}  // namespace tacitune
