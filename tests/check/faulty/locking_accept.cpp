// Fault: QueryAccept takes the filter lock, so a downstream pin that asks
// from Receive while Stop holds that lock (waiting for the streaming
// thread) waits forever, and so does Stop. Fails
// peer.query-accept-from-receive.
#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f15, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};

class LockingPin : public SilencePin {
 public:
  using SilencePin::SilencePin;
  HRESULT AcceptsType(const AM_MEDIA_TYPE& type) override {
    ScopedLock hold(PinLock());
    return SilencePin::AcceptsType(type);
  }
};

}  // namespace

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: locking QueryAccept", LockingPin)
