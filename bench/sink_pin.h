// SinkPin: the smallest downstream input pin that a source can stream into,
// on the client kit's InputPin. It accepts every connection and every sample
// at once and signals an event at end-of-stream. By default it has no
// allocator of its own, so the source takes the platform's memory
// allocator; given one, it offers that one instead. What it costs per
// sample is a counter bumped by a plain load and store (the streaming thread
// is its only writer), so a benchmark through it measures the source's own
// path. Made with MakeCom; the benchmark holds the first reference.
#pragma once

#include <atomic>

#include "client/input_pin.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"

namespace tacitune::bench {

class SinkPin final : public client::InputPin {
 public:
  // `allocator` (not owned; it outlives the pin) is offered by GetAllocator.
  explicit SinkPin(IMemAllocator* allocator = nullptr)
      : InputPin(u"In", u"In", nullptr),
        end_of_stream_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        allocator_(allocator) {}

  // Waits for end-of-stream; false when it did not come in time.
  bool WaitEndOfStream(DWORD milliseconds) {
    return WaitForSingleObject(end_of_stream_, milliseconds) == WAIT_OBJECT_0;
  }
  long long Received() const { return received_.load(std::memory_order_relaxed); }
  void ClearReceived() { received_.store(0, std::memory_order_relaxed); }

  // No types of its own, as before the skeleton: the source offers its
  // one, and a connection costs no enumerator of the sink's.
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TT_STDCALL Receive(IMediaSample*) override {
    received_.store(received_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return S_OK;
  }

 protected:
  HRESULT ProposeAllocator(IMemAllocator** allocator) override {
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    return CopyOut(allocator_, allocator);
  }
  HRESULT OnEndOfStream() override {
    SetEvent(end_of_stream_);
    return S_OK;
  }

 private:
  ~SinkPin() override { CloseHandle(end_of_stream_); }

  std::atomic<long long> received_{0};
  const HANDLE end_of_stream_;
  IMemAllocator* const allocator_;
};

}  // namespace tacitune::bench
