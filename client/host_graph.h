// A host's filter graph: it holds the filters it is given, lets them join
// it, and collects the events they raise through IMediaEventSink.
//
// Threads: filters raise events from their streaming threads; the host waits
// for them on its own thread. `mutex_` guards `filters_` and `events_`. The
// graph holds a reference on each filter it holds; the filters hold none on
// the graph, so RemoveAll breaks every link before the last release.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kit/com_implements.h"
#include "kit/mutex.h"
#include "platform/interfaces.h"

namespace tacitune::client {

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class HostGraph final : public ComImplements<HostGraph, IFilterGraph, IMediaEventSink> {
 public:
  // A new graph with a reference count of 1.
  static HostGraph* Create();

  // IFilterGraph
  HRESULT TT_STDCALL AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT TT_STDCALL RemoveFilter(IBaseFilter* filter) override;
  HRESULT TT_STDCALL EnumFilters(IEnumFilters** out) override;
  HRESULT TT_STDCALL FindFilterByName(LPCWSTR name, IBaseFilter** out) override;
  HRESULT TT_STDCALL ConnectDirect(IPin* out_pin, IPin* in_pin, const AM_MEDIA_TYPE* type) override;
  HRESULT TT_STDCALL Reconnect(IPin* pin) override;
  HRESULT TT_STDCALL Disconnect(IPin* pin) override;
  HRESULT TT_STDCALL SetDefaultSyncSource() override;

  // IMediaEventSink
  HRESULT TT_STDCALL Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // Host side. The next event, waiting at most `timeout`.
  std::optional<GraphEvent> WaitEvent(std::chrono::milliseconds timeout);
  // Removes every filter (each leaves the graph).
  void RemoveAll();
  size_t FilterCount();

 private:
  struct Member {
    IBaseFilter* filter;  // one reference
    std::u16string name;
  };
  HostGraph() = default;
  ~HostGraph() override;

  Mutex mutex_;
  std::condition_variable event_raised_;
  std::vector<Member> filters_ TT_GUARDED_BY(mutex_);
  std::deque<GraphEvent> events_ TT_GUARDED_BY(mutex_);
};

}  // namespace tacitune::client
