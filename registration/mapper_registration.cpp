/*
 * Turns a filter's setup record into calls on either filter mapper interface, or withdraws it.
 * Both paths first unregister the class identifier, so registering again starts from a cleared
 * entry; that first result is returned only when unregistering. IFilterMapper2 takes all pins in
 * one structure, while IFilterMapper is fed pin by pin and type by type.
 */
#include "registration/mapper_registration.h"

#include "kit/ref_ptr.h"
#include "platform/functions.h"
#include "registration/scoped_com_init.h"

namespace tacitune {
namespace {

const GUID& OrNull(const GUID* guid) { return guid != nullptr ? *guid : GUID_NULL; }

}  // namespace

HRESULT NotFoundIsSuccess(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr; }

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
  // Both loops test the same hr, so a failed RegisterPinType ends this loop too; what was
  // registered before it stays.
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

HRESULT RegisterWithNewMapper1(const FilterSetupRecord& record, BOOL do_register) {
  // Declared before the mapper, so it is destroyed after it: the mapper's reference is released
  // before COM can be uninitialised.
  ScopedComInit com;
  RefPtr<IFilterMapper> mapper;
  const HRESULT hr =
      CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper.PutVoid());
  if (FAILED(hr) || !mapper) return hr;
  return RegisterWithMapper1(record, mapper.Get(), do_register);
}

}  // namespace tacitune
