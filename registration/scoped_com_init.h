// ScopedComInit: COM initialised on the calling thread for one scope, around
// a talk with the filter mapper. At the end unused libraries are freed, and
// COM is uninitialised only if this initialisation succeeded (S_OK or
// S_FALSE): after RPC_E_CHANGED_MODE the apartment is the caller's own, and
// an uninitialise would end it.
#pragma once

#include "platform/functions.h"

namespace tacitune {

class ScopedComInit {
 public:
  ScopedComInit() : init_(CoInitialize(nullptr)) {}
  ~ScopedComInit() {
    CoFreeUnusedLibraries();
    if (SUCCEEDED(init_)) CoUninitialize();
  }
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;

 private:
  HRESULT init_;
};

}  // namespace tacitune
