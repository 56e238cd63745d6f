// Fault: at the end of its data the worker waits for the next command
// instead of ending the stream, so the last sample is followed by nothing
// until Stop. Fails stream.eos-once.
#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f13, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};

class SilentEndPin : public SilencePin {
 public:
  using SilencePin::SilencePin;
  HRESULT FillSample(IMediaSample* sample) override {
    const HRESULT filled = SilencePin::FillSample(sample);
    if (filled == S_FALSE) {
      while (!PollCommand(nullptr)) AwaitCommandFor(20);
    }
    return filled;
  }
};

}  // namespace

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: no end of stream", SilentEndPin)
