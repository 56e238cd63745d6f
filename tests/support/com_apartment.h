// ComApartment: COM initialised on the calling thread for a scope, as a
// Windows client must before it creates objects, and uninitialised at its
// end when the initialisation succeeded (S_OK or S_FALSE).
#pragma once

#include "platform/platform.h"

namespace tacitune::testing {

class ComApartment {
 public:
  explicit ComApartment(DWORD kind = COINIT_APARTMENTTHREADED) : result_(CoInitializeEx(nullptr, kind)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT result() const { return result_; }

 private:
  const HRESULT result_;
};

}  // namespace tacitune::testing
