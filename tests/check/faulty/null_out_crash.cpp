// Fault: DllGetClassObject clears the out-pointer before it looks at it, so
// a null one crashes the process. Fails module.get-class-object-null-out,
// and shows that a crash ends only its own check.
#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f16, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // Written through a volatile pointer, so the compiler keeps the store it
  // may assume cannot fault.
  void* volatile* out = ppv;
  *out = nullptr;
  return GetClassObjectFrom(Table(), clsid, riid, ppv);
}

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: null out-pointer crash", SilencePin)
