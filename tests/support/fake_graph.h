// FakeGraph: a filter graph (IFilterGraph + IMediaEventSink) that records
// the events it is notified of. Events come from worker threads, so the
// record is guarded by a mutex and WaitForEvent blocks for a bounded time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "kit/com_implements.h"
#include "platform/platform.h"
#include "tests/support/counted_object.h"  // MakeDouble, which makes one

namespace tacitune::testing {

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class FakeGraph final : public ComImplements<FakeGraph, IFilterGraph, IMediaEventSink> {
 public:
  FakeGraph() = default;

  // The current count, for balance checks.
  LONG References() const { return CurrentCount(); }

  // Without an event sink, QueryInterface for it fails with E_NOINTERFACE.
  void SetHasEventSink(bool has);
  void SetNotifyResult(HRESULT hr);
  // Runs inside Notify, after recording and without the mutex held: a graph
  // that calls back into the filter from the thread that notifies.
  void SetNotifyCallback(std::function<void(LONG code)> callback);

  std::vector<GraphEvent> Events() const;
  // True once an event with `code` has been recorded, false after `timeout`.
  bool WaitForEvent(LONG code, std::chrono::milliseconds timeout) const;
  int EventSinkQueries() const;

  // Counts the questions for IMediaEventSink, and refuses it as scripted.
  HRESULT TT_STDCALL QueryInterface(REFIID riid, void** ppv) override;

  HRESULT TT_STDCALL AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT TT_STDCALL SetDefaultSyncSource() override { return E_NOTIMPL; }

  HRESULT TT_STDCALL Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

 private:
  ~FakeGraph() override = default;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool has_event_sink_ = true;
  HRESULT notify_result_ = S_OK;
  std::function<void(LONG code)> notify_callback_;
  std::vector<GraphEvent> events_;
  int event_sink_queries_ = 0;
};

}  // namespace tacitune::testing
