// CollectingPin: the smallest downstream input pin a host needs to stream a
// source filter, on the client kit's input-pin skeleton (client/input_pin.h,
// which keeps the connection and answers the pin's queries). It accepts
// audio, asks for no allocator of its own (the skeleton's default, so the
// source brings the platform's memory allocator), and keeps what it
// receives: each sample's times and the bytes, and the end-of-stream
// notices. Host code, on the platform library.
//
// Threads: Receive and EndOfStream come on the source's worker thread; the
// host reads what was collected on its own, after WaitForEnd. One mutex
// guards it all; nothing is called out while it is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "client/input_pin.h"
#include "platform/platform.h"

class CollectingPin final : public tacitune::client::InputPin {
 public:
  struct Times {
    REFERENCE_TIME start;
    REFERENCE_TIME end;
  };

  CollectingPin() : InputPin(u"Collect", u"In", nullptr) {}

  // True once end-of-stream came, false when `limit` passed first.
  bool WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock hold(lock_);
    return ended_.wait_for(hold, limit, [this] { return end_count_ > 0; });
  }
  std::vector<BYTE> Data() {
    std::lock_guard hold(lock_);
    return data_;
  }
  std::vector<Times> SampleTimes() {
    std::lock_guard hold(lock_);
    return times_;
  }
  int EndCount() {
    std::lock_guard hold(lock_);
    return end_count_;
  }
  void Clear() {
    std::lock_guard hold(lock_);
    data_.clear();
    times_.clear();
    end_count_ = 0;
  }

  HRESULT TT_STDCALL Receive(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    BYTE* data = nullptr;
    Times times{-1, -1};
    if (FAILED(sample->GetPointer(&data)) || FAILED(sample->GetTime(&times.start, &times.end))) return E_FAIL;
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || length > sample->GetSize()) return E_FAIL;
    std::lock_guard hold(lock_);
    times_.push_back(times);
    data_.insert(data_.end(), data, data + length);
    return S_OK;
  }

 protected:
  bool Accepts(const AM_MEDIA_TYPE& type) override { return type.majortype == MEDIATYPE_Audio; }
  HRESULT OnEndOfStream() override {
    {
      std::lock_guard hold(lock_);
      ++end_count_;
    }
    ended_.notify_all();
    return S_OK;
  }

 private:
  ~CollectingPin() override = default;

  std::mutex lock_;
  std::condition_variable ended_;
  std::vector<BYTE> data_;
  std::vector<Times> times_;
  int end_count_ = 0;
};
