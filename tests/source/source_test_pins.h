// Small streaming pins and a filter holder for the push-source tests.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "source/source_filter_base.h"
#include "source/streaming_pin_base.h"
#include "tests/support/counted_object.h"
#include "tests/support/test_media_types.h"
#include "tests/support/wide_text.h"

namespace tacitune::testing {

inline constexpr CLSID kSourceTestClsid = {
    0x7ac17e00, 0x51c3, 0x4d2e, {0x9a, 0x10, 0x3b, 0x5e, 0x77, 0x01, 0x22, 0x40}};

// A pin of 16-bit stereo PCM that ends its stream at once and records its
// destruction, with the
// filter's pin count as the pin sees it then (taken under the filter lock,
// so it also shows that the lock is still alive).
class NamedPin : public StreamingPinBase {
 public:
  NamedPin(HRESULT* status, SourceFilterBase* owner, const char* name, std::vector<std::string>* destroyed = nullptr)
      : StreamingPinBase(status, owner, Wide(name).c_str()), destroyed_(destroyed) {}
  ~NamedPin() override {
    if (destroyed_ != nullptr) {
      destroyed_->push_back(Narrow(PinName()) + ":" + std::to_string(OwnerSource()->PinCount()));
    }
  }

  HRESULT FillSample(IMediaSample*) override { return S_FALSE; }
  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 1;
    request->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  HRESULT PreferredType(OwnedMediaType& type) override {
    type = MakePcmType(2, 22050);
    return S_OK;
  }

 private:
  std::vector<std::string>* destroyed_;
};

// A new SourceFilterBase with one reference, dropped at the end of the
// scope (or by Reset), which destroys the filter and its pins.
class FilterHolder : public ComponentRef<SourceFilterBase> {
 public:
  FilterHolder() : ComponentRef(new SourceFilterBase(nullptr, kSourceTestClsid)) {}
};

// The filter's current reference count, read through a balanced pair.
inline ULONG CountOf(SourceFilterBase* filter) {
  filter->AsBaseFilter()->AddRef();
  return filter->AsBaseFilter()->Release();
}

}  // namespace tacitune::testing
