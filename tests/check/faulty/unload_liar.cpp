// Fault: DllCanUnloadNow heeds the server lock but not the live objects, so
// it says S_OK while a filter is alive. Fails module.can-unload-held.
#include "server/module_state.h"
#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f11, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};

}  // namespace

HRESULT CanUnloadNow() { return ServerLockCount() > 0 ? S_FALSE : S_OK; }

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: unload liar", SilencePin)
