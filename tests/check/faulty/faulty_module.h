// Deliberately faulty filter modules for the checker's own tests: each is
// the silence filter with one rule broken, built on the framework layers,
// and must fail exactly the check that guards that rule.
//
// A faulty module's source file defines its class (a SilencePin subclass
// with the fault, or the plain pin) and its class table; faulty_exports.cpp
// binds the five entry points to them. A module whose fault is in an entry
// point defines that one too (CanUnloadNow, GetClassObject), in place of
// the server's answer that faulty_exports.cpp gives by default.
#pragma once

#include <new>

#include "com/scoped_lock.h"
#include "platform/platform.h"
#include "registration/class_table.h"
#include "server/entry_points.h"
#include "silence/silence_pin.h"
#include "source/source_filter_base.h"

namespace tacitune::faulty {

// Defined by each faulty module.
const ClassTable& Table();
// The server's answers unless the module defines its own.
HRESULT CanUnloadNow();
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// The one output pin every faulty filter registers.
extern const PinSetupRecord kOutputPin[1];

// A source filter of class kClass whose one pin is a Pin (a SilencePin or
// a faulty subclass of it).
template <const CLSID& kClass, typename Pin>
class Filter : public SourceFilterBase {
 public:
  Filter(IUnknown* outer, HRESULT* status) : SourceFilterBase(outer, kClass) {
    ScopedLock hold(SourceLock());
    auto* pin = new (std::nothrow) Pin(status, this, u"Faulty output");
    if (!pin) {
      *status = E_OUTOFMEMORY;
      return;
    }
    if (FAILED(*status)) delete pin;
  }

  static ComponentBase* Create(IUnknown* outer, HRESULT* status) {
    auto* filter = new (std::nothrow) Filter(outer, status);
    if (!filter) *status = E_OUTOFMEMORY;
    return filter;
  }
};

}  // namespace tacitune::faulty

// The class table of a module with one faulty class.
#define TT_FAULTY_MODULE(kClass, kName, PinType)                                                        \
  namespace tacitune::faulty {                                                                          \
  namespace {                                                                                           \
  constexpr FilterSetupRecord kSetup{&kClass, kName, MERIT_DO_NOT_USE, 1, kOutputPin};                  \
  constexpr ClassEntry kRows[] = {{kName, &kClass, Filter<kClass, PinType>::Create, nullptr, &kSetup}}; \
  constinit const ClassTable kTable{kRows, 1};                                                          \
  }                                                                                                     \
  const ClassTable& Table() { return kTable; }                                                          \
  }
