// FakeInputPin: a downstream input pin (IPin + IMemInputPin) on the client
// kit's InputPin, standing alone with its own reference count, whose every
// answer can be scripted and which records what it was called with. The
// skeleton keeps the connection; the fake scripts its hooks, and wraps the
// few interface methods a test scripts beyond them (the direction, the
// type list, whether IMemInputPin is there).
//
// Receive, EndOfStream and the flushing notices arrive on a worker thread,
// so every record and script is guarded by one mutex, taken with no lock of
// the skeleton held; the Wait* helpers block for a bounded time only.
// Callbacks run without the mutex held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "client/input_pin.h"
#include "framework/media_type.h"
#include "kit/com_implements.h"
#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tests/support/counted_object.h"  // MakeDouble, which makes one

namespace tacitune::testing {

// What one delivered sample looked like when Receive saw it.
struct ReceivedSample {
  HRESULT time_result = E_FAIL;  // GetTime's answer
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  LONG actual_length = 0;
  LONG size = 0;
  bool sync_point = false;
  bool discontinuity = false;
  bool all_zero = false;  // the first actual_length bytes
};

struct NotifiedAllocator {
  IMemAllocator* allocator;  // identity only, no reference held
  BOOL read_only;
};

struct ReceivedSegment {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  double rate;
};

class FakeInputPin final : public client::InputPin {
 public:
  FakeInputPin();

  // The current count, for balance checks.
  LONG References() const { return CurrentCount(); }

  // --- Script -------------------------------------------------------------
  void SetDirection(PIN_DIRECTION direction);
  // A failing QueryDirection stores nothing.
  void SetQueryDirectionResult(HRESULT hr);
  // The types that EnumMediaTypes' enumerator hands out, in order.
  void SetTypes(std::vector<OwnedMediaType> types);
  // A failing EnumMediaTypes gives no enumerator.
  void SetEnumMediaTypesResult(HRESULT hr);
  void SetEnumeratorResetResult(HRESULT hr);
  // ReceiveConnection's answer; the callback, when set, decides per type.
  void SetReceiveConnectionResult(HRESULT hr);
  void SetReceiveConnectionCallback(std::function<HRESULT(const AM_MEDIA_TYPE&)> callback);
  // Without IMemInputPin, QueryInterface for it fails with E_NOINTERFACE.
  void SetHasMemInputPin(bool has);
  void SetAllocatorRequirements(HRESULT hr, ALLOCATOR_PROPERTIES properties = {});
  // GetAllocator hands out `allocator` (with a reference) when it is set,
  // otherwise it fails with `failure`.
  void SetOwnAllocator(IMemAllocator* allocator, HRESULT failure = VFW_E_NO_ALLOCATOR);
  // NotifyAllocator's answers, one per call in order; after the list the
  // last answer repeats (S_OK for an empty list).
  void SetNotifyAllocatorResults(std::vector<HRESULT> results);
  void SetReceiveResult(HRESULT hr);
  // Runs inside Receive, after recording; its answer replaces the scripted
  // result.
  void SetReceiveCallback(std::function<HRESULT(IMediaSample*)> callback);
  void SetEndOfStreamResult(HRESULT hr);
  // Runs inside EndOfStream, after recording; its answer replaces the
  // scripted result.
  void SetEndOfStreamCallback(std::function<HRESULT()> callback);

  // --- Records ------------------------------------------------------------
  std::vector<OwnedMediaType> ReceivedConnectionTypes() const;
  int ReceiveConnectionCalls() const;
  int DisconnectCalls() const;
  // The connector while connected (no reference added for the caller).
  IPin* Connector() const;
  std::vector<NotifiedAllocator> NotifiedAllocators() const;
  int GetAllocatorCalls() const;
  int RequirementsCalls() const;
  std::vector<ReceivedSample> Samples() const;
  int EndOfStreamCount() const;
  int BeginFlushCount() const;
  int EndFlushCount() const;
  std::vector<ReceivedSegment> Segments() const;
  int EnumMediaTypesCalls() const;

  // Bounded waits: true once the condition holds, false after `timeout`.
  bool WaitForSamples(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForEndOfStream(int count, std::chrono::milliseconds timeout) const;
  // Waits until `predicate` (called under the mutex) holds.
  bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

  // --- Wrapped -----------------------------------------------------------
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;
  // Records every call, then the skeleton's rules and the script.
  HRESULT TT_STDCALL ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  // Counts every call; drops the connector (and the notified allocator) as
  // a real pin does.
  HRESULT TT_STDCALL Disconnect() override;
  HRESULT TT_STDCALL QueryPinInfo(PIN_INFO* info) override;
  HRESULT TT_STDCALL QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT TT_STDCALL EnumMediaTypes(IEnumMediaTypes** enumerator) override;
  HRESULT TT_STDCALL Receive(IMediaSample* sample) override;

 protected:
  HRESULT CheckConnection(IPin* connector, const AM_MEDIA_TYPE& type) override;
  HRESULT ProposeAllocator(IMemAllocator** allocator) override;
  HRESULT AllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT CheckAllocator(IMemAllocator* allocator, BOOL read_only) override;
  HRESULT OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnEndFlush() override;
  HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  ~FakeInputPin() override;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;

  // script
  PIN_DIRECTION direction_ = PINDIR_INPUT;
  HRESULT query_direction_result_ = S_OK;
  std::vector<OwnedMediaType> types_;
  HRESULT enum_media_types_result_ = S_OK;
  HRESULT enumerator_reset_result_ = S_OK;
  HRESULT receive_connection_result_ = S_OK;
  std::function<HRESULT(const AM_MEDIA_TYPE&)> receive_connection_callback_;
  bool has_mem_input_pin_ = true;
  HRESULT requirements_result_ = E_NOTIMPL;
  ALLOCATOR_PROPERTIES requirements_{};
  RefPtr<IMemAllocator> own_allocator_;
  HRESULT get_allocator_failure_ = VFW_E_NO_ALLOCATOR;
  std::vector<HRESULT> notify_results_;
  HRESULT receive_result_ = S_OK;
  std::function<HRESULT(IMediaSample*)> receive_callback_;
  HRESULT end_of_stream_result_ = S_OK;
  std::function<HRESULT()> end_of_stream_callback_;

  // records
  std::vector<OwnedMediaType> received_types_;
  int receive_connection_calls_ = 0;
  int disconnect_calls_ = 0;
  std::vector<NotifiedAllocator> notified_;
  int get_allocator_calls_ = 0;
  int requirements_calls_ = 0;
  std::vector<ReceivedSample> samples_;
  int end_of_stream_count_ = 0;
  int begin_flush_count_ = 0;
  int end_flush_count_ = 0;
  std::vector<ReceivedSegment> segments_;
  int enum_media_types_calls_ = 0;
};

// IEnumMediaTypes over a fixed list of types, handing out task-memory
// copies. Its own count; holds no reference on anything.
class ListTypeEnumerator final : public ComImplements<ListTypeEnumerator, IEnumMediaTypes> {
 public:
  ListTypeEnumerator(std::vector<OwnedMediaType> types, HRESULT reset_result);

  HRESULT TT_STDCALL Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT TT_STDCALL Skip(ULONG count) override;
  HRESULT TT_STDCALL Reset() override;
  HRESULT TT_STDCALL Clone(IEnumMediaTypes** enumerator) override;

 private:
  std::vector<OwnedMediaType> types_;
  HRESULT reset_result_;
  size_t position_ = 0;
};

}  // namespace tacitune::testing
