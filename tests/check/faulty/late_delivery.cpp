// Fault: Stop hands the downstream pin one more end-of-stream from a thread
// of its own, 20 ms after Stop has returned. Fails stream.nothing-after-stop.
#include <chrono>
#include <thread>

#include "kit/ref_ptr.h"
#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f14, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};

class LatePin : public SilencePin {
 public:
  using SilencePin::SilencePin;
  ~LatePin() override {
    if (late_.joinable()) late_.join();
  }
  HRESULT OnDeactivate() TT_REQUIRES(PinLock()) override {
    RefPtr<IPin> peer = RefPtr<IPin>::CopyOf(PeerPin());
    const HRESULT stopped = SilencePin::OnDeactivate();
    if (late_.joinable()) late_.join();
    if (peer) {
      late_ = std::thread([peer = std::move(peer)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer->EndOfStream();
      });
    }
    return stopped;
  }

 private:
  std::thread late_;
};

}  // namespace

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: late delivery", LatePin)
