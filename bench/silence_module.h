// SilenceModule: the built module loaded the way a client loads it, through
// the client kit's harness, and the calls a benchmark needs to set up a
// silence filter connected to a SinkPin. Every failure is reported as text,
// so a benchmark can skip with the reason instead of measuring nonsense.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bench/sink_pin.h"
#include "client/module_client.h"
#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "silence/tacitune.h"

namespace tacitune::bench {

// One hour of buffers of 100 ms.
inline constexpr long long kBuffersPerHour = 36'000;
inline constexpr unsigned kBufferBytes = 8'820;

class SilenceModule {
 public:
  SilenceModule() {
    CoInitialize(nullptr);
    auto loaded = client::ModuleClient::Load(TACITUNE_MODULE_PATH);
    if (!loaded) {
      error_ = loaded.Error().message;
      return;
    }
    module_ = loaded.Take();
    if (FAILED(module_->GetClassObject(CLSID_Tacitune, IID_IClassFactory, factory_.PutVoid()))) {
      error_ = "DllGetClassObject refused the filter's class";
    }
  }
  ~SilenceModule() {
    factory_.Reset();
    module_.reset();
    CoUninitialize();
  }
  SilenceModule(const SilenceModule&) = delete;
  SilenceModule& operator=(const SilenceModule&) = delete;

  // Empty when the module is ready.
  const std::string& Error() const { return error_; }
  IClassFactory* Factory() const { return factory_.Get(); }

  // A new filter (one reference for the caller) and its output pin (no
  // reference of its own: a pin's references are the filter's).
  bool CreateFilter(IBaseFilter** filter, IPin** output, std::string* why) {
    *filter = nullptr;
    *output = nullptr;
    RefPtr<IBaseFilter> made;
    if (FAILED(module_->CreateFilter(CLSID_Tacitune, &made))) {
      *why = "CreateInstance failed";
      return false;
    }
    RefPtr<IPin> pin;
    if (FAILED(client::FirstPin(made.Get(), &pin))) {
      *why = "the filter shows no pin";
      *filter = made.Detach();
      return false;
    }
    *output = pin.Get();
    *filter = made.Detach();
    return true;
  }

  static bool SetLength(IBaseFilter* filter, double seconds, std::string* why) {
    ISilenceLength* length = nullptr;
    if (FAILED(filter->QueryInterface(IID_ISilenceLength, reinterpret_cast<void**>(&length)))) {
      *why = "the filter has no ISilenceLength";
      return false;
    }
    const HRESULT hr = length->SetLength(seconds);
    length->Release();
    if (FAILED(hr)) *why = "SetLength failed";
    return SUCCEEDED(hr);
  }

 private:
  std::unique_ptr<client::ModuleClient> module_;
  RefPtr<IClassFactory> factory_;
  std::string error_;
};

// A created filter connected to a SinkPin, torn down in order.
class ConnectedSilence {
 public:
  // With an `allocator` (not owned; it outlives this) the sink offers it,
  // and the source streams through it instead of the platform's.
  ConnectedSilence(SilenceModule& module, double seconds, IMemAllocator* allocator = nullptr)
      : sink_(MakeCom<SinkPin>(allocator)) {
    if (!sink_) {
      error_ = "no memory for the sink";
      return;
    }
    if (!module.Error().empty()) {
      error_ = module.Error();
      return;
    }
    if (!module.CreateFilter(&filter_, &output_, &error_)) return;
    if (!SilenceModule::SetLength(filter_, seconds, &error_)) return;
    if (FAILED(output_->Connect(sink_->AsPin(), nullptr))) error_ = "Connect to the sink failed";
  }
  ~ConnectedSilence() {
    if (filter_ == nullptr) return;
    filter_->Stop();
    if (output_ != nullptr) output_->Disconnect();
    sink_->Disconnect();
    filter_->Release();
  }
  ConnectedSilence(const ConnectedSilence&) = delete;
  ConnectedSilence& operator=(const ConnectedSilence&) = delete;

  const std::string& Error() const { return error_; }
  IBaseFilter* Filter() const { return filter_; }
  IPin* Output() const { return output_; }
  SinkPin& Sink() { return *sink_.Get(); }

  // One stream from Pause to end-of-stream, timed into *seconds (only that
  // span: the Stop after it is set-up for the next one), then checked to
  // have delivered exactly `buffers`. Null, or what went wrong.
  const char* StreamOnce(long long buffers, double* seconds) {
    // Generous: a stream takes milliseconds; only a hang reaches this.
    constexpr DWORD kEndOfStreamWaitMs = 120'000;
    sink_->ClearReceived();
    const auto start = std::chrono::steady_clock::now();
    if (FAILED(filter_->Pause())) return "Pause failed";
    if (!sink_->WaitEndOfStream(kEndOfStreamWaitMs)) return "no end-of-stream";
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    filter_->Stop();
    if (sink_->Received() != buffers) return "the sink did not receive exactly the stream's buffers";
    return nullptr;
  }

 private:
  RefPtr<SinkPin> sink_;
  IBaseFilter* filter_ = nullptr;
  IPin* output_ = nullptr;
  std::string error_;
};

}  // namespace tacitune::bench
