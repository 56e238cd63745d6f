// Fault: from the third buffer on, every time stamp is 1 ms late, so one
// gap opens between the second buffer's end and the third's start. Fails
// stream.times-contiguous.
#include <atomic>

#include "tests/check/faulty/faulty_module.h"

namespace tacitune::faulty {
namespace {

constexpr CLSID kClass{0x9b0c6f12, 0x5a1e, 0x4c2d, {0x8e, 0x7f, 0x10, 0x32, 0x54, 0x76, 0x98, 0x01}};
constexpr REFERENCE_TIME kGap = 10000;  // 1 ms

class GapPin : public SilencePin {
 public:
  using SilencePin::SilencePin;
  HRESULT FillSample(IMediaSample* sample) override {
    const HRESULT filled = SilencePin::FillSample(sample);
    if (filled != S_OK || ++filled_ < 3) return filled;
    REFERENCE_TIME start = 0, end = 0;
    sample->GetTime(&start, &end);
    start += kGap;
    end += kGap;
    sample->SetTime(&start, &end);
    return filled;
  }
  HRESULT OnWorkerStart() override {
    filled_ = 0;
    return SilencePin::OnWorkerStart();
  }

 private:
  int filled_ = 0;  // worker thread only
};

}  // namespace

}  // namespace tacitune::faulty

TT_FAULTY_MODULE(kClass, u"Faulty: time stamp gap", GapPin)
